/*
 * Checks how the register tables are sized and how an organ's stops, couplers and manuals become
 * the index that routes keys to loaded ranks. Capacities come from small organs built in memory, a
 * resize is watched for what it keeps and what it clears, and the index is built from an organ
 * plus a map from rank id to loaded row. Tremulant masks and binding counts are checked on plain
 * lists. The tests share no state, since each builds its own input.
 */
#include <gtest/gtest.h>

#include "player/program/register_tables.h"

using namespace sonnarius::program;
using sonnarius::organ::Organ;

namespace {

// "S3", "C0": appended, not "literal" + temporary (GCC 12 warns about that in Release).
std::string numbered(char prefix, std::size_t i) {
    std::string id(1, prefix);
    id += std::to_string(i);
    return id;
}

Organ organWith(std::size_t ranks, std::size_t stops, std::size_t couplers) {
    Organ organ;
    for (std::size_t i = 0; i < ranks; ++i) organ.ranks[static_cast<int>(i + 1)].id = static_cast<int>(i + 1);
    for (std::size_t i = 0; i < stops; ++i) organ.stops[numbered('S', i)].id = numbered('S', i);
    for (std::size_t i = 0; i < couplers; ++i) organ.couplers[numbered('C', i)].id = numbered('C', i);
    return organ;
}

TEST(RegisterTables, CapacityIsTheLargerOfRanksAndControlsPlusSixteen) {
    struct Case {
        std::size_t ranks, stops, couplers, capacity;
    };
    // Stops and couplers count together as controls: 70 + 40 = 110 beats 100 ranks and gives 126,
    // while 130 ranks beat 110 and give 146. An empty organ still gets the 16 spare rows.
    for (const Case c : {Case{100, 70, 40, 126}, Case{130, 70, 40, 146}, Case{0, 0, 0, 16}, Case{3, 2, 2, 20}}) {
        EXPECT_EQ(registerTableCount(organWith(c.ranks, c.stops, c.couplers)), c.capacity) << c.ranks;
    }
}

TEST(RegisterTables, ResizeEnlargesOnceAndKeepsContentsOtherwise) {
    RegisterTables tables;
    EXPECT_EQ(tables.capacity(), 128u);
    EXPECT_EQ(tables.switchState().size(), 128u);
    tables.switchState()[5].store(1);
    tables.names()[5] = "Principal 8'";
    tables.tremulantVariant()[7].store(5);
    // Kept to show by address that a resize within the capacity leaves the storage where it is.
    std::atomic<std::int32_t>* variant = tables.tremulantVariant();

    for (std::size_t count : {std::size_t{100}, std::size_t{128}}) {
        tables.resize(count);  // at or below the capacity: nothing changes
        EXPECT_EQ(tables.capacity(), 128u);
        EXPECT_EQ(tables.switchState()[5].load(), 1);
        EXPECT_EQ(tables.names()[5], "Principal 8'");
        EXPECT_EQ(tables.tremulantVariant(), variant);
        EXPECT_EQ(tables.tremulantVariant()[7].load(), 5);
    }

    tables.resize(146);
    EXPECT_EQ(tables.capacity(), 146u);
    EXPECT_EQ(tables.switchState().size(), 146u);
    // Growth starts over with cleared rows: index 5 held a 1 and a name before, and now reads 0
    // and empty.
    for (std::size_t i = 0; i < 146; ++i) {
        EXPECT_EQ(tables.switchState()[i].load(), 0);
        EXPECT_TRUE(tables.names()[i].empty());
        EXPECT_EQ(tables.windLevelDb()[i].load(), 0.0f);
        EXPECT_EQ(tables.buttonHandles()[i], nullptr);
    }
    // This table has 61 entries per row, so with 146 rows its last index is 146 * 61 - 1 = 8905.
    EXPECT_EQ(tables.pipeSounding()[146 * 61 - 1].load(), 0);
}

TEST(RegisterIndex, EntriesFollowTheOrgansMapOrderAndDropMappingsOntoUnloadedRanks) {
    Organ organ;
    organ.manuals[2] = {2, 36, 96, "II"};
    organ.manuals[1] = {1, 36, 96, "I"};
    // String ids in map order: "S10" comes before "S2".
    organ.stops["S2"] = {"S2", "Octave 4", 1, {{11, 36, 96, 0}}};
    organ.stops["S10"] = {"S10", "Bourdon 16", 2, {{12, 36, 96, 0}, {13, 36, 96, 0}}};
    organ.stops["S3"] = {"S3", "Mixture", 1, {{13, 36, 96, 0}}};  // its only rank has no samples
    organ.stops["S4"] = {"S4", "Quint", 1, {{11, 60, 50, 0}}};    // an empty key range
    organ.couplers["K2"] = {"K2", "II-I", 1, 2, 0, true};
    organ.couplers["K1"] = {"K1", "I-I", 1, 1, 0, true};
    // Rank 13 is absent here, so S10 loses one of its two mappings and S3 its only one.
    const std::map<std::int32_t, std::int32_t> loaded = {{11, 0}, {12, 1}};

    const RegisterIndex index = buildRegisterIndex(organ, loaded);
    std::vector<std::string> ids;
    for (const auto& s : index.routing.switches) ids.push_back(s.id);
    // S3 and S4 keep their switch rows though they map to nothing; couplers follow the stops, so
    // K1 sits at 4.
    EXPECT_EQ(ids, (std::vector<std::string>{"S10", "S2", "S3", "S4", "K1", "K2"}));
    EXPECT_TRUE(index.routing.switches[4].coupler);
    ASSERT_EQ(index.routing.manuals.size(), 2u);
    EXPECT_EQ(index.routing.manuals[0].id, 1);

    ASSERT_EQ(index.routing.stopMappings.size(), 2u);
    EXPECT_EQ(index.routing.stopMappings[0].switchIndex, 0);  // S10 onto rank 12
    EXPECT_EQ(index.routing.stopMappings[0].rankRow, 1);
    EXPECT_EQ(index.routing.stopMappings[0].manualId, 2);
    EXPECT_EQ(index.routing.stopMappings[1].switchIndex, 1);  // S2 onto rank 11

    ASSERT_EQ(index.routing.couplers.size(), 2u);
    EXPECT_TRUE(index.routing.couplers[0].unisonOff);  // K1: I to I, offset 0
    EXPECT_FALSE(index.routing.couplers[1].unisonOff);
    EXPECT_EQ(index.tableSize, 6u);
}

TEST(RegisterIndex, TremulantMasksAndBindingCounts) {
    // An empty list covers every rank, so bit 1 is set in each result below: rank 7 adds bit 0
    // from the first list, rank 2 adds bit 2 from the third.
    const TremulantRankLists tremulants = {{3, 7, 9}, {}, {1, 2}};
    struct Case {
        std::int32_t rank;
        std::uint64_t mask;
    };
    for (const Case c : {Case{7, 0b011}, Case{2, 0b110}, Case{5, 0b010}}) {
        EXPECT_EQ(tremulantRankMask(tremulants, c.rank), c.mask) << c.rank;
    }
    EXPECT_EQ(tremulantRankMask({}, 7), 0u);
    TremulantRankLists many(70);  // only the first 64 have a bit
    EXPECT_EQ(tremulantRankMask(many, 1), ~std::uint64_t{0});

    const std::vector<sonnarius::logic::ResolvedPipe> bindings = {{0, 3}, {-1, -1}, {2, 60}, {-1, -1}, {-1, -1}};
    EXPECT_EQ(countMappedBindings(bindings), 2u);
    EXPECT_EQ(countIgnoredBindings(bindings), 3u);
}

}  // namespace
