#pragma once
// The frame shared by the binary tables SNBND001, SNQLT001 and SNDRV001: an 8-byte magic, a u32
// record count, then records that each begin with a u32 name length (at most 4096) and the name.
// A table is used only when every record is there and the last one ends exactly at the end.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/byte_order.h"

namespace sonnarius {

inline constexpr std::uint32_t kTableNameLimit = 4096;

// Checks the magic and reads the record count; `in` then stands at the first record.
bool readTableHeader(ByteCursor& in, std::string_view magic, std::uint32_t& count);
// The name at the start of a record.
bool readTableName(ByteCursor& in, std::string& name);

void writeTableHeader(std::vector<std::uint8_t>& out, std::string_view magic, std::uint32_t count);
// Names over the limit cannot be read back: throws std::length_error.
void writeTableName(std::vector<std::uint8_t>& out, const std::string& name);

}  // namespace sonnarius
