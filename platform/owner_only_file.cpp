#include "platform/owner_only_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace sonnarius::platform {

OwnerOnlyRead readOwnerOnlyFile(const std::filesystem::path& path, std::size_t limit, std::string& text) {
    // O_NOFOLLOW: a link planted in the key's place could point at another user's file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return OwnerOnlyRead::cannotOpen;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        return OwnerOnlyRead::notPrivate;
    if (st.st_size < 0 || static_cast<std::size_t>(st.st_size) > limit) return OwnerOnlyRead::tooLarge;
    std::string buffer(limit + 1, '\0');
    std::size_t got = 0;
    while (got < buffer.size()) {
        const ssize_t n = ::read(fd, buffer.data() + got, buffer.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return OwnerOnlyRead::readFailed;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got > limit) return OwnerOnlyRead::tooLarge;
    buffer.resize(got);
    text = std::move(buffer);
    return OwnerOnlyRead::ok;
}

}  // namespace sonnarius::platform
