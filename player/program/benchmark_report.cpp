#include "player/program/benchmark_report.h"

#include <algorithm>

#include "common/shown_name.h"
#include "platform/output_failures.h"
#include "player/base/process_memory_sampling.h"
#include "player/engine/render/sample_job_factory.h"
#include "player/engine/render/sample_render_job.h"
#include "player/measure/benchmark_table.h"
#include "player/pages/stream_options.h"
#include "player/program/play_summary.h"

namespace sonnarius::program {
namespace {

constexpr double kMiB = 1.0 / (1024.0 * 1024.0);

std::uint64_t get(const std::atomic<std::uint64_t>& a) { return a.load(std::memory_order_relaxed); }

std::uint64_t delta(std::uint64_t end, std::uint64_t start) { return end > start ? end - start : 0; }

double ratio(double numerator, std::uint64_t denominator) {
    return denominator == 0 ? 0.0 : numerator / static_cast<double>(denominator);
}

const engine::render::SampleJobCounters* jobCounters(const engine::block::VoiceEngine* engine) {
    if (engine == nullptr) return nullptr;
    const auto* bus = dynamic_cast<const engine::render::SampleBusJob*>(&engine->job());
    return bus != nullptr ? &bus->job().counters() : nullptr;
}

// The page cache's switches and settings, the same on every row.
void setStreamSettings(measure::BenchmarkRow& row, const snstream::StreamSettings& t) {
    const auto flag = [](bool on) { return std::uint64_t{on ? 1u : 0u}; };
    const auto whole = [](int v) { return static_cast<std::uint64_t>(std::max(v, 0)); };
    row.setText("release_cache_mode", t.releaseCacheAdaptive ? "adaptive" : "legacy");
    row.setCount("io_workers", whole(t.ioWorkers));
    row.setCount("io_age_enabled", flag(t.ioAge));
    row.setCount("io_age_threshold_ms", whole(t.ioAgeThresholdMs));
    row.setCount("io_age_release_stride", whole(t.ioAgeTurn));
    row.setCount("io_batch_max_pages", whole(t.ioBatch));
    row.setCount("io_spec_queue_cap", whole(t.ioSpecCap));
    row.setCount("io_spec_adaptive_policy", whole(t.ioSpecAdaptive));
    row.setCount("r2_prefetch_mode", whole(t.r2Prefetch));
    row.setCount("release_ahead", whole(t.releaseAhead));
    row.setCount("release_queue_reserve", whole(t.releaseQueueReserve));
    row.setCount("release_service_stride", whole(t.releaseTurn));
    row.setCount("release_next_priority_enabled", flag(t.releaseNextPrio));
    row.setCount("io_path_affinity_enabled", flag(t.ioPathAffinity));
    row.setCount("main_deadline_enabled", flag(t.mainDeadline));
    row.setCount("main_deadline_lead_ms", whole(t.mainLeadMs));
    row.setCount("main_deadline_stride", whole(t.mainTurn));
    row.setCount("main_start_enabled", flag(t.mainStart));
    row.setCount("main_start_stride", whole(t.mainStartTurn));
    row.setCount("main_start_lead_ms", whole(t.mainStartLeadMs));
    row.setCount("main_follow_enabled", flag(t.mainFollow));
    row.setCount("main_follow_lead_ms", whole(t.mainFollowLeadMs));
    row.setCount("main_follow_queue_reserve", whole(t.mainFollowReserve));
    row.setCount("misslevel_enabled", flag(t.missLevel));
}

constexpr const char* kBands[4] = {"gt_m40db", "m40_to_m60db", "m60_to_m80db", "lt_m80db"};

}  // namespace

BenchmarkReport::BenchmarkReport(const BenchmarkReportSetup& setup)
    : setup_(setup),
      mode_(setup.options != nullptr && setup.options->midiDspWord == "normal" ? "normal" : "full") {
    timeline_.reserve(measure::kCacheTimelineCapacity);
}

std::vector<int> BenchmarkReport::tableStages() const {
    std::vector<int> stages;
    if (setup_.schedule == nullptr) return stages;
    const bool midiOnly = setup_.options != nullptr && setup_.options->midiOnly;
    const int last = setup_.schedule->plan.mode() == kBenchmarkDone ? kMidiFileStage : kMidiFileStage - 1;
    for (int s = midiOnly ? kMidiFileStage : 0; s <= last; ++s) stages.push_back(s);
    return stages;
}

void BenchmarkReport::sampleCacheTimeline(int stage, std::uint64_t tickMs) {
    if (stage < 0 || stage >= kBenchmarkStages || timeline_.size() >= measure::kCacheTimelineCapacity) return;
    if (!timeline_.empty() && tickMs < lastSampleMs_ + 60) return;
    lastSampleMs_ = tickMs;
    measure::CacheSnapshot snap;
    snap.stage = static_cast<std::uint32_t>(stage + 1);
    snap.tickMs = tickMs;
    const auto put = [&snap](std::string_view column, std::uint64_t value) {
        snap.values[measure::cacheTimelineColumn(column)] = value;
    };
    if (setup_.engine != nullptr) {
        const engine::block::EngineStatus status = setup_.engine->status();
        put("active_voices", status.stereoVoices);
        put("callback_dsp_percent", status.dspLoad);
        put("release_fades_started_delta", setup_.engine->pool().counters().tailFades);
    }
    if (const engine::render::SampleJobCounters* job = jobCounters(setup_.engine)) {
        for (std::size_t b = 0; b < 4; ++b) {
            put(std::string("miss_main_segments_") + kBands[b] + "_delta", get(job->mainMissLevels[b]));
            put(std::string("miss_release_segments_") + kBands[b] + "_delta", get(job->releaseMissLevels[b]));
        }
    }
    if (const snstream::StreamCounters* p = setup_.stream) {
        std::uint64_t jobs = 0, waitNs = 0;
        for (std::size_t k = 0; k < 5; ++k) {
            jobs += get(p->queueWaitJobs[k]);
            waitNs += get(p->queueWaitSumNs[k]);
        }
        put("cache_mib", get(p->committedPageBytes));
        put("pending_pages", get(p->pendingPages));
        put("queue_depth", get(p->queueLength));
        put("io_inflight", get(p->loadsInFlight));
        put("release_miss_queued_delta", get(p->missesInFlight));
        put("release_miss_unqueued_delta", get(p->missesNotRequested));
        put("release_miss_evicted_delta", get(p->reloadMisses));
        put("release_pages_reloaded_delta", get(p->releaseReloads));
        put("io_jobs_completed_delta", jobs);
        put("io_queue_wait_mean_ms_interval", waitNs / 1000);
        put("queue_displacements_delta", get(p->displaced));
        put("expired_speculative_delta", get(p->expired));
        put("past_window_pruned_delta", get(p->pruned));
        put("resident_pinned_mib", get(p->pinnedBytes));
        put("resident_active_main_mib", get(p->hotBytes));
        put("resident_evictable_mib", get(p->evictableBytes));
        put("resident_other_protected_mib", get(p->otherBytes));
        put("resident_main_mib", get(p->mainBytes));
        put("resident_release_mib", get(p->releaseBytes));
        put("eviction_candidate_pages", get(p->evictionCandidates));
        put("eviction_sweeps_delta", get(p->evictionPasses));
        put("eviction_candidates_scanned_delta", get(p->evictionConsidered));
        put("eviction_skipped_readers_delta", get(p->evictionSkipsBusy));
        put("eviction_skipped_main_delta", get(p->evictionSkipsHot));
        put("eviction_skipped_state_delta", get(p->evictionSkipsState));
        put("eviction_successful_delta", get(p->passEvictions));
        put("main_missing_samples_delta", get(p->mainMisses));
        put("release_missing_samples_delta", get(p->releaseMisses));
        put("io_p0_completed_delta", get(p->queueWaitJobs[0]));
        put("io_p1_completed_delta", get(p->queueWaitJobs[1]));
        put("late_main_pages_resolved_delta", get(p->mainWaitCount));
        put("late_release_pages_resolved_delta", get(p->releaseWaitCount));
    }
    timeline_.push_back(snap);
}

namespace {

// "loaded" for a startup cache that was read, "rebuilt" for one written afresh, else "unknown".
std::string_view startupCacheStatus(std::string_view state) {
    if (state == "hit" || state == "loaded") return "loaded";
    if (state == "rebuilt") return "rebuilt";
    if (state == "off") return "off";
    return "unknown";
}

// The render workers' share of a stage: per position the run time and the mean start delay, and
// over the workers that ran the largest / smallest run time and the largest mean start delay.
void setWorkerColumns(measure::BenchmarkRow& row, const StageCounters& a, const StageCounters& e) {
    double largest = 0.0, smallest = 0.0, delayMax = 0.0;
    bool any = false;
    for (std::size_t w = 0; w < kBenchmarkWorkers; ++w) {
        const std::uint64_t passes = delta(e.workerPasses[w], a.workerPasses[w]);
        const double runNs = static_cast<double>(delta(e.workerRunNs[w], a.workerRunNs[w]));
        const double delayUs =
            ratio(static_cast<double>(delta(e.workerStartDelayNs[w], a.workerStartDelayNs[w])) / 1000.0, passes);
        row.setNumber("worker" + std::to_string(w) + "_run_ms", runNs / 1e6);
        row.setNumber("worker" + std::to_string(w) + "_start_delay_us", delayUs);
        if (passes == 0) continue;
        largest = any ? std::max(largest, runNs) : runNs;
        smallest = any ? std::min(smallest, runNs) : runNs;
        delayMax = std::max(delayMax, delayUs);
        any = true;
    }
    row.setNumber("worker_run_imbalance", any && smallest > 0.0 ? largest / smallest : 0.0);
    row.setNumber("worker_start_delay_max_average_us", delayMax);
}

}  // namespace

std::string BenchmarkReport::resultsTable() const {
    const RunOptions defaults;
    const RunOptions& o = setup_.options != nullptr ? *setup_.options : defaults;
    const base::ProcessMemoryFigures* memory = setup_.memory;
    const engine::render::SampleJobCounters* job = jobCounters(setup_.engine);
    const snstream::StreamCounters* p = setup_.stream;
    const std::uint32_t workers = setup_.engine != nullptr ? setup_.engine->activeWorkers() : 0;

    std::string out = measure::benchmarkHeader();
    for (const int stage : tableStages()) {
        const StageStatistics& st = setup_.schedule->statistics.stage(stage);
        const StageCounters& a = st.atStart;
        const StageCounters& e = st.atEnd;
        measure::BenchmarkRow row;
        const std::uint64_t blocks = st.blocks.load(std::memory_order_relaxed);
        const std::uint64_t nominal = st.nominalNs.load(std::memory_order_relaxed);
        row.setCount("stage", static_cast<std::uint64_t>(stage) + 1);
        row.setCount("blocks", blocks);
        row.setNumber("average_dsp_percent", ratio(static_cast<double>(st.elapsedNs.load()) * 100.0, nominal));
        row.setNumber("peak_dsp_percent", st.maxLoad.load() / 10.0);
        row.setCount("peak_voices", st.maxActiveSlots.load());
        row.setCount("stolen", delta(e.stolen, a.stolen));
        row.setCount("rejected", delta(e.rejected, a.rejected));
        row.setNumber("dispatch_wall_ms", static_cast<double>(st.dispatchNs.load()) / 1e6);
        row.setCount("cache_accesses", delta(e.cacheAccesses, a.cacheAccesses));
        row.setCount("cache_misses", delta(e.cacheMisses, a.cacheMisses));
        row.setNumber("cache_mib", static_cast<double>(e.cacheBytes) * kMiB);
        row.setCount("workers", workers);
        row.setText("storage_mode", o.fullRam                   ? "fullram"
                                    : o.ramModeWord == "allram"  ? "allram"
                                    : o.ramModeWord == "mainram" ? "mainram"
                                                                 : "mainstream");
        row.setCount("cache_limit_mib", setup_.cacheLimitMiB);
        row.setNumber("pinned_mib", static_cast<double>(e.pinnedBytes) * kMiB);
        row.setNumber("active_main_mib", static_cast<double>(e.activeMainBytes) * kMiB);
        row.setNumber("evictable_mib", static_cast<double>(e.evictableBytes) * kMiB);
        row.setNumber("other_protected_mib", static_cast<double>(e.otherBytes) * kMiB);
        row.setNumber("main_mib", static_cast<double>(e.mainBytes) * kMiB);
        row.setNumber("release_mib", static_cast<double>(e.releaseBytes) * kMiB);
        row.setCount("eviction_candidates", e.evictionCandidates);
        row.setCount("tail_fades_started", delta(e.tailFades, a.tailFades));

        row.setCount("release_miss_queued", delta(e.missesQueued, a.missesQueued));
        row.setCount("release_miss_unqueued", delta(e.missesUnqueued, a.missesUnqueued));
        row.setCount("release_miss_evicting", delta(e.missesEvicting, a.missesEvicting));
        row.setCount("release_pages_reloaded", delta(e.releaseReloads, a.releaseReloads));

        row.setCount("stream_pending_pages_at_end", e.pendingPages);
        row.setCount("physical_voice_pool_capacity", o.poolSlots);
        row.setCount("configured_poly_limit", o.polyLimit);
        row.setCount("stereo_voices_peak", st.maxStereoVoices.load());
        row.setCount("stereo_voices_limit", o.polyLimit);
        row.setCount("release_fade_threshold_percent", o.fadeAtPercent);
        row.setCount("release_fade_threshold_voices",
                     (static_cast<std::uint64_t>(o.fadeAtPercent) * o.polyLimit + 99) / 100);

        const std::uint64_t jobs = delta(e.queueWaitJobs, a.queueWaitJobs);
        const std::uint64_t reads = delta(e.pageLoads, a.pageLoads);
        row.setCount("io_jobs_completed", jobs);
        row.setCount("io_jobs_failed", delta(e.pageLoadFailures, a.pageLoadFailures));
        row.setNumber("io_queue_wait_mean_ms", ratio(static_cast<double>(delta(e.queueWaitNs, a.queueWaitNs)) / 1e6, jobs));
        row.setNumber("io_disk_read_mean_ms", ratio(static_cast<double>(delta(e.pageReadUs, a.pageReadUs)) / 1000.0, reads));

        row.setText("render_path", engine::render::renderPathName(o.renderPath));
        row.setCount("dsp_blocks_over_80_percent", st.over80.load());
        row.setCount("dsp_blocks_over_100_percent", st.over100.load());
        row.setCount("dsp_blocks_over_150_percent", st.over150.load());

        row.setText("ram_profile", o.fullRam ? "physical_ram" : "sim16gb");
        if (memory != nullptr) {
            row.setNumber("process_load_working_mib", static_cast<double>(memory->recordedWorkingSet()) * kMiB);
            row.setNumber("process_load_private_mib", static_cast<double>(memory->recordedPrivateBytes()) * kMiB);
            row.setNumber("process_peak_working_mib", static_cast<double>(memory->peakWorkingSet()) * kMiB);
            row.setNumber("process_peak_private_mib", static_cast<double>(memory->peakPrivateBytes()) * kMiB);
        }
        row.setNumber("cache_headroom_mib",
                      std::max(0.0, static_cast<double>(setup_.cacheLimitMiB) - static_cast<double>(e.cacheBytes) * kMiB));
        row.setText("dsp_mode", mode_);

        for (std::size_t k = 0; k < 3; ++k) {
            const std::string name = std::string("r").append(std::to_string(k));
            row.setCount(name + "_miss_samples", delta(e.releaseMissesByClass[k], a.releaseMissesByClass[k]));
            row.setCount(name + "_page_requests", delta(e.releaseRequestsByClass[k], a.releaseRequestsByClass[k]));
        }
        row.setCount("io_batch_pages", delta(e.batchedPages, a.batchedPages));
        row.setCount("io_urgent_p0_wait_over_10ms", delta(e.urgentWaitsOver10ms, a.urgentWaitsOver10ms));
        row.setCount("fullram_mode", o.fullRam ? 1 : 0);
        row.setCount("voice_profile_enabled", o.voiceProfile ? 1 : 0);
        row.setCount("mod_dsp_enabled", o.modDsp ? 1 : 0);
        row.setCount("mod_release_fast_path", o.modDsp ? 1 : 0);
        row.setCount("release_pair_cache_enabled", o.releasePair ? 1 : 0);
        row.setCount("asio_warmup_requested_ms", o.asioWarmupMs);
        row.setCount("asio_buffer_frames", static_cast<std::uint64_t>(std::max(setup_.outputFrames, 0)));
        row.setCount("asio_requested_frames", static_cast<std::uint64_t>(std::max(setup_.requestedFrames, 0)));
        row.setCount("loaded_registers", setup_.loadedRegisters);
        row.setText("startup_cache_status", startupCacheStatus(setup_.startupCacheState));
        row.setCount("startup_load_ms", setup_.startupLoadMs);
        setWorkerColumns(row, a, e);
        if (setup_.streamSettings != nullptr) setStreamSettings(row, *setup_.streamSettings);

        if (p != nullptr) {
            row.setCount("stream_pending_pages_peak", get(p->pendingPagesMax));
            row.setCount("io_queue_peak", get(p->queueLengthMax));
            row.setCount("io_inflight_peak", get(p->loadsInFlightMax));
            row.setCount("loaded_main_sources", get(p->mainSources));
            row.setCount("loaded_release_sources", get(p->releaseSources));
            row.setCount("total_source_pages", get(p->totalPages));
            row.setCount("late_main_pages_resolved", get(p->mainWaitCount));
            row.setNumber("late_main_wait_mean_ms", ratio(static_cast<double>(get(p->mainWaitSumMs)), get(p->mainWaitCount)));
            row.setCount("late_main_wait_max_ms", get(p->mainWaitMaxMs));
            row.setCount("late_release_pages_resolved", get(p->releaseWaitCount));
            row.setNumber("late_release_wait_mean_ms",
                          ratio(static_cast<double>(get(p->releaseWaitSumMs)), get(p->releaseWaitCount)));
            row.setCount("late_release_wait_max_ms", get(p->releaseWaitMaxMs));
            row.setCount("io_queue_displacements", get(p->displaced));
            for (std::size_t k = 0; k < 5; ++k) {
                const std::string name = std::string("io_priority").append(std::to_string(k));
                row.setNumber(name + "_queue_wait_mean_ms",
                              ratio(static_cast<double>(get(p->queueWaitSumNs[k])) / 1e6, get(p->queueWaitJobs[k])));
                row.setCount(name + "_completed", get(p->queueWaitJobs[k]));
            }
            row.setNumber("startup_wax_verify_ms", static_cast<double>(get(p->waxVerifyMicros)) / 1000.0);
            row.setNumber("startup_wax_reader_ms", static_cast<double>(get(p->waxReaderMicros)) / 1000.0);
            row.setNumber("startup_wax_probe_ms", static_cast<double>(get(p->waxProbeMicros)) / 1000.0);
            row.setCount("startup_wax_cached_headers", get(p->waxCachedHeaders));
            row.setCount("r2_startup_fallback_reads", get(p->r2CuePageFallbackReads));
        }
        if (job != nullptr) {
            for (std::size_t b = 0; b < 4; ++b) {
                row.setCount(std::string("miss_segment_main_") + kBands[b], get(job->mainMissLevels[b]));
                row.setCount(std::string("miss_segment_release_") + kBands[b], get(job->releaseMissLevels[b]));
            }
        }
        out += row.line();
    }
    return out;
}

std::string BenchmarkReport::slowBlocksTable() const {
    std::string out(measure::slowBlocksHeader());
    if (setup_.schedule == nullptr) return out;
    const BenchmarkStatistics& statistics = setup_.schedule->statistics;
    const std::uint64_t overflow = statistics.slowOverflow();
    for (std::size_t i = 0; i < statistics.slowBlocks(); ++i) {
        const SlowBlockRecord& r = statistics.slowBlock(i);
        measure::SlowBlockLine b;
        b.stage = static_cast<std::uint32_t>(r.stage);
        b.block = r.block;
        b.frame = r.position;
        b.frames = r.frames;
        b.elapsedNs = r.elapsedNs;
        b.budgetNs = r.nominalNs;
        b.noteOns = r.noteOns;
        b.noteOffs = r.noteOffs;
        b.noteEventNs = r.logicNs;
        b.dispatchNs = r.dispatchNs;
        b.activeSlots = r.activeSlots;
        b.workers = r.workers;
        b.cacheMissDelta = r.cacheMissDelta;
        b.stageFrame = r.positionInStage;
        b.midiStartup = r.firstSecond;
        b.workerMaxRunNs = r.workerRunMaxNs;
        b.workerMaxStartDelayNs = r.workerStartDelayNs;
        b.workerMinRunNs = r.workerRunMinNs;
        b.workerSlowestId = r.slowestWorker;
        b.voiceStarts = r.voiceStarts;
        b.voiceEnds = r.voiceEnds;
        out += measure::slowBlockRow(b, overflow);
    }
    return out;
}

std::string BenchmarkReport::voiceProfileTable() const {
    std::string out(measure::voiceProfileHeader());
    const std::uint32_t workers =
        std::min<std::uint32_t>(setup_.engine != nullptr ? setup_.engine->activeWorkers() : 0, kBenchmarkWorkers);
    const bool fullRam = setup_.options != nullptr && setup_.options->fullRam;
    const bool float32 = setup_.options != nullptr && setup_.options->fullRamFloat32;
    for (const int stage : tableStages()) {
        const StageStatistics& st = setup_.schedule->statistics.stage(stage);
        const StageCounters& a = st.atStart;
        const StageCounters& e = st.atEnd;
        const auto section = [&](engine::voice::VoiceSection s) {
            const auto i = static_cast<std::size_t>(s);
            return delta(e.voiceSectionNs[i], a.voiceSectionNs[i]);
        };
        for (std::uint32_t w = 0; w < workers; ++w) {
            measure::VoiceProfileLine v;
            v.stage = static_cast<std::uint32_t>(stage) + 1;
            v.worker = w;
            // The stage's note starts, the same on every worker's row.
            v.createdSlots = delta(e.voiceStarts, a.voiceStarts);
            v.createdPerspectives = delta(e.startedPerspectives, a.startedPerspectives);
            v.slotDestroyNs = section(engine::voice::VoiceSection::destroyOnNoteOn);
            v.mainNoteOnNs = section(engine::voice::VoiceSection::startNote);
            v.placementConstructNs = section(engine::voice::VoiceSection::voiceConstruct);
            v.voiceConfigureNs = section(engine::voice::VoiceSection::voiceCreate);
            v.voiceKeydownNs = section(engine::voice::VoiceSection::dspConfigKeyDown);
            // The worker's own share of the stage.
            v.workerRunNs = delta(e.workerRunNs[w], a.workerRunNs[w]);
            v.workerStartDelayNs = delta(e.workerStartDelayNs[w], a.workerStartDelayNs[w]);
            v.workerSamples = delta(e.workerPasses[w], a.workerPasses[w]);
            v.fullRam = fullRam;
            v.fullRamFormat = float32 ? "float32" : "pcm24";
            v.dspMode = mode_;
            out += measure::voiceProfileRow(v);
        }
    }
    return out;
}

std::string BenchmarkReport::midiInformation() const {
    const RunOptions defaults;
    const RunOptions& o = setup_.options != nullptr ? *setup_.options : defaults;
    const std::size_t events = setup_.schedule != nullptr ? setup_.schedule->sequence.events.size() : 0;
    std::string out;
    const auto line = [&out](std::string_view key, const std::string& value) {
        out += key;
        out += '=';
        out += value;
        out += '\n';
    };
    line("midi_dsp", mode_);
    line("midi_file", o.midiBenchFile);
    line("speed", measure::generalText(o.midiSpeed));
    line("clip_start_seconds", measure::generalText(o.midiStartSeconds));
    line("clip_end_seconds", measure::generalText(o.midiEndSeconds));
    line("render_path", engine::render::renderPathName(o.renderPath));
    line("main_path", "legacy");
    line("midi_events", std::to_string(events));
    const snstream::StreamSettings defaultSettings;
    const snstream::StreamSettings& t = setup_.streamSettings != nullptr ? *setup_.streamSettings : defaultSettings;
    const snstream::StreamCounters* p = setup_.stream;
    const auto flag = [](bool on) { return std::string(on ? "1" : "0"); };
    const auto whole = [](int v) { return std::to_string(std::max(v, 0)); };
    const auto counter = [p](const std::atomic<std::uint64_t> snstream::StreamCounters::*field) {
        return std::to_string(p != nullptr ? get(p->*field) : 0);
    };
    line("blockmiss", flag(t.blockMiss));
    line("blockmiss_samples", counter(&snstream::StreamCounters::snc2BlockMisses));
    line("fastmiss", flag(t.fastMiss));
    line("urgentrelease", flag(t.urgentRelease));
    line("streamprio", flag(t.streamPrio));
    line("releaseqreserve", whole(t.releaseQueueReserve));
    line("releaseturn", whole(t.releaseTurn));
    line("releasenextprio", flag(t.releaseNextPrio));
    line("maindeadline", flag(t.mainDeadline));
    line("mainlead", whole(t.mainLeadMs));
    line("mainturn", whole(t.mainTurn));
    line("mainstart", flag(t.mainStart));
    line("mainstartturn", whole(t.mainStartTurn));
    line("mainstartlead", whole(t.mainStartLeadMs));
    line("mainfollow", flag(t.mainFollow));
    line("mainfollowreserve", whole(t.mainFollowReserve));
    line("mainfollowlead", whole(t.mainFollowLeadMs));
    line("misslevel", flag(t.missLevel));
    line("ioage", flag(t.ioAge));
    line("ioagethreshold", whole(t.ioAgeThresholdMs));
    line("ioageturn", whole(t.ioAgeTurn));
    line("iopathaffinity", flag(t.ioPathAffinity));
    line("fast_queued_samples", counter(&snstream::StreamCounters::fastMisses));
    line("urgent_promotions", "0");
    line("ioprune", flag(t.ioPrune));
    line("pruned_pages", counter(&snstream::StreamCounters::pruned));
    line("pruned_deferred_pages", "0");
    line("r2_prefetch_mode", whole(t.r2Prefetch));
    line("r2_resident_pages", "0");
    line("release_ahead", whole(t.releaseAhead));
    line("waxhandles", "0");
    line("waxcrypto", "0");
    line("waxdirecthandles", "0");
    line("waxblockcache", "0");
    line("iobatch", whole(t.ioBatch));
    line("releasepair", flag(o.releasePair));
    line("asio_warmup_requested_ms", std::to_string(o.asioWarmupMs));
    line("asio_warmup_actual_frames", "0");
    line("asio_warmup_actual_ms", "0");
    return out;
}

std::string BenchmarkReport::writeOnce() {
    if (written_.exchange(true)) return "";
    if (setup_.memory != nullptr) base::sampleProcessMemory(false);
    const std::filesystem::path results = setup_.folder / measure::benchmarkFileName(mode_, ".csv");
    constexpr std::string_view kTable = "benchmark table";
    // The results table goes first: when it cannot be written, none of its companions is, and
    // each is named as not written with the reason.
    std::string resultsError = platform::writeOutputFile(kTable, results, resultsTable());
    std::string said = resultsError.empty() ? "benchmark tables written: " + shownName(results)
                                            : "benchmark tables not written: " + shownName(results) + ": " + resultsError;
    // Whether the companion was written.
    const auto companion = [&](std::string_view suffix, const auto& text) -> bool {
        const std::filesystem::path path = setup_.folder / measure::benchmarkFileName(mode_, suffix);
        if (!resultsError.empty()) {
            platform::reportOutputFailure(platform::outputName(kTable, path),
                                          "not written, as the results table " + shownName(results.filename()) +
                                              " could not be");
            return false;
        }
        if (const std::string error = platform::writeOutputFile(kTable, path, text()); !error.empty()) {
            said += "; " + shownName(path) + " not written: " + error;
            return false;
        }
        said += ", " + shownName(path.filename());
        return true;
    };
    const std::filesystem::path slowBlocks = setup_.folder / measure::benchmarkFileName(mode_, "_slowblocks.csv");
    const bool slowBlocksWritten = companion("_slowblocks.csv", [this] { return slowBlocksTable(); });
    // A slow-block log that filled lacks the blocks after it: an incomplete output of the run.
    if (const std::uint64_t lost = setup_.schedule != nullptr ? setup_.schedule->statistics.slowOverflow() : 0;
        slowBlocksWritten && lost != 0)
        platform::reportOutputFailure(
            platform::outputName(kTable, slowBlocks),
            "it lacks " + std::to_string(lost) + " of the " +
                std::to_string(lost + setup_.schedule->statistics.slowBlocks()) +
                " slow blocks: its log keeps the first " + std::to_string(BenchmarkStatistics::kSlowBlockCapacity) +
                " (the results table counts them all; overflow_count says how many it lacks)");
    companion("_cachetimeline.csv", [this] { return cacheTimeline(); });
    companion("_dspkernels.csv", [] { return measure::dspKernelTable(); });
    if (setup_.options != nullptr && setup_.options->voiceProfile)
        companion("_voiceprofile.csv", [this] { return voiceProfileTable(); });
    if (setup_.schedule != nullptr && setup_.schedule->plan.mode() == kBenchmarkDone)
        companion("_midi.txt", [this] { return midiInformation(); });
    return said;
}

std::string BenchmarkReport::endedBeforeThePiecesEnd(std::uint64_t playedFrames) {
    if (written_.exchange(true) || setup_.schedule == nullptr) return "";
    const std::filesystem::path results = setup_.folder / measure::benchmarkFileName(mode_, ".csv");
    const BenchmarkPlan& plan = setup_.schedule->plan;
    const std::string why = "the run ended before the piece's end (" +
                            piecePlayedText(playedFrames, plan.end(), static_cast<std::uint32_t>(plan.rate())) +
                            "): the benchmark measured no whole piece";
    platform::reportOutputFailure(platform::outputName("benchmark table", results), why);
    return "benchmark tables not written: " + shownName(results) + ": " + why;
}

}  // namespace sonnarius::program
