#include "player/logic/direct_routing.h"

#include <algorithm>
#include <cstring>

namespace sonnarius::logic {

std::int32_t DirectRoutingTable::manualIndex(std::int32_t manualId) const {
    for (std::size_t i = 0; i < manuals.size(); ++i) {
        if (manuals[i].id == manualId) return static_cast<std::int32_t>(i);
    }
    return -1;
}

std::int32_t DirectRoutingTable::switchIndex(const std::string& id, bool coupler) const {
    for (std::size_t i = 0; i < switches.size(); ++i)
        if (switches[i].id == id && switches[i].coupler == coupler) return static_cast<std::int32_t>(i);
    return -1;
}

void DirectRoutingTable::index() {
    mappingsOfManual.assign(manuals.size(), {});
    couplersFromManual.assign(manuals.size(), {});
    for (std::size_t i = 0; i < stopMappings.size(); ++i) {
        const std::int32_t m = manualIndex(stopMappings[i].manualId);
        if (m >= 0) mappingsOfManual[static_cast<std::size_t>(m)].push_back(i);
    }
    for (std::size_t i = 0; i < couplers.size(); ++i) {
        const std::int32_t m = manualIndex(couplers[i].inputManualId);
        if (m >= 0) couplersFromManual[static_cast<std::size_t>(m)].push_back(i);
    }
}

namespace {

// Keys and offsets are summed in 64 bits: a table built by hand (or from an older loader) may hold
// any 32-bit offset, and the range checks below must see the true sum.
void soundStops(const DirectRoutingTable& table, std::size_t manual, std::int64_t key, const std::uint8_t* switchStates,
                std::uint8_t* outputRows) {
    const RoutingManual& m = table.manuals[manual];
    if (key < 0 || key > 127 || key < m.lowKey || key > m.highKey) return;
    for (std::size_t i : table.mappingsOfManual[manual]) {
        const RoutingStopMapping& map = table.stopMappings[i];
        if (switchStates[map.switchIndex] == 0) continue;
        if (key < map.lowKey || key > map.highKey) continue;
        const std::int64_t target = key + map.offset;
        if (target < 36 || target > 96) continue;
        if (map.rankRow < 0 || map.rankRow >= table.rankRows) continue;
        outputRows[static_cast<std::size_t>(map.rankRow) * 61 + static_cast<std::size_t>(target - 36)] = 1;
    }
}

}  // namespace

void routeKeysDirect(const DirectRoutingTable& table, const ManualKey* pairs, std::size_t count,
                     const std::uint8_t* switchStates, std::uint8_t* outputRows) {
    // An organ without ranks has no output rows and may pass no buffer at all.
    if (table.rankRows <= 0) return;
    std::memset(outputRows, 0, static_cast<std::size_t>(table.rankRows) * 61);
    count = std::min(count, kMaxRoutingInputs);
    for (std::size_t p = 0; p < count; ++p) {
        const std::int32_t m = table.manualIndex(pairs[p].manualId);
        if (m < 0) continue;
        const auto manual = static_cast<std::size_t>(m);
        const std::int64_t key = pairs[p].key;
        // A key the manual does not have is no key: it couples to nothing either, as with a logic
        // document, which has no property for it.
        if (key < table.manuals[manual].lowKey || key > table.manuals[manual].highKey) continue;
        bool unisonOff = false;
        for (std::size_t c : table.couplersFromManual[manual]) {
            const RoutingCoupler& coupler = table.couplers[c];
            if (coupler.unisonOff && switchStates[coupler.switchIndex] != 0) unisonOff = true;
        }
        if (!unisonOff) soundStops(table, manual, key, switchStates, outputRows);
        for (std::size_t c : table.couplersFromManual[manual]) {
            const RoutingCoupler& coupler = table.couplers[c];
            if (coupler.unisonOff || switchStates[coupler.switchIndex] == 0) continue;
            const std::int64_t key2 = key + coupler.offset;
            const std::int32_t out = table.manualIndex(coupler.outputManualId);
            if (out < 0) continue;
            soundStops(table, static_cast<std::size_t>(out), key2, switchStates, outputRows);
        }
    }
}

}  // namespace sonnarius::logic
