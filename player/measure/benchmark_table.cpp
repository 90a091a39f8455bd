/*
 * Builds the benchmark's CSV text from one ordered list of column names. The list is made once,
 * and a lookup from name to position is derived from it. A row holds one finished text cell per
 * name in the same order, fills each with a default chosen from the name, and lets the setters
 * overwrite cells by name. Header and rows pass through the same joining step, so the n-th value
 * always stands under the n-th name. The shared tables are function-local statics that are not
 * changed once built.
 */
#include "player/measure/benchmark_table.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <unordered_map>

namespace sonnarius::measure {
namespace {

// Appends the names between commas in order. An empty list adds nothing, and a comma at the very
// end adds no empty name, while two commas in a row would add one. "a,b" gives "a", then "b".
void addList(std::vector<std::string>& out, std::string_view commaList) {
    while (!commaList.empty()) {
        const std::size_t comma = commaList.find(',');
        out.emplace_back(commaList.substr(0, comma));
        // Needed for the last name: npos + 1 wraps to 0, so without the break nothing would be
        // removed and the loop would not end.
        if (comma == std::string_view::npos) break;
        commaList.remove_prefix(comma + 1);
    }
}

// The order of the calls here is the column order of the file. Lists that span several literals
// are joined before they are split, so each literal but the last must end in a comma or two names
// fuse into one. Names have to be unique, because the lookup keeps only the first position and a
// second cell of that name could not be set.
std::vector<std::string> buildColumns() {
    std::vector<std::string> c;
    addList(c,
            "stage,blocks,average_dsp_percent,peak_dsp_percent,average_mixing_percent,peak_voices,stolen,rejected,"
            "worker_cpu_ms_sum,dispatch_wall_ms,cache_accesses,cache_misses,cache_mib,workers,storage_mode,"
            "cache_limit_mib,miss_main_close,miss_main_mid,miss_main_rear,miss_release_close,miss_release_mid,"
            "miss_release_rear,pinned_mib,active_main_mib,evictable_mib,other_protected_mib,main_mib,release_mib,"
            "eviction_candidates,tail_fades_started,mmcss,coordinator_wait_ms,worker_run_imbalance,"
            "worker_start_delay_max_average_us");
    // Gives worker0_run_ms, worker0_start_delay_us, worker1_run_ms and so on up to worker 11, 24
    // columns in all. Setting a figure for worker 12 would throw, so callers must stop at index
    // 11.
    for (int i = 0; i < 12; ++i) {
        c.push_back("worker" + std::to_string(i) + "_run_ms");
        c.push_back("worker" + std::to_string(i) + "_start_delay_us");
    }
    addList(c,
            "release_miss_never_loaded,release_miss_evicted,release_miss_queued,release_miss_unqueued,"
            "release_miss_evicting,release_pages_reloaded,release_pages_evicted,release_io_read_count");
    addList(c,
            "trace_evict_reaccess_lt100ms,trace_evict_reaccess_100_499ms,trace_evict_reaccess_500_1999ms,"
            "trace_evict_reaccess_ge2000ms,trace_queued_miss_lt100ms,trace_queued_miss_100_499ms,"
            "trace_queued_miss_500_1999ms,trace_queued_miss_ge2000ms,trace_request_to_load_mean_ms,"
            "trace_request_to_load_count,trace_protected_eviction_skips,trace_request_to_load_max_ms");
    addList(c, "hot_release_misses,hot_release_evictions,hot_release_reloads,release_cache_mode");
    addList(c,
            "held_main_voices_peak,stream_pending_pages_peak,stream_pending_pages_at_end,"
            "physical_voice_pool_capacity,configured_poly_limit");
    addList(c,
            "stereo_voices_peak,stereo_voices_limit,release_fade_threshold_percent,release_fade_threshold_voices,"
            "player_ram_target_mib");
    addList(c,
            "io_workers,io_jobs_completed,io_jobs_failed,io_queue_wait_mean_ms,io_disk_read_mean_ms,"
            "io_queue_wait_max_ms,io_disk_read_max_ms,io_queue_peak,io_inflight_peak");
    addList(c,
            "loaded_registers,scaling_snapshots,scaling_logical_avg,scaling_held_avg,scaling_release_avg,"
            "scaling_release_peak,scaling_perspective_players_avg,scaling_perspective_players_peak,"
            "scaling_sounding_registers_avg,scaling_sounding_registers_peak");
    addList(c,
            "held_render_sampled_ms,release_render_sampled_ms,held_render_sampled_slots,"
            "release_render_sampled_slots,render_path");
    addList(c,
            "main_path,dsp_blocks_over_80_percent,dsp_blocks_over_100_percent,dsp_blocks_over_150_percent,"
            "copy_prep_sampled_ms,copy_prep_sampled_blocks");
    addList(c,
            "ram_profile,process_load_working_mib,process_load_private_mib,process_final_working_mib,"
            "process_final_private_mib,process_peak_working_mib,process_peak_private_mib,compact_pcm24_mib,"
            "pcm24_fast_stereo_frames,pcm24_fast_adjacent_pairs,pcm24_adjacent_fallbacks");
    addList(c,
            "loaded_main_sources,loaded_release_sources,planned_main_pinned_mib,planned_release_pinned_mib,"
            "total_source_pages,startup_release_probe_pages_freed");
    addList(c, "main_miss_queued_samples,main_miss_unqueued_samples,main_miss_previously_evicted_samples");
    addList(c,
            "load_cache_mib,load_pinned_mib,load_active_main_mib,load_evictable_mib,load_other_protected_mib,"
            "cache_headroom_mib");
    addList(c,
            "late_main_pages_started,late_main_pages_resolved,late_main_wait_mean_ms,late_main_wait_max_ms,"
            "late_release_pages_started,late_release_pages_resolved,late_release_wait_mean_ms,"
            "late_release_wait_max_ms");
    addList(c,
            "io_age_enabled,io_age_threshold_ms,io_age_release_stride,io_aged_same_class_reads,"
            "io_aged_release_turns,io_aged_release_no_candidate,io_aged_backlog_main_first,"
            "io_aged_backlog_release_first");
    addList(c, "io_priority_promotions,io_queue_displacements");
    // The three names of one priority stay together. The wait starts as "0.000" because of its _ms
    // ending, the other two as "0".
    for (int i = 0; i < 5; ++i) {
        const std::string p = "io_priority" + std::to_string(i);
        c.push_back(p + "_queue_wait_mean_ms");
        c.push_back(p + "_completed");
        c.push_back(p + "_deferred");
    }
    addList(c,
            "benchmark_max_keys,dsp_mode,startup_cache_status,startup_load_ms,startup_cache_mib,"
            "startup_read_ahead,startup_physical_read_mib,startup_file_read_ms,startup_buffer_hits,"
            "startup_refills,asio_buffer_frames,asio_requested_frames,startup_mapped_active,"
            "startup_mapped_copy_mib,startup_mapped_copy_ms,startup_directory_scan_ms,"
            "startup_indexed_directories,startup_sample_load_ms,startup_cache_index_ms,startup_meta_enabled,"
            "startup_meta_headers_restored,startup_meta_files_verified,startup_meta_verify_ms,"
            "startup_wax_cached_headers,startup_wax_verify_ms,startup_wax_reader_ms,startup_wax_probe_ms,"
            "startup_wax_header_enabled");
    addList(c, "r2_prefetch_mode,r2_resident_pages,r2_resident_mib");
    static constexpr std::array<const char*, 3> kClasses{"r0", "r1", "r2"};
    // The suffix is the outer loop, so the classes sit side by side for each figure:
    // r0_miss_samples, r1_miss_samples, r2_miss_samples, then r0_page_requests.
    for (const char* suffix : {"_miss_samples", "_page_requests", "_disk_pages"})
        for (const char* k : kClasses) c.push_back(std::string(k) + suffix);
    addList(c, "r2_head_noteon_calls,r2_head_delayed_calls,r2_startup_fallback_reads,release_ahead");
    // Here the class is the outer loop: the four prefetch columns of r0 come first, then those of
    // r1 and r2. Swapping the loops would keep the names but move the columns.
    for (const char* k : kClasses)
        for (const char* suffix : {"_prefetch_pages_requested", "_prefetch_loaded_before_demand",
                                   "_prefetch_pages_used", "_prefetch_late_at_first_demand"})
            c.push_back(std::string(k) + suffix);
    addList(c,
            "io_batch_max_pages,io_batch_eligible_neighbours,io_batch_groups,io_batch_pages,"
            "io_batch_extra_pages,io_batch_failed_groups");
    addList(c,
            "io_spec_queue_cap,io_spec_cap_deferrals,io_urgent_p0_wait_over_10ms,io_spec_queue_peak,"
            "io_spec_queue_current");
    // These use the short form io_p0_queue_peak, unlike the io_priority0_ names above. A setter
    // must spell each form exactly.
    for (int i = 0; i < 5; ++i) c.push_back("io_p" + std::to_string(i) + "_queue_peak");
    addList(c,
            "io_spec_adaptive_policy,io_spec_pressure_cycles,io_spec_urgent_cycles,io_spec_pressure_deferrals,"
            "io_spec_urgent_deferrals,io_dispatch_cycles,io_dispatch_scan_ms,io_dispatch_sort_ms,"
            "io_dispatch_enqueue_ms,io_reader_select_ms");
    addList(c,
            "wax_handles_enabled,wax_crypto_reuse_enabled,wax_read_calls,wax_auth_blocks,wax_file_opens,"
            "wax_file_handle_hits,wax_file_open_ms,wax_file_read_ms,wax_crypto_setup_ms,wax_decrypt_total_ms,"
            "wax_crypto_context_hits,wax_direct_calls,wax_direct_requested_bytes,wax_direct_read_ms,"
            "wax_direct_failures,wax_direct_enabled,wax_direct_handle_slots,wax_block_cache_slots,"
            "wax_block_hits,wax_block_misses,wax_block_reused_bytes");
    addList(c,
            "fullram_mode,fullram_expected_pages,fullram_loaded_pages,fullram_resident_mib,fullram_preload_ms,"
            "fullram_missing_samples,voice_profile_enabled");
    addList(c,
            "mod_dsp_enabled,mod_control_updates,mod_release_frozen,mod_control_dropped,mod_release_fast_path");
    addList(c,
            "release_pair_cache_enabled,asio_warmup_requested_ms,asio_warmup_actual_frames,"
            "asio_warmup_actual_ms");
    addList(c,
            "release_queue_reserve,release_service_stride,release_ahead_admitted,release_ahead_deferred,"
            "release_ahead_fair_reads,release_ahead_read_jobs");
    addList(c, "release_next_priority_enabled,release_next_priority_reads");
    addList(c, "io_path_affinity_enabled,io_affinity_chosen,io_affinity_reordered,io_affinity_fallbacks");
    addList(c,
            "main_deadline_enabled,main_deadline_lead_ms,main_deadline_stride,main_deadline_reads,"
            "main_deadline_no_candidate,main_deadline_p1_reads,main_deadline_p2_reads,main_deadline_reorders,"
            "main_first_demand_missing,main_first_use_unrequested,main_request_lead_lt50ms,"
            "main_request_lead_50_149ms,main_request_lead_150_349ms,main_request_lead_ge350ms");
    addList(c,
            "main_start_enabled,main_start_stride,main_start_lead_ms,main_start_reads,main_start_no_candidate,"
            "main_start_reorders,main_start_batched_extra_pages");
    addList(c,
            "main_follow_enabled,main_follow_lead_ms,main_follow_reads,main_follow_no_candidate,"
            "main_follow_reorders,main_follow_batched_extra_pages");
    addList(c, "main_follow_queue_reserve,main_follow_ahead_admitted,main_follow_ahead_deferred,misslevel_enabled");
    // Four bands for main, then the same four for release, from miss_segment_main_gt_m40db to
    // miss_segment_release_lt_m80db.
    for (const char* kind : {"main", "release"})
        for (const char* band : {"gt_m40db", "m40_to_m60db", "m60_to_m80db", "lt_m80db"})
            c.push_back(std::string("miss_segment_") + kind + "_" + band);
    return c;
}

// Texts and their neutral word before the player sets them.
const std::unordered_map<std::string_view, std::string_view>& textColumns() {
    static const std::unordered_map<std::string_view, std::string_view> texts{
        {"storage_mode", "mainstream"}, {"release_cache_mode", "legacy"}, {"render_path", "direct"},
        {"main_path", "legacy"},        {"ram_profile", "sim16gb"},       {"dsp_mode", "full"},
        {"startup_cache_status", "unknown"}};
    return texts;
}

// Time, size and percentage columns are floating-point, except those kept as integers: settings
// in ms, maxima counted in whole ms, the cache limit and the fade threshold percentage.
bool isFloatingColumn(std::string_view name) {
    // Each of these ends in _ms, _mib or _percent, so the ending test below would take it for
    // floating-point if this list were not checked first.
    static constexpr std::array<std::string_view, 12> kIntegers{
        "startup_load_ms",          "fullram_preload_ms",    "trace_request_to_load_max_ms",
        "late_main_wait_max_ms",    "late_release_wait_max_ms", "io_age_threshold_ms",
        "main_deadline_lead_ms",    "main_start_lead_ms",    "main_follow_lead_ms",
        "asio_warmup_requested_ms", "cache_limit_mib",       "release_fade_threshold_percent"};
    // None of these has an ending that the test below knows, so without this list they would start
    // as "0" instead of "0.000".
    static constexpr std::array<std::string_view, 5> kFloatingCounts{
        "io_spec_pressure_cycles", "io_spec_urgent_cycles", "io_spec_pressure_deferrals",
        "io_spec_urgent_deferrals", "io_dispatch_cycles"};
    if (std::find(kIntegers.begin(), kIntegers.end(), name) != kIntegers.end()) return false;
    if (std::find(kFloatingCounts.begin(), kFloatingCounts.end(), name) != kFloatingCounts.end()) return true;
    // The underscore matters: trace_evict_reaccess_lt100ms ends in "100ms", not "_ms", and so
    // stays a count. worker_cpu_ms_sum needs the _ms_sum test, since its name does not end in _ms.
    return name.ends_with("_ms") || name.ends_with("_mib") || name.ends_with("_us") || name.ends_with("_percent") ||
           name.ends_with("_avg") || name.ends_with("_ms_sum") || name == "worker_run_imbalance";
}

// The keys are views into the strings owned by benchmarkColumns(), which works because that vector
// is static and const. Building the map from a temporary copy of the names would leave the keys
// dangling.
const std::unordered_map<std::string_view, std::size_t>& columnIndex() {
    static const std::unordered_map<std::string_view, std::size_t> index = [] {
        std::unordered_map<std::string_view, std::size_t> m;
        const auto& names = benchmarkColumns();
        for (std::size_t i = 0; i < names.size(); ++i) m.emplace(names[i], i);
        return m;
    }();
    return index;
}

// Cells are written as they are, without quoting or escaping, so a text holding a comma or a line
// break would shift the values after it. The cells "a" and "b" give "a,b" and a line feed; no
// cells give the line feed alone.
std::string joinedLine(const std::vector<std::string>& cells) {
    std::string line;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i > 0) line += ',';
        line += cells[i];
    }
    line += '\n';
    return line;
}

}  // namespace

