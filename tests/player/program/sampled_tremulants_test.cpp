// The sampled tremulant table, the per-rank variant table it keeps from the logic, and held
// pipes of the player moving to their rank's tremulant layers.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/realtime.h"
#include "player/logic/logic_bridge.h"
#include "player/logic/logic_runtime.h"
#include "player/logic/organ_routing.h"
#include "player/program/sampled_tremulants.h"
#include "tests/player/engine/render/sample_voice_fixture.h"
#include "tests/support/realtime/realtime_guard.h"

namespace sonnarius::program {
namespace {

// The tremulants text is spliced in as raw JSON, so a test can pass a malformed section as easily
// as a good one. Only ranks 0, 3, 5 and 7 exist, which makes an id such as 4 an unknown rank.
std::string organWith(const std::string& tremulants) {
    return R"({"ranks": [{"id": 0}, {"id": 3}, {"id": 5}, {"id": 7}], "tremulants": )" + tremulants + "}";
}

TEST(SampledTremulants, EntriesKeepTheirIdsPathsVariantsAndScopes) {
    // The first two entries cover the same ranks in a different order, which is allowed because
    // their variants differ (1 and 2). The third states its variant, since its position would give
    // 3, which is refused; it may repeat variant 1 because it shares no rank with the first.
    const SampledTremulants table = loadSampledTremulants(organWith(R"([
        {"id": "Hw-Trem", "name": "Tremulant HW", "rankIds": [5, 3]},
        {"id": "fast", "name": " Fast ", "rankIds": [3, 5], "extra": true},
        {"id": "Pedal", "name": "Ped", "sampleVariant": 1, "rankIds": [0]}])"));
    ASSERT_EQ(table.entries.size(), 3u);
    const SampledTremulant& first = table.entries[0];
    // The hyphen becomes an underscore in the id, and the property paths below are built from the
    // changed id, so the logic document has to use that spelling.
    EXPECT_EQ(first.id, "Hw_Trem");
    EXPECT_EQ(first.name, "Tremulant HW");
    EXPECT_EQ(first.pressedPath, "tremulant_Hw_Trem.pressed");
    EXPECT_EQ(first.selectedPath, "tremulant_Hw_Trem.selected");
    EXPECT_EQ(first.variant, 1);
    // The ranks come back sorted, given as 5, 3, so two scopes can be compared whatever order they
    // were written in.
    EXPECT_EQ(first.rankIds, (std::vector<std::int32_t>{3, 5}));
    EXPECT_EQ(table.entries[1].variant, 2);  // the default: position + 1
    EXPECT_EQ(table.entries[1].name, " Fast ");
    EXPECT_EQ(table.entries[2].variant, 1);
    EXPECT_EQ(table.pressedPaths(), (std::vector<std::string>{"tremulant_Hw_Trem.pressed", "tremulant_fast.pressed",
                                                              "tremulant_Pedal.pressed"}));
    // Bit i stands for entry i: rank 5 is in entries 0 and 1, rank 0 only in entry 2.
    EXPECT_EQ(tremulantRankMask(table.rankLists(), 5), 0b011u);
    EXPECT_EQ(tremulantRankMask(table.rankLists(), 0), 0b100u);

    // A document without a tremulants section is valid and gives an empty table.
    EXPECT_TRUE(loadSampledTremulants(R"({"ranks": []})").entries.empty());
    // Two controls over every rank may select the two recorded variants.
    EXPECT_EQ(
        loadSampledTremulants(organWith(R"([{"id": "a", "name": "A"}, {"id": "b", "name": "B"}])")).entries.size(), 2u);
}

TEST(SampledTremulants, ABadSectionEndsTheStartWithItsMessage) {
    std::string many = "[";
    // 65 entries are one over the limit. They have no variant of their own, so the third would
    // already be refused for its default of 3; the message expected below shows that the count is
    // checked first.
    for (int i = 0; i < 65; ++i)
        many += std::string(i ? "," : "") + R"({"id": "t)" + std::to_string(i) + R"(", "name": "T"})";
    many += "]";
    struct Case {
        std::string document;
        const char* message;
    };
    // Each document breaks one rule, and the exact message tells which check caught it. Some cases
    // need a second look: 2147483648 is one past the largest 32-bit rank id, "a-b" and "a_b"
    // become the same id, and an entry without rankIds covers every rank, so it overlaps one that
    // names rank 7 alone. Scopes must be either identical, with different variants, or disjoint:
    // {3, 5} beside {5, 7} is refused.
    const Case cases[] = {
        {"[]", "Expected JSON object"},
        {organWith(many), "At most 64 sampled tremulant controls are supported"},
        {organWith(R"({"id": "a"})"), "At most 64 sampled tremulant controls are supported"},
        {organWith(R"([3])"), "Invalid sampled tremulant definition"},
        {organWith(R"([{"name": "A"}])"), "Sampled tremulant ID/name missing"},
        {organWith(R"([{"id": "", "name": "A"}])"), "Sampled tremulant ID/name missing"},
        {organWith(R"([{"id": "a", "name": " \t\r\n"}])"), "Sampled tremulant ID/name missing"},
        {organWith(R"([{"id": "a", "name": "A", "sampleVariant": "1"}])"), "Expected number"},
        {organWith(R"([{"id": "a", "name": "A", "sampleVariant": 1.5}])"), "Invalid sampled tremulant variant"},
        {organWith(R"([{"id": "a", "name": "A", "rankIds": [3]}, {"id": "b", "name": "B", "rankIds": [3]},
                       {"id": "c", "name": "C", "rankIds": [3]}])"),
         "Invalid sampled tremulant variant"},
        {organWith(R"([{"id": "1trem", "name": "A"}])"), "Invalid tremulant ID"},
        {organWith(R"([{"id": "trem.1", "name": "A"}])"), "Invalid tremulant ID"},
        {organWith(R"([{"id": "control", "name": "A"}])"), "Reserved tremulant control ID"},
        {organWith(R"([{"id": "a", "name": "A", "rankIds": []}])"), "Invalid tremulant rank scope"},
        {organWith(R"([{"id": "a", "name": "A", "rankIds": 3}])"), "Invalid tremulant rank scope"},
        {organWith(R"([{"id": "a", "name": "A", "rankIds": [-1]}])"), "Invalid tremulant rank ID"},
        {organWith(R"([{"id": "a", "name": "A", "rankIds": [3.5]}])"), "Invalid tremulant rank ID"},
        {organWith(R"([{"id": "a", "name": "A", "rankIds": [2147483648]}])"), "Invalid tremulant rank ID"},
        {organWith(R"([{"id": "a", "name": "A", "rankIds": [7, 7]}])"), "Duplicate tremulant rank ID"},
        {organWith(R"([{"id": "a", "name": "A", "rankIds": [4]}])"), "Tremulant references unknown rank"},
        {R"({"tremulants": [{"id": "a", "name": "A", "rankIds": [0]}]})", "Tremulant references unknown rank"},
        {organWith(R"([{"id": "a-b", "name": "A", "rankIds": [3]}, {"id": "a_b", "name": "B", "rankIds": [5]}])"),
         "Duplicate tremulant ID/variant"},
        {organWith(R"([{"id": "a", "name": "A", "rankIds": [3, 5]},
                       {"id": "b", "name": "B", "rankIds": [5, 3], "sampleVariant": 1}])"),
         "Duplicate tremulant ID/variant"},
        {organWith(R"([{"id": "a", "name": "A", "rankIds": [3, 5]}, {"id": "b", "name": "B", "rankIds": [5, 7]}])"),
         "Overlapping tremulant groups"},
        {organWith(R"([{"id": "a", "name": "A"}, {"id": "b", "name": "B", "rankIds": [7]}])"),
         "Overlapping tremulant groups"},
    };
    for (const Case& c : cases) {
        try {
            // A document that loads without an error must be reported here, or the case would pass
            // with nothing compared.
            loadSampledTremulants(c.document);
            ADD_FAILURE() << "accepted: " << c.document;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message) << c.document;
        }
    }
}

