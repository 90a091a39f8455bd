#pragma once
#include <filesystem>
#include <string>
#include <string_view>

// A name a user gave (a file, a path, a device) as one-line messages show it: as it is when it
// holds no control character, else between double quotes with every control byte escaped
// (\n, \r, \t, \u00xx, 0x7F as \u007f), so a name with a line break cannot split a message's
// line or forge one of its own.
namespace sonnarius {

std::string shownName(std::string_view name);
std::string shownName(const std::filesystem::path& path);
inline std::string shownName(const std::string& name) { return shownName(std::string_view(name)); }
inline std::string shownName(const char* name) { return shownName(std::string_view(name)); }

}  // namespace sonnarius