// Adds no separator or extension of its own, so the suffix has to bring both: mode "full" with
// suffix "_x.csv" ends the name in "full_x.csv".
std::string benchmarkFileName(std::string_view modeText, std::string_view suffix) {
    std::string name(kBenchmarkFilePrefix);
    name += modeText;
    name += suffix;
    return name;
}

const std::vector<std::string>& benchmarkColumns() {
    static const std::vector<std::string> columns = buildColumns();
    return columns;
}

std::string benchmarkHeader() {
    return joinedLine(benchmarkColumns());
}

// NaN and infinities are written as zero with the requested decimals, so no "nan" or "inf" reaches
// the table. 12.34567 with 3 decimals gives "12.346".
std::string fixedText(double value, int decimals) {
    if (!std::isfinite(value)) value = 0.0;
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    // Fixed notation writes out every digit, so a huge value such as 1e70 does not fit the 64
    // characters. It then becomes a plain "0" without decimals.
    if (result.ec != std::errc()) return "0";
    return std::string(buffer, result.ptr);
}

// With six significant digits and an exponent for large or tiny values the text stays far below 64
// characters, so the result needs no error check. 0.5 gives "0.5" and 1234567 gives "1.23457e+06".
std::string generalText(double value) {
    if (!std::isfinite(value)) value = 0.0;
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
    return std::string(buffer, result.ptr);
}