// Each output entry takes the variant of the highest bit set in both the active mask and that
// rank's own mask, or 0 when they have no bit in common.
TEST(RankVariants, TheHighestActiveEntryCoveringTheRankWins) {
    struct Case {
        std::uint64_t active;
        std::vector<std::uint64_t> masks;
        std::vector<std::int32_t> variants;
        std::vector<std::int32_t> expected;
    };
    // With both entries active and variants {1, 2}, mask 0b11 gives 2 (bit 1 wins), 0b01 gives 1
    // and 0b10 gives 2. The last case uses bit 63, the highest a 64-bit mask has, to cover a full
    // table of 64 entries.
    const Case cases[] = {
        {0b00, {0b11, 0b01}, {1, 2}, {0, 0}},
        {0b01, {0b11, 0b01, 0b10, 0}, {1, 2}, {1, 1, 0, 0}},
        {0b10, {0b11, 0b01, 0b10}, {1, 2}, {2, 0, 2}},
        {0b11, {0b11, 0b01, 0b10}, {1, 2}, {2, 1, 2}},
        {0b11, {0b11}, {2, 1}, {1}},    // the index decides, not the variant
        {0b100, {0b111}, {1, 2}, {0}},  // a bit past the entries selects nothing
        {std::uint64_t{1} << 63, {~std::uint64_t{0}}, std::vector<std::int32_t>(64, 1), {1}},
    };
    for (const Case& c : cases) {
        std::vector<std::atomic<std::int32_t>> out(c.masks.size());
        // 9 is no expected result, so an entry that the call failed to write, even one due to be
        // 0, shows up.
        for (auto& v : out) v.store(9);
        computeRankVariants(c.active, c.masks, c.variants, out.data());
        std::vector<std::int32_t> got;
        for (const auto& v : out) got.push_back(v.load());
        EXPECT_EQ(got, c.expected) << c.active;
    }
}

