#include "player/base/file_contents.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "common/installed.h"
#include "platform/regular_file.h"

namespace sonnarius::base {

bool readFileViaHook(const std::filesystem::path& path, std::string& bytes) {
    const ContainerFiles* files = Installed<ContainerFiles>::find();
    return files != nullptr && files->read(path, bytes);
}

namespace {

// What a path that is not a regular file is, for the message; stat never opens it, so a FIFO
// without a writer does not block here either.
std::string fileKind(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return "not there any more";
    return platform::fileKindText(info.st_mode);
}

// Why a read of `path` did not give its bytes; `error` is errno as the read left it.
std::string readRefusal(platform::RegularFileRead result, const std::filesystem::path& path, std::uintmax_t maxBytes,
                        int error) {
    switch (result) {
        case platform::RegularFileRead::cannotOpen: return std::string("cannot open: ") + std::strerror(error);
        case platform::RegularFileRead::notRegular: return "not a regular file (" + fileKind(path) + ")";
        case platform::RegularFileRead::tooLarge: return "larger than " + std::to_string(maxBytes) + " bytes";
        case platform::RegularFileRead::ok:
        case platform::RegularFileRead::readFailed: break;
    }
    return std::string("cannot read: ") + std::strerror(error);
}

}  // namespace

std::string readFileContents(const std::filesystem::path& path, std::uintmax_t maxBytes) {
    std::string bytes;
    if (readFileViaHook(path, bytes)) return bytes;
    const platform::RegularFileRead result = platform::readRegularFile(path, static_cast<std::size_t>(maxBytes), bytes);
    if (result == platform::RegularFileRead::ok) return bytes;
    if (result == platform::RegularFileRead::cannotOpen) throw std::runtime_error("Cannot open registration profile");
    throw std::runtime_error(readRefusal(result, path, maxBytes, errno));
}

std::string readRegularFile(const std::filesystem::path& path, std::uintmax_t maxBytes) {
    std::string bytes;
    const platform::RegularFileRead result = platform::readRegularFile(path, static_cast<std::size_t>(maxBytes), bytes);
    if (result == platform::RegularFileRead::ok) return bytes;
    throw std::runtime_error(readRefusal(result, path, maxBytes, errno));
}

std::string documentRefusal(const std::filesystem::path& path, std::uintmax_t maxBytes) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return "does not exist";
        return std::string("cannot be read (") + std::strerror(errno) + ")";
    }
    if (S_ISDIR(info.st_mode)) return "is a folder, not a file";
    if (!S_ISREG(info.st_mode))
        return std::string("is ") + platform::fileKindText(info.st_mode) + ", not a regular file";
    if (static_cast<std::uintmax_t>(info.st_size) > maxBytes)
        return "is larger than " + std::to_string(maxBytes) + " bytes, the most a document may have";
    if (::access(path.c_str(), R_OK) != 0) return std::string("cannot be read (") + std::strerror(errno) + ")";
    return {};
}

}  // namespace sonnarius::base
