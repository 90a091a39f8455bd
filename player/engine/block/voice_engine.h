#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "player/designer/live_block_sources.h"
#include "player/designer/live_remote_server.h"
#include "player/engine/block/block_steps.h"
#include "player/engine/block/engine_block_sources.h"
#include "player/engine/block/midi_input_ring.h"
#include "player/engine/block/output_mix.h"
#include "player/engine/block/overload_guard.h"
#include "player/engine/block/voicing_drain.h"
#include "player/engine/kernels/clip_meter.h"
#include "player/engine/living/living_organ.h"
#include "player/engine/living/rank_dampers.h"
#include "player/engine/render/block_telemetry.h"
#include "player/engine/render/render_coordinator.h"
#include "player/engine/render/render_job.h"
#include "player/engine/voice/prefetch_hints.h"
#include "player/engine/voice/voice_pool.h"
#include "player/logic/deferred_log.h"
#include "player/logic/logic_bridge.h"

namespace sonnarius::engine::block {

// Timed events that a schedule of its own places inside the block, as the MIDI input's are (a
// MIDI file's keys). A schedule that is the only player (the benchmark's) keeps the block from
// draining the MIDI input; one beside it (a render's file, whose script plays keys too) does not.
// Output thread; allocation-free.
class BlockSchedule {
public:
    virtual ~BlockSchedule() = default;
    // Before each sub-block: applies what is due at frame `position` of a block of `frames`
    // frames and returns the next frame of the block at which something is due (`frames` or more:
    // nothing more in this block).
    virtual std::uint64_t applyDue(std::uint64_t position, std::uint64_t frames) noexcept = 0;
    virtual bool onlyPlayer() const noexcept { return true; }
};

// One block's step of the stress mode (stressdsp=1): the block tells it whether bit 3 of the DSP
// flag word is set. Output thread; allocation-free.
class BlockStress {
public:
    virtual ~BlockStress() = default;
    virtual void step(bool enabled) noexcept = 0;
};

// What the engine times its blocks with for their load (the steady clock by default; a test's own
// to play a machine of any speed). Output thread.
class BlockClock {
public:
    virtual ~BlockClock() = default;
    virtual std::uint64_t nowNs() noexcept = 0;
};

struct VoiceEngineSetup {
    voice::VoicePoolSetup pool;
    render::RenderCoordinatorSetup workers;
    voice::PrefetchSetup prefetch;
    std::uint64_t warmupFrames = 0;  // blocks of the first frames render silence to warm caches
    bool referenceLive = false;      // the reference harness plays live: no pool-only guard
    // The DSP flag word's bits the block tests: 12 premixes the noise on the output thread while
    // the workers render the last sub-block (blocks of at most 2048 frames).
    std::uint32_t dspFlags = 0x12D5;
    bool polyGather = true;  // polygather=0: the polyphony tick gathers on the output thread
    // Live play: the voices are held to what the blocks render in time (OverloadGuard), and a
    // block takes at most max(32, frames / 2) MIDI events, the rest waiting in the ring. Off where
    // a run measures the overload itself (load-test host, reference runs, benchmarks) and where
    // the output has no deadline (offline renders).
    bool overloadGuard = false;
    BlockClock* clock = nullptr;  // null: the steady clock
};

// What the engine is wired to, before the first block. Everything may be absent.
struct EngineConnections {
    logic::LogicBridge* bridge = nullptr;
    bool logicRuntimeLoaded = false;  // raises the pool-only guard in normal play
    // The designer link: its wind edits and property commands, and the logic time it reports.
    live::LiveRemoteServer* designer = nullptr;
    // The reference harness, setter, crescendo and combinations, as their issues land.
    logic::BlockLogicSources* aids = nullptr;
    // The MIDI input's ring; without one the engine keeps its own (for offline renders and tests).
    MidiInputRing* midi = nullptr;
    // The staged polyphony manager, wind, swell boxes and noise (made by makeLivingOrgan over
    // this engine's pool); null plays without them.
    living::LivingOrgan* living = nullptr;
    // The voicing ring's records, taken at the start of every block (null: moddsp=0, or no ring).
    VoicingDrain* voicing = nullptr;
    // The dampers of the organ's ranks, before every pass (null: none).
    living::RankDampers* dampers = nullptr;
    // The stress alternation of the pipe records (stressdsp=1), while bit 3 of the DSP flag word
    // is set (null: never).
    BlockStress* stress = nullptr;
};

// The noise mix polls the noise control bindings through the engine bridge's switch noise step.
class BridgeNoisePoll final : public living::NoiseBindingPoll {
public:
    logic::LogicBridge* bridge = nullptr;
    void pollNoiseBindings() noexcept override {
        if (bridge != nullptr) bridge->syncSwitchNoise();
    }
};

// What the block publishes for the status line.
struct EngineStatus {
    std::uint64_t blocks = 0;
    std::uint64_t activeSlots = 0;
    std::uint64_t peakActiveSlots = 0;
    std::uint32_t stereoVoices = 0;
    std::uint32_t peakStereoVoices = 0;
    std::uint64_t stolen = 0;
    std::uint64_t rejected = 0;
    std::uint32_t voiceBudget = 0;  // stereo voices the overload guard holds live play to (0: none)
    std::uint64_t shedTails = 0;    // tails it faded
    std::uint64_t lateEvents = 0;
    std::uint64_t midiDrops = 0;
    std::uint64_t failedBlocks = 0;  // blocks in which a step raised (logged once per message)
    std::uint64_t releaseHints = 0;
    std::uint64_t windEdits = 0;
    std::uint64_t prefetchUs = 0;  // summed time of the prefetch step
    std::uint32_t dspLoad = 0;     // per mille of the block's duration
    std::uint32_t dspLoadMax = 0;
    // Output samples that the output's limit to full scale changed (on the finished block: the
    // perspective mix and the noises summed), and the largest magnitude before it.
    std::uint64_t clippedSamples = 0;
    float peak = 0.0f;
};

// The voice engine of one running organ: the slot pool, the render workers and the output mix,
// with all scratch allocated here. `processAudioBlock` runs on the output thread.
class VoiceEngine {
public:
    // `sampleRate`: the recordings' rate, which the engine plays at; its pool keeps it.
    VoiceEngine(std::uint32_t sampleRate, const VoiceEngineSetup& setup, const voice::PipeSampleLookup& samples);
    VoiceEngine(std::uint32_t sampleRate, const VoiceEngineSetup& setup, const voice::PipeSampleLookup& samples,
                const render::RenderJobFactory& jobs);
    ~VoiceEngine();
    VoiceEngine(const VoiceEngine&) = delete;
    VoiceEngine& operator=(const VoiceEngine&) = delete;

