#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "player/engine/output_mix.h"
#include "player/engine/render_coordinator.h"
#include "player/engine/tone_job.h"
#include "player/engine/voice_pool.h"
#include "player/logic/logic_bridge.h"

namespace sonnarius::engine {

// One key event from the MIDI input, stamped with its arrival time in milliseconds.
struct KeyEvent {
    std::uint64_t timeMs = 0;
    std::int32_t channel = 0;
    std::int32_t note = 0;
    bool down = false;
};

inline constexpr std::size_t kKeyEventRing = 4096;

// Single-writer (the MIDI thread), single-reader (the block) ring of key events. A full ring
// drops the event and counts it.
class KeyEventRing {
public:
    bool push(const KeyEvent& event) noexcept;
    // Moves up to `out.size()` events into `out`; returns how many.
    std::size_t drain(std::span<KeyEvent> out) noexcept;
    std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

private:
    std::array<KeyEvent, kKeyEventRing> slots_{};
    std::atomic<std::uint64_t> written_{0};
    std::atomic<std::uint64_t> read_{0};
    std::atomic<std::uint64_t> dropped_{0};
};

// The steps of the block whose subjects are not built yet (wind, pitch drawing, enclosures,
// noise, the setter, crescendo and combinations, benchmark stages). Each does nothing here; the
// issues that build them override the step. All run on the output thread inside the block.
class BlockSteps {
public:
    virtual ~BlockSteps() = default;
    // Registration aids, wind and pitch drawing, once per block before the sub-blocks.
    virtual void beforeSubBlocks(std::uint64_t /*frames*/) {}
    // Enclosure ramps and the polyphony tick of one sub-block, before its pass.
    virtual void beforePass(std::uint64_t /*position*/, std::uint64_t /*frames*/) {}
    // The noise of the whole block, added into the output after the last sub-block.
    virtual void mixNoise(float* /*out*/, std::uint64_t /*frames*/) {}
};

struct VoiceEngineSetup {
    std::uint32_t sampleRate = 48000;
    VoicePoolSetup pool;
    RenderCoordinatorSetup workers;
    std::uint64_t warmupFrames = 0;  // blocks of the first frames render silence to warm caches
    bool referenceLive = false;      // the reference harness plays live: no pool-only guard
};

// What the block publishes for the status line.
struct EngineStatus {
    std::uint64_t blocks = 0;
    std::uint64_t activeSlots = 0;
    std::uint32_t stereoVoices = 0;
    std::uint64_t stolen = 0;
    std::uint64_t rejected = 0;
    std::uint64_t lateEvents = 0;
    std::uint64_t failedBlocks = 0;
    std::uint32_t dspLoad = 0;  // per mille of the block's duration
    std::uint32_t dspLoadMax = 0;
};

// The voice engine of one running organ: the slot pool, the render workers and the output mix,
// with all scratch allocated here. `processAudioBlock` runs on the output thread.
class VoiceEngine {
public:
    VoiceEngine(const VoiceEngineSetup& setup, const PipeSampleLookup& samples);
    ~VoiceEngine();
    VoiceEngine(const VoiceEngine&) = delete;
    VoiceEngine& operator=(const VoiceEngine&) = delete;

    // Connects the logic: key events become bridge commits, and the bridge's pipe changes reach
    // the pool (the bridge's request matrix is built over `voices()`). Before the first block.
    void connectLogic(logic::LogicBridge* bridge, logic::BlockLogicSources* sources, bool logicRuntimeLoaded);
    void setBlockSteps(BlockSteps* steps) { steps_ = steps; }

    // Fills `out` (interleaved stereo, `frames` frames). `nowMs` is the clock the key events
    // are stamped with; `elapsedSeconds` measures the block for its load (both injectable so an
    // offline render steps them one block at a time).
    void processAudioBlock(float* out, std::uint64_t frames, std::uint64_t nowMs) noexcept;

    logic::PipeVoices& voices() { return pool_; }
    VoicePool& pool() { return pool_; }
    KeyEventRing& keyEvents() { return keyEvents_; }
    PerspectiveControls& perspectives() { return perspectives_; }
    EngineStatus status() const;

private:
    void runBlock(float* out, std::uint64_t frames, std::uint64_t nowMs);
    void renderSubBlock(float* out, std::uint64_t position, std::uint64_t frames) noexcept;

    VoiceEngineSetup setup_;
    VoicePool pool_;
    ToneJob job_;
    RenderCoordinator coordinator_;
    OutputMix mix_;
    PerspectiveControls perspectives_;
    KeyEventRing keyEvents_;
    std::vector<KeyEvent> events_;  // the block's drained events, sized at set-up
    std::vector<std::uint64_t> eventTimes_;
    logic::LogicBridge* bridge_ = nullptr;
    logic::BlockLogicSources* sources_ = nullptr;
    bool logicRuntimeLoaded_ = false;
    BlockSteps noSteps_;
    BlockSteps* steps_ = &noSteps_;
    std::uint64_t warmupLeft_ = 0;
    std::uint64_t framesPlayed_ = 0;
    std::atomic<std::uint64_t> blocks_{0};
    std::atomic<std::uint64_t> lateEvents_{0};
    std::atomic<std::uint64_t> failedBlocks_{0};
    std::atomic<std::uint32_t> dspLoad_{0};
    std::atomic<std::uint32_t> dspLoadMax_{0};
    std::atomic<std::uint64_t> activeSlots_{0};
    std::atomic<std::uint32_t> stereoVoices_{0};
};

}  // namespace sonnarius::engine
