#include "player/logic/direct_routing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

using namespace sonnarius::logic;

namespace {

// One manual 0..127, one stop on rank row 0 and one coupler into the same manual, both engaged.
DirectRoutingTable oneManual(std::int32_t stopOffset, std::int32_t couplerOffset) {
    DirectRoutingTable t;
    t.switches = {{"s", "Stop", false}, {"c", "Coupler", true}};
    t.manuals = {{1, 0, 127}};
    t.stopMappings = {{0, 1, 0, 0, 127, stopOffset}};
    t.couplers = {{1, 1, 1, couplerOffset, false}};
    t.rankRows = 1;
    t.index();
    return t;
}

std::vector<int> soundingNotes(const DirectRoutingTable& t, std::int32_t key) {
    const std::uint8_t switches[2] = {1, 1};
    std::vector<std::uint8_t> rows(61, 0xEE);
    const ManualKey held{1, key};
    routeKeysDirect(t, &held, 1, switches, rows.data());
    std::vector<int> notes;
    for (int c = 0; c < 61; ++c) {
        if (rows[static_cast<std::size_t>(c)] != 0) notes.push_back(36 + c);
    }
    return notes;
}

}  // namespace

// Offsets come from the organ document; a table may still hold any 32-bit value, and key plus
// offset must not overflow on its way to the range check (the sanitizer build aborts on it).
TEST(DirectRouting, ExtremeOffsetsSoundNothingInsteadOfOverflowing) {
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
    struct Case {
        std::int32_t stopOffset, couplerOffset, key;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {0, 12, 60, {60, 72}}, {kMax, 0, 60, {}},      {kMax, kMax, 127, {}},
        {kMin, kMin, 0, {}},   {-12, kMax, 100, {88}}, {kMax - 60, -kMax + 1, 127, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(soundingNotes(oneManual(c.stopOffset, c.couplerOffset), c.key), c.expected)
            << c.stopOffset << " " << c.couplerOffset << " " << c.key;
    }
}

// An organ with a manual and a stop but no ranks has no output rows: the player may pass no
// buffer at all, and a buffer it does pass is left as it was.
TEST(DirectRouting, AnOrganWithoutRanksRoutesIntoNoRows) {
    DirectRoutingTable t;
    t.switches = {{"s", "Stop", false}};
    t.manuals = {{1, 36, 96}};
    t.rankRows = 0;
    t.index();
    const std::uint8_t switches[1] = {1};
    const ManualKey held{1, 60};
    routeKeysDirect(t, &held, 1, switches, nullptr);
    std::vector<std::uint8_t> canary(2 * 61, 0xA5);
    routeKeysDirect(t, &held, 1, switches, canary.data());
    EXPECT_EQ(canary, std::vector<std::uint8_t>(2 * 61, 0xA5));
}

// A key outside its manual's compass sounds nothing, not even through a coupler to a manual that
// has it: the key is not on the keyboard.
TEST(DirectRouting, AKeyOutsideItsManualCouplesToNothing) {
    DirectRoutingTable t;
    t.switches = {{"s", "Stop", false}, {"c", "Pedal to Great", true}};
    t.manuals = {{1, 36, 67}, {2, 36, 96}};
    t.stopMappings = {{0, 2, 0, 36, 96, 0}};
    t.couplers = {{1, 1, 2, 0, false}};
    t.rankRows = 1;
    t.index();
    const std::uint8_t switches[2] = {1, 1};
    const auto sounding = [&](std::int32_t key) {
        std::vector<std::uint8_t> rows(61, 0);
        const ManualKey held{1, key};
        routeKeysDirect(t, &held, 1, switches, rows.data());
        return rows[static_cast<std::size_t>(key - 36)] != 0;
    };
    EXPECT_TRUE(sounding(60));
    EXPECT_TRUE(sounding(67));
    EXPECT_FALSE(sounding(68));
    EXPECT_FALSE(sounding(84));
}
