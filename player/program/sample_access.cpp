/*
 * Mounts a container and installs its file provider once, at the first success; a failed mount
 * leaves installed_ as it was.
 */
#include "player/program/sample_access.h"

namespace sonnarius::program {

std::string ContainerMount::mount(const std::filesystem::path& path, const std::uint8_t key[32],
                                  const std::filesystem::path& base) {
    std::string error = samples::mountContainer(path, key, base);
    if (error.empty() && !installed_) installed_.emplace(files_);
    return error;
}

}  // namespace sonnarius::program
