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

// The whole file as bytes: from the mounted container first, else from the disk. No byte-order
// mark is removed and no text conversion made. Throws "Cannot open registration profile".
std::string readFileContents(const std::filesystem::path& path);

// A file a person chose or another tool left (a registration profile, the setter file), read whole
// from the disk without ever waiting on it: opened non-blocking, refused unless it is a regular
// file (a FIFO, a device or a folder is named as such) and unless it holds at most `maxBytes`.
// Throws std::runtime_error with the reason ("not a regular file (a FIFO)", "larger than <n>
// bytes", the system's error); the caller names the file.
std::string readRegularFile(const std::filesystem::path& path, std::uintmax_t maxBytes);

// The largest registration profile a window loads.
inline constexpr std::uintmax_t kMaxProfileFileBytes = 8'388'608;

}  // namespace sonnarius::base
