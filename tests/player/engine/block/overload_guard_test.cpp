#include "player/engine/block/overload_guard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "player/engine/block/voice_engine.h"
#include "player/engine/render/tone_job.h"

namespace sonnarius::engine::block {
namespace {

struct Block {
    std::uint32_t load;
    std::uint32_t voices;
    std::uint64_t ms;
    std::uint32_t budget;  // expected afterwards
};

// The budget follows the blocks: a run of three late blocks cuts it to the voices that fit 600 per
// mille, a single late block or one without voices to shed does not, cuts come at most every
// 50 ms, and after a second without a cut it grows by a quarter (64 at least) every 100 ms up to
// the limit.
TEST(OverloadGuard, CutsOnARunOfLateBlocksAndGrowsBackAfterCalm) {
    OverloadGuardSetup setup;
    setup.limit = 1000;
    OverloadGuard guard(setup);
    const std::vector<Block> blocks = {
        {2000, 500, 5, 1000},  // one late block: the machine, perhaps
        {500, 500, 10, 1000},
        {900, 500, 15, 1000},
        {900, 500, 20, 1000},
        {1200, 500, 25, 250},  // the third in a row: 500 × 600 / 1200
        {1500, 250, 30, 250},  // too soon for another cut
        {1500, 250, 75, 100},  // 250 × 600 / 1500
        {3000, 20, 130, 100},  // as few voices as the floor: nothing to shed
        {100, 20, 1070, 100},  // calm, but not for a second yet
        {100, 20, 1200, 164},  // + 64
        {100, 20, 1250, 164},  // not 100 ms since
        {100, 20, 1300, 228},
        {100, 20, 1400, 292},
        {100, 20, 1500, 365},  // + a quarter
    };
    for (const Block& b : blocks) {
        SCOPED_TRACE(b.ms);
        EXPECT_EQ(guard.afterBlock(b.load, b.voices, b.ms), b.budget);
    }
    EXPECT_EQ(guard.cuts(), 2u);
    EXPECT_EQ(guard.episodes(), 1u);
    EXPECT_EQ(guard.lastCutLoad(), 1500u);
    for (std::uint64_t ms = 1600; guard.budget() < setup.limit && ms < 10000; ms += 100) guard.afterBlock(100, 20, ms);
    EXPECT_EQ(guard.budget(), setup.limit) << "never beyond the limit";
    // The floor holds however late the blocks get; back at the limit, a new overload is a new episode.
    for (std::uint64_t ms = 20000; ms < 20200; ms += 5) guard.afterBlock(100000, 600, ms);
    EXPECT_EQ(guard.budget(), setup.floor);
    EXPECT_EQ(guard.episodes(), 2u);
}

// A machine that renders a stereo voice in 20 µs and a block's rest in 0.5 ms: at 48 kHz a block of
// 256 frames (5.3 ms) holds about 240 voices. Each block is timed as what it rendered costs there.
class SlowMachine final : public BlockClock {
public:
    std::uint64_t nowNs() noexcept override {
        if (!inBlock_) {
            inBlock_ = true;
            return now_;
        }
        inBlock_ = false;
        now_ += 500'000 + 20'000 * std::uint64_t{engine->pool().stereoVoices()};
        return now_;
    }
    VoiceEngine* engine = nullptr;

private:
    std::uint64_t now_ = 0;
    bool inBlock_ = false;
};

// Pipes of two perspectives: tails, or one-shot pipes that ring on after their keys (which only
// the overload guard takes).
class TwoPerspectivePipes final : public voice::PipeSampleLookup {
public:
    explicit TwoPerspectivePipes(bool oneShot) : oneShot_(oneShot) {}
    voice::PipeSamples find(std::int32_t, std::int32_t) const override { return {this, 2, oneShot_}; }

private:
    bool oneShot_;
};

// Tones whose releases ring for two seconds, as a reverberant organ's do.
class LongTails final : public render::RenderJobFactory {
public:
    std::unique_ptr<render::BusRenderJob> make(voice::VoicePool& pool, const render::RenderJobSetup& setup) const override {
        return std::make_unique<render::ToneJob>(pool, setup.workers, 2000);
    }
};

// A flood of notes in live play on a machine too slow for its tails: 1000 strikes a second on
// random pipes for 5 s, every one released at once, of pipes with release tails and of one-shot
// pipes. The voices stay within what the machine renders in time (the active slots bounded), and a
// key played a fifth of a second after the flood sounds. Before, nothing but the pool limited live play: the
// voices piled up to some 2000 slots, ten times what the machine renders in a block's time, and
// every block fell further behind.
class OverloadGuardFlood : public ::testing::TestWithParam<bool> {};

TEST_P(OverloadGuardFlood, AfterAFloodOfNotesTheOutputPlaysAgainAndTheVoicesStayBounded) {
    VoiceEngineSetup setup;
    setup.pool.slotCount = 4096;
    setup.pool.rankCount = 2;
    setup.workers.workers = 1;
    setup.overloadGuard = true;
    SlowMachine machine;
    setup.clock = &machine;
    const TwoPerspectivePipes samples(GetParam());
    VoiceEngine engine(48000, setup, samples, LongTails{});
    machine.engine = &engine;
    engine.pool().raisePoolOnlyGuard();  // normal play with a logic: no limit but the pool

    constexpr std::uint64_t kFrames = 256;
    std::vector<float> out(kFrames * 2);
    std::uint64_t nowMs = 0;
    std::uint32_t random = 7;
    std::uint32_t peakActive = 0;
    auto block = [&] {
        engine.processAudioBlock(out.data(), kFrames, nowMs);
        nowMs += 5;
        peakActive = std::max<std::uint32_t>(peakActive, static_cast<std::uint32_t>(engine.pool().activeCount()));
    };
    // 5 s of blocks with five strikes each (1000 a second).
    for (int b = 0; b < 940; ++b) {
        for (int n = 0; n < 5; ++n) {
            random = random * 1103515245u + 12345u;
            const auto rank = static_cast<std::int32_t>((random >> 20) % 2);
            const auto pipe = static_cast<std::int32_t>((random >> 8) % 61);
            engine.voices().startPipeVoice(rank, pipe);
            engine.voices().releasePipeVoice(rank, pipe);
        }
        block();
    }
    const EngineStatus flooded = engine.status();
    EXPECT_GT(flooded.shedTails + flooded.rejected, 0u);
    EXPECT_GT(flooded.voiceBudget, 0u) << "the budget holds the voices";
    // 240 stereo voices fit a block's time: 120 two-perspective slots, with some room for the
    // blocks before a cut.
    EXPECT_LE(peakActive, 256u);

    // A fifth of a second after the flood, a key is held: its pipe sounds.
    for (int b = 0; b < 40; ++b) block();
    engine.voices().startPipeVoice(1, 30);
    float loudest = 0.0f;
    for (int b = 0; b < 20; ++b) {
        block();
        for (const float x : out) loudest = std::max(loudest, std::abs(x));
    }
    EXPECT_GE(engine.pool().mappedSlot(1, 30), 0) << "the note was refused";
    EXPECT_GT(loudest, 0.0f);
    EXPECT_LE(peakActive, 256u);
}

INSTANTIATE_TEST_SUITE_P(TailsAndOneShots, OverloadGuardFlood, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "OneShots" : "Tails"; });

}  // namespace
}  // namespace sonnarius::engine::block
