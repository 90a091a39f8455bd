// The design path of a voicing change (compose, wind step, design, ring, output thread) meeting the
// live writer that adds the wind to sounding pipes: the pipe ends with one wind effect.
#include "player/engine/living/engine_pipe_designer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <numbers>
#include <vector>

#include "player/engine/kernels/pipe_design.h"
#include "player/engine/living/wind_voicing.h"
#include "player/settings/organ_voicing.h"
#include "player/settings/pipe_tuning.h"
#include "player/settings/preference_store.h"
#include "player/settings/voicing_update_ring.h"
#include "player/settings/voicing_updates.h"

namespace sonnarius::engine::living {
namespace {

namespace ix = kernels::pipe_index;
constexpr int kRankId = 100;
constexpr std::int32_t kKey = 24;  // MIDI 60

double shelfNyquistDb(const settings::PipeParams& r) {
    const float* q = &r.values[ix::kShelf];
    return 20.0 * std::log10((static_cast<double>(q[0]) - q[1] + q[2]) / (1.0 - static_cast<double>(q[3]) + q[4]));
}

// A pipe of rank 100 (loaded index 0) redesigned with a 10-cent tuning change while its chest's
// pressure has sagged, through the voicing code's ring into the engine's tables. With the live
// writer the designed record stays wind-free and the live record carries the wind once; without
// it the designed record carries it once.
TEST(EnginePipeDesigner, APipeRedesignedWhileTheWindIsLowEndsWithOneWindEffect) {
    WindModel wind(4);
    wind.configure(0.1, 0, 10);
    wind.setChest(0, 5, 0);
    WindRankEntry entry;
    entry.rankId = kRankId;
    entry.chest = 0;
    entry.consumption = 20;
    wind.setPipe(0, entry);
    wind.recomputeStaticDemand();
    const std::vector<WindPipe> one{{0, kKey}};
    for (int i = 0; i < 100; ++i) wind.step(one, 0.02);
    const double e = (wind.rankPressure(0) - 1.0) * 10.0;
    ASSERT_LT(e, -3.0);
    const WindVoicingOptions options{100, false};

    for (const bool liveWind : {true, false}) {
        settings::OrganVoicing voicing;
        settings::PreferenceStore store;
        settings::PipeTuning tuning(voicing, store);
        tuning.pitchCentsOverride = 10;
        auto ring = std::make_unique<settings::VoicingUpdateRing>();
        settings::EngineRankTable ranks;
        ranks.rankIndex[kRankId] = 0;
        ranks.engineRunning = true;
        settings::VoicingUpdater updater(voicing, tuning, *ring, ranks);
        EnginePipeDesigner designer(wind, options, ranks, liveWind, 48000.0f);
        updater.setDesigner(&designer);

        kernels::PipeParamTables tables(1);
        settings::PipeParams start;
        kernels::designPipeParams(start, settings::PipeVoicingInput{}, 48000.0f);
        std::fill(tables.designed.begin(), tables.designed.end(), start);
        std::fill(tables.live.begin(), tables.live.end(), start);
        LivePipeVoicing live(tables, wind, options, 48000.0f);

        updater.queueVoicingUpdate(kRankId, 36 + kKey);
        settings::LiveVoicingTables liveTables{tables.live, {}, nullptr, 48000};
        ASSERT_EQ(settings::applyVoicingUpdates(*ring, tables.designed, liveTables, 4096), 1u);
        const settings::PipeParams& designed = tables.designed[kKey];
        if (liveWind) {
            EXPECT_NEAR(1200.0 * std::log2(designed.values[ix::kPitchRatio]), 10.0, 1e-3) << "wind-free";
            EXPECT_FLOAT_EQ(designed.values[ix::kGain], 1.0f);
            // The next tick: the live writer adds the wind to the redesigned pipe.
            live.beginTick();
            EXPECT_TRUE(live.refresh(0, kKey));
            const settings::PipeParams& sounding = tables.live[kKey];
            EXPECT_NEAR(1200.0 * std::log2(sounding.values[ix::kPitchRatio]), 10.0 + 3.5 * e, 1e-3);
            EXPECT_NEAR(20.0 * std::log10(sounding.values[ix::kGain]), 0.9 * e, 1e-3);
            EXPECT_NEAR(shelfNyquistDb(sounding), e, 0.01);
        } else {
            EXPECT_NEAR(1200.0 * std::log2(designed.values[ix::kPitchRatio]), 10.0 + 3.5 * e, 1e-3);
            EXPECT_NEAR(20.0 * std::log10(designed.values[ix::kGain]), 0.9 * e, 1e-3);
            EXPECT_NEAR(shelfNyquistDb(designed), e, 0.01);
        }
    }
}

// A rank the engine has not loaded gets no wind, and the design is the engine's own.
TEST(EnginePipeDesigner, UnknownRankKeepsItsVoicingAndDesignsAsTheEngine) {
    WindModel wind(4);
    settings::EngineRankTable ranks;
    EnginePipeDesigner designer(wind, {100, false}, ranks, false, 44100.0f);
    settings::PipeVoicingInput v;
    v.pitchCents = 7;
    v.toneGainDb = {3, 0, 0};
    settings::PipeVoicingInput moved = v;
    designer.applyWindToVoicing(5, 60, moved);
    EXPECT_EQ(moved.pitchCents, v.pitchCents);
    EXPECT_EQ(moved.toneGainDb, v.toneGainDb);
    settings::PipeParams direct;
    kernels::designPipeParams(direct, v, 44100.0f);
    EXPECT_EQ(designer.designPipeParams(v).values, direct.values);
}

}  // namespace
}  // namespace sonnarius::engine::living
