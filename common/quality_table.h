#pragma once
// SNQLT001: one 32-bit float (the two-point interpolation quality in dB) per sample name.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace sonnarius {

inline constexpr char kQualityTableMagic[] = "SNQLT001";

// True only when the whole table parses, ends exactly and holds finite values; `out` is
// replaced then and untouched otherwise. A later duplicate name overwrites an earlier one.
bool parseQualityTable(const std::uint8_t* bytes, std::size_t size, std::map<std::string, float>& out);
// Records in ascending byte order of the names.
std::vector<std::uint8_t> serializeQualityTable(const std::map<std::string, float>& values);

}  // namespace sonnarius
