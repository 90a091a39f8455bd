#include "platform/append_file.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>

namespace sonnarius::platform {

bool appendToFile(const char* file, std::string_view bytes) {
    // Non-blocking: a FIFO without a reader in the file's place fails the line instead of holding it.
    const int fd = ::open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0) return false;
    bool ok = true;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) ok = false;
    return ok;
}

bool appendToFile(const std::filesystem::path& file, std::string_view bytes) {
    return appendToFile(file.c_str(), bytes);
}

}  // namespace sonnarius::platform
