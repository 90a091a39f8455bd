#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

namespace sonnarius::base {

// The plain files of a mounted sample container. The layer that mounts the container implements
// it and installs it (Installed<ContainerFiles>) once the container is mounted, before other
// threads start, for as long as the mount lives.
class ContainerFiles {
public:
    virtual ~ContainerFiles() = default;
    // True, with `bytes` filled, only for a plain file the container holds with a matching digest.
    virtual bool read(const std::filesystem::path& path, std::string& bytes) const = 0;
};

// The container's copy of a plain file: asks the installed ContainerFiles; false without one.
bool readFileViaHook(const std::filesystem::path& path, std::string& bytes);

// The largest document read whole: an organ project, a logic document, a voicing profile.
inline constexpr std::uintmax_t kMaxDocumentBytes = 64ull * 1024 * 1024;

// The whole file as bytes: from the mounted container first, else from the disk as
// readRegularFile reads it (never waiting on it, a regular file of at most `maxBytes` only). No
// byte-order mark is removed and no text conversion made. Throws "Cannot open registration
// profile" when the file cannot be opened, else readRegularFile's reason; the caller names the file.
std::string readFileContents(const std::filesystem::path& path, std::uintmax_t maxBytes = kMaxDocumentBytes);

// A file a person chose or another tool left (a registration profile, the setter file), read whole
// from the disk without ever waiting on it: opened non-blocking, refused unless it is a regular
// file (a FIFO, a device or a folder is named as such) and unless it holds at most `maxBytes`.
// Throws std::runtime_error with the reason ("not a regular file (a FIFO)", "larger than <n>
// bytes", the system's error); the caller names the file.
std::string readRegularFile(const std::filesystem::path& path, std::uintmax_t maxBytes);

// Why `path` cannot be read as a document of at most `maxBytes`, in words that follow the path:
// "does not exist", "is a folder, not a file", "is a FIFO, not a regular file", "is larger than
// <n> bytes, the most a document may have", "cannot be read (<reason>)"; empty when it can. Looks
// without opening the file (a FIFO is not opened, a device not touched), so that a command line is
// checked before anything loads.
std::string documentRefusal(const std::filesystem::path& path, std::uintmax_t maxBytes);

// The largest registration profile a window loads.
inline constexpr std::uintmax_t kMaxProfileFileBytes = 8'388'608;

}  // namespace sonnarius::base
