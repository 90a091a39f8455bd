/*
 * Kind, owner, mode and size are all taken from the descriptor already open, so a file swapped in
 * at the path after the open is not the one read.
 */
#include "platform/owner_only_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/regular_file.h"
#include "platform/run_files.h"

namespace sonnarius::platform {

OwnerOnlyRead readOwnerOnlyFile(const std::filesystem::path& path, std::size_t limit, std::string& text) {
    // O_NOFOLLOW: a link planted in the key's place could point at another user's file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    // O_NONBLOCK lets a FIFO open at once, to be refused by the check below, where a plain open
    // would wait for a writer.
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
    noteReadFile(path);
    // The file may have grown since fstat, so the limit is passed on and tooLarge can still come
    // back here.
    switch (readToEnd(fd, limit, text, static_cast<std::size_t>(st.st_size))) {
        case RegularFileRead::ok: return OwnerOnlyRead::ok;
        case RegularFileRead::tooLarge: return OwnerOnlyRead::tooLarge;
        case RegularFileRead::cannotOpen:
        case RegularFileRead::notRegular:
        case RegularFileRead::readFailed: break;
    }
    return OwnerOnlyRead::readFailed;
}

}  // namespace sonnarius::platform