// Two tremulants over rank 7 (variants 1 and 2), each toggled by its pressed property, and the
// cancel control.
const char* const kLogic = R"({
  "format": "sonnarius-organ-logic", "schemaVersion": 1,
  "entities": [
    {"id": "tremulant_slow", "type": "tremulant", "properties": {
        "pressed": {"type": "bool"}, "selected": {"type": "bool", "mode": "state"}}},
    {"id": "tremulant_fast", "type": "tremulant", "properties": {
        "pressed": {"type": "bool"}, "selected": {"type": "bool", "mode": "state"}}},
    {"id": "tremulant_calc", "type": "tremulant", "properties": {
        "pressed": {"type": "bool"},
        "selected": {"type": "bool", "mode": "calculated", "expression": "tremulant_calc.pressed"}}},
    {"id": "tremulant_control", "type": "control", "properties": {"cancel": {"type": "bool"}}}
  ],
  "timedRules": [
    {"kind": "toggle", "input": "tremulant_slow.pressed", "output": "tremulant_slow.selected"},
    {"kind": "toggle", "input": "tremulant_fast.pressed", "output": "tremulant_fast.selected"}]
})";

// Gives each test its own runtime loaded from kLogic, and a clock that only moves forward as
// buttons are pressed. A press flips the selected property through the toggle rule, so pressing
// the same entry twice turns it on and off again.
class TremulantLogic : public ::testing::Test {
protected:
    void SetUp() override {
        std::vector<logic::Diagnostic> diagnostics;
        // A fatal failure in SetUp keeps the test body from running on a runtime that did not
        // load.
        ASSERT_TRUE(runtime.load(kLogic, diagnostics)) << (diagnostics.empty() ? "" : diagnostics.front().message);
    }
    // A momentary press of entry `index`, as the block does for a tremulant button.
    void press(const SampledTremulants& table, std::size_t index) {
        // The index counts entries of the table, not of the logic document, and the path at that
        // index names the property to press. The time is raised before each use, so no two presses
        // carry the same one.
        ASSERT_TRUE(logic::pressTremulantSwitch(table.pressedPaths(), runtime, index, ++time));
        runtime.flushChanges();
    }

    logic::LogicRuntime runtime;
    std::uint64_t time = 0;
};

