#include "player/base/file_contents.h"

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

}  // namespace sonnarius::base
