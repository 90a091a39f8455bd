#include "player/designer/live_voicing_intake.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/json_parser.h"
#include "player/settings/engine_rank_table.h"
#include "player/settings/pipe_tuning.h"
#include "player/settings/preference_store.h"
#include "player/settings/voicing_update_ring.h"
#include "tests/player/designer/live_server_rig.h"

namespace sonnarius::live {
namespace {

// Two perspectives; rank 1 with pipes 36, 60, 69 and 72, rank 2 with 60 and 69, rank 99 with 60
// (voiced, but not loaded by the engine below).
const char* const kVoicedOrgan = R"({
  "format": "sonnarius-organ-project", "schemaVersion": 1,
  "organ": {"name": "Voiced", "perspectives": [{"id": "close", "folder": "C"}, {"id": "rear", "folder": "R"}]},
  "manuals": [{"id": 1, "lowKey": 36, "highKey": 96, "name": "I"}],
  "ranks": [
    {"id": 1, "name": "Principal", "baseHarm": 8, "lowNote": 36, "highNote": 96, "divisionId": "HW",
     "voicing": {"pitchCents": 2, "gainDb": -1, "lowpassHz": 1000, "toneGainDb": 2,
                 "perspectives": {"close": {"toneGainDb": 1, "gainDb": -2}}},
     "pipes": [{"note": 36, "baseHarm": 16, "voicing": {"lowpassHz": 500, "gainDb": 3}},
               {"note": 60}, {"note": 69}, {"note": 72}]},
    {"id": 2, "name": "Trumpet", "baseHarm": 16, "lowNote": 36, "highNote": 96, "divisionId": "SW",
     "pipes": [{"note": 60}, {"note": 69}]},
    {"id": 99, "name": "Elsewhere", "baseHarm": 8, "lowNote": 36, "highNote": 96, "divisionId": "HW",
     "pipes": [{"note": 60}]}
  ]
})";

// Designs every pipe as neutral: the tests count the records queued, not their contents.
class NeutralDesigner final : public settings::PipeDesigner {
public:
    settings::PipeParams designPipeParams(const settings::PipeVoicingInput&) const override { return {}; }
    void applyWindToVoicing(int, int, settings::PipeVoicingInput&) const override {}
};

// The voiced test organ (two perspectives; ranks 1, 2 and 99) with a running engine over ranks 1
// and 2, and a designer link whose peer is a plain TCP client.
class LiveVoicingIntake : public ::testing::Test {
protected:
    LiveVoicingIntake() {
        voicing.buildOrganLayer(parseJson(kVoicedOrgan), [](int) { return true; });
        voicing.perspectiveCount = 2;
        updater.setDesigner(&designer);
        std::lock_guard lock(engine.organMutex);
        engine.rankIndex = {{1, 0}, {2, 1}};
        engine.engineRunning = true;
    }

    // Sends one line as the design tool would and returns the link's answer.
    std::string send(const std::string& line) {
        std::string reply;
        EXPECT_TRUE(peer->send(line + "\n"));
        EXPECT_TRUE(peer->readLine(reply));
        return reply;
    }

    std::size_t drain() { return drainLiveVoicingCommands(*rig.server, voicing, updater); }

    testing::ServerRig rig;
    std::unique_ptr<fixtures::LineClient> peer = rig.connect();
    settings::OrganVoicing voicing;
    settings::PreferenceStore store;
    settings::PipeTuning tuning{voicing, store};
    std::unique_ptr<settings::VoicingUpdateRing> ring = std::make_unique<settings::VoicingUpdateRing>();
    settings::EngineRankTable engine;
    NeutralDesigner designer;
    settings::VoicingUpdater updater{voicing, tuning, *ring, engine};
};

// Pitch 12.5; close: level -3, tone 2 dB at +0.5 octaves, presence -1 dB at -0.25 octaves; rear:
// level -6; the unused third perspective carries values that must not arrive.
const std::string kToolValues = "-3 2 0.5 -1 -0.25 -6 0 0 0 0 40 40 4 40 4";

