#pragma once
#include <filesystem>

namespace sonnarius::platform {

// Whether two names lead to one file: by identity (device and inode, links followed) when both
// exist, else as the paths they resolve to, so an output not made yet meets another name of it.
bool samePlace(const std::filesystem::path& a, const std::filesystem::path& b);

// Where a name leads: made absolute, links followed (a dangling one too: a write through it
// makes its target), `..` and `.` resolved. Empty when the name cannot be followed.
std::filesystem::path whereNameLeads(const std::filesystem::path& path);

// Whether `path` lies in `folder` or below it, both taken where their names lead.
bool liesWithin(const std::filesystem::path& path, const std::filesystem::path& folder);

}  // namespace sonnarius::platform
