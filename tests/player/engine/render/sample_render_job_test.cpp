#include "player/engine/render/sample_render_job.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "common/realtime.h"
#include "player/engine/kernels/pipe_design.h"
#include "tests/player/engine/render/sample_voice_fixture.h"
#include "tests/support/realtime/realtime_guard.h"

namespace sonnarius::engine::render {
namespace {

using testing::GeneratedPipes;
using testing::PlayerRig;

using testing::bitEqual;
using testing::kRate;
using testing::ms;
using testing::strike;

TEST(SampleRenderJob, OnePipeStruckTwiceSoundsBitIdenticalWhateverSoundedBetween) {
    GeneratedPipes pipes;
    pipes.addPipe(0, 9, 440.0, 2);
    pipes.addPipe(0, 12, 523.25, 3);
    PlayerRig rig(pipes);
    const auto first = strike(rig, 400, 1000);
    rig.pool().reapVoiceSlots();
    ASSERT_EQ(rig.pool().activeCount(), 0u);
    strike(rig, 333, 1500, 12);  // another pipe, held a different time, in the slot pipe 9 had
    rig.pool().reapVoiceSlots();
    ASSERT_EQ(rig.pool().activeCount(), 0u);
    const auto second = strike(rig, 400, 1000);
    EXPECT_TRUE(bitEqual(first, second));
}

TEST(SampleRenderJob, HeldTimeChoosesTheReleaseLayerForEveryPerspective) {
    struct Case {
        double heldMs;
        int layer;  // 0 R0 long, 1 R1 short, 2 R2 medium
    };
    const Case cases[] = {{100, 1}, {200, 2}, {300, 0}, {1000, 0}};
    for (const Case& c : cases) {
        GeneratedPipes pipes;
        pipes.addPipe(0, 9, 440.0, 3);
        PlayerRig rig(pipes);
        std::vector<float> out;
        rig.pool().startPipeVoice(0, 9);
        rig.render(ms(c.heldMs), out, 64);
        const std::uint16_t slot = rig.slotOf(0, 9);
        rig.pool().releasePipeVoice(0, 9);
        rig.render(64, out, 64);
        for (std::size_t p = 0; p < voice::kPerspectives; ++p) {
            voice::Voice* v = rig.players().player(slot, p);
            ASSERT_NE(v, nullptr);
            EXPECT_EQ(v->releaseIndex, c.layer) << c.heldMs << " ms, perspective " << p;
            EXPECT_STREQ(v->phaseLabel, "Release");
            // The slot's record tells the band profile which release sounds.
            EXPECT_EQ(rig.pool().slot(slot).players[p].releaseLayer, c.layer) << c.heldMs << " ms, perspective " << p;
        }
    }
}

// A layer that carries no rate of its own plays at the engine's, which the pool keeps: at 44.1 kHz
// its release crossfades over 45 ms of 44,100 frames a second, where a default of 48 kHz beside
// the pool's rate made it 2160 frames.
TEST(SampleRenderJob, ALayerWithoutARateOfItsOwnReleasesAtTheEnginesRate) {
    GeneratedPipes pipes;
    pipes.addPipe(0, 9, 440.0);
    loading::PipeSampleSet& set = *pipes.note(0, 9).sets[0];
    for (loading::SampleData* layer : {&set.main, &set.r0, &set.r1, &set.r2}) layer->rate = 0;
    const kernels::RepitchTables tables(kernels::KernelChoice::Narrow);
    voice::VoicePool pool(44100, PlayerRig::poolSetup(), pipes);
    SlotPlayersSetup setup;
    setup.workers = 1;
    SlotPlayers players(pool, tables, setup);
    SampleRenderJob job(players, {}, 1);
    pool.startPipeVoice(0, 9);
    for (int pass = 0; pass < 40; ++pass) job.render(0, 1, 256);
    const auto slot = static_cast<std::uint16_t>(pool.mappedSlot(0, 9));
    pool.releasePipeVoice(0, 9);
    job.render(0, 1, 256);
    const voice::Voice* player = players.player(slot, 0);
    ASSERT_NE(player, nullptr);
    ASSERT_STREQ(player->phaseLabel, "Release");
    EXPECT_NEAR(static_cast<double>(player->releaseCrossfade), 0.045 * 44100, 1.0);
}

TEST(SampleRenderJob, ReleaseComesInNoLouderThanTheMainLayerAndTheTailEnds) {
    GeneratedPipes pipes;
    pipes.addPipe(0, 9, 440.0, 1);
    PlayerRig rig(pipes);
    std::vector<float> out;
    rig.pool().startPipeVoice(0, 9);
    rig.render(ms(500), out);
    const std::uint16_t slot = rig.slotOf(0, 9);
    rig.pool().releasePipeVoice(0, 9);
    rig.render(ms(1000), out);
    voice::Voice* v = rig.players().player(slot, 0);
    EXPECT_EQ(v->releaseIndex, 0);
    EXPECT_LE(v->releaseGain, 1.0);
    EXPECT_GT(v->releaseGain, 0.9);  // the release starts at the main layer's level
    // No click at the loop jumps or in the release crossfade: the largest step between frames
    // stays within what the sine itself moves (amplitude × 2π f / rate, with a margin).
    const double bound = 0.25 * 2.0 * std::numbers::pi * 440.0 / kRate * 1.2;
    double worst = 0;
    std::size_t where = 0;
    for (std::size_t i = 2 * ms(10); i < out.size(); ++i) {
        const double step = std::fabs(out[i] - out[i - 2]);
        if (step > worst) {
            worst = step;
            where = i / 2;
        }
    }
    EXPECT_LT(worst, bound) << "at frame " << where;
    EXPECT_TRUE(rig.players().isIdle(slot));
    rig.pool().reapVoiceSlots();
    EXPECT_EQ(rig.pool().activeCount(), 0u);
}

// The pitch of the strongest partial of `out` (left channel) near `expected`, by a fine scan of a
// Hann-windowed single-frequency transform.
double peakHz(const std::vector<float>& out, std::size_t firstFrame, std::size_t frames, double expected) {
    double bestHz = 0, best = -1;
    for (double cents = -5; cents <= 5; cents += 0.05) {
        const double hz = expected * std::pow(2.0, cents / 1200.0);
        double re = 0, im = 0;
        for (std::size_t i = 0; i < frames; ++i) {
            const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / frames);
            const double x = out[2 * (firstFrame + i)] * w;
            re += x * std::cos(2.0 * std::numbers::pi * hz * i / kRate);
            im += x * std::sin(2.0 * std::numbers::pi * hz * i / kRate);
        }
        const double power = re * re + im * im;
        if (power > best) {
            best = power;
            bestHz = hz;
        }
    }
    return bestHz;
}

TEST(SampleRenderJob, AHeldPipeSoundsAtItsPitchAndAtItsTunedPitch) {
    for (double cents : {0.0, 37.0, -110.0}) {
        GeneratedPipes pipes;
        pipes.addPipe(0, 9, 440.0, 1);
        kernels::PipeParamTables params(1);
        for (auto& record : params.live) record = voice::neutralPipeParams();
        params.live[9].values[kernels::pipe_index::kPitchRatio] = static_cast<float>(std::pow(2.0, cents / 1200.0));
        SlotPlayersSetup setup;
        setup.params = &params;
        PlayerRig rig(pipes, {}, setup);
        std::vector<float> out;
        rig.pool().startPipeVoice(0, 9);
        rig.render(ms(1500), out);
        const double expected = testing::wholePeriodHz(440.0) * std::pow(2.0, cents / 1200.0);
        const double found = peakHz(out, ms(300), ms(500), expected * std::pow(2.0, 3.0 / 1200.0));
        EXPECT_LT(std::fabs(1200.0 * std::log2(found / expected)), 1.0) << cents << " cents: " << found << " Hz";
    }
}

TEST(SampleRenderJob, BlockPathsEqualTheFramePathWithRepitchAndRamps) {
    GeneratedPipes pipes;
    pipes.addPipe(0, 9, 440.0, 3);
    pipes.addPipe(0, 14, 660.0, 2);
    kernels::PipeParamTables params(1);
    SlotPlayersSetup setup;
    setup.params = &params;
    SampleJobOptions options;
    options.heldBlockVerify = true;
    for (bool twoPoint : {false, true}) {
        for (auto& record : params.live) record = voice::neutralPipeParams();
        params.live[9].values[kernels::pipe_index::kPitchRatio] = 1.013f;
        params.live[14].values[kernels::pipe_index::kPitchRatio] = 0.97f;
        params.live[14].values[kernels::pipe_index::kToneMix] = 0.3f;
        params.live[14].values[kernels::pipe_index::kToneCoefficient] = 0.2f;
        setup.settings.twoPoint = twoPoint;
        PlayerRig rig(pipes, options, setup);
        std::vector<float> out;
        rig.pool().startPipeVoice(0, 9);
        rig.pool().startPipeVoice(0, 14);
        rig.render(ms(300), out, 200);
        // A pitch ramp that stays above 1 (block path) and one that crosses 1 (frame path).
        params.live[9].values[kernels::pipe_index::kPitchRatio] = 1.03f;
        params.live[9].generation += 1;
        params.live[14].values[kernels::pipe_index::kPitchRatio] = 1.02f;
        params.live[14].generation += 1;
        rig.players().refreshFilters(rig.slotOf(0, 9), 1000);
        rig.players().refreshFilters(rig.slotOf(0, 14), 1000);
        rig.render(ms(300), out, 200);
        rig.pool().releasePipeVoice(0, 9);
        rig.pool().releasePipeVoice(0, 14);
        rig.render(ms(900), out, 256);
        const SampleJobCounters& c = rig.job().counters();
        EXPECT_GT(c.heldBlockSlots.load(), 0u);
        EXPECT_GT(c.releaseBlockSlots.load(), 0u);
        EXPECT_GT(c.heldFrameSlots.load(), 0u);
        EXPECT_GT(c.verifyFrames.load(), 0u);
        EXPECT_EQ(c.verifyMismatches.load(), 0u) << (twoPoint ? "two-point" : "sinc");
    }
}

// Held blocks at steady pitches far from and close to unison (the held block takes the positions
// from their index) equal the frame path, with sinc and two points, blocks of odd sizes included,
// in the narrow kernels and in the widest this processor runs (the frame path then uses the AVX2
// frame form, the held block the AVX-512 stepped form where there is one).
TEST(SampleRenderJob, HeldBlocksEqualTheFramePathAtEveryPitch) {
    GeneratedPipes pipes;
    pipes.addPipe(0, 9, 220.0, 2);
    kernels::PipeParamTables params(1);
    SlotPlayersSetup setup;
    setup.params = &params;
    SampleJobOptions options;
    options.heldBlockVerify = true;
    for (const kernels::KernelChoice kernels : {kernels::KernelChoice::Narrow, kernels::KernelChoice::Detect}) {
        for (const float pitch : {0.31f, 0.97f, 1.0f, 1.0117f, 1.9f, 2.6f, 3.95f}) {
            for (const bool twoPoint : {false, true}) {
                for (auto& record : params.live) record = voice::neutralPipeParams();
                params.live[9].values[kernels::pipe_index::kPitchRatio] = pitch;
                setup.settings.twoPoint = twoPoint;
                PlayerRig rig(pipes, options, setup, 1, PlayerRig::poolSetup(), kernels);
                std::vector<float> out;
                rig.pool().startPipeVoice(0, 9);
                rig.render(ms(150), out, 101);
                const SampleJobCounters& c = rig.job().counters();
                EXPECT_GT(c.heldBlockSlots.load(), 0u);
                EXPECT_GT(c.verifyFrames.load(), 0u);
                EXPECT_EQ(c.verifyMismatches.load(), 0u)
                    << "pitch " << pitch << (twoPoint ? " two-point" : " sinc")
                    << (kernels == kernels::KernelChoice::Detect ? " widest" : " narrow");
            }
        }
    }
}

// Note-start profiling counts a reason per released player and times slots by kind; band
// gathering leaves each slot's class, count, bands and (for a tail) its record at its position.
TEST(SampleRenderJob, ProfilingAndBandGatheringDescribeEverySlot) {
    GeneratedPipes pipes;
    pipes.addPipe(0, 9, 440.0, 2);
    pipes.addPipe(0, 14, 660.0, 1);
    KernelProfile profile;
    SampleJobOptions options;
    options.profiling = true;
    options.kernelProfile = &profile;
    PlayerRig rig(pipes, options);
    polyphony::PolyGathering gathering(64);
    polyphony::FundamentalBandSource bands;
    rig.job().setGathering(&gathering, &bands);
    std::vector<float> out;
    rig.pool().startPipeVoice(0, 9);
    rig.pool().startPipeVoice(0, 14);
    rig.render(ms(400), out);
    const std::uint16_t tail = rig.slotOf(0, 9), held = rig.slotOf(0, 14);
    rig.pool().releasePipeVoice(0, 9);
    rig.render(ms(200), out);  // past the 45 ms release crossfade
    gathering.clear(rig.pool().activeCount());
    rig.job().setBandGatheringPass(true);
    rig.render(256, out);
    const SampleJobCounters& c = rig.job().counters();
    EXPECT_GT(c.slotBlocks.load(), c.releaseSlotBlocks.load());
    EXPECT_GT(c.releaseSlotBlocks.load(), 0u);
    // Inside the release crossfade, then one of the reasons of a tail past it.
    std::uint64_t past = 0;
    for (std::size_t r = static_cast<std::size_t>(KernelReason::PitchNot1); r < c.kernelReasons.size(); ++r)
        past += c.kernelReasons[r].load();
    EXPECT_GT(c.kernelReasons[static_cast<std::size_t>(KernelReason::InCrossfade)].load(), 0u);
    EXPECT_GT(past, 0u);
    EXPECT_GT(profile.read(0, KernelKind::Held).count, 0u);
    EXPECT_GT(profile.read(0, KernelKind::Kernel).count + profile.read(0, KernelKind::OtherRelease).count, 0u);
    const auto active = rig.pool().activeSlots();
    ASSERT_EQ(active.size(), 2u);
    for (std::size_t a = 0; a < active.size(); ++a) {
        const polyphony::PolySlotClass& entry = gathering.classes[a];
        if (active[a] == tail) {
            EXPECT_EQ(entry.cls, 2);
            EXPECT_EQ(entry.stereoVoices, 2);
            EXPECT_EQ(entry.tail.slot, tail);
            EXPECT_GT(entry.tail.level, 0.0f);
        } else {
            EXPECT_EQ(active[a], held);
            EXPECT_EQ(entry.cls, 1);
            EXPECT_EQ(entry.stereoVoices, 1);
        }
    }
    // The louder held pipe owns the band of its fundamental in the worker's summary.
    bool owned = false;
    for (std::size_t b = 0; b < polyphony::kBands; ++b) owned = owned || gathering.workers[0].owner[b] == held;
    EXPECT_TRUE(owned);
}

// Plays pipe (0, 9) for 400 ms, lets it go, and after 100 ms of tail fades it over `fadeFrames`
// (a length no block divides, so the fade ends inside a block) and renders on past its end.
std::vector<float> strikeAndFade(PlayerRig& rig, std::int32_t fadeFrames) {
    std::vector<float> out;
    rig.pool().startPipeVoice(0, 9);
    rig.render(ms(400), out);
    const std::uint16_t slot = rig.slotOf(0, 9);
    rig.pool().releasePipeVoice(0, 9);
    rig.render(ms(100), out);
    rig.pool().slot(slot).startFade(fadeFrames, voice::kClassicFadeStage);
    rig.render(static_cast<std::uint64_t>(fadeFrames) + 512, out);
    return out;
}

// The same strike rendered with and without the batched tail kernel; a fading tail, which the
// frame path renders a block at a time through the kernel's block form, too.
TEST(SampleRenderJob, TailKernelEqualsTheFramePath) {
    for (std::int32_t fade : {0, 1380}) {
        for (float pitch : {1.0f, 1.02f, 0.9f}) {
            for (bool twoPoint : {false, true}) {
                GeneratedPipes pipes;
                pipes.addPipe(0, 9, 440.0, 2);
                kernels::PipeParamTables params(1);
                for (auto& record : params.live) record = voice::neutralPipeParams();
                params.live[9].values[kernels::pipe_index::kPitchRatio] = pitch;
                SlotPlayersSetup setup;
                setup.params = &params;
                setup.settings.twoPoint = twoPoint;
                SampleJobOptions kernel;
                kernel.releaseLinear = 0;
                SampleJobOptions frames = kernel;
                frames.dspFlags &= ~dsp_bit::kTailKernel;
                PlayerRig a(pipes, kernel, setup), b(pipes, frames, setup);
                const auto withKernel = fade == 0 ? strike(a, 400, 800) : strikeAndFade(a, fade);
                const auto without = fade == 0 ? strike(b, 400, 800) : strikeAndFade(b, fade);
                const std::string name = "pitch " + std::to_string(pitch) + (twoPoint ? " two-point" : " sinc") +
                                         (fade != 0 ? " fading" : "");
                EXPECT_GT(a.job().counters().kernelSlots.load(), 0u) << name;
                EXPECT_EQ(b.job().counters().kernelSlots.load(), 0u) << name;
                EXPECT_TRUE(bitEqual(withKernel, without)) << name;
                if (fade != 0) {
                    // Five whole blocks inside the fade, the last one frame by frame.
                    EXPECT_EQ(a.job().counters().fadingBlockSlots.load(), 5u) << name;
                    EXPECT_EQ(b.job().counters().fadingBlockSlots.load(), 0u) << name;
                    EXPECT_EQ(a.job().counters().tailFades.load(), 1u) << name;
                    EXPECT_EQ(b.job().counters().tailFades.load(), 1u) << name;
                }
            }
        }
    }
}

TEST(SampleRenderJob, PathsFollowTheSlotAndItsPlayers) {
    struct Case {
        const char* name;
        bool release;        // let the key go
        double afterMs;      // render this long after the start or the release
        bool heldBlock;      // heldblock= option
        std::uint32_t bits;  // DSP flag word
        bool fade;
        RenderPathTaken path;
    };
    const Case cases[] = {
        {"held", false, 50, true, kDefaultDspFlags, false, RenderPathTaken::HeldBlock},
        {"held, heldblock off", false, 50, false, kDefaultDspFlags, false, RenderPathTaken::Frames},
        {"release crossfade", true, 10, true, kDefaultDspFlags, false, RenderPathTaken::ReleaseBlock},
        {"tail", true, 100, true, kDefaultDspFlags, false, RenderPathTaken::TailKernel},
        {"tail, kernel off", true, 100, true, kDefaultDspFlags & ~dsp_bit::kTailKernel, false, RenderPathTaken::Frames},
        {"fading tail", true, 100, true, kDefaultDspFlags, true, RenderPathTaken::Frames},
    };
    for (const Case& c : cases) {
        GeneratedPipes pipes;
        pipes.addPipe(0, 9, 440.0, 2);
        SampleJobOptions options;
        options.heldBlock = c.heldBlock;
        options.dspFlags = c.bits;
        PlayerRig rig(pipes, options);
        std::vector<float> out;
        rig.pool().startPipeVoice(0, 9);
        rig.render(ms(400), out);
        const std::uint16_t slot = rig.slotOf(0, 9);
        if (c.release) rig.pool().releasePipeVoice(0, 9);
        rig.render(ms(c.afterMs), out);
        if (c.fade) rig.pool().slot(slot).startFade(1000, voice::kClassicFadeStage);
        rig.render(256, out);
        EXPECT_EQ(rig.job().lastPath(slot), c.path) << c.name;
    }
}

TEST(SampleRenderJob, AFadingTailIsSilentExactlyWhenItsFadeEnds) {
    GeneratedPipes pipes;
    pipes.addPipe(0, 9, 440.0, 1);
    PlayerRig rig(pipes);
    std::vector<float> out;
    rig.pool().startPipeVoice(0, 9);
    rig.render(ms(400), out);
    const std::uint16_t slot = rig.slotOf(0, 9);
    rig.pool().releasePipeVoice(0, 9);
    rig.render(ms(100), out);
    rig.pool().slot(slot).startFade(300, voice::kClassicFadeStage);
    const auto block = rig.pass(256);
    const auto last = rig.pass(256);
    EXPECT_NE(block[2 * 255], 0.0f);
    EXPECT_NE(last[2 * 43], 0.0f);  // frame 299 of the fade still sounds, scaled by 1/300
    for (std::size_t f = 44; f < 256; ++f) ASSERT_EQ(last[2 * f], 0.0f) << f;
    EXPECT_TRUE(rig.players().isIdle(slot));
    EXPECT_EQ(rig.job().counters().tailFades.load(), 1u);
}

TEST(SampleRenderJob, AQuietTailIsCutAfterThreeQuietPasses) {
    GeneratedPipes pipes;
    pipes.addPipe(0, 9, 440.0, 1);
    SampleJobOptions options;
    options.dspFlags |= dsp_bit::kQuietTail;
    options.quietTail = 0.5;  // every tail is quiet against this
    PlayerRig rig(pipes, options);
    std::vector<float> out;
    rig.pool().startPipeVoice(0, 9);
    rig.render(ms(400), out);
    const std::uint16_t slot = rig.slotOf(0, 9);
    rig.pool().releasePipeVoice(0, 9);
    rig.render(ms(50), out);  // the crossfade ends on the way
    std::uint32_t passes = 0;
    while (!rig.players().isIdle(slot) && passes < 10) {
        rig.pass(256);
        ++passes;
    }
    EXPECT_LE(passes, 3u);
    EXPECT_EQ(rig.job().counters().culled.load(), 1u);
}

TEST(SampleRenderJob, ALoopAtZeroEndsItsPlayerWithACountedError) {
    GeneratedPipes pipes;
    pipes.addPipe(0, 9, 440.0, 1);
    pipes.addPipe(0, 10, 466.16, 1);
    pipes.note(0, 9).sets[0]->main.loops = {{0, 30000}};  // "loop-at-zero"
    PlayerRig rig(pipes);
    std::vector<float> out;
    rig.pool().startPipeVoice(0, 9);
    rig.pool().startPipeVoice(0, 10);
    rig.render(ms(200), out);
    EXPECT_EQ(rig.job().counters().loopErrors.load(), 1u);
    std::int32_t rank = -1, pipe = -1;
    EXPECT_STREQ(rig.job().firstLoopError(rank, pipe), "cannot crossfade at loop markers");
    EXPECT_EQ(pipe, 9);
    EXPECT_TRUE(rig.players().isIdle(rig.slotOf(0, 9)));
    EXPECT_FALSE(rig.players().isIdle(rig.slotOf(0, 10)));  // the other pipe plays on
}

TEST(SampleRenderJob, APassAllocatesAndLocksNothingFromStartToTheEndOfTheTails) {
    GeneratedPipes pipes;
    for (std::int32_t pipe = 0; pipe < 12; ++pipe)
        pipes.addPipe(0, pipe, 110.0 * std::pow(2.0, pipe / 12.0), 1 + pipe % 3);
    kernels::PipeParamTables params(1);
    for (auto& record : params.live) record = voice::neutralPipeParams();
    for (std::int32_t pipe = 0; pipe < 12; ++pipe)
        params.live[static_cast<std::size_t>(pipe)].values[0] = 1.0f + 0.01f * pipe;
    SlotPlayersSetup setup;
    setup.params = &params;
    PlayerRig rig(pipes, {}, setup, 3);
    fixtures::RealtimeViolationCounter counter;
    {
        const RealtimeSection section;
        for (std::int32_t pipe = 0; pipe < 12; ++pipe) rig.pool().startPipeVoice(0, pipe);
        for (int i = 0; i < 80; ++i) {
            for (std::uint32_t w = 0; w < 3; ++w) rig.job().render(w, 3, 256);
            if (i == 20)
                for (std::int32_t pipe = 0; pipe < 12; pipe += 2) rig.pool().releasePipeVoice(0, pipe);
            if (i == 40)
                for (std::int32_t pipe = 1; pipe < 12; pipe += 2) rig.pool().releasePipeVoice(0, pipe);
        }
    }
    EXPECT_EQ(counter.counts().total(), 0u);
}

TEST(SampleRenderJobConcurrency, EightWorkersWithDynamicSharesMixTheSameSound) {
    GeneratedPipes pipes;
    for (std::int32_t pipe = 0; pipe < 14; ++pipe)
        pipes.addPipe(0, pipe, 110.0 * std::pow(2.0, pipe / 12.0), 1 + pipe % 3);
    PlayerRig single(pipes, {}, {}, 1);
    PlayerRig threaded(pipes, {}, {}, 8);
    RenderCoordinator workers({8, 0, false, false}, threaded.job());
    for (std::int32_t pipe = 0; pipe < 14; ++pipe) {
        single.pool().startPipeVoice(0, pipe);
        threaded.pool().startPipeVoice(0, pipe);
    }
    std::size_t differing = 0;
    for (int i = 0; i < 30; ++i) {
        if (i == 15)
            for (std::int32_t pipe = 0; pipe < 14; ++pipe) {
                single.pool().releasePipeVoice(0, pipe);
                threaded.pool().releasePipeVoice(0, pipe);
            }
        const auto a = single.pass(256);
        workers.dispatch(256);
        const auto b = threaded.mix(256);
        for (std::size_t k = 0; k < a.size(); ++k) differing += std::memcmp(&a[k], &b[k], sizeof(float)) != 0 ? 1 : 0;
    }
    // Whichever worker rendered a slot, and in whatever shares, the mix holds the same bits.
    EXPECT_EQ(differing, 0u);
    // Every slot was rendered once a pass, and each worker's counts reached the shared counters.
    const SampleJobCounters& one = single.job().counters();
    const SampleJobCounters& eight = threaded.job().counters();
    EXPECT_GT(one.heldBlockSlots.load(), 0u);
    EXPECT_EQ(eight.heldBlockSlots.load(), one.heldBlockSlots.load());
    EXPECT_EQ(eight.kernelSlots.load() + eight.releaseBlockSlots.load() + eight.frameSlots.load(),
              one.kernelSlots.load() + one.releaseBlockSlots.load() + one.frameSlots.load());
}

TEST(SampleRenderJob, ImmediateStartAndReleaseBuildTheSamePlayersAsTheWorker) {
    GeneratedPipes pipes;
    pipes.addPipe(0, 9, 440.0, 2);
    PlayerRig deferred(pipes);
    voice::VoicePoolSetup now = PlayerRig::poolSetup();
    now.deferredStart = false;
    now.releaseOnWorkers = false;
    PlayerRig immediate(pipes, {}, {}, 1, now);
    EXPECT_TRUE(bitEqual(strike(deferred, 300, 600), strike(immediate, 300, 600)));
}

TEST(SampleRenderJob, AOneShotPipePlaysItsRecordingOnceAndDampingEndsItEarly) {
    GeneratedPipes pipes;
    pipes.addPipe(0, 9, 440.0, 1);
    loading::PipeSampleSet& set = *pipes.note(0, 9).sets[0];
    set.mainOnly = true;
    set.main.loops.clear();
    set.main.frames.resize(2 * 4800);  // 100 ms
    // On the 24-bit grid, as a loaded recording's frames are: the mix bus keeps them exactly.
    for (float& v : set.main.frames) v = static_cast<float>(std::nearbyint(v * 8388608.0) / 8388608.0);
    {
        PlayerRig rig(pipes);
        std::vector<float> out;
        rig.pool().startPipeVoice(0, 9);
        const std::uint16_t slot = rig.slotOf(0, 9);
        rig.render(ms(200), out);
        for (std::size_t i = 0; i < 2 * 4800; ++i) ASSERT_EQ(out[i], set.main.frames[i]) << i;
        for (std::size_t i = 2 * 4800; i < out.size(); ++i) ASSERT_EQ(out[i], 0.0f) << i;
        EXPECT_TRUE(rig.players().isIdle(slot));
    }
    SlotPlayersSetup damped;
    damped.rankDamping = {0.999f};
    set.main.frames.resize(2 * 48000, 0.25f);  // long enough for the damping to end it
    PlayerRig rig(pipes, {}, damped);
    std::vector<float> out;
    rig.pool().startPipeVoice(0, 9);
    rig.render(256, out, 256);
    const std::uint16_t slot = rig.slotOf(0, 9);
    rig.players().flagRestrike(slot);
    voice::Voice* v = rig.players().player(slot, 0);
    std::uint64_t engaged = 0;
    while (v->state != voice::kIdle && engaged < 20000) {
        rig.render(1, out, 1);
        ++engaged;
    }
    EXPECT_EQ(engaged, 9206u);
}

// A layer marked for two-point interpolation at load plays it in a voice whose settings ask for
// sinc: the main layer's mark holds while the key is held, the release layer's once released.
TEST(SampleRenderJob, ALayersTwoPointMarkChoosesItsKernel) {
    kernels::PipeParamTables params(1);
    for (auto& record : params.live) record = voice::neutralPipeParams();
    params.live[9].values[kernels::pipe_index::kPitchRatio] = 1.37f;
    const auto play = [&](bool everyLayer, bool markMain, bool markReleases) {
        GeneratedPipes pipes;
        pipes.addPipe(0, 9, 220.0, 1);
        loading::PipeSampleSet& set = *pipes.note(0, 9).sets[0];
        set.main.twoPoint = markMain ? 1 : 0;
        for (loading::SampleData* r : {&set.r0, &set.r1, &set.r2}) r->twoPoint = markReleases ? 1 : 0;
        SlotPlayersSetup setup;
        setup.params = &params;
        setup.settings.twoPoint = everyLayer;
        PlayerRig rig(pipes, {}, setup);
        std::vector<float> held, released;
        rig.pool().startPipeVoice(0, 9);
        rig.render(ms(120), held, 64);
        rig.pool().releasePipeVoice(0, 9);
        rig.render(ms(120), released, 64);
        return std::make_pair(held, released);
    };
    const auto sinc = play(false, false, false);
    const auto twoPoint = play(true, false, false);
    ASSERT_NE(sinc.first, twoPoint.first);  // the two kernels sound different at this pitch
    const auto mainMarked = play(false, true, false);
    EXPECT_EQ(mainMarked.first, twoPoint.first);
    const auto releasesMarked = play(false, false, true);
    EXPECT_EQ(releasesMarked.first, sinc.first);
    EXPECT_NE(releasesMarked.second, sinc.second);
}

// The held block reads its source frames in runs (straight from a resident recording where they
// lie in one piece, through the ring and the loop reader where a loop wraps or crossfades) and
// repitches them with the stepped kernels; every frame must stay what the frame path plays. Short
// loops wrap several times here, at unison, near it, below and far above, with sinc and with two
// points, in the device's smallest and largest passes and in odd ones.
TEST(SampleRenderJob, HeldBlocksEqualTheFramePathThroughLoopWrapsAndCrossfades) {
    GeneratedPipes pipes;
    constexpr std::uint64_t kMainFrames = 9600;
    const std::array<double, 3> hz = {110.0, 233.0, 587.0};
    for (std::int32_t pipe = 0; pipe < 3; ++pipe) {
        const double h = testing::wholePeriodHz(hz[static_cast<std::size_t>(pipe)]);
        const auto period = static_cast<std::uint32_t>(std::llround(kRate / h));
        auto set = std::make_unique<loading::PipeSampleSet>();
        // Dying away: a crossfade's frames differ from the recording's own.
        set->main = testing::sineLayer(kRate, kMainFrames, h, 0.25, 3.0);
        set->main.loops = {{2400, 2400 + (3000 / period) * period - 1}, {4800, 4800 + (4000 / period) * period - 1}};
        set->r0 = testing::sineLayer(kRate, 4800, h, 0.25, 20.0);
        set->r1 = set->r0;
        set->r2 = set->r0;
        loading::NoteSampleSets& note = pipes.notes[{0, pipe}];
        note.sets[0] = std::move(set);
        loading::mergeIdenticalPerspectiveSets(note);
    }
    kernels::PipeParamTables params(1);
    SlotPlayersSetup setup;
    setup.params = &params;
    SampleJobOptions options;
    options.heldBlockVerify = true;
    for (const float pitch : {1.0f, 0.75f, 1.0117f, 2.6f}) {
        for (const bool twoPoint : {false, true}) {
            for (const std::uint64_t block : {64u, 256u, 77u}) {
                for (auto& record : params.live) record = voice::neutralPipeParams();
                for (std::size_t pipe = 0; pipe < 3; ++pipe)
                    params.live[pipe].values[kernels::pipe_index::kPitchRatio] = pitch;
                setup.settings.twoPoint = twoPoint;
                PlayerRig rig(pipes, options, setup);
                for (std::int32_t pipe = 0; pipe < 3; ++pipe) rig.pool().startPipeVoice(0, pipe);
                std::vector<float> out;
                rig.render(ms(400), out, block);
                const std::string label = "pitch " + std::to_string(pitch) + (twoPoint ? " two-point" : " sinc") +
                                          ", passes of " + std::to_string(block);
                const SampleJobCounters& c = rig.job().counters();
                EXPECT_EQ(c.heldFrameSlots.load(), 0u) << label;
                EXPECT_GT(c.verifyFrames.load(), 0u) << label;
                EXPECT_EQ(c.verifyMismatches.load(), 0u) << label;
                // Past the recording's end: every loop was left through its crossfade at least once.
                const voice::Voice* player = rig.players().player(rig.slotOf(0, 0), 0);
                ASSERT_NE(player, nullptr) << label;
                EXPECT_GT(static_cast<double>(player->framesPlayed) * pitch, static_cast<double>(kMainFrames)) << label;
            }
        }
    }
}

// The block paths fold each frame peak into the slot's decaying level as they add the block to
// the bus; the same passes with the peaks kept in rows (the closed form checked against the
// frame-by-frame loop) must give every slot the same level and every player the same stored
// peak, bit for bit: one, two and three perspectives, a swell box, held, released and fading
// blocks, whole and odd passes.
TEST(SampleRenderJob, FoldedBlockPeaksEqualThePeakRows) {
    GeneratedPipes pipes;
    const std::array<std::int32_t, 3> pipeNumbers = {9, 14, 21};
    for (int k = 0; k < 3; ++k) {
        // The last perspective loudest: the largest decayed peak lies in the last row.
        loading::NoteSampleSets& note = pipes.notes[{0, pipeNumbers[static_cast<std::size_t>(k)]}];
        for (int p = 0; p <= k; ++p) note.sets[static_cast<std::size_t>(p)] = testing::pipeSet(220.0 * (k + 1), k - p);
        loading::mergeIdenticalPerspectiveSets(note);
    }
    kernels::PipeParamTables params(1);
    for (auto& record : params.live) record = voice::neutralPipeParams();
    params.live[14].values[kernels::pipe_index::kPitchRatio] = 1.0117f;
    SlotPlayersSetup setup;
    setup.params = &params;
    SampleJobOptions rows;
    rows.releaseLinear = 0;
    rows.blockPeakCheck = true;
    SampleJobOptions folded = rows;
    folded.blockPeakCheck = false;
    for (const std::uint64_t block : {256u, 77u}) {
        PlayerRig a(pipes, folded, setup), b(pipes, rows, setup);
        const std::string label = "passes of " + std::to_string(block);
        std::uint64_t compared = 0;
        std::array<std::uint16_t, 3> slots{};
        auto passes = [&](std::uint64_t frames, const char* stage) {
            for (std::uint64_t done = 0; done < frames; done += block) {
                ASSERT_TRUE(bitEqual(a.pass(block), b.pass(block))) << label << ", " << stage;
                for (std::size_t k = 0; k < pipeNumbers.size(); ++k) {
                    const std::uint16_t slot = slots[k];
                    const std::int32_t pipe = pipeNumbers[k];
                    const double la = a.pool().slot(slot).level, lb = b.pool().slot(slot).level;
                    EXPECT_EQ(std::memcmp(&la, &lb, sizeof la), 0)
                        << label << ", " << stage << ", pipe " << pipe << ": " << la << " against " << lb;
                    for (std::size_t p = 0; p < voice::kPerspectives; ++p) {
                        const voice::Voice* va = a.players().player(slot, p);
                        const voice::Voice* vb = b.players().player(slot, p);
                        ASSERT_EQ(va == nullptr, vb == nullptr);
                        if (va != nullptr) {
                            EXPECT_EQ(va->storedPeak, vb->storedPeak) << label << ", " << stage;
                        }
                    }
                    compared += la > 0.0 ? 1 : 0;
                }
            }
        };
        for (PlayerRig* rig : {&a, &b})
            for (const std::int32_t pipe : pipeNumbers) rig->pool().startPipeVoice(0, pipe);
        for (std::size_t k = 0; k < pipeNumbers.size(); ++k) {
            slots[k] = a.slotOf(0, pipeNumbers[k]);
            ASSERT_EQ(b.slotOf(0, pipeNumbers[k]), slots[k]);
        }
        passes(ms(200), "attack and held");
        // A swell box closing over the three-perspective pipe: the rows pass through its filter.
        for (PlayerRig* rig : {&a, &b}) {
            voice::SwellRamp& swell = rig->pool().slot(slots[2]).swell[1];
            swell.b0 = 0.5;
            swell.gainForDsp = 0.5f;
        }
        passes(ms(100), "held under a swell box");
        for (PlayerRig* rig : {&a, &b})
            for (const std::int32_t pipe : pipeNumbers) rig->pool().releasePipeVoice(0, pipe);
        passes(ms(150), "released");
        for (PlayerRig* rig : {&a, &b}) rig->pool().slot(slots[1]).startFade(1380, voice::kClassicFadeStage);
        passes(ms(60), "fading");
        EXPECT_GT(compared, 0u) << label;
        EXPECT_GT(a.job().counters().heldBlockSlots.load(), 0u) << label;
        EXPECT_GT(a.job().counters().kernelSlots.load(), 0u) << label;
        EXPECT_GT(a.job().counters().fadingBlockSlots.load(), 0u) << label;
        EXPECT_GT(b.job().counters().peakCheck.checks.load(), 0u) << label;
        EXPECT_EQ(b.job().counters().peakCheck.mismatches.load(), 0u) << label;
    }
}

}  // namespace
}  // namespace sonnarius::engine::render
