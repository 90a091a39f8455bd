#pragma once
// The tables SNBND001 (band profiles) and SNDRV001 (phase records); SNQLT001 is in
// common/quality_table.h, shared with the launcher. Invalid tables are used not at all.
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "player/samples/phase_record.h"

namespace sonnarius::samples {

inline constexpr char kBandTableMagic[] = "SNBND001";
inline constexpr char kPhaseTableMagic[] = "SNDRV001";

// Per variant (Main, R0, R1, R2) a level byte and 24 band codes; slots whose mask bit is clear
// are zero.
struct BandProfile {
    std::uint8_t mask = 0;
    std::array<std::array<std::uint8_t, 25>, 4> slots{};
    bool operator==(const BandProfile&) const = default;
};

// True only when the whole table parses and ends exactly; `out` is replaced then, untouched
// otherwise.
bool parseBandTable(const std::uint8_t* bytes, std::size_t size, std::map<std::string, BandProfile>& out);
std::vector<std::uint8_t> serializeBandProfiles(const std::map<std::string, BandProfile>& profiles);

struct NamedPhaseRecord {
    std::string name;
    PhaseRecord record;
};

// Any point count that fits the data; non-finite values reject the table.
bool parsePhaseTable(const std::uint8_t* bytes, std::size_t size, std::vector<NamedPhaseRecord>& out);
std::vector<std::uint8_t> serializePhaseTable(const std::map<std::string, PhaseRecord>& records);

}  // namespace sonnarius::samples
