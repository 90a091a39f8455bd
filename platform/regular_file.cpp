#include "platform/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/run_files.h"

namespace sonnarius::platform {

const char* fileKindText(unsigned mode) {
    if (S_ISREG(mode)) return "a regular file";
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISLNK(mode)) return "a link";
    return "a special file";
}

std::string notRegularFileText(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return {};
    return std::string("is ") + fileKindText(st.st_mode) + ", not a regular file";
}

RegularFileRead readToEnd(int descriptor, std::size_t limit, std::string& text, std::size_t expected) {
    // Room for what the file is said to hold and one byte more, which tells a file that grew
    // while it was read; grown as needed up to one byte past the limit.
    std::string buffer(std::min(expected, limit) + 1, '\0');
    std::size_t got = 0;
    for (;;) {
        if (got == buffer.size()) {
            if (buffer.size() > limit) break;
            buffer.resize(std::min(buffer.size() * 2, limit + 1));
        }
        const ssize_t n = ::read(descriptor, buffer.data() + got, buffer.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return RegularFileRead::readFailed;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got > limit) return RegularFileRead::tooLarge;
    buffer.resize(got);
    text = std::move(buffer);
    return RegularFileRead::ok;
}

RegularFileRead readRegularFile(const std::filesystem::path& path, std::size_t limit, std::string& text) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return RegularFileRead::cannotOpen;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return RegularFileRead::notRegular;
    if (st.st_size < 0 || static_cast<std::size_t>(st.st_size) > limit) return RegularFileRead::tooLarge;
    // An input of the run from here on: nothing the run writes takes its place.
    noteReadFile(path);
    return readToEnd(fd, limit, text, static_cast<std::size_t>(st.st_size));
}

}  // namespace sonnarius::platform
