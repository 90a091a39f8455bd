/*
 * Plays the voice engine block by block from the test thread and judges it by its output buffer,
 * status and pool counters. Notes go in through voices() or directly into the pool, and the next
 * processAudioBlock renders them. The sample lookup passed to the constructor gives each pipe its
 * perspectives, and a job factory can replace the renderer to observe its passes. Order matters
 * throughout: the warm-up is used up before sound or real-time behaviour is measured, and voice
 * memory is inspected before it is prepared. The last test fills the MIDI ring without an engine.
 */
#include "player/engine/block/voice_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <vector>

#include "platform/reserved_range.h"
#include "player/engine/render/mix_bus.h"
#include "player/engine/render/sub_blocks.h"
#include "tests/support/realtime/realtime_guard.h"

namespace sonnarius::engine::block {
namespace {

class TwoPerspectives final : public voice::PipeSampleLookup {
public:
    voice::PipeSamples find(std::int32_t, std::int32_t) const override { return {this, 2, false}; }
};

// The warm-up counts frames, not blocks or milliseconds: 512 lasts for two blocks of 256.
VoiceEngineSetup engineSetup(std::uint32_t workers, std::uint64_t warmup) {
    VoiceEngineSetup setup;
    setup.pool.slotCount = 256;
    setup.pool.rankCount = 2;
    setup.workers.workers = workers;
    setup.warmupFrames = warmup;
    return setup;
}

float peak(const std::vector<float>& out) {
    float p = 0.0f;
    for (const float x : out) p = std::max(p, std::abs(x));
    return p;
}

TEST(VoiceEngine, WarmUpBlocksAreSilentEvenWithAHeldPipe) {
    const TwoPerspectives samples;
    VoiceEngine engine(48000, engineSetup(2, 512), samples);
    engine.voices().startPipeVoice(0, 33);
    // Starting at 0.5 shows that the engine writes the silence itself; a buffer left alone would
    // fail the peak check.
    std::vector<float> out(256 * 2, 0.5f);
    engine.processAudioBlock(out.data(), 256, 0);
    EXPECT_EQ(peak(out), 0.0f);
    engine.processAudioBlock(out.data(), 256, 0);
    EXPECT_EQ(peak(out), 0.0f);
    engine.processAudioBlock(out.data(), 256, 0);
    EXPECT_GT(peak(out), 0.0f) << "the pipe sounds once the warm-up is used up";
    EXPECT_EQ(engine.status().activeSlots, 1u);
    // One pipe takes one slot, but its two perspectives count as two stereo voices.
    EXPECT_EQ(engine.status().stereoVoices, 2u);
}

// A job that notes the widest pass it was asked to render and leaves silent buses.
class PassWidthJob final : public render::BusRenderJob {
public:
    // The buses get their full size before their addresses are taken; resizing one later would
    // leave a stale pointer in pointers_.
    explicit PassWidthJob(std::uint32_t workers) : store_(workers, std::vector<float>(render::kMixBusFloats)) {
        for (auto& bus : store_) pointers_.push_back(bus.data());
    }
    // Each worker clears its own bus, so concurrent calls share nothing but the atomic maximum.
    void render(std::uint32_t worker, std::uint32_t workers, std::uint64_t frames) noexcept override {
        std::fill(store_[worker].begin(),
                  store_[worker].begin() + static_cast<std::ptrdiff_t>(render::mixBusFloats(frames)), 0.0f);
        std::uint32_t seen = widest.load();
        // A failed exchange reloads seen, so the loop ends once this width is stored or another
        // worker has stored one at least as large.
        while (seen < workers && !widest.compare_exchange_weak(seen, workers)) {}
    }
    std::span<const float* const> buses(std::uint32_t workers) const override { return {pointers_.data(), workers}; }
    std::atomic<std::uint32_t> widest{0};

private:
    std::vector<std::vector<float>> store_;
    std::vector<const float*> pointers_;
};

class PassWidthJobs final : public render::RenderJobFactory {
public:
    std::unique_ptr<render::BusRenderJob> make(voice::VoicePool&, const render::RenderJobSetup& setup) const override {
        auto job = std::make_unique<PassWidthJob>(setup.workers);
        made = job.get();
        return job;
    }
    // Mutable because make() is const. The pointer does not own the job and is valid only while
    // the holder of the returned unique_ptr keeps it.
    mutable PassWidthJob* made = nullptr;
};

// An idle block is the output thread's alone: waking the render workers would make it wait on
// their wake-up. Once a voice sounds, every active worker takes part again.
TEST(VoiceEngine, AnIdleBlockWakesNoRenderWorker) {
    const TwoPerspectives samples;
    const PassWidthJobs jobs;
    VoiceEngine engine(48000, engineSetup(3, 0), samples, jobs);
    ASSERT_NE(jobs.made, nullptr);
    std::vector<float> out(256 * 2);
    for (int i = 0; i < 20; ++i) engine.processAudioBlock(out.data(), 256, 0);
    // The recorded maximum cannot fall, so the idle blocks must be checked before the first note.
    EXPECT_EQ(jobs.made->widest.load(), 1u);
    engine.voices().startPipeVoice(0, 33);
    engine.processAudioBlock(out.data(), 256, 0);
    EXPECT_EQ(jobs.made->widest.load(), 3u);
}

// The voice memory is made ready ahead of use: 512 slots before the output starts, then always
// 512 beyond the highest slot built.
TEST(VoiceEngine, VoiceMemoryIsPreparedAheadOfTheHighestSlotInUse) {
    const TwoPerspectives samples;
    VoiceEngineSetup setup = engineSetup(1, 0);
    setup.pool.slotCount = 2048;
    setup.pool.rankCount = 40;
    VoiceEngine engine(48000, setup, samples);
    voice::VoicePool& pool = engine.pool();
    // The share of the whole pages within slots [first, first + count) that are resident.
    const auto resident = [&pool](std::uint32_t first, std::uint32_t count) {
        const auto begin = reinterpret_cast<std::uintptr_t>(&pool.slot(static_cast<std::uint16_t>(first)));
        // The start is rounded up and the end down to 4096-byte boundaries, since a page shared
        // with neighbouring slots would distort the share.
        const std::uintptr_t from = (begin + 4095) & ~std::uintptr_t{4095};
        const std::uintptr_t to = (begin + count * sizeof(voice::VoiceSlot)) & ~std::uintptr_t{4095};
        return static_cast<double>(platform::residentBytes(reinterpret_cast<void*>(from), to - from)) /
               static_cast<double>(to - from);
    };
    EXPECT_EQ(resident(0, 512), 0.0) << "the pool's memory starts untouched";
    EXPECT_EQ(engine.prepareVoiceMemory(), 512u);
    EXPECT_EQ(resident(0, 512), 1.0);
    EXPECT_EQ(resident(612, 512), 0.0);
    std::vector<float> out(256 * 2);
    // 61 pipes on 10 ranks are 610 different pairs, so each start takes a slot of its own.
    for (std::int32_t pipe = 0; pipe < 61; ++pipe)
        for (std::int32_t rank = 0; rank < 10; ++rank) pool.startPipeVoice(rank, pipe);
    engine.processAudioBlock(out.data(), 256, 0);
    EXPECT_EQ(pool.builtSlots(), 610u);
    EXPECT_EQ(engine.prefaultVoiceMemory(), 1122u);
    // 610 built slots + 512 = 1122, and 612 + 510 ends exactly there.
    EXPECT_EQ(resident(612, 510), 1.0);
    EXPECT_EQ(engine.prefaultVoiceMemory(), 1122u) << "nothing more until more slots are built";
}

TEST(VoiceEngine, ReleasedPipesDieAwayAndAreReaped) {
    const TwoPerspectives samples;
    VoiceEngine engine(48000, engineSetup(2, 0), samples);
    std::vector<float> out(256 * 2);
    engine.voices().startPipeVoice(1, 10);
    engine.processAudioBlock(out.data(), 256, 0);
    EXPECT_GT(peak(out), 0.0f);
    engine.voices().releasePipeVoice(1, 10);
    // 40 blocks of 256 frames are about 213 ms at 48 kHz, enough here for the release to end and
    // the slot to be reaped.
    for (int i = 0; i < 40; ++i) engine.processAudioBlock(out.data(), 256, 0);
    EXPECT_EQ(peak(out), 0.0f);
    EXPECT_EQ(engine.status().activeSlots, 0u);
    EXPECT_EQ(engine.pool().counters().reaped, 1u);
}

TEST(VoiceEngine, AZeroFrameBlockTouchesNothingAndReadsFullLoad) {
    const TwoPerspectives samples;
    VoiceEngine engine(48000, engineSetup(1, 0), samples);
    // A single float can stand for the buffer because zero frames allow no write at all.
    float sentinel = 7.0f;
    engine.processAudioBlock(&sentinel, 0, 0);
    EXPECT_EQ(sentinel, 7.0f);
    EXPECT_EQ(engine.status().dspLoad, 100000u);
    EXPECT_EQ(engine.status().failedBlocks, 0u);
}

TEST(VoiceEngine, TenThousandBlocksAfterWarmUpAllocateLockAndWaitForNothing) {
    const TwoPerspectives samples;
    // One worker: the pass protocol's own guard is covered by the coordinator's tests, and a
    // loaded shared machine makes thousands of multi-worker wakes slow.
    VoiceEngine engine(48000, engineSetup(1, 1024), samples);
    std::vector<float> out(64 * 2);
    // 16 × 64 = 1024 frames use up the warm-up before the counter exists, so start-up work is not
    // counted.
    for (int i = 0; i < 16; ++i) engine.processAudioBlock(out.data(), 64, 0);
    fixtures::RealtimeViolationCounter counter;
    for (int block = 0; block < 10000; ++block) {
        // Every 50 blocks a new pipe starts and is released 25 blocks later: block 50 starts pipe
        // 1 of rank 1, block 75 releases it.
        if (block % 50 == 0) engine.voices().startPipeVoice(block / 50 % 2, block / 50 % 61);
        if (block % 50 == 25) engine.voices().releasePipeVoice(block / 50 % 2, block / 50 % 61);
        engine.midiInput().pushKey(0, 60, block % 2 == 0, static_cast<std::uint64_t>(block));
        engine.processAudioBlock(out.data(), 64, static_cast<std::uint64_t>(block));
    }
    EXPECT_EQ(counter.counts().total(), 0u);
    EXPECT_EQ(engine.status().failedBlocks, 0u);
    // Shows that voices also ended and were reaped while violations were being counted.
    EXPECT_GT(engine.pool().counters().reaped, 0u);
}

TEST(MidiInputRing, AFullRingDropsAndCounts) {
    auto ring = std::make_unique<MidiInputRing>();
    for (std::size_t i = 0; i < kMidiRingEvents; ++i) ASSERT_TRUE(ring->pushKey(0, 60, true, i));
    EXPECT_FALSE(ring->pushKey(0, 61, true, 0));
    EXPECT_EQ(ring->droppedEvents(), 1u);
    std::vector<MidiInputEvent> out(10);
    EXPECT_EQ(ring->drain(out), 10u);
    // Each event's time is its push index, so 9 in the tenth place shows that the oldest events
    // leave first.
    EXPECT_EQ(out[9].timeMs, 9u);
    EXPECT_TRUE(ring->pushKey(0, 62, true, 0));
}

}  // namespace
}  // namespace sonnarius::engine::block
