#include "player/engine/block/voice_engine.h"

#include <xmmintrin.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <exception>

#include "common/realtime.h"
#include "player/engine/render/sub_blocks.h"
#include "player/engine/render/tone_job.h"

namespace sonnarius::engine::block {
namespace {

// Designer wind edits and property commands taken per block; the rest wait in their rings.
constexpr int kDesignerCommandsPerBlock = 128;

// The fade of a tail the overload guard sheds: short, since the output is falling behind.
constexpr std::uint32_t kShedFadeMs = 20;

OverloadGuardSetup overloadSetupFor(const VoiceEngineSetup& setup) {
    OverloadGuardSetup guard;
    guard.limit = setup.pool.classic.limit;
    return guard;
}

std::uint64_t engineSteadyNs() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

}  // namespace

VoiceEngine::VoiceEngine(std::uint32_t sampleRate, const VoiceEngineSetup& setup,
                         const voice::PipeSampleLookup& samples)
    : VoiceEngine(sampleRate, setup, samples, render::ToneJobFactory{}) {}

VoiceEngine::VoiceEngine(std::uint32_t sampleRate, const VoiceEngineSetup& setup,
                         const voice::PipeSampleLookup& samples, const render::RenderJobFactory& jobs)
    : setup_(setup),
      pool_(sampleRate, setup.pool, samples),
      job_(jobs.make(pool_, {setup.workers.workers})),
      coordinator_(setup.workers, *job_),
      mix_(sampleRate),
      hintLists_(coordinator_.poolSize(), pool_.slotCount()),
      ownMidi_(std::make_unique<MidiInputRing>()),
      midi_(ownMidi_.get()),
      sources_(*midi_, onScreenKey_, tremulantPress_),
      events_(kMidiDrainEvents),
      eventTimes_(kMidiDrainEvents),
      warmupLeft_(setup.warmupFrames),
      dspFlags_(setup.dspFlags),
      overload_(overloadSetupFor(setup)) {
    pool_.setStartSections(&startSections_);
    if (voice::VoicePrefetch* own = job_->prefetch()) prefetch_ = own;  // a job whose players read ahead
    job_->connectHints(&hintLists_, &setup_.prefetch, prefetch_);
}

VoiceEngine::~VoiceEngine() = default;

void VoiceEngine::connect(const EngineConnections& connections) {
    bridge_ = connections.bridge;
    logicRuntimeLoaded_ = connections.logicRuntimeLoaded;
    designer_ = connections.designer;
    designerSources_.reset();
    if (designer_ != nullptr) designerSources_.emplace(*designer_);
    sources_.setDesigner(designerSources_ ? &*designerSources_ : nullptr);
    sources_.setAids(connections.aids);
    midi_ = connections.midi != nullptr ? connections.midi : ownMidi_.get();
    sources_.setMidi(*midi_);
    living_ = connections.living;
    voicing_ = connections.voicing;
    dampers_ = connections.dampers;
    stress_ = connections.stress;
    if (voicing_ != nullptr) voicing_->setRefresh(job_->recordRefresh());
    gatheredLastPass_ = false;
    noisePoll_.bridge = bridge_;
    if (living_ != nullptr && living_->noiseMix() != nullptr) living_->noiseMix()->setPoll(&noisePoll_);
    if (living_ != nullptr) living_->connectRecordRefresh(job_->recordRefresh());
    polyphony::PolyManager* poly = living_ != nullptr ? living_->poly() : nullptr;
    pool_.setAdmission(poly);
    job_->connectLivingOrgan(living_ != nullptr ? living_->enclosures() : nullptr,
                             poly != nullptr ? &poly->gathering() : nullptr,
                             poly != nullptr ? &poly->bandSource() : nullptr);
}

std::uint32_t VoiceEngine::prefaultVoiceMemory(bool write) {
    constexpr std::uint32_t kAheadSlots = 512;
    const std::uint32_t built = pool_.builtSlots();
    // Room for the players of as many slots again as have sounded at once (512 more at least),
    // made before the pool may hand any of them out.
    std::uint32_t room = pool_.slotCount();
    if (voice::SlotPlayerHooks* players = pool_.playerHooks(); players != nullptr)
        room = players->reservePlayers(std::max(built * 2, built + kAheadSlots), memoryRefusal_);
    const std::uint32_t wanted = std::min({pool_.slotCount(), built + kAheadSlots, room});
    // Memory is written only beyond every slot built, and only before a block runs.
    const std::uint32_t first = std::max(prefaultedSlots_, write ? built : 0u);
    if (wanted > first) pool_.prefault(first, wanted, write);
    prefaultedSlots_ = std::max(prefaultedSlots_, wanted);
    return prefaultedSlots_;
}

void VoiceEngine::setPrefetch(voice::VoicePrefetch* prefetch) {
    prefetch_ = prefetch != nullptr ? prefetch : &noPrefetch_;
    job_->connectHints(&hintLists_, &setup_.prefetch, prefetch_);
}

EngineStatus VoiceEngine::status() const {
    const voice::VoicePoolCounters counters = pool_.counters();
    EngineStatus s;
    s.blocks = blocks_.load(std::memory_order_relaxed);
    s.activeSlots = activeSlots_.load(std::memory_order_relaxed);
    s.peakActiveSlots = counters.peakActive;
    s.stereoVoices = stereoVoices_.load(std::memory_order_relaxed);
    s.peakStereoVoices = counters.peakStereoVoices;
    s.stolen = counters.stolen;
    s.rejected = counters.rejected;
    s.voiceBudget = voiceBudget_.load(std::memory_order_relaxed);
    s.shedTails = counters.shedTails;
    s.lateEvents = lateEvents_.load(std::memory_order_relaxed);
    s.midiDrops = midi_->droppedEvents();
    s.failedBlocks = failedBlocks_.load(std::memory_order_relaxed);
    s.releaseHints = releaseHints_.load(std::memory_order_relaxed);
    s.windEdits = windEdits_.load(std::memory_order_relaxed);
    s.prefetchUs = prefetchNs_.load(std::memory_order_relaxed) / 1000u;
    s.dspLoad = dspLoad_.load(std::memory_order_relaxed);
    s.dspLoadMax = dspLoadMax_.load(std::memory_order_relaxed);
    s.clippedSamples = outputLimit_.clipped();
    s.peak = outputLimit_.peak();
    return s;
}

// A step's failure is counted once per block and logged once per message: a step that fails in
// every block does not flood the log, and the block still delivers its frames.
void VoiceEngine::noteFailure(std::string_view what) noexcept {
    if (!blockFailed_) failedBlocks_.fetch_add(1, std::memory_order_relaxed);
    blockFailed_ = true;
    const std::size_t n = std::min(what.size(), lastFailure_.size() - 1);
    if (std::strncmp(lastFailure_.data(), what.data(), n) == 0 && lastFailure_[n] == '\0') return;
    std::memcpy(lastFailure_.data(), what.data(), n);
    lastFailure_[n] = '\0';
    log_.post("Audio block: ", std::string_view(lastFailure_.data(), n));
}

template <typename Step>
void VoiceEngine::guarded(Step&& step) noexcept {
    try {
        step();
    } catch (const std::exception& e) {
        noteFailure(e.what());
    } catch (...) {
        noteFailure("unknown error");
    }
}

std::uint64_t VoiceEngine::clockNs() noexcept { return setup_.clock != nullptr ? setup_.clock->nowNs() : engineSteadyNs(); }

void VoiceEngine::processAudioBlock(float* out, std::uint64_t frames, std::uint64_t nowMs) noexcept {
    const RealtimeSection section;
    const std::uint64_t begin = clockNs();
    // Flush-to-zero belongs to the thread; setting it every block costs nothing and covers a
    // back end that changes threads.
    _mm_setcsr(_mm_getcsr() | 0x8040u);
    blockFailed_ = false;
    warmingUp_ = false;
    filled_ = 0;
    guarded([&] { runBlock(out, frames, nowMs); });
    // Whatever a failed step left unwritten is silence, never stale samples.
    if (filled_ < frames) std::fill(out + filled_ * 2, out + frames * 2, 0.0f);
    // The one limit to full scale, on what the output gets: what it counts is what is written.
    kernels::limitToFullScale(out, frames * 2, outputLimit_);
    if (!warmingUp_) guarded([&] { steps_->recordOutput(out, frames); });
    publish(frames, static_cast<double>(clockNs() - begin) * 1e-9);
}

void VoiceEngine::runBlock(float* out, std::uint64_t frames, std::uint64_t nowMs) {
    telemetry_.reset();
    guarded([&] { steps_->resetTelemetry(); });
    if (stress_ != nullptr) stress_->step((dspFlags_.load(std::memory_order_relaxed) & (1u << 3)) != 0);
    if (started_.load(std::memory_order_relaxed) == 0) started_.store(1, std::memory_order_relaxed);

    // Warm-up: the first blocks render passes of silence so that the workers' code and data are
    // hot before the first note. Nothing else of the block runs, and no MIDI event is taken.
    if (warmupLeft_ > 0 && frames > 0) {
        warmingUp_ = true;
        std::fill(out, out + frames * 2, 0.0f);
        filled_ = frames;
        for (std::uint64_t start = 0; start < frames; start += kernels::kMaxSubBlockFrames) {
            coordinator_.dispatch(std::min(frames - start, kernels::kMaxSubBlockFrames));
        }
        warmupLeft_ -= std::min(warmupLeft_, frames);
        blocks_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    if (!noiseStarted_) {
        noiseStarted_ = true;
        guarded([&] {
            const bool started = steps_->startNoise() && (living_ == nullptr || living_->startNoiseOnce());
            if (!started) log_.post("Noise autostart: insufficient voice slots");
        });
    }
    pool_.setEngineTimeMs(
        static_cast<std::int32_t>(framesPlayed_ * 1000 / std::max<std::uint32_t>(pool_.sampleRate(), 1)));

    if (voicing_ != nullptr) voicing_->drain();
    guarded([&] { steps_->modulate(frames); });
    if (living_ != nullptr) living_->beforeSubBlocks(frames);
    guarded([&] { takeWindEdits(); });
    guarded([&] { runLogicSteps(frames); });

    blockFrames_ = frames;
    // A schedule that is the only player (the benchmark's file) leaves the MIDI input waiting. In
    // live play a block's keys are bounded, so that no rate of keys can make it late: the rest
    // wait in the ring, whose releases are never lost.
    const std::size_t taken = setup_.overloadGuard
                                  ? std::min<std::size_t>(events_.size(), std::max<std::uint64_t>(32, frames / 2))
                                  : events_.size();
    const bool inputPlays = schedule_ == nullptr || !schedule_->onlyPlayer();
    const std::size_t count = inputPlays ? midi_->drain(std::span(events_.data(), taken)) : 0;
    for (std::size_t i = 0; i < count; ++i) eventTimes_[i] = events_[i].timeMs;
    const std::uint64_t late = render::runSubBlocks(
        std::span<const std::uint64_t>(eventTimes_.data(), count), nowMs, pool_.sampleRate(), frames,
        [&](std::size_t i, bool) {
            if (bridge_ != nullptr) bridge_->midiKey(events_[i].channel, events_[i].note, events_[i].on != 0);
        },
        [&](std::uint64_t p, std::uint64_t n) { renderSubBlock(out, p, n); },
        [&](std::uint64_t p) { return schedule_ != nullptr ? schedule_->applyDue(p, frames) : ~std::uint64_t{0}; });
    if (late > 0) lateEvents_.fetch_add(late, std::memory_order_relaxed);

    if (living_ != nullptr) living_->mixNoise(out, frames, kMasterGain);
    guarded([&] { steps_->mixNoise(out, frames); });
}

void VoiceEngine::takeWindEdits() {
    if (designer_ == nullptr) return;
    bool pipeEdited = false;
    live::LiveWindCommand command;
    int taken = 0;
    for (; taken < kDesignerCommandsPerBlock && designer_->popWindCommand(command); ++taken) {
        const living::WindEdit edit{command.kind, command.id, command.a, command.b, command.c, command.d};
        if (edit.kind == live::kLiveWindRank) pipeEdited = true;
        if (living_ != nullptr) living_->applyWindEdit(edit);
        steps_->applyWindEdit(edit);
    }
    if (taken > 0) windEdits_.fetch_add(static_cast<std::uint64_t>(taken), std::memory_order_relaxed);
    if (pipeEdited) {
        if (living_ != nullptr) living_->recomputeWindDemand();
        steps_->recomputeWindDemand();
    }
}

// The logic inputs (harness, designer property commands), the registration aids, the bridge's
// advance, the tremulant press, all-notes-off (61 commits) and the on-screen key, in that order:
// the bridge runs them and catches what they raise.
void VoiceEngine::runLogicSteps(std::uint64_t /*frames*/) {
    if (bridge_ == nullptr) {
        midi_->takeAllNotesOff();  // nothing is held without a bridge; the flag must not linger
        return;
    }
    if (logicRuntimeLoaded_ && !setup_.referenceLive) pool_.raisePoolOnlyGuard();
    bridge_->runBlockSteps(sources_);
}

void VoiceEngine::renderSubBlock(float* out, std::uint64_t position, std::uint64_t frames) noexcept {
    const std::uint64_t hintsBegin = engineSteadyNs();
    releaseHints_.fetch_add(voice::runPrefetchHints(pool_, hintLists_, setup_.prefetch, *prefetch_),
                            std::memory_order_relaxed);
    prefetchNs_.fetch_add(engineSteadyNs() - hintsBegin, std::memory_order_relaxed);
    if (dampers_ != nullptr && pool_.playerHooks() != nullptr) dampers_->beforePass(pool_, *pool_.playerHooks());
    guarded([&] { steps_->beforePass(position, frames); });
    job_->betweenPasses();
    // With no voice to render the pass is the output thread's alone: waking the workers would make
    // an idle block wait on their wake-up, which on a busy or virtual machine can take
    // milliseconds.
    const auto passWorkers = [this] { return pool_.activeCount() == 0 ? 1u : 0u; };
    const std::uint64_t dispatchBegin = engineSteadyNs();
    if (living_ == nullptr) {
        coordinator_.dispatch(frames, nullptr, nullptr, passWorkers());
    } else {
        livingBeforePass(position, frames);
        // The noise-overlap form: the output thread premixes the block's noise while the workers
        // render its last sub-block.
        const bool overlap = (dspFlags_.load(std::memory_order_relaxed) & (1u << 12)) != 0 &&
                             position + frames == blockFrames_ && blockFrames_ <= living::NoiseMix::kMaxPremixFrames;
        coordinator_.dispatch(frames, overlap ? &VoiceEngine::premixNoise : nullptr, this, passWorkers());
    }
    telemetry_.addPass(coordinator_.stats(), engineSteadyNs() - dispatchBegin);
    mix_.mix(job_->buses(coordinator_.passWorkers()), frames, out + position * 2, perspectives_);
    filled_ = position + frames;
}

// The swell boxes and the polyphony tick before a pass, and whether the pass gathers band levels
// for the tick after it.
void VoiceEngine::livingBeforePass(std::uint64_t position, std::uint64_t frames) noexcept {
    polyphony::PolyTickInputs inputs;
    inputs.nowMs = (framesPlayed_ + position) * 1000 / std::max<std::uint32_t>(pool_.sampleRate(), 1);
    inputs.dspLoad = dspLoad_.load(std::memory_order_relaxed);
    inputs.bandGathering = gatheredLastPass_;
    living_->beforePass(frames, inputs);
    polyphony::PolyManager* poly = living_->poly();
    const bool gather =
        setup_.polyGather && poly != nullptr && job_->gathersBands() && living_->bandGatheringDue(frames);
    if (gather) poly->gathering().clear(pool_.activeCount());
    job_->setBandGathering(gather);
    gatheredLastPass_ = gather;
}

void VoiceEngine::premixNoise(void* engine) noexcept {
    auto* self = static_cast<VoiceEngine*>(engine);
    self->living_->premixNoise(self->blockFrames_);
}

void VoiceEngine::publish(std::uint64_t frames, double elapsedSeconds) noexcept {
    const std::uint32_t load = render::dspLoadPerMille(elapsedSeconds, frames, pool_.sampleRate());
    const std::uint32_t rendered = pool_.stereoVoices();
    if (!warmingUp_) {
        pool_.reapVoiceSlots();
        framesPlayed_ += frames;
        blocks_.fetch_add(1, std::memory_order_relaxed);
        if (setup_.overloadGuard) guardOverload(load, rendered);
    }
    activeSlots_.store(pool_.activeCount(), std::memory_order_relaxed);
    stereoVoices_.store(pool_.stereoVoices(), std::memory_order_relaxed);
    dspLoad_.store(load, std::memory_order_relaxed);
    std::uint32_t seen = dspLoadMax_.load(std::memory_order_relaxed);
    while (seen < load && !dspLoadMax_.compare_exchange_weak(seen, load, std::memory_order_relaxed)) {}
}

// Holds the voices to what the blocks render in time: the budget follows the blocks' load, the
// oldest tails beyond it fade, and note-on keeps within it. An overload that begins after calm is
// said once in the log.
void VoiceEngine::guardOverload(std::uint32_t load, std::uint32_t renderedVoices) noexcept {
    const std::uint64_t nowMs = framesPlayed_ * 1000 / std::max<std::uint32_t>(pool_.sampleRate(), 1);
    const std::uint32_t budget = overload_.afterBlock(load, renderedVoices, nowMs);
    pool_.setVoiceBudget(budget);
    voiceBudget_.store(budget < setup_.pool.classic.limit ? budget : 0, std::memory_order_relaxed);
    if (pool_.stereoVoices() > budget)
        pool_.shedTails(static_cast<std::int32_t>(std::uint64_t{pool_.sampleRate()} * kShedFadeMs / 1000u));
    if (overload_.episodes() == overloadEpisodesSaid_) return;
    overloadEpisodesSaid_ = overload_.episodes();
    char line[160];
    char* at = line;
    char* const end = line + sizeof line;
    auto text = [&](std::string_view part) {
        const std::size_t n = std::min<std::size_t>(part.size(), static_cast<std::size_t>(end - at));
        std::memcpy(at, part.data(), n);
        at += n;
    };
    text("Overload: blocks took ");
    at = std::to_chars(at, end, overload_.lastCutLoad()).ptr;
    text(" per mille of their time; the voices are held to ");
    at = std::to_chars(at, end, budget).ptr;
    text(" stereo voices (release tails shed first) until the output keeps up");
    log_.post(std::string_view(line, static_cast<std::size_t>(at - line)));
}

}  // namespace sonnarius::engine::block
