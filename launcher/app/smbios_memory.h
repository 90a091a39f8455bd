#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>

// The memory modules of the firmware's SMBIOS table: how many are populated, the lowest speed of
// them and the first memory type. Pure: any thread.
namespace sonnarius::app {

struct SmbiosMemory {
    std::uint32_t modules = 0;
    std::optional<std::uint32_t> speedMts;  // lowest speed of the counted modules
    std::uint8_t typeCode = 0;              // SMBIOS memory type of the first counted module, 0 none
};

// Walks the structures of a raw table (no header in front); a cut-off structure or the end marker
// (type 127) ends the walk with what was found.
SmbiosMemory parseSmbiosMemory(const std::uint8_t* bytes, std::size_t length);

}  // namespace sonnarius::app
