/*
 * Copies the running engine's figures out in two shapes: a flat row of numbered columns for the
 * series, and a record for one callback. Both functions go through the same relaxed loads for the
 * page cache's counters and ask the engine for its status once per call. A source that is absent
 * is skipped, which leaves zeros in the row but leaves the record's stream fields untouched.
 */
#include "player/program/render_counters.h"

#include "player/engine/render/sample_job_factory.h"
#include "player/engine/render/sample_render_job.h"
#include "player/measure/conductor.h"

namespace sonnarius::program {

namespace {

// Relaxed order keeps each value whole but sets no order between counters, so figures of one row
// may stem from slightly different moments.
std::uint64_t load(const std::atomic<std::uint64_t>& counter) { return counter.load(std::memory_order_relaxed); }

// The series' columns, by name.
enum Column : std::size_t {
    // The gaps matter: columns 3, 4 and 11 are named in the header, and an index named in neither
    // place is not written and stays 0.
    kInfoUnderruns = 0,
    kStolen = 1,
    kRejected = 2,
    kStreamLoads = 5,
    kStreamLoadUs = 6,
    kSlotStarts = 12,
    kSlotEnds = 13,
    kTailFades = 14,
    kHeldBlockSlots = 17,
    kHeldFrameSlots = 18,
    kHeldBlockChecked = 19,
    kHeldBlockMismatch = 20,
    kCoordPrefetchUs = 23,
    kHeldFusedLanes = 28,
    kReleaseBlockSlots = 29,
};

}  // namespace

std::vector<std::uint64_t> collectCounters(const CounterSources& s) {
    // The zero fill is what skipped sources rely on. The writes below index without a bounds
    // check, so the count must stay above the highest column used, 29.
    std::vector<std::uint64_t> v(measure::kSeriesCounterCount, 0);
    if (s.stream != nullptr) {
        const snstream::StreamCounters& c = *s.stream;
        v[kInfoUnderruns] = load(c.misses);
        // With 3 main misses and 2 snc2 block misses this column reads 5.
        v[kMainMissesColumn] = load(c.mainMisses) + load(c.snc2BlockMisses);
        v[kReleaseMissesColumn] = load(c.releaseMisses);
        v[kStreamLoads] = load(c.pageLoads);
        v[kStreamLoadUs] = load(c.pageReadUs);
    }
    if (s.engine != nullptr) {
        const engine::block::EngineStatus status = s.engine->status();
        const engine::voice::VoicePoolCounters pool = s.engine->pool().counters();
        v[kStolen] = status.stolen;
        v[kRejected] = status.rejected;
        v[kSlotStarts] = pool.starts;
        v[kSlotEnds] = pool.reaped;
        v[kTailFades] = pool.tailFades;
        v[kCoordPrefetchUs] = status.prefetchUs;
        // The sample players' job sits inside the engine's bus job.
        if (const auto* bus = dynamic_cast<const engine::render::SampleBusJob*>(&s.engine->job())) {
            // A pointer cast gives null for a job of another type, so the six columns below then
            // stay 0.
            const engine::render::SampleJobCounters& c = bus->job().counters();
            v[kHeldBlockSlots] = load(c.heldBlockSlots);
            v[kHeldFrameSlots] = load(c.heldFrameSlots);
            v[kHeldBlockChecked] = load(c.verifyFrames);
            v[kHeldBlockMismatch] = load(c.verifyMismatches);
            v[kHeldFusedLanes] = load(c.fusedPlayers);
            v[kReleaseBlockSlots] = load(c.releaseBlockSlots);
        }
    }
    // Calling an empty std::function would throw, hence the test first.
    if (s.outputDropouts) v[kOutputDropoutsColumn] = s.outputDropouts();
    return v;
}

void fillCallbackSample(const engine::block::VoiceEngine& engine, const snstream::StreamCounters* stream,
                        measure::CallbackSample& r) noexcept {
    const engine::block::EngineStatus status = engine.status();
    r.stereo = status.stereoVoices;
    r.pipes = static_cast<std::uint32_t>(status.activeSlots);
    r.stolen = status.stolen;
    r.rejected = status.rejected;
    const engine::render::BlockTelemetry& t = engine.blockTelemetry();
    r.dispatch_ns = t.dispatchNs;
    r.worker_start_delay_ns = t.workerStartDelayNs;
    r.worker_run_max_ns = t.workerRunMaxNs;
    r.worker_run_min_ns = t.workerRunMinNs;
    r.slowest_worker = t.slowestWorker;
    r.chunks = t.passes;
    r.worker_cpu_min_permille = t.workerCpuMinPermille;
    r.worker_cpu_max_permille = t.workerCpuMaxPermille;
    r.worker_preempt_max_ns = t.workerPreemptMaxNs;
    // Nothing is cleared here: without a stream the fields below keep what the caller's record
    // held.
    if (stream == nullptr) return;
    const snstream::StreamCounters& c = *stream;
    r.misses = load(c.misses);
    r.main_misses = load(c.mainMisses) + load(c.snc2BlockMisses);
    r.release_misses = load(c.releaseMisses);
    r.queue_depth = load(c.queueLength);
    // Whole microseconds, rounded down: 1999 ns becomes 1.
    r.queue_wait_max_us = load(c.queueWaitMaxNs[0]) / 1000;
    r.io_reads = load(c.pageReadCalls);
    r.io_read_us = load(c.pageReadUs);
    r.evictions = load(c.evictions);
    r.pcm_cache_bytes = load(c.committedPageBytes);
    r.io_jobs = load(c.pageLoads);
}

}  // namespace sonnarius::program
