/*
 * Checks how organ voicing, user edits, tuning and wind combine into one pipe's design input, and
 * how the designed values travel to the engine's tables through a ring of limited size. The bench
 * joins the real updater, tuning and voicing to a fake designer that copies its input into
 * numbered slots, so a value read from a drained table can be traced back to its source. Composing
 * a voicing works without an engine, but queueing needs a running one that has the rank loaded.
 * Updates that find the ring full stay pending in the updater until draining frees slots and a
 * pump moves them over.
 */
#include "player/settings/voicing_updates.h"
#include "tests/player/settings/voicing_fixture.h"
#include "tests/support/common/temp_folder.h"
#include "tests/support/platform/scoped_platform_services.h"

#include "common/json_parser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

using namespace sonnarius;
using namespace sonnarius::settings;

namespace {

// Records the voicing input in the designed values: 0 pitch ratio from the cents, 1..3 the gains,
// 4..6 tone gain, 7..9 tone Hz, 10..12 presence gain, 13..15 presence Hz, 16 lowpass Hz, 17 band
// mix, 18 brightness; 20 the sample rate. The wind model adds 1 dB brightness.
class FakeDesigner : public PipeDesigner {
public:
    float sampleRate = 48000;  // the engine's
    settings::PipeParams designPipeParams(const settings::PipeVoicingInput& in) const override {
        settings::PipeParams p;
        // 1200 cents are one octave, so 1200 gives the ratio 2 and 0 gives 1.
        p.values[0] = static_cast<float>(std::exp2(in.pitchCents / 1200.0));
        for (std::size_t i = 0; i < 3; ++i) {
            p.values[1 + i] = in.gain[i];
            p.values[4 + i] = in.toneGainDb[i];
            p.values[7 + i] = in.toneFreqHz[i];
            p.values[10 + i] = in.presenceGainDb[i];
            p.values[13 + i] = in.presenceFreqHz[i];
        }
        p.values[16] = in.lowpassHz;
        p.values[17] = in.bandMix;
        p.values[18] = in.brightnessGainDb;
        p.values[20] = sampleRate;
        return p;
    }
    void applyWindToVoicing(int, int, settings::PipeVoicingInput& input) const override { input.brightnessGainDb += 1; }
};

struct UpdaterBench {
    explicit UpdaterBench(const std::string& project = fixtures::voicedOrganProject()) {
        voicing.buildOrganLayer(parseJson(project), [](int) { return true; });
        store.setOrgan(tmp.path(), "voiced");
        tuning.loadTuningState(&project, tmp.path());
        updater.setDesigner(&designer);
    }
    // `ranks` maps a rank's id to its row in the engine's tables. Map and running flag change
    // under one lock, so a reader holding organMutex cannot see one without the other.
    void startEngine(const std::map<int, int>& ranks) {
        std::lock_guard lock(engine.organMutex);
        engine.rankIndex = ranks;
        engine.engineRunning = true;
    }
    // Drains the ring into tables of `ranks` loaded ranks.
    std::uint32_t drain(std::vector<settings::PipeParams>& base) {
        // The live table is scratch and is dropped on return. Results are read from `base`, which
        // the caller keeps between calls so that generations add up over several drains.
        std::vector<settings::PipeParams> live(base.size());
        settings::LiveVoicingTables tables{live, {}, nullptr, 48000};
        return settings::applyVoicingUpdates(*ring, base, tables, 4096);
    }

    // The order of these members matters: C++ builds them from top to bottom and destroys them in
    // reverse. The updater is bound to voicing, tuning, the ring and the engine, so it comes last;
    // placed above `ring`, it would dereference a pointer not yet initialised.
    fixtures::TempFolder tmp;
    settings::OrganVoicing voicing;
    settings::PreferenceStore store;
    settings::PipeTuning tuning{voicing, store};
    std::unique_ptr<settings::VoicingUpdateRing> ring = std::make_unique<settings::VoicingUpdateRing>();
    settings::EngineRankTable engine;
    FakeDesigner designer;
    settings::VoicingUpdater updater{voicing, tuning, *ring, engine};
};

}  // namespace

