#include "player/engine/voice/loop_reader.h"
#include "player/loading/loop_lead_in.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "tests/player/engine/render/sample_voice_fixture.h"

namespace sonnarius::engine::voice {
namespace {

using testing::indexLayer;

TEST(LoopReader, SingleLoopAt48kHzCrossfadesTheLast45MsIntoTheFramesBeforeTheStart) {
    const SampleData layer = indexLayer(100000, {{48000, 96000}});
    LoopReader reader;
    reader.start(layer, VoiceRng(1));
    float frame[2];
    for (std::uint64_t i = 0; i < 93841; ++i) {
        reader.readFrame(frame);
        ASSERT_EQ(frame[0], static_cast<float>(i));
    }
    EXPECT_EQ(reader.crossfadeLength, 2160u);
    EXPECT_EQ(reader.crossfadeStart, 93841u);
    for (std::uint64_t c = 0; c < 2160; ++c) {
        reader.readFrame(frame);
        const double e = (static_cast<double>(c) + 0.5) / 2160.0;
        const double expected = static_cast<double>(93841 + c) * (1.0 - e) + static_cast<double>(45840 + c) * e;
        ASSERT_EQ(frame[0], static_cast<float>(expected)) << c;
    }
    EXPECT_EQ(reader.position, 48000u);
    reader.readFrame(frame);
    EXPECT_EQ(frame[0], 48000.0f);
}

TEST(LoopReader, FirstChoiceIsTheLoopThatEndsLastWhateverTheSeed) {
    const SampleData layer = indexLayer(60000, {{10000, 20000}, {30000, 50000}, {5000, 40000}});
    for (std::uint32_t seed : {1u, 2u, 77u, 5489u}) {
        LoopReader reader;
        reader.start(layer, VoiceRng(seed));
        reader.chooseLoop();
        EXPECT_EQ(reader.loopIndex, 1u) << seed;
        EXPECT_EQ(reader.crossfadeStart, 50000u - 2160u + 1u);
    }
}

TEST(LoopReader, PastEveryCrossfadeStartTheSecondPassShortensTheCrossfade) {
    const SampleData layer = indexLayer(60000, {{10000, 20000}, {12000, 20500}});
    LoopReader reader;
    reader.start(layer, VoiceRng(3));
    reader.firstChoice = 0;
    reader.position = 20100;  // past both crossfade starts, before the second loop's end
    reader.chooseLoop();
    ASSERT_FALSE(reader.failed());
    EXPECT_EQ(reader.loopIndex, 1u);
    EXPECT_EQ(reader.crossfadeLength, 20500u - 20100u + 1u);
}

TEST(LoopReader, UnusableLoopsAreNamedAndReadAsSilence) {
    struct Case {
        std::vector<samples::SampleLoop> loops;
        LoopError defect;
        const char* text;
    };
    const Case cases[] = {
        {{}, LoopError::NoLoops, "main has no loops"},
        {{{0, 30000}}, LoopError::CannotCrossfade, "cannot crossfade at loop markers"},
        {{{100, 30000}}, LoopError::None, ""},
    };
    for (const Case& c : cases) {
        const SampleData layer = indexLayer(40000, c.loops);
        EXPECT_EQ(firstLoopDefect(layer), c.defect);
        EXPECT_STREQ(loopErrorText(c.defect), c.text);
        LoopReader reader;
        reader.start(layer, VoiceRng(1));
        float frame[2] = {1, 1};
        int reads = 0;
        do {
            reader.readFrame(frame);
        } while (!reader.failed() && ++reads < 40000);
        EXPECT_EQ(reader.error, c.defect);
        if (c.defect != LoopError::None) {
            EXPECT_EQ(frame[0], 0.0f);
        }
    }
}

TEST(LoopReader, BlocksEqualFramesOverRandomChunkingsAcrossCrossfades) {
    // Short loops so that many crossfades and random choices fall inside the run.
    const SampleData layer = indexLayer(30000, {{3000, 9000}, {5000, 12000}, {8000, 20000}, {2500, 4000}});
    for (std::uint32_t seed : {11u, 12u, 13u}) {
        LoopReader byFrame, byBlock;
        byFrame.start(layer, VoiceRng(seed));
        byBlock.start(layer, VoiceRng(seed));
        std::mt19937 chunks(seed);
        std::vector<float> block(2 * 3000);
        for (std::uint64_t done = 0; done < 200000;) {
            const std::uint64_t n = 1 + chunks() % 2999;
            byBlock.readBlock(block.data(), n);
            for (std::uint64_t i = 0; i < n; ++i) {
                float frame[2];
                byFrame.readFrame(frame);
                ASSERT_EQ(frame[0], block[2 * i]) << "seed " << seed << " frame " << done + i;
                ASSERT_EQ(frame[1], block[2 * i + 1]);
            }
            done += n;
        }
        EXPECT_EQ(byFrame.position, byBlock.position);
        EXPECT_EQ(byFrame.loopIndex, byBlock.loopIndex);
    }
}

// A pipe at 480 Hz (a period of 100 frames at 48 kHz, so a loop of whole periods joins in
// phase): harmonics 1 to 4 rising over `onset` frames (a raised cosine), then steady, with white
// noise `noise` (of full scale) on top; one loop of `length` frames from `start`.
SampleData onsetPipe(std::uint64_t onset, std::uint64_t start, std::uint64_t length, double noise) {
    samples::WavRecording r;
    r.rate = 48000;
    r.channels = 2;
    r.bits = 24;
    r.pitch = 71.0;
    const std::uint64_t frames = start + length + 64;
    r.frames.resize(2 * frames);
    std::mt19937 random(7);
    std::normal_distribution<double> hiss(0.0, noise);
    for (std::uint64_t i = 0; i < frames; ++i) {
        const double rise = i >= onset ? 1.0 : 0.5 - 0.5 * std::cos(M_PI * static_cast<double>(i) / onset);
        double v = 0;
        for (int k = 1; k <= 4; ++k) v += 0.2 / k * std::sin(2 * M_PI * 480.0 * k * static_cast<double>(i) / 48000.0);
        r.frames[2 * i] = static_cast<float>(rise * v + hiss(random));
        r.frames[2 * i + 1] = static_cast<float>(rise * v + hiss(random));
    }
    r.loops = {{static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(start + length - 1)}};
    return SampleData(std::move(r));
}

// The lowest level of any period (100 frames) the reader plays from `from` for `frames`, in dB
// against the steady level, over both channels.
double deepestDipDb(const SampleData& layer, std::uint64_t from, std::uint64_t frames) {
    LoopReader reader;
    reader.start(layer, VoiceRng(1));
    std::vector<float> out(2 * (from + frames));
    reader.readBlock(out.data(), from + frames);
    const auto periodRms = [&](std::uint64_t first) {
        double sum = 0;
        for (std::uint64_t i = 2 * first; i < 2 * (first + 100); ++i) sum += double(out[i]) * out[i];
        return std::sqrt(sum / 200);
    };
    const double steady = periodRms(from);
    double deepest = 0;
    for (std::uint64_t first = from; first + 100 <= from + frames; first += 100)
        deepest = std::min(deepest, 20 * std::log10(periodRms(first) / steady));
    return deepest;
}

// A loop that starts 20 ms into the recording, right where the onset ends: the 45 ms crossfade
// would reach back into the onset and dip the level by about 2 dB at every wrap. Its crossfade
// keeps to the steady material before the start; a loop far from the onset, and steady material
// with a little noise (-45 dB) on it, keep the whole crossfade.
TEST(LoopReader, AnEarlyLoopsCrossfadeKeepsOutOfTheOnsetBeforeIt) {
    SampleData reed = onsetPipe(960, 960, 4800, 0.0);
    EXPECT_LT(deepestDipDb(reed, 1000, 4 * 4800), -1.5) << "the onset blended into every wrap";
    reed.loopLeadIn = loading::loopLeadIns(reed);
    ASSERT_EQ(reed.loopLeadIn.size(), 1u);
    EXPECT_GE(reed.loopLeadIn[0], 48u);   // the onset's last frames match the loop end closely
    EXPECT_LE(reed.loopLeadIn[0], 192u);  // ... and no more than its last fifth
    EXPECT_GT(deepestDipDb(reed, 1000, 4 * 4800), -0.3);
    LoopReader reader;
    reader.start(reed, VoiceRng(1));
    reader.chooseLoop();
    EXPECT_EQ(reader.crossfadeLength, reed.loopLeadIn[0]);

    EXPECT_TRUE(loading::loopLeadIns(onsetPipe(960, 9600, 4800, 0.0)).empty()) << "far from the onset";
    const SampleData noisy = onsetPipe(960, 3840, 4800, 0.001);
    const std::vector<std::uint32_t> steady = loading::loopLeadIns(noisy);
    EXPECT_TRUE(steady.empty() || steady[0] == 2160u) << steady[0];
}

TEST(VoiceRng, BankEntriesFollowTheirSeedsAndTheUniformDrawsStayInRange) {
    const VoiceRngBank bank = seedVoiceRngs();
    for (std::uint32_t i = 0; i < bank.players.size(); ++i) {
        std::mt19937 reference(i * 100003u + 2221u);
        VoiceRng entry = bank.players[i];
        const std::uint32_t first = static_cast<std::uint32_t>(reference());
        EXPECT_EQ(entry(), first);
        std::mt19937 loopReference(first);
        VoiceRng loopEntry = bank.loops[i];
        EXPECT_EQ(loopEntry(), static_cast<std::uint32_t>(loopReference()));
    }
    VoiceRng rng(9);
    for (std::uint32_t k = 1; k < 50; ++k) EXPECT_LT(uniformBelow(rng, k), k);
    for (int i = 0; i < 1000; ++i) {
        const double u = uniformUnit(rng);
        EXPECT_GE(u, 0.0);
        EXPECT_LT(u, 1.0);
    }
}

}  // namespace
}  // namespace sonnarius::engine::voice