TEST_F(LiveVoicingIntake, AResetThenTwoKnownPipesCountTwoValuesAndOneResetAndReplaceTheOrganRecords) {
    ASSERT_EQ(send("VOICE set:test 1 60 5 " + kToolValues), "OK");
    EXPECT_EQ(drain(), 1u);
    EXPECT_EQ(voicing.designerLive, (settings::DesignerLiveCounters{1, 0, 0}));
    EXPECT_DOUBLE_EQ(voicing.organVoicingFor(1, 60).pitchCents, 5.0);

    ASSERT_EQ(send("VRESET set:test"), "OK");  // drops the value above
    ASSERT_EQ(send("VOICE set:test 1 36 12.5 " + kToolValues), "OK");
    ASSERT_EQ(send("VOICE set:test 2 69 -7 " + kToolValues), "OK");
    // Refused by the link itself: never taken, never counted.
    ASSERT_EQ(send("VOICE set:test 1 60 nan " + kToolValues), "ERR invalid-voicing");

    EXPECT_EQ(drain(), 3u);
    // The counts never go back, a reset included.
    EXPECT_EQ(voicing.designerLive, (settings::DesignerLiveCounters{3, 0, 1}));
    ASSERT_EQ(voicing.designerVoicing.size(), 2u);
    EXPECT_EQ(voicing.designerVoicing.count({1, 60}), 0u);

    const settings::VoicingValues& organ = voicing.organVoicing.at({1, 36});
    const settings::VoicingValues& live = voicing.organVoicingFor(1, 36);
    EXPECT_DOUBLE_EQ(live.pitchCents, 12.5);
    EXPECT_DOUBLE_EQ(live.gainDb, 0.0);
    EXPECT_DOUBLE_EQ(live.perspectiveGainDb[0], -3.0);
    EXPECT_DOUBLE_EQ(live.toneGainDb[0], 2.0);
    EXPECT_DOUBLE_EQ(live.toneFreqOctaves[0], 0.5);
    EXPECT_DOUBLE_EQ(live.presenceGainDb[0], -1.0);
    EXPECT_DOUBLE_EQ(live.presenceFreqOctaves[0], -0.25);
    EXPECT_DOUBLE_EQ(live.perspectiveGainDb[1], -6.0);
    EXPECT_DOUBLE_EQ(live.toneGainDb[1], 0.0);
    // What the tool does not send stays the organ's: the third perspective, the low-pass, BaseHarm.
    EXPECT_DOUBLE_EQ(live.perspectiveGainDb[2], organ.perspectiveGainDb[2]);
    EXPECT_DOUBLE_EQ(live.toneGainDb[2], organ.toneGainDb[2]);
    EXPECT_EQ(live.lowpassHz, organ.lowpassHz);
    EXPECT_EQ(live.baseHarm, organ.baseHarm);
    EXPECT_DOUBLE_EQ(voicing.organVoicingFor(2, 69).pitchCents, -7.0);
}

TEST_F(LiveVoicingIntake, PipesTheOrganDoesNotVoiceAreCountedAndDropped) {
    ASSERT_EQ(send("VOICE set:test 1 61 0 " + kToolValues), "OK");   // a note rank 1 has no pipe for
    ASSERT_EQ(send("VOICE set:test 7 60 0 " + kToolValues), "OK");   // a rank the organ has not
    ASSERT_EQ(send("VOICE set:test 99 60 3 " + kToolValues), "OK");  // known to the voicing: taken
    EXPECT_EQ(drain(), 3u);
    EXPECT_EQ(voicing.designerLive, (settings::DesignerLiveCounters{1, 2, 0}));
    EXPECT_EQ(voicing.designerVoicing.size(), 1u);
}

TEST_F(LiveVoicingIntake, EachTakenValueRedesignsItsPipeAndAResetEveryPipe) {
    ASSERT_EQ(send("VOICE set:test 1 60 1 " + kToolValues), "OK");
    ASSERT_EQ(send("VOICE set:test 2 60 1 " + kToolValues), "OK");
    drain();
    EXPECT_EQ(ring->pending(), 2u);
    ASSERT_EQ(send("VRESET set:test"), "OK");
    drain();
    // Every pipe of the two running ranks: four of rank 1, two of rank 2.
    EXPECT_EQ(ring->pending(), 2u + 6u);
}

TEST_F(LiveVoicingIntake, ThreeHundredCommandsAreTakenOverTwoTicks) {
    LiveVoicingCommand command;
    command.rank = 1;
    command.note = 60;
    for (int i = 0; i < 300; ++i) {
        command.pitchCents = i;
        ASSERT_TRUE(rig.server->pushVoicingCommand(command));
    }
    EXPECT_EQ(drain(), 256u);
    EXPECT_EQ(voicing.designerLive.valuesReceived, 256u);
    EXPECT_DOUBLE_EQ(voicing.organVoicingFor(1, 60).pitchCents, 255.0);
    EXPECT_EQ(drain(), 44u);
    EXPECT_EQ(voicing.designerLive.valuesReceived, 300u);
    EXPECT_DOUBLE_EQ(voicing.organVoicingFor(1, 60).pitchCents, 299.0);
    EXPECT_EQ(drain(), 0u);
}

}  // namespace
}  // namespace sonnarius::live
