/*
 * Renders output blocks from queued key events and the voice pool. processAudioBlock wraps
 * runBlock with exception handling and load measurement; runBlock runs the logic steps, drains the
 * key ring and lets runSubBlocks interleave key events with rendering. Each sub-block prepares its
 * steps, dispatches the workers and mixes their buses into the output. Results are published
 * through relaxed atomics, which status collects. The logic pointers are plain members, so they
 * must be set before blocks run.
 */
#include "player/engine/voice_engine.h"

#include <xmmintrin.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "common/realtime.h"
#include "player/engine/sub_blocks.h"

namespace sonnarius::engine {

bool KeyEventRing::push(const KeyEvent& event) noexcept {
    const std::uint64_t w = written_.load(std::memory_order_relaxed);
    // The counters only grow and are reduced modulo the ring size on access, so their difference
    // is the fill: 5000 written and 904 read gives 4096, a full ring. The acquire pairs with the
    // release in drain, so a slot is reused only after its event was copied out.
    if (w - read_.load(std::memory_order_acquire) >= kKeyEventRing) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    slots_[w % kKeyEventRing] = event;
    // The release store comes after the slot is written, so a reader that sees the new count also
    // sees the event.
    written_.store(w + 1, std::memory_order_release);
    return true;
}

std::size_t KeyEventRing::drain(std::span<KeyEvent> out) noexcept {
    std::uint64_t r = read_.load(std::memory_order_relaxed);
    const std::uint64_t w = written_.load(std::memory_order_acquire);
    std::size_t n = 0;
    while (r < w && n < out.size()) out[n++] = slots_[r++ % kKeyEventRing];
    read_.store(r, std::memory_order_release);
    return n;
}

// pool_, job_ and coordinator_ are each built from the one before, so their declaration order in
// the class matters. The event buffers have the ring's full size, which lets one drain empty a
// full ring without allocating.
VoiceEngine::VoiceEngine(const VoiceEngineSetup& setup, const PipeSampleLookup& samples)
    : setup_(setup),
      pool_(setup.pool, samples),
      job_(pool_, setup.sampleRate, std::clamp<std::uint32_t>(setup.workers.workers, 1, kMaxRenderWorkers)),
      coordinator_(setup.workers, job_),
      mix_(setup.sampleRate),
      events_(kKeyEventRing),
      eventTimes_(kKeyEventRing),
      warmupLeft_(setup.warmupFrames) {}

VoiceEngine::~VoiceEngine() = default;

void VoiceEngine::connectLogic(logic::LogicBridge* bridge, logic::BlockLogicSources* sources, bool logicRuntimeLoaded) {
    bridge_ = bridge;
    sources_ = sources;
    logicRuntimeLoaded_ = logicRuntimeLoaded;
}

EngineStatus VoiceEngine::status() const {
    // Every value is loaded separately, so one status may combine figures from neighbouring
    // blocks.
    const VoicePoolCounters counters = pool_.counters();
    EngineStatus s;
    s.blocks = blocks_.load(std::memory_order_relaxed);
    s.activeSlots = activeSlots_.load(std::memory_order_relaxed);
    s.stereoVoices = stereoVoices_.load(std::memory_order_relaxed);
    s.stolen = counters.stolen;
    s.rejected = counters.rejected;
    s.lateEvents = lateEvents_.load(std::memory_order_relaxed);
    s.failedBlocks = failedBlocks_.load(std::memory_order_relaxed);
    s.dspLoad = dspLoad_.load(std::memory_order_relaxed);
    s.dspLoadMax = dspLoadMax_.load(std::memory_order_relaxed);
    return s;
}

void VoiceEngine::renderSubBlock(float* out, std::uint64_t position, std::uint64_t frames) noexcept {
    steps_->beforePass(position, frames);
    coordinator_.dispatch(frames);
    // The output is interleaved stereo, so frame position 64 starts at out + 128. The mix reads
    // the buses of the pass and has to follow the dispatch.
    mix_.mix(job_.buses(coordinator_.activeWorkers()), frames, out + position * 2, perspectives_);
}

void VoiceEngine::processAudioBlock(float* out, std::uint64_t frames, std::uint64_t nowMs) noexcept {
    const RealtimeSection section;
    const auto begin = std::chrono::steady_clock::now();
    _mm_setcsr(_mm_getcsr() | 0x8040u);  // flush denormals to zero on this thread
    try {
        runBlock(out, frames, nowMs);
    } catch (...) {
        // Whatever a step raised ends that step only: the block still delivers its frames.
        failedBlocks_.fetch_add(1, std::memory_order_relaxed);
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    const std::uint32_t load = dspLoadPerMille(elapsed, frames, setup_.sampleRate);
    dspLoad_.store(load, std::memory_order_relaxed);
    std::uint32_t seen = dspLoadMax_.load(std::memory_order_relaxed);
    // A failed exchange reloads seen, so the loop ends once the stored maximum is at least this
    // load.
    while (seen < load && !dspLoadMax_.compare_exchange_weak(seen, load, std::memory_order_relaxed)) {}
}

void VoiceEngine::runBlock(float* out, std::uint64_t frames, std::uint64_t nowMs) {
    // Warm-up: the first blocks render passes of silence so that the workers' code and data are
    // hot before the first note.
    if (warmupLeft_ > 0 && frames > 0) {
        std::fill(out, out + frames * 2, 0.0f);
        for (std::uint64_t start = 0; start < frames; start += kMaxSubBlockFrames) {
            coordinator_.dispatch(std::min(frames - start, kMaxSubBlockFrames));
        }
        // The minimum stops the unsigned count from wrapping: with 100 frames left, a 256-frame
        // block is silent throughout and leaves 0. Key events stay in the ring meanwhile, as the
        // return comes before the drain.
        warmupLeft_ -= std::min(warmupLeft_, frames);
        blocks_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    // Engine time follows rendered frames, not the wall clock: 72000 frames at 48000 Hz give 1500
    // ms. Warm-up frames do not count, and the maximum avoids a division by zero.
    pool_.setEngineTimeMs(
        static_cast<std::int32_t>(framesPlayed_ * 1000 / std::max<std::uint32_t>(setup_.sampleRate, 1)));
    if (bridge_ != nullptr) {
        if (logicRuntimeLoaded_ && !setup_.referenceLive) pool_.raisePoolOnlyGuard();
        if (sources_ != nullptr) bridge_->runBlockSteps(*sources_);
    }
    steps_->beforeSubBlocks(frames);

    const std::size_t count = keyEvents_.drain(events_);
    // Index i means the same event in both buffers, so the callback below can look up the key by
    // the index it receives.
    for (std::size_t i = 0; i < count; ++i) eventTimes_[i] = events_[i].timeMs;
    const std::uint64_t late = runSubBlocks(
        std::span<const std::uint64_t>(eventTimes_.data(), count), nowMs, setup_.sampleRate, frames,
        [&](std::size_t i, bool) {
            if (bridge_ != nullptr) bridge_->midiKey(events_[i].channel, events_[i].note, events_[i].down);
        },
        [&](std::uint64_t p, std::uint64_t n) { renderSubBlock(out, p, n); });
    if (late > 0) lateEvents_.fetch_add(late, std::memory_order_relaxed);

    steps_->mixNoise(out, frames);
    // Reaping waits until the last sub-block has been rendered, and comes before the stores below
    // so that they describe the pool after it.
    pool_.reapVoiceSlots();
    framesPlayed_ += frames;
    // An exception from an earlier step skips this, so a failed block adds to failedBlocks_ but
    // not here, and engine time does not advance for it.
    blocks_.fetch_add(1, std::memory_order_relaxed);
    activeSlots_.store(pool_.activeCount(), std::memory_order_relaxed);
    stereoVoices_.store(pool_.stereoVoices(), std::memory_order_relaxed);
}

}  // namespace sonnarius::engine
