#include "player/base/file_contents.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "common/installed.h"
#include "platform/regular_file.h"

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

// What a path that is not a regular file is, for the message; stat never opens it, so a FIFO
// without a writer does not block here either.
std::string fileKind(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return "not there any more";
    if (S_ISDIR(info.st_mode)) return "a folder";
    if (S_ISFIFO(info.st_mode)) return "a FIFO";
    if (S_ISCHR(info.st_mode)) return "a character device";
    if (S_ISBLK(info.st_mode)) return "a block device";
    if (S_ISSOCK(info.st_mode)) return "a socket";
    return "a special file";
}

}  // namespace

std::string readRegularFile(const std::filesystem::path& path, std::uintmax_t maxBytes) {
    std::string bytes;
    switch (platform::readRegularFile(path, static_cast<std::size_t>(maxBytes), bytes)) {
        case platform::RegularFileRead::ok: return bytes;
        case platform::RegularFileRead::cannotOpen:
            throw std::runtime_error(std::string("cannot open: ") + std::strerror(errno));
        case platform::RegularFileRead::notRegular:
            throw std::runtime_error("not a regular file (" + fileKind(path) + ")");
        case platform::RegularFileRead::tooLarge:
            throw std::runtime_error("larger than " + std::to_string(maxBytes) + " bytes");
        case platform::RegularFileRead::readFailed: break;
    }
    throw std::runtime_error(std::string("cannot read: ") + std::strerror(errno));
}

}  // namespace sonnarius::base
