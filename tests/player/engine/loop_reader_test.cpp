/*
 * Drives LoopReader over layers whose sample values equal their frame index, so an output value
 * tells which frame, or which mix of two frames, was read. A reader is bound to a layer and a
 * random generator by start; the read calls then advance its position, and chooseLoop sets the
 * loop and its crossfade. Some tests set the reader's public fields to reach one choice directly.
 * The last test covers the random generators themselves.
 */
#include "player/engine/loop_reader.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "tests/player/engine/sample_voice_fixture.h"

namespace sonnarius::engine {
namespace {

using testing::indexLayer;

TEST(LoopReader, SingleLoopAt48kHzCrossfadesTheLast45MsIntoTheFramesBeforeTheStart) {
    const SampleData layer = indexLayer(100000, {{48000, 96000}});
    LoopReader reader;
    reader.start(layer, VoiceRng(1));
    float frame[2];
    // The loop end is inclusive: 96000 - 2160 + 1 = 93841 is the first blended frame, so frames 0
    // to 93840 come out unchanged.
    for (std::uint64_t i = 0; i < 93841; ++i) {
        reader.readFrame(frame);
        ASSERT_EQ(frame[0], static_cast<float>(i));
    }
    EXPECT_EQ(reader.crossfadeLength, 2160u);
    EXPECT_EQ(reader.crossfadeStart, 93841u);
    for (std::uint64_t c = 0; c < 2160; ++c) {
        reader.readFrame(frame);
        // The weight is taken at the middle of each frame, from 0.5/2160 to 2159.5/2160, so it
        // never reaches 0 or 1. The incoming side runs from 48000 - 2160 = 45840 to 47999, which
        // is why plain reading resumes at 48000 without a jump.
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
    // With firstChoice cleared, the position matters. Full crossfades would start at 17841 and
    // 18341, both behind 20100, and the first loop has already ended; the second has 401 frames
    // left, 20100 to 20500 inclusive.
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
    // A loop start at 0 leaves no earlier frames to fade in from, while the 100 frames before the
    // last case's loop are enough, although they are fewer than a full crossfade.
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
        // Preset to 1, so the zero found later must have been written by the failing read.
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
        // Equal seeds give both readers the same loop choices. The chunk sizes come from a
        // separate generator, so drawing them cannot disturb those choices.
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

TEST(VoiceRng, BankEntriesFollowTheirSeedsAndTheUniformDrawsStayInRange) {
    const VoiceRngBank bank = seedVoiceRngs();
    for (std::uint32_t i = 0; i < 3; ++i) {
        std::mt19937 reference(i * 100003u + 2221u);
        VoiceRng entry = bank.entries[i];
        // Drawn once and kept, because it is both the value expected from entry i and the seed of
        // entry i + 3.
        const std::uint32_t first = static_cast<std::uint32_t>(reference());
        EXPECT_EQ(entry(), first);
        std::mt19937 loopReference(first);
        VoiceRng loopEntry = bank.entries[i + 3];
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
}  // namespace sonnarius::engine