// The check has three outcomes: true when the tremulants can be driven, false when a property
// exists but cannot be used, and an exception when one is missing.
TEST_F(TremulantLogic, CheckNeedsWritablePressedSelectedAndCancelProperties) {
    EXPECT_TRUE(checkTremulantLogic({}, runtime));
    // Builds one tremulant per letter: s is slow, f is fast, c is calc and anything else is an id
    // the logic lacks. Each gets the rank numbered by its place in the string, so "sf" puts slow
    // on rank 0 and fast on rank 1 and the scopes never overlap. Only two ranks are declared, so a
    // string may have at most two letters.
    const auto organ = [](const char* ids) {
        std::string list = "[";
        for (const char* c = ids; *c != '\0'; ++c) {
            const std::string id = *c == 's' ? "slow" : *c == 'f' ? "fast" : *c == 'c' ? "calc" : "none";
            list += std::string(c == ids ? "" : ",") + R"({"id": ")" + id + R"(", "name": "T", "rankIds": [)" +
                    std::to_string(c - ids) + "]}";
        }
        return loadSampledTremulants(R"({"ranks": [{"id": 0}, {"id": 1}], "tremulants": )" + list + "]}");
    };
    EXPECT_TRUE(checkTremulantLogic(organ("sf"), runtime));
    EXPECT_FALSE(checkTremulantLogic(organ("sc"), runtime));  // a calculated selected property
    try {
        checkTremulantLogic(organ("n"), runtime);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Unknown property: tremulant_none.pressed");
    }
    // This logic has the pressed and selected properties that "s" needs but no tremulant_control
    // entity, so the missing cancel property alone makes the check throw.
    logic::LogicRuntime withoutCancel;
    std::vector<logic::Diagnostic> diagnostics;
    ASSERT_TRUE(withoutCancel.load(R"({"format": "sonnarius-organ-logic", "schemaVersion": 1, "entities": [
        {"id": "tremulant_slow", "type": "tremulant", "properties": {
            "pressed": {"type": "bool"}, "selected": {"type": "bool", "mode": "state"}}}]})",
                                   diagnostics));
    EXPECT_THROW(checkTremulantLogic(organ("s"), withoutCancel), std::runtime_error);
}

TEST_F(TremulantLogic, TheTableFollowsTheSelectedPropertiesAndTheMaskComesLast) {
    // Loaded ranks 0..2 with ids 3, 7, 9; both tremulants act on rank 7 only; a fourth table entry
    // past the loaded ranks stays 0.
    const SampledTremulants table = loadSampledTremulants(R"({"ranks": [{"id": 3}, {"id": 7}, {"id": 9}],
        "tremulants": [{"id": "slow", "name": "Slow", "rankIds": [7]}, {"id": "fast", "name": "Fast", "rankIds": [7]}]})");
    std::vector<std::uint64_t> masks;
    // Masks stand in the order of the loaded ranks, not by rank id: here 0, 0b11, 0, as only rank
    // 7 is in a scope.
    for (const std::int32_t id : {3, 7, 9}) masks.push_back(tremulantRankMask(table.rankLists(), id));
    RegisterTables tables;
    // Filled with a value that no entry selects, so that the clearing done by the constructor
    // below can be seen.
    for (std::size_t r = 0; r < tables.capacity(); ++r) tables.tremulantVariant()[r].store(5);
    TremulantVariantTable variants(table, masks, tables.tremulantVariant(), tables.capacity());
    // Reads one entry more than there are loaded ranks, to catch a write past the masks.
    const auto row = [&] {
        std::vector<std::int32_t> out;
        for (std::size_t r = 0; r < 4; ++r) out.push_back(tables.tremulantVariant()[r].load());
        return out;
    };
    EXPECT_EQ(row(), (std::vector<std::int32_t>{0, 0, 0, 0}));  // cleared at set-up
    variants.updateTremulantVariants();                         // not bound: nothing read
    variants.bind(&runtime);

    struct Step {
        int press;  // entry pressed before the update, -1 none
        std::uint64_t mask;
        std::vector<std::int32_t> ranks;
    };
    // Slow alone gives variant 1. Adding fast gives 2, because the later entry wins; releasing
    // slow then changes the mask from 0b11 to 0b10 but not the variant. Releasing fast as well
    // returns the rank to 0.
    const Step steps[] = {
        {-1, 0b00, {0, 0, 0, 0}}, {0, 0b01, {0, 1, 0, 0}}, {1, 0b11, {0, 2, 0, 0}},
        {0, 0b10, {0, 2, 0, 0}},  {1, 0b00, {0, 0, 0, 0}},
    };
    fixtures::RealtimeViolationCounter violations;
    for (const Step& s : steps) {
        // The press stays outside the real-time section, so only the table update is held to the
        // real-time rules.
        if (s.press >= 0) press(table, static_cast<std::size_t>(s.press));
        {
            const RealtimeSection section;
            variants.updateTremulantVariants();
        }
        EXPECT_EQ(variants.activeMask(), s.mask) << s.press;
        EXPECT_EQ(row(), s.ranks) << s.press;
    }
    EXPECT_EQ(violations.counts().total(), 0u);

    // An unchanged set of tremulants leaves the table as it is.
    tables.tremulantVariant()[1].store(7);
    variants.updateTremulantVariants();
    // Neither tremulant selects 7, so a recomputed table would have put 0 back here; its survival
    // shows that the update stops when the mask is the same as last time.
    EXPECT_EQ(tables.tremulantVariant()[1].load(), 7);
}

