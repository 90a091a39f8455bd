#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sonnarius::logic {

// The organ project's stops and couplers as key routing without a logic document uses them.
// Switches are the stops, then the couplers, each in id order; a switch index is a position in
// that list and in the switch state bytes.
struct RoutingSwitch {
    std::string id;
    std::string name;
    bool coupler = false;
};

struct RoutingManual {
    std::int32_t id = 0;
    std::int32_t lowKey = 0;
    std::int32_t highKey = 127;
};

struct RoutingStopMapping {
    std::int32_t switchIndex = 0;
    std::int32_t manualId = 0;
    std::int32_t rankRow = 0;
    std::int32_t lowKey = 0;
    std::int32_t highKey = 127;
    std::int32_t offset = 0;
};

struct RoutingCoupler {
    std::int32_t switchIndex = 0;
    std::int32_t inputManualId = 0;
    std::int32_t outputManualId = 0;
    std::int32_t offset = 0;
    bool unisonOff = false;  // input and output manual alike with offset 0
};

struct DirectRoutingTable {
    std::vector<RoutingSwitch> switches;
    std::vector<RoutingManual> manuals;
    std::vector<RoutingStopMapping> stopMappings;
    std::vector<RoutingCoupler> couplers;
    std::int32_t rankRows = 0;

    // Filled by index(): per manual position, the stop mappings and couplers that act on it.
    std::vector<std::vector<std::size_t>> mappingsOfManual;
    std::vector<std::vector<std::size_t>> couplersFromManual;

    // Position of a manual id in `manuals`, or -1.
    std::int32_t manualIndex(std::int32_t manualId) const;
    // Position of a stop's (or coupler's) switch in `switches`, or -1.
    std::int32_t switchIndex(const std::string& id, bool coupler) const;
    // Builds the per-manual lists; call once after filling the vectors.
    void index();
};

struct ManualKey {
    std::int32_t manualId = 0;
    std::int32_t key = 0;
};

inline constexpr std::size_t kMaxRoutingInputs = 61 * 17;

// Routes held keys through the engaged stops and one level of couplers into the output rows
// (rankRows rows of 61 bytes, key columns of MIDI 36..96). Clears the rows first. An engaged
// unison-off coupler silences its manual's own stops but not its other couplers.
void routeKeysDirect(const DirectRoutingTable& table, const ManualKey* pairs, std::size_t count,
                     const std::uint8_t* switchStates, std::uint8_t* outputRows);

}  // namespace sonnarius::logic