    // Before the first block. The bridge's request matrix must be built over `voices()`.
    void connect(const EngineConnections& connections);
    void setBlockSteps(BlockSteps* steps) { steps_ = steps != nullptr ? steps : &noSteps_; }
    // Before the first block; null: none (live input).
    void setSchedule(BlockSchedule* schedule) { schedule_ = schedule; }
    void setPrefetch(voice::VoicePrefetch* prefetch);

    // Fills `out` (interleaved stereo, `frames` frames). `nowMs` is the clock the MIDI events are
    // stamped with (injectable, so that an offline render steps it one block at a time).
    void processAudioBlock(float* out, std::uint64_t frames, std::uint64_t nowMs) noexcept;

    logic::PipeVoices& voices() { return pool_; }
    std::uint32_t sampleRate() const { return pool_.sampleRate(); }
    voice::VoicePool& pool() { return pool_; }
    const voice::VoicePool& pool() const { return pool_; }
    const render::BusRenderJob& job() const { return *job_; }
    MidiInputRing& midiInput() { return *midi_; }
    PerspectiveControls& perspectives() { return perspectives_; }
    // The on-screen keyboard's pressed key (-1 none, else note | manual id << 8) and the pressed
    // tremulant button (-1 none), written by the window thread.
    std::atomic<std::int32_t>& onScreenKey() { return onScreenKey_; }
    std::atomic<std::int32_t>& tremulantPress() { return tremulantPress_; }
    EngineStatus status() const;
    // The render workers' timing of the last block (output thread, after the block).
    const render::BlockTelemetry& blockTelemetry() const { return telemetry_; }
    // A render worker's run time, start delay and passes summed since the engine started.
    render::RenderCoordinator::WorkerTotals workerTotals(std::uint32_t worker) const {
        return coordinator_.workerTotals(worker);
    }
    // The note-start sections of the pool and its players, off until switched on (any thread).
    voice::VoiceStartSections& voiceStartSections() { return startSections_; }
    const voice::VoiceStartSections& voiceStartSections() const { return startSections_; }
    // Render workers in use: only while no block runs (the output is stopped).
    std::uint32_t setActiveWorkers(std::uint32_t workers) {
        coordinator_.setActiveWorkers(workers);
        return coordinator_.activeWorkers();
    }
    // The memory of the next voice slots beyond the highest one ever used (512 of them), and of
    // their players, made ready so that a new voice's first block takes no page fault. Audio
    // worker (not the output thread or a render thread): `prepareVoiceMemory` once before the
    // output starts (it writes the memory), then `prefaultVoiceMemory` in every supervision
    // round. Each returns the slots prepared so far.
    std::uint32_t prepareVoiceMemory() { return prefaultVoiceMemory(true); }
    // Each also makes room for the players of as many slots again as have sounded at once, up to
    // the pool's size; when the system refuses it the pool stays at the slots it has room for, and
    // takeMemoryRefusal says so once.
    std::uint32_t prefaultVoiceMemory(bool write = false);
    std::string takeMemoryRefusal() { return std::exchange(memoryRefusal_, {}); }
    std::uint32_t activeWorkers() const { return coordinator_.activeWorkers(); }
    // The render pool's own threads' kernel ids (any thread).
    std::vector<std::int32_t> renderThreadIds() const { return coordinator_.workerThreadIds(); }
    // The DSP flag word (bits 3 and 12 are read here), replaced as a whole by the reference
    // harness; any thread.
    void setDspFlags(std::uint32_t word) { dspFlags_.store(word, std::memory_order_relaxed); }
    std::uint32_t dspFlags() const { return dspFlags_.load(std::memory_order_relaxed); }
    // How the render workers followed the output thread's scheduling class (any thread).
    render::WorkerClassReport workerClass() const { return coordinator_.workerClass(); }
    // True when the last block was one of the warm-up's silent blocks (output thread).
    bool lastBlockWarmingUp() const { return warmingUp_; }
    // Off the audio thread: hands the block's log lines (caught failures, noise autostart) to
    // the sink; returns how many.
    std::size_t drainLog(const std::function<void(std::string_view)>& sink) { return log_.drain(sink); }

private:
    void runBlock(float* out, std::uint64_t frames, std::uint64_t nowMs);
    void runLogicSteps(std::uint64_t frames);
    void takeWindEdits();
    void renderSubBlock(float* out, std::uint64_t position, std::uint64_t frames) noexcept;
    void livingBeforePass(std::uint64_t position, std::uint64_t frames) noexcept;
    static void premixNoise(void* engine) noexcept;
    void publish(std::uint64_t frames, double elapsedSeconds) noexcept;
    void guardOverload(std::uint32_t load, std::uint32_t renderedVoices) noexcept;
    std::uint64_t clockNs() noexcept;
    void noteFailure(std::string_view what) noexcept;
    template <typename Step>
    void guarded(Step&& step) noexcept;

