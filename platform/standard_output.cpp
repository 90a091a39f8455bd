#include "platform/standard_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

namespace sonnarius::platform {

namespace {

bool gOutputClosed = false;  // standard output was closed when the program started

}  // namespace

void guardStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // Open returns the lowest free number, which is this one.
        const int placed = ::open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
        if (placed >= 0 && placed != fd) {
            ::dup2(placed, fd);
            ::close(placed);
        }
        if (fd == 1) gOutputClosed = true;
    }
}

int finishStandardOutput(const char* program, int code) {
    std::cout.flush();
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    const int err = errno;
    if (flushed && std::ferror(stdout) == 0 && !std::cout.fail()) return code;
    const char* why = gOutputClosed ? "it is closed" : err != 0 ? std::strerror(err) : nullptr;
    if (why != nullptr)
        std::fprintf(stderr, "%s: the result could not be written to standard output (%s)\n", program, why);
    else
        std::fprintf(stderr, "%s: the result could not be written to standard output\n", program);
    std::clearerr(stdout);
    return code == 0 ? 1 : code;
}

}  // namespace sonnarius::platform