TEST(RankRows, EachPlayerRowFindsItsLoadedRank) {
    organ::Organ organ;
    // Added out of order on purpose: the rows follow the sorted ids of the map, not the order of
    // insertion.
    for (const std::int32_t id : {40, 10, 30, 20}) organ.ranks[id].id = id;
    const auto engineRows = logic::rankRowsOfOrgan(organ);  // 10, 20, 30, 40 -> rows 0..3
    struct Case {
        std::map<std::int32_t, std::int32_t> loaded;
        std::vector<std::int32_t> expected;
    };
    // The result has one entry per organ row, holding the loaded index of its rank or -1. With
    // ranks 10 and 30 loaded, rows 0 and 2 get 0 and 1, and rows 1 and 3 get -1.
    const Case cases[] = {
        {{{10, 0}, {20, 1}, {30, 2}, {40, 3}}, {0, 1, 2, 3}},
        {{{10, 0}, {30, 1}}, {0, -1, 1, -1}},
        {{{40, 0}}, {-1, -1, -1, 0}},
        {{{20, 0}, {99, 1}}, {-1, 0, -1, -1}},  // a loaded id the organ lacks is no row
        {{}, {-1, -1, -1, -1}},
    };
    for (const Case& c : cases) EXPECT_EQ(loadedIndexOfEngineRows(engineRows, c.loaded), c.expected);
}