    VoiceEngineSetup setup_;
    voice::VoiceStartSections startSections_;  // before the pool, which adds to it
    voice::VoicePool pool_;
    std::unique_ptr<render::BusRenderJob> job_;
    render::RenderCoordinator coordinator_;
    std::uint32_t prefaultedSlots_ = 0;  // audio worker
    std::string memoryRefusal_;          // audio worker
    OutputMix mix_;
    kernels::ClipMeter outputLimit_;  // the block's one limit to ±1, after the noises
    voice::NewSlotLists hintLists_;
    voice::VoicePrefetch noPrefetch_;
    voice::VoicePrefetch* prefetch_ = &noPrefetch_;
    PerspectiveControls perspectives_;
    std::unique_ptr<MidiInputRing> ownMidi_;
    MidiInputRing* midi_;
    std::atomic<std::int32_t> onScreenKey_{-1};
    std::atomic<std::int32_t> tremulantPress_{-1};
    EngineBlockSources sources_;
    std::optional<live::LiveBlockSources> designerSources_;
    live::LiveRemoteServer* designer_ = nullptr;
    std::vector<MidiInputEvent> events_;  // the block's drained events, sized at set-up
    std::vector<std::uint64_t> eventTimes_;
    logic::LogicBridge* bridge_ = nullptr;
    bool logicRuntimeLoaded_ = false;
    BlockSteps noSteps_;
    BlockSteps* steps_ = &noSteps_;
    logic::DeferredLog log_;
    std::array<char, 160> lastFailure_{};  // the last logged failure, so a repeating one logs once
    std::uint64_t warmupLeft_ = 0;
    bool noiseStarted_ = false;
    living::LivingOrgan* living_ = nullptr;
    VoicingDrain* voicing_ = nullptr;
    living::RankDampers* dampers_ = nullptr;
    BlockStress* stress_ = nullptr;
    BlockSchedule* schedule_ = nullptr;
    std::atomic<std::uint32_t> dspFlags_{0x12D5};
    BridgeNoisePoll noisePoll_;
    bool gatheredLastPass_ = false;
    std::uint64_t blockFrames_ = 0;
    std::uint64_t framesPlayed_ = 0;
    std::uint64_t filled_ = 0;  // frames of `out` the current block has written
    std::atomic<std::uint8_t> started_{0};
    std::atomic<std::uint64_t> blocks_{0};
    std::atomic<std::uint64_t> lateEvents_{0};
    std::atomic<std::uint64_t> failedBlocks_{0};
    std::atomic<std::uint64_t> releaseHints_{0};
    std::atomic<std::uint64_t> windEdits_{0};
    std::atomic<std::uint64_t> prefetchNs_{0};
    std::atomic<std::uint32_t> dspLoad_{0};
    std::atomic<std::uint32_t> dspLoadMax_{0};
    std::atomic<std::uint64_t> activeSlots_{0};
    std::atomic<std::uint32_t> stereoVoices_{0};
    render::BlockTelemetry telemetry_;
    OverloadGuard overload_;
    std::uint64_t overloadEpisodesSaid_ = 0;
    std::atomic<std::uint32_t> voiceBudget_{0};
    bool blockFailed_ = false;
    bool warmingUp_ = false;
};

}  // namespace sonnarius::engine::block
