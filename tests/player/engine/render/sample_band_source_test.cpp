// Band profiles from the sample sets a slot plays: recorded profiles analysed from generated
// recordings, the release layer's variant, the fallback from the recorded pitch, and the
// polyphony manager's masking stage judging tails by them.
#include "player/engine/render/sample_band_source.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <numbers>
#include <vector>

#include "player/engine/polyphony/poly_manager.h"
#include "player/loading/analysis_exports.h"

namespace sonnarius::engine::render {
namespace {

// A stereo sine of `hz` at amplitude 0.5, 16384 frames at 48 kHz.
loading::SampleData sine(double hz) {
    loading::SampleData d;
    d.rate = 48000;
    d.channels = 2;
    d.frames.resize(2 * 16384);
    for (std::size_t j = 0; j < 16384; ++j) {
        const auto v = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * hz * double(j) / 48000.0));
        d.frames[2 * j] = d.frames[2 * j + 1] = v;
    }
    return d;
}

// The profile the analysis records for the layers (main, R0, R1, R2) of a set.
samples::BandProfile analysed(const loading::PipeSampleSet& set) {
    samples::BandProfile p;
    const loading::SampleData* layers[4] = {&set.main, &set.r0, &set.r1, &set.r2};
    for (int v = 0; v < 4; ++v) {
        const auto [start, length] = loading::bandWindow(*layers[v], v == 0);
        const auto slot = loading::analyseBands(*layers[v], start, length);
        if (!slot) continue;
        p.slots[static_cast<std::size_t>(v)] = *slot;
        p.mask |= static_cast<std::uint8_t>(1u << v);
    }
    return p;
}

// One perspective's set: a main sine and releases (R1 at its own frequency), with the profile
// analysed from them as a container's band table would hold it.
std::unique_ptr<loading::PipeSampleSet> recordedSet(double mainHz, double r1Hz) {
    auto set = std::make_unique<loading::PipeSampleSet>();
    set->main = sine(mainHz);
    set->r0 = sine(mainHz);
    set->r1 = sine(r1Hz);
    set->r2 = sine(mainHz);
    set->bandProfileLookedUp = true;
    set->cachedBandProfile = analysed(*set);
    return set;
}

// The band that holds `hz`.
std::uint8_t bandOf(double hz) {
    std::uint8_t b = 0;
    while (b < polyphony::kBands - 1 && polyphony::kBandUpperEdgesHz[b] <= hz) ++b;
    return b;
}

TEST(SampleBandSource, ASlotsProfileFollowsTheSpectrumOfTheLayerItPlays) {
    LoadedPipeSamples::NoteSets notes;
    notes[48].sets[0] = recordedSet(150, 3000);  // a low pipe whose R1 rings high
    notes[96].sets[0] = recordedSet(4000, 4000);
    auto unrecorded = std::make_unique<loading::PipeSampleSet>();
    unrecorded->bandProfileLookedUp = true;  // no table holds it
    unrecorded->main.pitch = 84;             // 1046.5 Hz
    notes[84].sets[1] = std::move(unrecorded);
    const SampleBandSource source({&notes});
    EXPECT_EQ(source.profiledSets(), 2u);

    struct Case {
        const char* name;
        int note;
        bool held;
        std::int8_t releaseLayer;
        bool profiled;
        std::uint8_t band;
    };
    const Case cases[] = {
        {"low pipe held", 48, true, -1, true, bandOf(150)},
        {"low pipe releasing on R1", 48, false, 1, true, bandOf(3000)},
        {"low pipe releasing on R0", 48, false, 0, true, bandOf(150)},
        {"high pipe held", 96, true, -1, true, bandOf(4000)},
        {"no recorded profile: the main's pitch", 84, true, -1, false, bandOf(1046.5)},
    };
    ASSERT_NE(bandOf(150), bandOf(4000));
    for (const Case& c : cases) {
        voice::VoiceSlot slot;
        slot.sampleSet = &notes.at(c.note);
        slot.pipe = c.note - 36;
        slot.held = c.held ? 1 : 0;
        slot.level = 0.5;
        for (voice::SlotPlayer& p : slot.players) p.releaseLayer = c.releaseLayer;
        polyphony::BandLevels levels;
        EXPECT_EQ(polyphony::computeVoiceBandProfile(source.bandInput(slot), slot.dominantBand, levels), c.profiled)
            << c.name;
        EXPECT_EQ(slot.dominantBand, c.band) << c.name;
        const auto loudest = static_cast<std::size_t>(std::max_element(levels.begin(), levels.end()) - levels.begin());
        EXPECT_EQ(loudest, c.band) << c.name;
        if (c.profiled) {
            // A sine's peak is √2 times its RMS: the slot's level lands in its band as an RMS.
            EXPECT_NEAR(levels[c.band], 0.5 / std::sqrt(2.0), 0.02) << c.name;
            EXPECT_LT(levels[bandOf(c.band == bandOf(150) ? 4000 : 150)], 1e-4) << c.name;
        }
    }
}

