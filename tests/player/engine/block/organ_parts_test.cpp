// The parts the engine assembly connects to the block: the dampers of the organ's ranks, the live
// records at note-on and note-off, the voicing ring's drain, the organ document's wind with the
// designer's edits and the recorded pitch deviations, and the stress alternation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "player/engine/block/stress_alternation.h"
#include "player/engine/block/voicing_drain.h"
#include "player/engine/living/living_organ_setup.h"
#include "player/engine/living/pipe_note_records.h"
#include "player/engine/living/rank_dampers.h"
#include "player/engine/voice/declared_samples.h"
#include "player/logic/logic_runtime.h"
#include "player/logic/organ_routing.h"
#include "player/organ/organ_json.h"
#include "player/organ/organ_project.h"
#include "tests/support/common/temp_folder.h"
#include "tools/demo/demo_organ.h"
#include "tools/demo/demo_organ_plan.h"
#include "tools/demo/organ_logic.h"

namespace sonnarius::engine::block {
namespace {

// Every pipe has one perspective.
class SinglePerspective final : public voice::PipeSampleLookup {
public:
    voice::PipeSamples find(std::int32_t, std::int32_t) const override { return {this, 1, false}; }
};

// The logs are filled inside real-time code: their room is taken beforehand.
struct RestrikeLog final : voice::SlotPlayerHooks {
    RestrikeLog() { flagged.reserve(16); }
    void startPlayersNow(std::uint16_t) override {}
    void releaseNow(std::uint16_t) override {}
    void flagRestrike(std::uint16_t slot) override { flagged.push_back(slot); }
    std::vector<std::uint16_t> flagged;
};

voice::VoicePoolSetup poolOf(std::int32_t ranks) {
    voice::VoicePoolSetup setup;
    setup.slotCount = 64;
    setup.rankCount = ranks;
    return setup;
}

// The demo organ's document and logic.
struct DemoDocuments {
    std::string organJson = demo::demoOrganJson(demo::makeDemoOrganPlan());
    organ::Organ organ = organ::buildOrgan(organ::OrganJsonReader(organJson).parseDocument());
    std::string logicText = demo::makeOrganLogicJson(organ);
    std::map<std::int32_t, std::int32_t> rows = logic::rankRowsOfOrgan(organ);
};

// A damper acts on the released slots of its rank while its enable property is on; a damper
// without a property is always on; held slots are never damped.
TEST(RankDampers, ReleasedSlotsOfARankWhoseDamperIsOnAreDamped) {
    DemoDocuments docs;
    logic::LogicRuntime runtime;
    std::vector<logic::Diagnostic> diagnostics;
    ASSERT_TRUE(runtime.load(docs.logicText, diagnostics));
    SinglePerspective samples;
    voice::VoicePool pool(48000, poolOf(3), samples);
    RestrikeLog players;
    living::RankDampers dampers(3, {{0, "stop_stop101.selected"}, {1, ""}, {2, "no.such.property"}});
    dampers.bind(&runtime);
    for (std::int32_t rank = 0; rank < 3; ++rank) pool.startPipeVoice(rank, 10);  // slots 0, 1, 2
    pool.startPipeVoice(0, 11);                                                  // slot 3, held
    for (const std::uint16_t s : pool.activeSlots()) pool.slot(s).pendingStart = 0;
    for (std::int32_t rank = 0; rank < 3; ++rank) pool.releasePipeVoice(rank, 10);

    dampers.beforePass(pool, players);
    EXPECT_EQ(players.flagged, (std::vector<std::uint16_t>{1, 2})) << "the property is off; a path that is not one";
    ASSERT_TRUE(runtime.setInputAndFlush("stop_stop101.selected", true, 1));
    players.flagged.clear();
    dampers.beforePass(pool, players);
    EXPECT_EQ(players.flagged, (std::vector<std::uint16_t>{0, 1, 2}));
    EXPECT_TRUE(dampers.damperOn(0));
}

// Note-on gives the pipe's live record its designed values and a new generation and lets go of
// any drawn pull; note-off lets go of the pull.
TEST(LivePipeNoteRecords, NoteOnTakesTheDesignedRecordAndBothEndsClearThePull) {
    kernels::PipeParamTables tables(2);
    const std::size_t i = 1 * settings::kKeysPerRank + 24;
    tables.designed[i].values[0] = 1.01f;
    tables.live[i].values[0] = 1.03f;
    tables.live[i].values[1] = 0.5f;
    const std::uint32_t generation = tables.live[i].generation;
    living::PipeVoicingTable pulls;
    pulls.set(1, 24, living::PipeCouplingEntry{});
    *pulls.pull(1, 24) = 7.0f;
    living::LivePipeNoteRecords records(tables);
    records.setDrawing(&pulls, nullptr);
    records.pipeStarted(1, 24);
    EXPECT_EQ(tables.live[i].values, tables.designed[i].values);
    EXPECT_EQ(tables.live[i].generation, generation + 1);
    EXPECT_EQ(*pulls.pull(1, 24), 0.0f);
    *pulls.pull(1, 24) = 3.0f;
    records.pipeReleased(1, 24);
    EXPECT_EQ(*pulls.pull(1, 24), 0.0f);
    records.pipeStarted(5, 0);  // outside the tables: nothing
}

struct RefreshLog final : voice::PipeRecordRefresh {
    RefreshLog() { refreshed.reserve(16); }
    void refreshPipeRecord(std::uint16_t slot, std::int32_t frames) noexcept override {
        refreshed.emplace_back(slot, frames);
    }
    std::vector<std::pair<std::uint16_t, std::int32_t>> refreshed;
};

// The block's drain takes the ring's records into both tables; a held voice of the pipe glides to
// the new record over 40 ms and keeps the pitch it was drawn to.
TEST(VoicingDrain, QueuedRecordsReachBothTablesAndTheHeldVoice) {
    auto ring = std::make_unique<settings::VoicingUpdateRing>();
    kernels::PipeParamTables tables(2);
    SinglePerspective samples;
    voice::VoicePool pool(48000, poolOf(2), samples);
    pool.startPipeVoice(1, 24);
    const std::size_t i = 1 * settings::kKeysPerRank + 24;
    tables.designed[i].values[0] = 1.0f;
    tables.live[i].values[0] = 1.01f;  // drawn 1 % sharp of its designed 1.0
    VoicingDrain drain(*ring, tables, pool);
    RefreshLog refresh;
    drain.setRefresh(&refresh);
    settings::PipeParams record;
    record.values[0] = 1.02f;
    record.values[1] = 0.25f;
    ASSERT_TRUE(ring->push(1, 24, record));
    ASSERT_TRUE(ring->push(0, 3, record));
    EXPECT_EQ(drain.drain(), 2u);
    EXPECT_EQ(tables.designed[i].values[1], 0.25f);
    EXPECT_EQ(tables.live[i].values[1], 0.25f);
    EXPECT_FLOAT_EQ(tables.live[i].values[0], 1.02f * 1.01f);
    EXPECT_EQ(refresh.refreshed, (std::vector<std::pair<std::uint16_t, std::int32_t>>{{0, 1920}}));
    EXPECT_EQ(tables.live[3].values[0], 1.02f) << "a pipe without a voice takes the record as it is";
    EXPECT_EQ(drain.applied(), 2u);
}

// The recorded pitch of each pipe, from a table (the loaded organ's recordings).
class PitchTable final : public living::LoadedPipes {
public:
    std::map<std::pair<std::int32_t, std::int32_t>, double> pitches;
    std::int32_t unloaded = -1;
    bool rankLoaded(std::int32_t row) const override { return row != unloaded; }
    std::optional<double> recordedPitch(std::int32_t row, std::int32_t key) const override {
        const auto it = pitches.find({row, key});
        return it == pitches.end() ? std::nullopt : std::optional<double>(it->second);
    }
};

// The demo organ's document with a wind model of its own.
std::string windyDocument(const std::string& organJson) {
    // The demo organ's own wind and attraction (a line each) give way to the test's.
    std::string doc;
    for (std::size_t at = 0; at < organJson.size();) {
        const std::size_t end = std::min(organJson.find('\n', at), organJson.size() - 1) + 1;
        const std::string line = organJson.substr(at, end - at);
        if (line.rfind("  \"windModel\"", 0) != 0 && line.rfind("  \"pipeCoupling\"", 0) != 0) doc += line;
        at = end;
    }
    const std::string anchor = "\"organ\": {";
    doc.insert(doc.find(anchor) + anchor.size(),
               "\"windModel\": {\"reservoir\": {\"regulationSeconds\": 2, \"overshootPercent\": 10, \"maxFlow\": 50}, "
               "\"chests\": [{\"divisionId\": \"SW\", \"chest\": 1, \"channelDropPercent\": 20, "
               "\"isolationPercent\": 30}]}, \"pipeCoupling\": {\"defaultStrengthPercent\": 50}, ");
    return doc;
}

// The wind of the organ document: its reservoir, one chest per division and chest number of the
// loaded ranks with the chests list's drop and isolation, each loaded rank's response; and every
// pipe that has a recorded pitch draws from its deviation, the others not at all.
TEST(LivingOrganSetup, TheDocumentsWindAndTheRecordedPitchesShapeTheModels) {
    DemoDocuments docs;
    SinglePerspective samples;
    voice::VoicePool pool(48000, poolOf(static_cast<std::int32_t>(docs.rows.size())), samples);
    PitchTable pitches;
    const std::int32_t principal = docs.rows.at(101), swell = docs.rows.at(104);
    pitches.pitches[{principal, 24}] = 60.05;
    pitches.unloaded = docs.rows.at(103);
    living::LivingOrganInputs inputs;
    inputs.loaded = &pitches;
    living::LivingOrganOptions options;
    options.windStatus = true;
    fixtures::TempFolder tmp;
    const auto set = living::makeLivingOrgan(docs.organ, windyDocument(docs.organJson), tmp.path(), docs.rows, pool,
                                             options, inputs);
    ASSERT_NE(set->organ, nullptr) << "a designer link listens: the wind steps";
    const living::WindModel& wind = set->wind;
    EXPECT_EQ(wind.rank(static_cast<std::size_t>(docs.rows.at(103))).rankId, -1) << "not loaded";
    const living::WindRankEntry& swellRank = wind.rank(static_cast<std::size_t>(swell));
    ASSERT_GE(swellRank.chest, 0);
    EXPECT_EQ(wind.chest(static_cast<std::size_t>(swellRank.chest)).drop, 20.0f);
    EXPECT_EQ(wind.chest(static_cast<std::size_t>(swellRank.chest)).decoupling, 30.0f);
    const living::WindRankEntry& principalRank = wind.rank(static_cast<std::size_t>(principal));
    EXPECT_NE(principalRank.chest, swellRank.chest);
    EXPECT_EQ(wind.chest(static_cast<std::size_t>(principalRank.chest)).drop, 5.0f);
    EXPECT_NEAR(wind.damping(), -std::log(0.1) / std::sqrt(std::log(0.1) * std::log(0.1) + 9.869604), 1e-6);

    const living::PipeCouplingEntry* drawn = set->couplings.get(principal, 24);
    ASSERT_NE(drawn, nullptr);
    EXPECT_EQ(drawn->enabled, 1);
    EXPECT_NEAR(drawn->pitchDeviation, 5.0f, 1e-3);
    EXPECT_EQ(set->couplings.get(principal, 25)->enabled, 0) << "no recorded pitch: no drawing";

    // The designer's edits, by the rank's numeric id; an id the model does not know changes nothing.
    living::LivingOrgan& living = *set->organ;
    EXPECT_TRUE(living.applyWindEdit({2, 104, 4.0, 12.0, -2.0, 1.5}));
    EXPECT_EQ(wind.rank(static_cast<std::size_t>(swell)).consumption, 4.0f);
    EXPECT_EQ(wind.rank(static_cast<std::size_t>(swell)).pitchCoefficient, 12.0f);
    EXPECT_TRUE(living.applyWindEdit({1, 104, 40.0, 0.0, 0, 0}));
    EXPECT_EQ(wind.chest(static_cast<std::size_t>(swellRank.chest)).drop, 40.0f);
    EXPECT_FALSE(living.applyWindEdit({2, 999, 1, 1, 1, 1}));
    EXPECT_TRUE(living.applyWindEdit({0, -1, 0.8, 0.0, 120.0, 0}));
    EXPECT_EQ(wind.damping(), 1.0) << "no overshoot";
}

// While bit 3 is set every pipe plays alternative A, a quarter of the pipes change tables every
// 32 blocks, and the designed records come back when it clears.
TEST(StressAlternation, AlternatesAQuarterOfThePipesAndRestoresTheDesign) {
    kernels::PipeParamTables tables(4);
    for (auto& record : tables.designed) record.values[1] = 0.5f;
    StressAlternation stress(tables, 48000);
    stress.step(false);
    EXPECT_EQ(tables.designed[0].values[1], 0.5f) << "nothing before the bit";
    stress.step(true);
    settings::PipeParams a;
    kernels::designPipeParams(a, stressVoicingA(0, 0), 48000);
    EXPECT_EQ(tables.designed[0].values, a.values);
    for (int block = 1; block < 32; ++block) stress.step(true);
    std::size_t flipped = 0;
    for (std::uint32_t r = 0; r < 4; ++r)
        for (std::uint32_t k = 0; k < settings::kKeysPerRank; ++k) {
            settings::PipeParams b;
            kernels::designPipeParams(b, stressVoicingB(r, k), 48000);
            const bool onB = tables.designed[r * settings::kKeysPerRank + k].values == b.values;
            EXPECT_EQ(onB, stressFlips(r, k, 1)) << r << " " << k;
            flipped += onB ? 1 : 0;
        }
    EXPECT_GT(flipped, 4u * 61 / 8);
    EXPECT_LT(flipped, 4u * 61 * 3 / 8);
    stress.step(false);
    EXPECT_EQ(tables.designed[5].values[1], 0.5f);
    EXPECT_FALSE(stress.active());
}

}  // namespace
}  // namespace sonnarius::engine::block
