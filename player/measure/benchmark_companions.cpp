/*
 * Formats the benchmark's companion tables as comma-separated text and times four small signal
 * kernels for one of them. Slow blocks and voice profiles are written one row at a time under a
 * header fetched separately; the cache timeline and the kernel table come back whole. Headers and
 * rows both end in a newline, so a table is made by joining them. Columns are matched by position
 * alone: a header and the code that fills its rows must change together.
 */
#include "player/measure/benchmark_companions.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>

#include "player/measure/benchmark_table.h"

namespace sonnarius::measure {
namespace {

// slowBlockRow appends its cells in exactly this order. A name added here without a cell there
// shifts the meaning of the columns after it.
constexpr std::string_view kSlowBlocksHeader =
    "stage,block,frame,frames,elapsed_us,budget_us,dsp_percent,note_on,note_off,release_slots,note_event_us,"
    "note_off_us,dispatch_us,coordinator_wait_us,active_slots,held_slots,workers,cache_miss_delta,"
    "release_choose_us,release_preview_us,release_phase_us,release_level_us,release_calls,overflow_count,"
    "stage_frame,stage_time_s,midi_startup,miss_main_close,miss_main_mid,miss_main_rear,miss_release_close,"
    "miss_release_mid,miss_release_rear,main_miss_queued,main_miss_unqueued,main_miss_evicted,"
    "release_miss_queued,release_miss_unqueued,release_miss_evicting,pending_io_pages,io_inflight_peak,"
    "prefetch_us,summation_us,other_us,worker_max_run_us,worker_max_start_delay_us,worker_min_run_us,"
    "worker_max_slots,worker_min_slots,worker_slowest_id,worker_slowest_slots,key_state_us,"
    "register_traversal_us,voice_start_us,voice_end_us,voice_prepare_us,voice_create_us,voice_starts,"
    "voice_ends,key_refreshes\n";

// These names are data as well as a heading: cacheTimelineColumns splits them, their position
// gives the index into a snapshot's values, and endings such as "_mib" and "_delta" choose how a
// value is written. Renaming a column can therefore change its numbers.
constexpr std::string_view kCacheTimelineHeader =
    "stage,time_ms,cache_mib,pending_pages,queue_depth,io_inflight,active_voices,callback_dsp_percent,"
    "release_miss_queued_delta,release_miss_unqueued_delta,release_miss_evicted_delta,"
    "release_pages_evicted_delta,release_pages_reloaded_delta,io_jobs_completed_delta,"
    "io_queue_wait_mean_ms_interval,priority_promotions_delta,queue_displacements_delta,deferred_p0_delta,"
    "deferred_p1_delta,deferred_p2_delta,deferred_p3_delta,deferred_p4_delta,dispatch_calls_delta,"
    "pages_scanned_delta,pending_candidates_delta,dispatch_scan_us_delta,dispatch_sort_us_delta,"
    "dispatch_enqueue_us_delta,reader_select_us_delta,reader_select_count_delta,expired_speculative_delta,"
    "past_window_pruned_delta,resident_pinned_mib,resident_active_main_mib,resident_evictable_mib,"
    "resident_other_protected_mib,resident_main_mib,resident_release_mib,eviction_candidate_pages,"
    "eviction_sweeps_delta,eviction_candidates_scanned_delta,eviction_skipped_readers_delta,"
    "eviction_skipped_window_delta,eviction_skipped_main_delta,eviction_skipped_state_delta,"
    "eviction_successful_delta,eviction_scan_us_delta,eviction_selection_us_delta,eviction_apply_us_delta,"
    "eviction_free_us_delta,eviction_lock_wait_us_delta,page_allocation_us_delta,page_allocation_count_delta,"
    "main_missing_samples_delta,release_missing_samples_delta,emergency_release_stops_delta,"
    "release_fades_started_delta,io_p0_completed_delta,io_p1_completed_delta,"
    "active_release_ahead_admitted_delta,active_release_ahead_deferred_delta,"
    "active_release_ahead_fair_reads_delta,active_release_ahead_read_jobs_delta,"
    "late_main_page_episodes_delta,late_main_pages_resolved_delta,late_release_page_episodes_delta,"
    "late_release_pages_resolved_delta,miss_main_segments_gt_m40db_delta,"
    "miss_main_segments_m40_to_m60db_delta,miss_main_segments_m60_to_m80db_delta,"
    "miss_main_segments_lt_m80db_delta,miss_release_segments_gt_m40db_delta,"
    "miss_release_segments_m40_to_m60db_delta,miss_release_segments_m60_to_m80db_delta,"
    "miss_release_segments_lt_m80db_delta\n";

// voiceProfileRow follows this order; the last two names take text, the others numbers.
constexpr std::string_view kVoiceProfileHeader =
    "stage,worker,sampled_segments,sampled_total_ms,buffer_clear_ms,segment_prepare_ms,slot_render_ms,"
    "held_render_ms,release_render_ms,held_slots,release_slots,estimated_perspective_frames,created_slots,"
    "created_perspectives,slot_destroy_ms,main_noteon_ms,r2_prefetch_ms,placement_construct_ms,"
    "voice_configure_ms,voice_keydown_ms,all_segment_worker_run_ms,all_segment_worker_start_delay_mean_us,"
    "all_segments,fullram,fullram_format,dsp_mode\n";

// Joins cells with "," and ends the row.
class Row {
public:
    Row& count(std::uint64_t v) { return cell(std::to_string(v)); }
    Row& number(double v) { return cell(generalText(v)); }
    // Takes nanoseconds and keeps the fraction: 1500 ns is passed on as 1.5.
    Row& us(std::uint64_t ns) { return number(static_cast<double>(ns) / 1000.0); }
    Row& ms(std::uint64_t ns) { return number(static_cast<double>(ns) / 1e6); }
    // The text goes in as it stands, without quoting, so it must not contain a comma or a line
    // break.
    Row& text(std::string_view t) { return cell(std::string(t)); }
    // Moves the line out, so a Row serves for one row and is finished after this call.
    std::string done() { return std::move(line_) + '\n'; }

private:
    Row& cell(const std::string& c) {
        // Counting cells, rather than testing for an empty line, keeps the comma after a first
        // cell that is empty.
        if (cells_++ > 0) line_ += ',';
        line_ += c;
        return *this;
    }
    std::string line_;
    std::size_t cells_ = 0;
};

// A factor to multiply bytes by: 3145728 bytes give 3.
constexpr double kMiB = 1.0 / (1024.0 * 1024.0);

}  // namespace

std::string_view slowBlocksHeader() { return kSlowBlocksHeader; }

// Writes one slow block. The shares and times that the block does not carry itself are worked out
// first, then the cells follow in header order, with durations converted from nanoseconds to
// microseconds.
std::string slowBlockRow(const SlowBlockLine& b, std::uint64_t overflow) {
    // 1500000 ns spent of a 2000000 ns budget is 75 %. A budget of zero gives 0 instead of a
    // division by zero.
    const double dspPercent =
        b.budgetNs == 0 ? 0.0 : static_cast<double>(b.elapsedNs) * 100.0 / static_cast<double>(b.budgetNs);
    // The budget divided by the block's frames is the time of one frame, and the frame position in
    // the stage scales it. With 10000000 ns for 480 frames, stage frame 48000 lies at 1 s.
    const double stageSeconds = b.frames == 0 || b.budgetNs == 0 ? 0.0
                                                                  : static_cast<double>(b.budgetNs) *
                                                                        static_cast<double>(b.stageFrame) /
                                                                        static_cast<double>(b.frames) * 1e-9;
    const std::uint64_t accounted = b.summationNs + b.prefetchNs + b.dispatchNs;
    // The time left after summation, prefetch and dispatch. The coordinator's wait has its own
    // column but is not subtracted here. Parts that add up to more than the whole give 0, because
    // the unsigned difference would wrap.
    const std::uint64_t otherNs = b.elapsedNs > accounted ? b.elapsedNs - accounted : 0;
    Row r;
    r.count(b.stage).count(b.block).count(b.frame).count(b.frames).us(b.elapsedNs).us(b.budgetNs).number(dspPercent);
    r.count(b.noteOns).count(b.noteOffs).count(b.releaseSlots);
    r.us(b.noteEventNs).us(b.noteOffNs).us(b.dispatchNs).us(b.coordinatorWaitNs);
    r.count(b.activeSlots).count(b.heldSlots).count(b.workers).count(b.cacheMissDelta);
    r.us(b.releaseChooseNs).us(b.releasePreviewNs).us(b.releasePhaseNs).us(b.releaseLevelNs).count(b.releaseCalls);
    r.count(overflow).count(b.stageFrame).number(stageSeconds).count(b.midiStartup ? 1 : 0);
    // The header has six columns at this place, main close, mid and rear and then release close,
    // mid and rear, so misses must supply six entries in that order.
    for (const std::uint64_t m : b.misses) r.count(m);
    r.count(b.mainMissQueued).count(b.mainMissUnqueued).count(b.mainMissEvicted);
    r.count(b.releaseMissQueued).count(b.releaseMissUnqueued).count(b.releaseMissEvicting);
    r.count(b.pendingIoPages).count(b.ioInflightPeak);
    r.us(b.prefetchNs).us(b.summationNs).us(otherNs);
    r.us(b.workerMaxRunNs).us(b.workerMaxStartDelayNs).us(b.workerMinRunNs);
    r.count(b.workerMaxSlots).count(b.workerMinSlots).count(b.workerSlowestId).count(b.workerSlowestSlots);
    r.us(b.keyStateNs).us(b.registerTraversalNs).us(b.voiceStartNs).us(b.voiceEndNs).us(b.voicePrepareNs);
    r.us(b.voiceCreateNs).count(b.voiceStarts).count(b.voiceEnds).count(b.keyRefreshes);
    return r.done();
}

const std::vector<std::string>& cacheTimelineColumns() {
    // Split once, at the first call, and kept for the life of the program, so callers may hold the
    // reference. C++ guards this initialization when several threads arrive together.
    static const std::vector<std::string> columns = [] {
        std::vector<std::string> names;
        // Leaves out the final newline, which would otherwise become part of the last name.
        std::string_view rest = kCacheTimelineHeader.substr(0, kCacheTimelineHeader.size() - 1);
        while (!rest.empty()) {
            const std::size_t comma = rest.find(',');
            names.emplace_back(rest.substr(0, comma));
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
        names.erase(names.begin(), names.begin() + 2);  // stage and time_ms are the snapshot's own
        return names;
    }();
    return columns;
}

// Gives the index into a snapshot's values, so "cache_mib" is 0 although it is the table's third
// column. An unknown name throws, which exposes a spelling that does not match the header.
std::size_t cacheTimelineColumn(std::string_view name) {
    const auto& columns = cacheTimelineColumns();
    const auto found = std::find(columns.begin(), columns.end(), name);
    if (found == columns.end()) throw std::logic_error("cache timeline has no column " + std::string(name));
    return static_cast<std::size_t>(found - columns.begin());
}

// Writes the header and one row per snapshot; an empty list gives the header alone. Counters are
// stored as running totals, and the "_delta" columns show their rise since the previous snapshot.
// Snapshots must be in time order, with those of a stage next to each other, for these differences
// to make sense.
std::string cacheTimelineTable(const std::vector<CacheSnapshot>& snapshots) {
    const auto& columns = cacheTimelineColumns();
    // Looked up once before the loop; the mean wait below needs the number of jobs completed in
    // the same interval.
    const std::size_t jobs = cacheTimelineColumn("io_jobs_completed_delta");
    std::string out(kCacheTimelineHeader);
    for (std::size_t i = 0; i < snapshots.size(); ++i) {
        const CacheSnapshot& s = snapshots[i];
        // The first snapshot of a stage is compared with itself.
        const CacheSnapshot& prev = i > 0 && snapshots[i - 1].stage == s.stage ? snapshots[i - 1] : s;
        const auto delta = [&](std::size_t k) {
            // A total that did not rise, or fell, counts as 0. The first row of a stage therefore
            // shows zeros in these columns.
            return s.values[k] > prev.values[k] ? s.values[k] - prev.values[k] : std::uint64_t{0};
        };
        Row r;
        // Time counts from the first snapshot of the whole list, not of the stage: with a first
        // tick of 5000, a tick of 5250 is written as 250. The min keeps an earlier tick from
        // wrapping and writes it as 0.
        r.count(s.stage).count(s.tickMs - std::min(s.tickMs, snapshots.front().tickMs));
        // Both limits are needed: one keeps the index within the names, the other within the
        // snapshot's values.
        for (std::size_t k = 0; k < columns.size() && k < kCacheTimelineValues; ++k) {
            const std::string& name = columns[k];
            if (name.ends_with("_mib")) {
                r.number(static_cast<double>(s.values[k]) * kMiB);
            } else if (name == "callback_dsp_percent") {
                // The value is held in tenths of a percent, so 453 is written as 45.3.
                r.number(static_cast<double>(s.values[k]) / 10.0);
            } else if (name == "io_queue_wait_mean_ms_interval") {
                // The mean covers this interval only: a total wait that rose by 12000 over 4 jobs
                // gives 3000 per job, and 3 after the division by 1000. An interval with no
                // completed job gives 0.
                const std::uint64_t jobsDelta = delta(jobs);
                r.number(jobsDelta == 0 ? 0.0
                                        : static_cast<double>(delta(k)) / static_cast<double>(jobsDelta) / 1000.0);
            } else if (name.ends_with("_delta")) {
                r.count(delta(k));
            } else {
                r.count(s.values[k]);
            }
        }
        out += r.done();
    }
    return out;
}

// Times four kernels on a synthetic stereo table, each doing the work of the one before it and
// more, except that the second replaces the plain read with an interpolated one. The difference
// between neighbouring rows thus suggests the cost of the added step. The call runs twelve trials
// on the calling thread and returns when they are finished.
std::string dspKernelTable() {
    constexpr std::size_t kTable = 8192;
    constexpr std::size_t kFramesPerTrial = 96 * 4096;
    // Left and right samples alternate, so frame i sits at 2 * i and 2 * i + 1. At four bytes a
    // float the table takes 64 KiB.
    std::vector<float> table(2 * kTable);
    for (std::size_t i = 0; i < kTable; ++i) {
        table[2 * i] = static_cast<float>(std::sin(0.043 * static_cast<double>(i)));
        table[2 * i + 1] = static_cast<float>(std::cos(0.035 * static_cast<double>(i)));
    }
    // A low-pass biquad near 4.2 kHz at 48 kHz, Q 1/sqrt(2); a one-pole gain smoother; a pitch
    // step of 17 cents.
    const double w0 = 0.5497787143782138;
    // The coefficients are divided by a0 here, so the filter loop needs no division.
    const double c = std::cos(w0);
    const double alpha = std::sin(w0) / std::sqrt(2.0);
    const double a0 = 1.0 + alpha;
    const float b0 = static_cast<float>((1.0 - c) / 2.0 / a0), b1 = static_cast<float>((1.0 - c) / a0), b2 = b0;
    const float a1 = static_cast<float>(-2.0 * c / a0), a2 = static_cast<float>((1.0 - alpha) / a0);
    // The gain closes 1/e of its remaining distance after 240 frames short of full, which is a
    // time constant of 5 ms at 48 kHz.
    const float smoothing = static_cast<float>(1.0 - std::exp(-1.0 / 240.0));
    const double step = std::pow(2.0, 17.0 / 1200.0);

    // Each trial's result goes through this volatile, so the loops cannot be optimized away as
    // unused.
    volatile double sink = 0.0;
    const auto trial = [&](int kernel) {
        // Position, gain and filter memory are local to the trial, so repeated trials of a kernel
        // do identical work.
        double fold = 0.0, position = 0.0;
        float gain = 1.0f;
        float zl1 = 0, zl2 = 0, zr1 = 0, zr2 = 0;
        for (std::size_t k = 0; k < kFramesPerTrial; ++k) {
            float left, right;
            if (kernel == 0) {
                const std::size_t at = k % kTable;
                left = table[2 * at];
                right = table[2 * at + 1];
            } else {
                const auto at = static_cast<std::size_t>(position);
                const auto frac = static_cast<float>(position - static_cast<double>(at));
                const std::size_t next = at + 1 < kTable ? at + 1 : 0;
                left = table[2 * at] + (table[2 * next] - table[2 * at]) * frac;
                right = table[2 * at + 1] + (table[2 * next + 1] - table[2 * at + 1]) * frac;
                position += step;
                // Wrapping at kTable - 1 keeps the whole part of the position at 8190 or less, so
                // the frame after it is still in the table. One subtraction is enough because a
                // step is only about 1.01 frames.
                if (position >= static_cast<double>(kTable - 1)) position -= static_cast<double>(kTable - 1);
            }
            if (kernel >= 2) {
                // Starts at 1 and glides towards 0.7; each frame needs the gain of the frame
                // before.
                gain += (0.7f - gain) * smoothing;
                left *= gain;
                right *= gain;
            }
            if (kernel == 3) {
                // The order of these three lines matters: the output uses the old zl1, the new zl1
                // uses the old zl2, and only then is zl2 replaced. The right channel repeats this
                // with its own memory.
                const float yl = b0 * left + zl1;
                zl1 = b1 * left - a1 * yl + zl2;
                zl2 = b2 * left - a2 * yl;
                const float yr = b0 * right + zr1;
                zr1 = b1 * right - a1 * yr + zr2;
                zr2 = b2 * right - a2 * yr;
                left = yl;
                right = yr;
            }
            // Both channels enter the sum, so neither can be left out of the measured work.
            fold += static_cast<double>(right) * 2e-6 + static_cast<double>(left) * 1e-6;
        }
        sink = sink + fold;
    };

    std::string out = "mode,ns_per_stereo_frame,frames_per_trial,repeats,description\n";
    static constexpr std::array<std::string_view, 4> kNames{"bypass", "pitch", "pitch_gain", "pitch_gain_filter"};
    for (int kernel = 0; kernel < 4; ++kernel) {
        double best = 0.0;
        for (int t = 0; t < 3; ++t) {
            const auto begin = std::chrono::steady_clock::now();
            trial(kernel);
            const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - begin).count();
            // The shortest of three trials is kept, as the one least disturbed by other activity
            // on the machine. The first trial sets the starting value.
            if (t == 0 || ns < best) best = ns;
        }
        out += kNames[static_cast<std::size_t>(kernel)];
        // The time is divided by all 393216 frames of a trial. The 4096 and 96 in the text are the
        // factors of kFramesPerTrial written out by hand and must be changed with it.
        out += ',' + fixedText(best / static_cast<double>(kFramesPerTrial), 4) + ",4096,96,synthetic_in_cache_kernel_only\n";
    }
    return out;
}

std::string_view voiceProfileHeader() { return kVoiceProfileHeader; }

// Writes one worker's profile within a stage, with durations converted from nanoseconds to
// milliseconds apart from the mean start delay, which is in microseconds.
std::string voiceProfileRow(const VoiceProfileLine& v) {
    Row r;
    r.count(v.stage).count(v.worker).count(v.sampledSegments);
    r.ms(v.sampledTotalNs).ms(v.bufferClearNs).ms(v.segmentPrepareNs).ms(v.slotRenderNs).ms(v.heldRenderNs);
    r.ms(v.releaseRenderNs).count(v.heldSlots).count(v.releaseSlots).count(v.estimatedPerspectiveFrames);
    r.count(v.createdSlots).count(v.createdPerspectives);
    r.ms(v.slotDestroyNs).ms(v.mainNoteOnNs).ms(v.r2PrefetchNs).ms(v.placementConstructNs).ms(v.voiceConfigureNs);
    r.ms(v.voiceKeydownNs).ms(v.workerRunNs);
    // A total delay of 600000 ns over 200 samples is 3000 ns each, written as 3. A worker without
    // samples gets 0 instead of a division by zero.
    r.number(v.workerSamples == 0 ? 0.0
                                  : static_cast<double>(v.workerStartDelayNs) / static_cast<double>(v.workerSamples) /
                                        1000.0);
    // The sample count that divided the delay above is also the all_segments column, so the total
    // can be worked back from the row.
    r.count(v.workerSamples).count(v.fullRam ? 1 : 0).text(v.fullRamFormat).text(v.dspMode);
    return r.done();
}

}  // namespace sonnarius::measure
