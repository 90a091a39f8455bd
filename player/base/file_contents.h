#pragma once
#include <filesystem>
#include <string>

namespace sonnarius::base {

// Set once by the player's entry when it mounts a sample container, before other threads start;
// returns true and fills `bytes` only for a plain file the container holds with a matching digest.
using ContainerFileHook = bool (*)(const std::filesystem::path& path, std::string& bytes);
extern ContainerFileHook containerFileHook;

// The container's copy of a plain file: calls the hook when it is set; false otherwise.
bool readFileViaHook(const std::filesystem::path& path, std::string& bytes);

// The whole file as bytes: from the mounted container first, else from the disk. No byte-order
// mark is removed and no text conversion made. Throws "Cannot open registration profile".
std::string readFileContents(const std::filesystem::path& path);

}  // namespace sonnarius::base