// Makes one cell per column in header order, which the positions from indexOf() rely on. Text
// columns are looked up first, then the name decides the kind of zero: dsp_mode starts as "full",
// dispatch_wall_ms as "0.000", stolen as "0".
BenchmarkRow::BenchmarkRow() {
    const auto& names = benchmarkColumns();
    cells_.reserve(names.size());
    for (const std::string& name : names) {
        if (const auto text = textColumns().find(name); text != textColumns().end())
            cells_.emplace_back(text->second);
        else
            cells_.emplace_back(isFloatingColumn(name) ? "0.000" : "0");
    }
}

// The match is exact and case-sensitive. An unknown name throws before a cell is assigned, so the
// row keeps its earlier values.
std::size_t BenchmarkRow::indexOf(std::string_view column) const {
    const auto found = columnIndex().find(column);
    if (found == columnIndex().end())
        throw std::logic_error("benchmark table has no column " + std::string(column));
    return found->second;
}

// The column's kind is not checked: 3 set on stolen is written as "3.000". Values below half a
// thousandth show as zero.
void BenchmarkRow::setNumber(std::string_view column, double value) { cells_[indexOf(column)] = fixedText(value, 3); }

// Takes the integer directly, so counts above 2^53 keep every digit, which a detour through double
// would not guarantee.
void BenchmarkRow::setCount(std::string_view column, std::uint64_t value) {
    cells_[indexOf(column)] = std::to_string(value);
}

// Copies the text, so the caller's view need not outlive the call. It accepts every column, not
// just those with a neutral word.
void BenchmarkRow::setText(std::string_view column, std::string_view text) {
    cells_[indexOf(column)] = std::string(text);
}

// Columns that were not set appear with their starting text, so a row always has as many fields as
// the header. The row is unchanged and can be written again.
std::string BenchmarkRow::line() const {
    return joinedLine(cells_);
}

}  // namespace sonnarius::measure
