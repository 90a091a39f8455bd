/*
 * Turns each output callback into engine blocks, hands the samples to the recorder and the two
 * output channels, and keeps load figures for other threads. With a benchmark schedule,
 * renderBenchmark wraps the engine call: while rendering, the engine calls back into applyDue,
 * which plays the file's due events and says where the sub-block ends, and the block's figures
 * then go to the schedule's statistics. The plain block and stage members belong to the rendering
 * thread; progress and load reach other threads through atomics.
 */
#include "player/program/player_block_source.h"

#include <algorithm>

#include "common/realtime.h"
#include "platform/clock.h"
#include "player/audio/midi_input.h"
#include "player/engine/render/sub_blocks.h"
#include "player/pages/stream_stats.h"

namespace sonnarius::program {

// renderBenchmark sizes an array by kStageSnapshotValues for snapshotStreamCounters to fill, so
// the two counts must agree; changing one alone stops the build here.
static_assert(kStageSnapshotValues == snstream::kStreamSnapshotValues);

// The buffer holds two samples per frame and at least one frame, so render's loop still advances
// when maxFrames is 0.
PlayerBlockSource::PlayerBlockSource(const PlayerBlockSetup& setup)
    : setup_(setup), interleaved_(2 * std::max<std::size_t>(setup.maxFrames, 1)) {
    // The MIDI input stamps its events on this clock; the engine ages them by it.
    if (setup_.clockMs == nullptr) setup_.clockMs = &audio::midiClockMs;
    // Only with a schedule does the engine call applyDue. It is given a bare pointer, so this
    // object must stay in place while the engine renders.
    if (setup_.schedule != nullptr) setup_.engine->setSchedule(this);
}

PlayerBlockFigures PlayerBlockSource::figures() const {
    PlayerBlockFigures f;
    f.callbacks = callbacks_.load(std::memory_order_relaxed);
    f.frames = frames_.load(std::memory_order_relaxed);
    f.loadSumPermille = loadSum_.load(std::memory_order_relaxed);
    f.loadMaxPermille = loadMax_.load(std::memory_order_relaxed);
    return f;
}

int PlayerBlockSource::benchmarkStage() const {
    if (setup_.schedule == nullptr) return -1;
    if (scheduleDone()) return kBenchmarkDone;
    // The stage is set by the benchmark's first block (warm-up blocks are not part of it).
    const std::uint64_t at = position();
    if (at == 0) return -1;
    return setup_.schedule->plan.stageAt(at);
}

void PlayerBlockSource::render(std::uint64_t frames, float* const* outs) {
    const RealtimeSection section;
    const std::uint64_t begin = platform::steadyNs();
    const std::uint64_t nowMs = setup_.clockMs();
    const std::uint64_t capacity = interleaved_.size() / 2;
    // With the default maxFrames of 8192, a callback of 20000 frames is played as 8192, 8192 and
    // 3616.
    for (std::uint64_t done = 0; done < frames;) {
        std::uint64_t n = std::min(capacity, frames - done);
        float* block = interleaved_.data();
        std::uint64_t recorded = n;
        if (setup_.schedule != nullptr) {
            recorded = renderBenchmark(block, n, nowMs);
        } else {
            setup_.engine->processAudioBlock(block, n, nowMs);
            if (setup_.engine->lastBlockWarmingUp()) recorded = 0;
        }
        if (setup_.recorder != nullptr && recorded > 0) setup_.recorder->push(block, recorded);
        // The time runs from the start of the engine call to after the push, so it includes the
        // recorder's share. Going back to -1 keeps a following warm-up or silent piece from adding
        // time to this stage.
        if (blockStage_ >= 0) {
            setup_.schedule->statistics.addMixTime(blockStage_, platform::steadyNs() - blockBeginNs_);
            blockStage_ = -1;
        }
        for (std::uint64_t i = 0; i < n; ++i) {
            outs[0][done + i] = block[2 * i];
            outs[1][done + i] = block[2 * i + 1];
        }
        done += n;
    }
    // Measures the whole callback, with recording and copying, against the playing time of its
    // frames; loadPermille in renderBenchmark covers the engine call alone.
    const std::uint32_t load = engine::render::dspLoadPerMille(static_cast<double>(platform::steadyNs() - begin) * 1e-9,
                                                               frames, setup_.engine->sampleRate());
    callbacks_.fetch_add(1, std::memory_order_relaxed);
    frames_.fetch_add(frames, std::memory_order_relaxed);
    loadSum_.fetch_add(load, std::memory_order_relaxed);
    // A separate load and store is enough for the maximum while one thread renders; a second
    // writer could replace a larger value.
    if (load > loadMax_.load(std::memory_order_relaxed)) loadMax_.store(load, std::memory_order_relaxed);
}

// The file's events due at `position`, each moving its track's key counter and committed.
void PlayerBlockSource::applyDueEvents(std::uint64_t position) noexcept {
    BenchmarkSchedule& s = *setup_.schedule;
    // The file's frames count from the end of the lead-in. applyDue calls this only in the MIDI
    // file's stage, as an earlier position would wrap the unsigned difference.
    const PieceKeys::Played played = s.keys.playUntil(position - s.plan.leadInEnd(), setup_.keys, setup_.bridge);
    blockNoteOns_ += played.noteOns;
    blockNoteOffs_ += played.noteOffs;
    blockLogicNs_ += played.logicNs;
}

// Inside the engine's block, before each sub-block: the stage at the frame, the file's events due
// there, and the next frame where the plan needs a cut (a stage boundary or the next event).
std::uint64_t PlayerBlockSource::applyDue(std::uint64_t offset, std::uint64_t frames) noexcept {
    BenchmarkSchedule& s = *setup_.schedule;
    const std::uint64_t position = blockStart_ + offset;
    const int stage = s.plan.stageAt(position);
    // Compared with stage_ so that the restart happens once on entering the stage, not at each
    // sub-block. The plan's end is left to renderBenchmark.
    if (stage != stage_ && stage != kBenchmarkDone) {
        // The MIDI file's stage starts with no key held.
        if (stage == kMidiFileStage) s.keys.restart(setup_.keys);
        stage_ = stage;
    }
    if (stage == kMidiFileStage) applyDueEvents(position);
    // Asked after the due events have played, so that nextFrame is a later one; a cut that is not
    // ahead of the position counts as no cut below.
    const std::uint64_t cut = s.plan.nextCut(position, s.keys.nextFrame());
    // Turns the plan's position into an offset in the block. With blockStart_ 1000, offset 100 and
    // 512 frames, a cut at 1300 gives 300, while one at 1600 lies beyond the block and gives 512.
    return cut > position && cut - position < frames - offset ? offset + (cut - position) : frames;
}

// One engine block of the benchmark's plan. Returns the frames that belong to the run: none for
// a warm-up block (the plan waits for it) and for the silence after the end.
std::uint64_t PlayerBlockSource::renderBenchmark(float* interleaved, std::uint64_t frames,
                                                 std::uint64_t nowMs) noexcept {
    BenchmarkSchedule& s = *setup_.schedule;
    const std::uint64_t position = position_.load(std::memory_order_relaxed);
    // The whole block is booked under the stage of its first frame, even when a stage boundary
    // falls inside it.
    const int stage = s.plan.stageAt(position);
    if (stage == kBenchmarkDone) {
        std::fill(interleaved, interleaved + frames * 2, 0.0f);
        followStage(kBenchmarkDone);
        stage_ = kBenchmarkDone;
        done_.store(true, std::memory_order_release);
        return 0;
    }
    // Must be set before the engine call, since applyDue adds the sub-block's offset to it.
    blockStart_ = position;
    followStage(stage);
    const std::uint64_t missesBefore = setup_.stream != nullptr ? setup_.stream->misses.load(std::memory_order_relaxed) : 0;
    const engine::voice::VoicePoolCounters poolBefore = setup_.engine->pool().counters();
    // Cleared before the engine call because applyDueEvents adds to them at each sub-block.
    blockNoteOns_ = blockNoteOffs_ = 0;
    blockLogicNs_ = 0;
    const std::uint64_t begin = platform::steadyNs();
    setup_.engine->processAudioBlock(interleaved, frames, nowMs);
    const std::uint64_t elapsed = platform::steadyNs() - begin;
    // Returns before position_ moves, so the next block starts at the same position, and with
    // blockStage_ still -1, so render adds no mix time.
    if (setup_.engine->lastBlockWarmingUp()) return 0;
    blockStage_ = stage;
    blockBeginNs_ = begin;
    const engine::block::EngineStatus status = setup_.engine->status();
    BlockFigures f;
    f.frames = static_cast<std::uint32_t>(frames);
    f.position = position;
    f.block = block_++;
    f.elapsedNs = elapsed;
    // 512 frames at 48000 Hz give 10,666,666 ns; the floor of 1 keeps a rate of 0 from dividing by
    // zero.
    f.nominalNs = frames * 1'000'000'000ull / std::max<std::uint32_t>(setup_.engine->sampleRate(), 1);
    f.activeSlots = static_cast<std::uint32_t>(status.activeSlots);
    f.stereoVoices = status.stereoVoices;
    f.loadPermille =
        engine::render::dspLoadPerMille(static_cast<double>(elapsed) * 1e-9, frames, setup_.engine->sampleRate());
    const engine::render::BlockTelemetry& t = setup_.engine->blockTelemetry();
    f.dispatchNs = t.dispatchNs;
    f.workerStartDelayNs = t.workerStartDelayNs;
    f.workerRunMaxNs = t.workerRunMaxNs;
    f.workerRunMinNs = t.workerRunMinNs;
    f.slowestWorker = t.slowestWorker;
    f.workers = setup_.engine->activeWorkers();
    f.noteOns = blockNoteOns_;
    f.noteOffs = blockNoteOffs_;
    f.logicNs = blockLogicNs_;
    const engine::voice::VoicePoolCounters poolAfter = setup_.engine->pool().counters();
    f.voiceStarts = static_cast<std::uint32_t>(poolAfter.starts - poolBefore.starts);
    f.voiceEnds = static_cast<std::uint32_t>(poolAfter.reaped - poolBefore.reaped);
    if (setup_.stream != nullptr) f.cacheMissDelta = setup_.stream->misses.load(std::memory_order_relaxed) - missesBefore;
    s.statistics.addBlock(stage, f);
    if (setup_.stream != nullptr) {
        std::uint64_t counters[kStageSnapshotValues];
        snstream::snapshotStreamCounters(*setup_.stream, counters);
        s.statistics.addStreamSnapshot(stage, counters);
    }
    const std::uint64_t end = s.plan.end();
    // With 512 frames from position 9800 and an end at 10000, position_ stops at 10000 and 200
    // frames are returned for recording; the other 312 still reach the output.
    position_.store(std::min(position + frames, end), std::memory_order_relaxed);
    if (position + frames >= end) {
        followStage(kBenchmarkDone);
        stage_ = kBenchmarkDone;
        done_.store(true, std::memory_order_release);
    }
    return std::min(frames, end - position);
}

StageCounters PlayerBlockSource::stageCounters() const noexcept {
    StageCounters c;
    const engine::block::EngineStatus status = setup_.engine->status();
    c.stolen = status.stolen;
    c.rejected = status.rejected;
    const engine::voice::VoicePoolCounters pool = setup_.engine->pool().counters();
    c.tailFades = pool.tailFades;
    c.voiceStarts = pool.starts;
    c.startedPerspectives = pool.startedPerspectives;
    const engine::voice::VoiceStartSections& sections = setup_.engine->voiceStartSections();
    for (std::size_t i = 0; i < engine::voice::kVoiceSections; ++i)
        c.voiceSectionNs[i] = sections.ns[i].load(std::memory_order_relaxed);
    for (std::uint32_t w = 0; w < kBenchmarkWorkers; ++w) {
        const engine::render::RenderCoordinator::WorkerTotals t = setup_.engine->workerTotals(w);
        c.workerRunNs[w] = t.runNs;
        c.workerStartDelayNs[w] = t.startDelayNs;
        c.workerPasses[w] = t.passes;
    }
    const snstream::StreamCounters* p = setup_.stream;
    if (p == nullptr) return c;
    // The counters are read one by one without ordering, so others may count on between two loads
    // and related figures need not add up exactly.
    const auto get = [](const std::atomic<std::uint64_t>& a) { return a.load(std::memory_order_relaxed); };
    c.cacheAccesses = get(p->requests);
    c.cacheMisses = get(p->misses);
    c.mainMisses = get(p->mainMisses);
    c.releaseMisses = get(p->releaseMisses);
    c.missesQueued = get(p->missesInFlight);
    c.missesUnqueued = get(p->missesNotRequested);
    c.missesEvicting = get(p->missesEvicting);
    c.releaseReloads = get(p->releaseReloads);
    c.evictions = get(p->evictions);
    c.pageLoads = get(p->pageLoads);
    c.pageLoadFailures = get(p->pageLoadFailures);
    c.pageReadUs = get(p->pageReadUs);
    for (std::size_t k = 0; k < 5; ++k) {
        c.queueWaitJobs += get(p->queueWaitJobs[k]);
        c.queueWaitNs += get(p->queueWaitSumNs[k]);
    }
    for (std::size_t k = 0; k < 3; ++k) {
        c.releaseMissesByClass[k] = get(p->missesByRelease[k]);
        c.releaseRequestsByClass[k] = get(p->requestsByRelease[k]);
    }
    c.batchedPages = get(p->batchedPages);
    c.urgentWaitsOver10ms = get(p->class0WaitsOver10ms);
    c.cacheBytes = get(p->committedPageBytes);
    c.pendingPages = get(p->pendingPages);
    c.evictionCandidates = get(p->evictionCandidates);
    c.pinnedBytes = get(p->pinnedBytes);
    c.activeMainBytes = get(p->hotBytes);
    c.evictableBytes = get(p->evictableBytes);
    c.otherBytes = get(p->otherBytes);
    c.mainBytes = get(p->mainBytes);
    c.releaseBytes = get(p->releaseBytes);
    return c;
}

void PlayerBlockSource::followStage(int stage) noexcept {
    // renderBenchmark calls this for each block, so the full reading of the counters is taken only
    // when the stage changes. That one reading closes the old stage and opens the new one, leaving
    // no gap or overlap between them. The first call ends stage -1, the initial value.
    if (stage == statsStage_) return;
    const StageCounters now = stageCounters();
    BenchmarkStatistics& statistics = setup_.schedule->statistics;
    statistics.endStage(statsStage_, now);
    statistics.beginStage(stage, now);
    statsStage_ = stage;
}

}  // namespace sonnarius::program