// Under pressure the masking stage fades the quiet tail that sounds in the band of the loud held
// pipes and keeps the equally quiet one alone in a high band (by their keys alone both would be
// judged in the same band, the held pipes', and both faded).
TEST(SampleBandSource, TheMaskingStageJudgesTailsByTheirRecordedSpectrum) {
    const auto low = recordedSet(150, 150);
    const auto high = recordedSet(4000, 4000);
    std::vector<LoadedPipeSamples::NoteSets> rows(3);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        for (int note = 36; note <= 96; ++note) {
            auto set = std::make_unique<loading::PipeSampleSet>();
            set->bandProfileLookedUp = true;
            set->cachedBandProfile = (r == 2 ? high : low)->cachedBandProfile;
            rows[r][note].sets[0] = std::move(set);
            rows[r][note].count = 1;
        }
    }
    const LoadedPipeSamples samples({&rows[0], &rows[1], &rows[2]});
    const SampleBandSource bands(samples.rows());
    polyphony::PolyphonySettings settings;
    settings.enabled.store(1);
    settings.limit.store(100);
    for (const polyphony::PolyStage k :
         {polyphony::kStageSilence, polyphony::kStageQuietest, polyphony::kStageDynamicLimit, polyphony::kStageAge})
        settings.stageFlags[k].store(0);
    polyphony::PolyDecisionRing ring;
    voice::VoicePoolSetup setup;
    setup.slotCount = 256;
    setup.rankCount = 3;
    voice::VoicePool pool(48000, setup, samples);
    polyphony::PolyManager manager(settings, pool, bands, ring);
    pool.setAdmission(&manager);

    auto note = [&](std::int32_t rank, std::int32_t pipe, double level, bool released) {
        pool.startPipeVoice(rank, pipe);
        const std::int32_t s = pool.mappedSlot(rank, pipe);
        EXPECT_GE(s, 0);
        voice::VoiceSlot& slot = pool.slot(static_cast<std::uint16_t>(s));
        slot.startPlayers();
        slot.level = level;
        if (released) {
            pool.releasePipeVoice(rank, pipe);
            slot.release();
            for (voice::SlotPlayer& p : slot.players) {
                if (p.present) p.state = voice::PlayerState::Release;
                p.releaseLayer = 0;
            }
        }
        return static_cast<std::uint16_t>(s);
    };
    for (int i = 0; i < 88; ++i) note(i / 61, i % 61, 0.5, false);  // 88 held low pipes
    const std::uint16_t masked = note(1, 40, 0.001, true);
    const std::uint16_t alone = note(2, 40, 0.001, true);
    manager.tick(960, {1000, 100, {}, false});  // 90 of 100 voices: pressure 0.5

    EXPECT_EQ(settings.candidates.load(), 2u);
    EXPECT_EQ(settings.profiled.load(), 2u);
    EXPECT_EQ(pool.slot(masked).fading, 1);
    EXPECT_EQ(pool.slot(masked).fadeStage, polyphony::kStageMasking);
    EXPECT_EQ(pool.slot(alone).fading, 0);
    EXPECT_EQ(pool.slot(alone).dominantBand, bandOf(4000));
    EXPECT_EQ(settings.fadedPerStage[polyphony::kStageMasking].load(), 1u);
}

}  // namespace
}  // namespace sonnarius::engine::render
