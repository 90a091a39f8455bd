#include "platform/append_file.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>

#include "platform/run_files.h"
#include "platform/program_ending.h"

namespace sonnarius::platform {

namespace {

// 0, or the errno of the open or write that failed.
int append(const char* file, std::string_view bytes, bool waitForReader) {
    // Non-blocking: a FIFO without a reader in the file's place fails the line instead of holding it.
    const int fd = ::open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
    if (fd < 0) return errno;
    int error = 0;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN && waitForReader && waitUntilWritable(fd, file)) continue;
            error = errno;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0 && error == 0 && errno != EINTR) error = errno;
    return error;
}

}  // namespace

bool appendToFile(const char* file, std::string_view bytes) {
    const int before = errno;
    const int error = append(file, bytes, false);
    errno = error != 0 ? error : before;
    return error == 0;
}

bool appendToFile(const std::filesystem::path& file, std::string_view bytes) {
    // A line that is written leaves errno as it was: a log is written from within other code
    // (a library's error handler) whose errno still matters.
    const int before = errno;
    if (logInputAt(file)) {
        errno = EPERM;
        return false;
    }
    const int error = append(file.c_str(), bytes, true);
    errno = error != 0 ? error : before;
    return error == 0;
}

}  // namespace sonnarius::platform
