#pragma once
#include <filesystem>

namespace sonnarius::platform {

// Whether two names lead to one file: by identity (device and inode, links followed) when both
// exist, else as the paths they resolve to, so an output not made yet meets another name of it.
bool samePlace(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace sonnarius::platform
