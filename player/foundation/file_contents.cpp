/*
 * Reads a whole file into one string, offering the path first to an installable hook and opening
 * it on disk only when no hook is set or the hook declines.
 */
#include "player/foundation/file_contents.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace sonnarius {

ContainerFileHook containerFileHook = nullptr;

std::string readFileContents(const std::filesystem::path& path) {
    if (containerFileHook != nullptr) {
        std::string bytes;
        if (containerFileHook(path, bytes)) return bytes;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("Cannot open registration profile");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace sonnarius