// The player's wiring of the table: rank 20 of the organ is not loaded, so the players' rank rows
// (10, 20, 30 -> 0, 1, 2) differ from the table's loaded ranks (10, 30 -> 0, 1). The tremulant
// acts on rank 30 only.
TEST_F(TremulantLogic, HeldPipesOfTheTremulantsRankMoveToItsLayerAndBack) {
    using engine::testing::GeneratedPipes;
    using engine::testing::PlayerRig;
    const SampledTremulants table = loadSampledTremulants(R"({"ranks": [{"id": 10}, {"id": 20}, {"id": 30}],
        "tremulants": [{"id": "slow", "name": "Slow", "rankIds": [30]}]})");
    organ::Organ organ;
    for (const std::int32_t id : {10, 20, 30}) organ.ranks[id].id = id;
    const std::map<std::int32_t, std::int32_t> loadedRows{{10, 0}, {30, 1}};
    std::vector<std::uint64_t> masks;
    // The loaded indices rise with the ids, so walking the map puts each mask at its own loaded
    // index: 0 for rank 10, 1 for rank 30.
    for (const auto& [id, index] : loadedRows) masks.push_back(tremulantRankMask(table.rankLists(), id));

    RegisterTables tables;
    TremulantVariantTable variants(table, masks, tables.tremulantVariant(), tables.capacity());
    variants.bind(&runtime);
    engine::render::SlotPlayersSetup setup;
    // The players get the address of the very table that variants writes, so tables is declared
    // ahead of both and outlives them; nothing is copied between them.
    setup.rankVariants = tables.tremulantVariant();
    setup.rankVariantCount = tables.capacity();
    // Gives {0, -1, 1}, which sends pipes on row 2 to table entry 1. Used directly as an index,
    // row 2 would read entry 2, which stays 0, and rank 30 would never change layer.
    setup.rankVariantEntries = loadedIndexOfEngineRows(logic::rankRowsOfOrgan(organ), loadedRows);

    // Pipes on rank rows 0 (id 10) and 2 (id 30), each with a recorded variant 1.
    GeneratedPipes pipes;
    for (const std::int32_t row : {0, 2})
        for (const std::int32_t pipe : {9, 12}) {
            pipes.addPipe(row, pipe, 220.0 * (pipe - 8));
            auto pair = std::make_unique<loading::TremulantSamplePair>();
            pair->main = engine::testing::sineLayer(48000, 120000, engine::testing::wholePeriodHz(230.0), 0.2);
            pair->main.loops = {{90000, 109999}};
            pair->release = engine::testing::sineLayer(48000, 20000, 230.0, 0.2, 8.0);
            // Variant 1 is stored at index 0, since variant 0 means the plain recording and takes
            // no place in this array.
            pipes.note(row, pipe).sets[0]->tremulant[0] = std::move(pair);
        }
    PlayerRig rig(pipes, {}, setup);
    std::vector<float> out;
    rig.pool().startPipeVoice(0, 9);
    rig.pool().startPipeVoice(2, 9);
    // 14400 frames, 0.3 s at 48 kHz, so both pipes are already sounding from their main layers
    // when the tremulant comes on.
    rig.render(48000 * 3 / 10, out);
    // Looks the slot up at each call and dereferences the player without a check, so a pipe may be
    // asked for only once its voice has been started.
    const auto player = [&](std::int32_t row, std::int32_t pipe) -> const engine::voice::Voice& {
        return *rig.players().player(rig.slotOf(row, pipe), 0);
    };
    ASSERT_EQ(player(2, 9).variant, 0);

    // Blocks as the engine runs them: the bridge's update, then the players follow before the pass.
    fixtures::RealtimeViolationCounter violations;
    // The order matters: the update writes the table, the players then read it, and the render
    // plays what they chose. With the first two swapped, a press would reach the pipes one block
    // late. Blocks are 256 frames, so 20 of them last about 107 ms, enough for the 70 ms that a
    // change takes.
    const auto blocks = [&](int count) {
        for (int b = 0; b < count; ++b) {
            const RealtimeSection section;
            variants.updateTremulantVariants();
            rig.players().followRankVariants();
            rig.job().render(0, 1, 256);
        }
    };
    press(table, 0);
    blocks(20);  // 25 ms to the switch point, 45 ms of crossfade: about 13 blocks
    EXPECT_EQ(variants.activeMask(), 1u);
    // Entry 1 is the loaded index of rank 30, whose pipes are on row 2.
    EXPECT_EQ(tables.tremulantVariant()[1].load(), 1);
    EXPECT_EQ(player(2, 9).variant, 1);
    // Comparing addresses proves which recording the voice reads, where the variant number alone
    // would only show what was asked for.
    EXPECT_EQ(player(2, 9).main, &pipes.note(2, 9).sets[0]->tremulant[0]->main);
    EXPECT_EQ(player(0, 9).variant, 0);  // rank 10 is outside the tremulant's scope
    EXPECT_EQ(player(0, 9).main, &pipes.note(0, 9).sets[0]->main);

    // A pipe struck while the tremulant is on starts on its layer.
    rig.pool().startPipeVoice(2, 12);
    // One block is enough here, because a new voice has no other layer to fade from.
    blocks(1);
    EXPECT_EQ(player(2, 12).variant, 1);

    // The second press of the same button switches the tremulant off, and the pipes need the same
    // time to go back.
    press(table, 0);
    blocks(20);
    EXPECT_EQ(variants.activeMask(), 0u);
    EXPECT_EQ(player(2, 9).variant, 0);
    EXPECT_EQ(player(2, 9).main, &pipes.note(2, 9).sets[0]->main);
    // This pipe began on the tremulant layer and had not played its plain recording before, yet it
    // has to return to it like the one that was held throughout.
    EXPECT_EQ(player(2, 12).variant, 0);
    EXPECT_EQ(violations.counts().total(), 0u);
}

}  // namespace
}  // namespace sonnarius::program