TEST(BuildPipeVoicing, ComposesLayersTuningAndWindWithinLimits) {
    UpdaterBench b;
    settings::VoicingValues rankDelta;
    rankDelta.pitchCents = 1;
    rankDelta.gainDb = 0.5;
    // One octave up doubles the frequency, which gives the 6000 Hz expected below; the bands with
    // offset 0 keep theirs.
    rankDelta.toneFreqOctaves = {1, 0, 0};
    settings::VoicingValues pipeDelta;
    pipeDelta.perspectiveGainDb = {0, -200, 0};  // far below the -90 dB floor
    pipeDelta.presenceGainDb = {40, 0, 0};
    pipeDelta.presenceFreqOctaves = {0, 9, 0};
    // The key is rank and note, with note -1 standing for the whole rank. Both entries apply to
    // pipe 36 and add up.
    b.voicing.userVoicing[{1, -1}] = rankDelta;
    b.voicing.userVoicing[{1, 36}] = pipeDelta;
    b.tuning.pitchCentsOverride = -25;

    const settings::PipeVoicingInput in = b.updater.buildPipeVoicing(1, 36);
    EXPECT_FLOAT_EQ(in.pitchCents, 1 + 2 - 25);
    // close: organ -2 + 2, user rank 0.5 → 0.5 dB; rear: limited to -90 dB.
    EXPECT_FLOAT_EQ(in.gain[0], static_cast<float>(std::pow(10.0, 0.5 / 20)));
    EXPECT_FLOAT_EQ(in.gain[1], static_cast<float>(std::pow(10.0, -90.0 / 20)));
    EXPECT_FLOAT_EQ(in.gain[2], 1.0f);  // beyond the organ's perspectives: initial values
    EXPECT_FLOAT_EQ(in.toneGainDb[0], 4);
    EXPECT_FLOAT_EQ(in.toneGainDb[1], 3);
    EXPECT_FLOAT_EQ(in.toneFreqHz[0], 6000);
    EXPECT_FLOAT_EQ(in.toneFreqHz[1], 3000);
    // Limits apply here too: the 40 dB edit ends at 36, and the 9 octaves count as 8, so 1500 Hz
    // becomes 384000 and not 768000.
    EXPECT_FLOAT_EQ(in.presenceGainDb[0], 36);
    EXPECT_FLOAT_EQ(in.presenceFreqHz[1], 1500 * 256);
    EXPECT_FLOAT_EQ(in.toneFreqHz[2], 3000);
    EXPECT_FLOAT_EQ(in.lowpassHz, 2600);  // the organ's lowpass is not part of the design input
    EXPECT_FLOAT_EQ(in.brightnessGainDb, 1);

    b.voicing.userVoicing[{1, 36}].gainDb = 200;
    // The gain's ceiling is 18 dB, a factor of about 7.94, however large the edit.
    EXPECT_FLOAT_EQ(b.updater.buildPipeVoicing(1, 36).gain[0], static_cast<float>(std::pow(10.0, 18.0 / 20)));
    b.voicing.userVoicing[{1, -1}].pitchCents = 5000;
    EXPECT_FLOAT_EQ(b.updater.buildPipeVoicing(1, 36).pitchCents, 1200);
}

TEST(FillVoicingDefaults, ForcedFlags) {
    UpdaterBench b;
    b.updater.forcedFilterFlags =
        settings::kForceLowpass | settings::kForceTone | settings::kForcePresence | settings::kForceBandpass;
    settings::PipeVoicingInput in;
    // NaN marks a gain that nothing has set; only such a gain takes the default, here 3 dB.
    in.toneGainDb[1] = std::nanf("");
    b.updater.fillVoicingDefaults(in);
    EXPECT_EQ(in.lowpassHz, 2600);
    EXPECT_EQ(in.lowpassMix, 0.5f);
    EXPECT_EQ(in.bandLowHz, 120);
    EXPECT_EQ(in.bandHighHz, 6500);
    EXPECT_EQ(in.bandMix, 0.4f);
    EXPECT_EQ(in.toneGainDb[0], 0);  // a composed (finite) gain stays
    EXPECT_EQ(in.toneGainDb[1], 3);
    EXPECT_EQ(in.presenceGainDb[0], 0);
}

