#pragma once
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

}  // namespace sonnarius::base
