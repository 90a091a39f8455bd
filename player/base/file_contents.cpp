#include "player/base/file_contents.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "common/installed.h"

namespace sonnarius::base {

bool readFileViaHook(const std::filesystem::path& path, std::string& bytes) {
    const ContainerFiles* files = Installed<ContainerFiles>::find();
    return files != nullptr && files->read(path, bytes);
}

std::string readFileContents(const std::filesystem::path& path) {
    std::string bytes;
    if (readFileViaHook(path, bytes)) return bytes;
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("Cannot open registration profile");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

namespace {

const char* fileKind(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "a special file";
}

// Closes the descriptor however the read ends.
struct FileDescriptor {
    int fd;
    ~FileDescriptor() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

std::string readRegularFile(const std::filesystem::path& path, std::uintmax_t maxBytes) {
    // Non-blocking: opening a FIFO without a writer returns at once instead of waiting for one.
    const FileDescriptor file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
    if (file.fd < 0) throw std::runtime_error(std::string("cannot open: ") + std::strerror(errno));
    struct stat info {};
    if (::fstat(file.fd, &info) != 0) throw std::runtime_error(std::string("cannot inspect: ") + std::strerror(errno));
    if (!S_ISREG(info.st_mode)) throw std::runtime_error(std::string("not a regular file (") + fileKind(info.st_mode) + ")");
    if (static_cast<std::uintmax_t>(info.st_size) > maxBytes)
        throw std::runtime_error("larger than " + std::to_string(maxBytes) + " bytes");
    std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(file.fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw std::runtime_error(std::string("cannot read: ") + std::strerror(errno));
        if (n == 0) break;  // shrank meanwhile
        done += static_cast<std::size_t>(n);
    }
    bytes.resize(done);
    return bytes;
}

}  // namespace sonnarius::base