TEST(QueueVoicingUpdate, OnlyLoadedRanksOfARunningEngineWithinTheKeyboard) {
    UpdaterBench b;
    b.updater.queueVoicingUpdate(1, 60);
    EXPECT_EQ(b.ring->pending(), 0u);  // engine not running
    // The rows deliberately differ from the order of the ids: rank 2 has row 0 and rank 1 has row
    // 1, so mixing up id and row would show below.
    b.startEngine({{2, 0}, {1, 1}});
    // Drain passes 48000 in its tables, so finding 44100 in `base` proves that the value came from
    // the designer through the ring.
    b.designer.sampleRate = 44100;
    b.updater.queueVoicingUpdate(99, 60);  // not loaded
    b.updater.queueVoicingUpdate(1, 35);
    b.updater.queueVoicingUpdate(1, 97);
    EXPECT_EQ(b.ring->pending(), 0u);
    b.updater.queueVoicingUpdate(1, 60);
    b.updater.queueVoicingUpdate(2, -1);  // every listed pipe of the rank: 60 and 69
    EXPECT_EQ(b.ring->pending(), 3u);
    std::vector<settings::PipeParams> base(2 * settings::kKeysPerRank);
    b.drain(base);
    // An entry's index is row * 61 + note - 36: note 60 of rank 1 is at 61 + 24 = 85.
    EXPECT_EQ(base[1 * settings::kKeysPerRank + 24].generation, 1u);
    EXPECT_EQ(base[1 * settings::kKeysPerRank + 24].values[20], 44100);
    EXPECT_EQ(base[0 * settings::kKeysPerRank + 24].generation, 1u);
    EXPECT_EQ(base[0 * settings::kKeysPerRank + 33].generation, 1u);
}

TEST(QueueAllVoicingUpdates, OrganLargerThanTheRingReachesTheEngineWhole) {
    // 140 ranks × 61 pipes = 8540 pipes, more than the 8192 slots.
    std::string project = R"({"organ": {"perspectives": [{"id": "close"}]}, "ranks": [)";
    std::map<int, int> loaded;
    for (int r = 0; r < 140; ++r) {
        project.append(r ? "," : "")
            .append("{\"id\": ")
            .append(std::to_string(r + 1))
            .append(", \"baseHarm\": 8, \"pipes\": [");
        for (int n = 36; n <= 96; ++n)
            project.append(n > 36 ? "," : "").append("{\"note\": ").append(std::to_string(n)).append("}");
        project += "]}";
        loaded[r + 1] = r;
    }
    project += "]}";
    UpdaterBench b(project);
    b.startEngine(loaded);
    fixtures::CapturedDebugOutput debug;

    b.updater.queueAllVoicingUpdates();
    // 8540 - 8192 leaves 348 updates waiting in the updater.
    EXPECT_EQ(b.ring->pending(), settings::VoicingUpdateRing::kSlots);
    EXPECT_TRUE(b.updater.hasPendingUpdates());
    // A single edit while the ring is full is kept as well.
    b.voicing.userVoicing[{140, 96}].pitchCents = 3;
    b.updater.queueVoicingUpdate(140, 96);

    std::vector<settings::PipeParams> base(140 * settings::kKeysPerRank);
    // Draining comes before pumping because a full ring has no slot for a waiting update. The
    // limit of 10 ticks turns a stuck queue into a failed expectation instead of an endless loop.
    for (int tick = 0; tick < 10 && (b.updater.hasPendingUpdates() || b.ring->pending() > 0); ++tick) {
        b.drain(base);  // the output thread's blocks
        b.drain(base);
        b.updater.pumpPendingUpdates();  // the main window's timer
    }
    EXPECT_FALSE(b.updater.hasPendingUpdates());
    EXPECT_EQ(b.ring->pending(), 0u);
    std::size_t reached = 0;
    for (const settings::PipeParams& p : base) reached += p.generation > 0 ? 1 : 0;
    // Each rank lists all 61 notes from 36 to 96, so no entry of the table may be left at
    // generation 0.
    EXPECT_EQ(reached, base.size());
    EXPECT_FLOAT_EQ(base[139 * settings::kKeysPerRank + 60].values[0], static_cast<float>(std::exp2(3 / 1200.0)));
    EXPECT_EQ(base[139 * settings::kKeysPerRank + 60].generation, 2u);  // the full requeue and the retried edit
    EXPECT_EQ(debug.text().find("Voicing update queue full: next refresh will retry\n"), 0u);
}
