// The benchmark's tables as text: the results table's columns and number forms, the companion
// tables' columns and computed values, and their independence from the process's locale.
#include <gtest/gtest.h>

#include <clocale>
#include <locale>
#include <string>
#include <vector>

#include "player/measure/benchmark_companions.h"
#include "player/measure/benchmark_table.h"

using namespace sonnarius::measure;

namespace {

// Cuts a table line at each comma and at its line end. A cell is stored only when its separator
// comes: "a,,b\n" gives three cells, the middle one empty, while "a,b" without a line end gives
// one. Quotes have no special meaning.
std::vector<std::string> cells(const std::string& line) {
    std::vector<std::string> out;
    std::string cell;
    for (const char c : line) {
        if (c == ',' || c == '\n') {
            out.push_back(cell);
            cell.clear();
        } else {
            cell += c;
        }
    }
    return out;
}

// Splits a table into lines and keeps the '\n' on each, because cells() needs it to store the last
// cell of a row. The last line must end in '\n' too, since the loop moves on from the one it
// finds.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        out.push_back(text.substr(at, end - at + 1));
        at = end + 1;
    }
    return out;
}

// Looks a value up by its column's name, so the checks do not depend on where the column stands. A
// name that is not found, or that has no cell in a short row, gives a text naming the column,
// which makes the failed check readable.
std::string cellOf(const std::string& header, const std::string& row, const std::string& column) {
    const std::vector<std::string> names = cells(header);
    const std::vector<std::string> values = cells(row);
    for (std::size_t i = 0; i < names.size() && i < values.size(); ++i)
        if (names[i] == column) return values[i];
    return "<no column " + column + ">";
}

// The process's locale with a decimal comma for the life of a test; restored after.
class CommaLocale {
public:
    // previous_ takes the global C++ locale before anything changes. setlocale is asked first
    // because it answers null for a locale that is not installed, where building std::locale from
    // the name would throw. Both are switched: printf-like calls follow the C locale, newly made
    // streams the C++ one.
    CommaLocale() : previous_(std::locale()) {
        if (std::setlocale(LC_ALL, "de_DE.utf8") != nullptr) {
            std::locale::global(std::locale("de_DE.utf8"));
            active_ = true;
        }
    }
    // The C locale is set last because std::locale::global sets it as well when the locale it is
    // given has a name.
    ~CommaLocale() {
        std::locale::global(previous_);
        std::setlocale(LC_ALL, "C");
    }
    // False where the German locale is not installed; a test that went on regardless would pass
    // under the plain locale and prove nothing.
    bool active() const { return active_; }

private:
    std::locale previous_;
    bool active_ = false;
};

// The whole header as literal text, independent of benchmarkColumns(), so that a column added,
// renamed, dropped or moved shows as a difference. Adjacent literals join into one string, so each
// line but the last must end in its comma, or two names would merge. A change of columns also
// changes the two counts of 351 below.
constexpr const char* kGoldenHeader =
    "stage,blocks,average_dsp_percent,peak_dsp_percent,average_mixing_percent,peak_voices,stolen,"
    "rejected,worker_cpu_ms_sum,dispatch_wall_ms,cache_accesses,cache_misses,cache_mib,workers,"
    "storage_mode,cache_limit_mib,miss_main_close,miss_main_mid,miss_main_rear,miss_release_close,"
    "miss_release_mid,miss_release_rear,pinned_mib,active_main_mib,evictable_mib,other_protected_mib,"
    "main_mib,release_mib,eviction_candidates,tail_fades_started,mmcss,coordinator_wait_ms,"
    "worker_run_imbalance,worker_start_delay_max_average_us,worker0_run_ms,worker0_start_delay_us,"
    "worker1_run_ms,worker1_start_delay_us,worker2_run_ms,worker2_start_delay_us,worker3_run_ms,"
    "worker3_start_delay_us,worker4_run_ms,worker4_start_delay_us,worker5_run_ms,worker5_start_delay_us,"
    "worker6_run_ms,worker6_start_delay_us,worker7_run_ms,worker7_start_delay_us,worker8_run_ms,"
    "worker8_start_delay_us,worker9_run_ms,worker9_start_delay_us,worker10_run_ms,"
    "worker10_start_delay_us,worker11_run_ms,worker11_start_delay_us,release_miss_never_loaded,"
    "release_miss_evicted,release_miss_queued,release_miss_unqueued,release_miss_evicting,"
    "release_pages_reloaded,release_pages_evicted,release_io_read_count,trace_evict_reaccess_lt100ms,"
    "trace_evict_reaccess_100_499ms,trace_evict_reaccess_500_1999ms,trace_evict_reaccess_ge2000ms,"
    "trace_queued_miss_lt100ms,trace_queued_miss_100_499ms,trace_queued_miss_500_1999ms,"
    "trace_queued_miss_ge2000ms,trace_request_to_load_mean_ms,trace_request_to_load_count,"
    "trace_protected_eviction_skips,trace_request_to_load_max_ms,hot_release_misses,"
    "hot_release_evictions,hot_release_reloads,release_cache_mode,held_main_voices_peak,"
    "stream_pending_pages_peak,stream_pending_pages_at_end,physical_voice_pool_capacity,"
    "configured_poly_limit,stereo_voices_peak,stereo_voices_limit,release_fade_threshold_percent,"
    "release_fade_threshold_voices,player_ram_target_mib,io_workers,io_jobs_completed,io_jobs_failed,"
    "io_queue_wait_mean_ms,io_disk_read_mean_ms,io_queue_wait_max_ms,io_disk_read_max_ms,io_queue_peak,"
    "io_inflight_peak,loaded_registers,scaling_snapshots,scaling_logical_avg,scaling_held_avg,"
    "scaling_release_avg,scaling_release_peak,scaling_perspective_players_avg,"
    "scaling_perspective_players_peak,scaling_sounding_registers_avg,scaling_sounding_registers_peak,"
    "held_render_sampled_ms,release_render_sampled_ms,held_render_sampled_slots,"
    "release_render_sampled_slots,render_path,main_path,dsp_blocks_over_80_percent,"
    "dsp_blocks_over_100_percent,dsp_blocks_over_150_percent,copy_prep_sampled_ms,"
    "copy_prep_sampled_blocks,ram_profile,process_load_working_mib,process_load_private_mib,"
    "process_final_working_mib,process_final_private_mib,process_peak_working_mib,"
    "process_peak_private_mib,compact_pcm24_mib,pcm24_fast_stereo_frames,pcm24_fast_adjacent_pairs,"
    "pcm24_adjacent_fallbacks,loaded_main_sources,loaded_release_sources,planned_main_pinned_mib,"
    "planned_release_pinned_mib,total_source_pages,startup_release_probe_pages_freed,"
    "main_miss_queued_samples,main_miss_unqueued_samples,main_miss_previously_evicted_samples,"
    "load_cache_mib,load_pinned_mib,load_active_main_mib,load_evictable_mib,load_other_protected_mib,"
    "cache_headroom_mib,late_main_pages_started,late_main_pages_resolved,late_main_wait_mean_ms,"
    "late_main_wait_max_ms,late_release_pages_started,late_release_pages_resolved,"
    "late_release_wait_mean_ms,late_release_wait_max_ms,io_age_enabled,io_age_threshold_ms,"
    "io_age_release_stride,io_aged_same_class_reads,io_aged_release_turns,io_aged_release_no_candidate,"
    "io_aged_backlog_main_first,io_aged_backlog_release_first,io_priority_promotions,"
    "io_queue_displacements,io_priority0_queue_wait_mean_ms,io_priority0_completed,io_priority0_deferred,"
    "io_priority1_queue_wait_mean_ms,io_priority1_completed,io_priority1_deferred,"
    "io_priority2_queue_wait_mean_ms,io_priority2_completed,io_priority2_deferred,"
    "io_priority3_queue_wait_mean_ms,io_priority3_completed,io_priority3_deferred,"
    "io_priority4_queue_wait_mean_ms,io_priority4_completed,io_priority4_deferred,benchmark_max_keys,"
    "dsp_mode,startup_cache_status,startup_load_ms,startup_cache_mib,startup_read_ahead,"
    "startup_physical_read_mib,startup_file_read_ms,startup_buffer_hits,startup_refills,"
    "asio_buffer_frames,asio_requested_frames,startup_mapped_active,startup_mapped_copy_mib,"
    "startup_mapped_copy_ms,startup_directory_scan_ms,startup_indexed_directories,startup_sample_load_ms,"
    "startup_cache_index_ms,startup_meta_enabled,startup_meta_headers_restored,"
    "startup_meta_files_verified,startup_meta_verify_ms,startup_wax_cached_headers,startup_wax_verify_ms,"
    "startup_wax_reader_ms,startup_wax_probe_ms,startup_wax_header_enabled,r2_prefetch_mode,"
    "r2_resident_pages,r2_resident_mib,r0_miss_samples,r1_miss_samples,r2_miss_samples,r0_page_requests,"
    "r1_page_requests,r2_page_requests,r0_disk_pages,r1_disk_pages,r2_disk_pages,r2_head_noteon_calls,"
    "r2_head_delayed_calls,r2_startup_fallback_reads,release_ahead,r0_prefetch_pages_requested,"
    "r0_prefetch_loaded_before_demand,r0_prefetch_pages_used,r0_prefetch_late_at_first_demand,"
    "r1_prefetch_pages_requested,r1_prefetch_loaded_before_demand,r1_prefetch_pages_used,"
    "r1_prefetch_late_at_first_demand,r2_prefetch_pages_requested,r2_prefetch_loaded_before_demand,"
    "r2_prefetch_pages_used,r2_prefetch_late_at_first_demand,io_batch_max_pages,"
    "io_batch_eligible_neighbours,io_batch_groups,io_batch_pages,io_batch_extra_pages,"
    "io_batch_failed_groups,io_spec_queue_cap,io_spec_cap_deferrals,io_urgent_p0_wait_over_10ms,"
    "io_spec_queue_peak,io_spec_queue_current,io_p0_queue_peak,io_p1_queue_peak,io_p2_queue_peak,"
    "io_p3_queue_peak,io_p4_queue_peak,io_spec_adaptive_policy,io_spec_pressure_cycles,"
    "io_spec_urgent_cycles,io_spec_pressure_deferrals,io_spec_urgent_deferrals,io_dispatch_cycles,"
    "io_dispatch_scan_ms,io_dispatch_sort_ms,io_dispatch_enqueue_ms,io_reader_select_ms,"
    "wax_handles_enabled,wax_crypto_reuse_enabled,wax_read_calls,wax_auth_blocks,wax_file_opens,"
    "wax_file_handle_hits,wax_file_open_ms,wax_file_read_ms,wax_crypto_setup_ms,wax_decrypt_total_ms,"
    "wax_crypto_context_hits,wax_direct_calls,wax_direct_requested_bytes,wax_direct_read_ms,"
    "wax_direct_failures,wax_direct_enabled,wax_direct_handle_slots,wax_block_cache_slots,wax_block_hits,"
    "wax_block_misses,wax_block_reused_bytes,fullram_mode,fullram_expected_pages,fullram_loaded_pages,"
    "fullram_resident_mib,fullram_preload_ms,fullram_missing_samples,voice_profile_enabled,"
    "mod_dsp_enabled,mod_control_updates,mod_release_frozen,mod_control_dropped,mod_release_fast_path,"
    "release_pair_cache_enabled,asio_warmup_requested_ms,asio_warmup_actual_frames,asio_warmup_actual_ms,"
    "release_queue_reserve,release_service_stride,release_ahead_admitted,release_ahead_deferred,"
    "release_ahead_fair_reads,release_ahead_read_jobs,release_next_priority_enabled,"
    "release_next_priority_reads,io_path_affinity_enabled,io_affinity_chosen,io_affinity_reordered,"
    "io_affinity_fallbacks,main_deadline_enabled,main_deadline_lead_ms,main_deadline_stride,"
    "main_deadline_reads,main_deadline_no_candidate,main_deadline_p1_reads,main_deadline_p2_reads,"
    "main_deadline_reorders,main_first_demand_missing,main_first_use_unrequested,"
    "main_request_lead_lt50ms,main_request_lead_50_149ms,main_request_lead_150_349ms,"
    "main_request_lead_ge350ms,main_start_enabled,main_start_stride,main_start_lead_ms,main_start_reads,"
    "main_start_no_candidate,main_start_reorders,main_start_batched_extra_pages,main_follow_enabled,"
    "main_follow_lead_ms,main_follow_reads,main_follow_no_candidate,main_follow_reorders,"
    "main_follow_batched_extra_pages,main_follow_queue_reserve,main_follow_ahead_admitted,"
    "main_follow_ahead_deferred,misslevel_enabled,miss_segment_main_gt_m40db,"
    "miss_segment_main_m40_to_m60db,miss_segment_main_m60_to_m80db,miss_segment_main_lt_m80db,"
    "miss_segment_release_gt_m40db,miss_segment_release_m40_to_m60db,miss_segment_release_m60_to_m80db,"
    "miss_segment_release_lt_m80db" "\n";

}  // namespace

TEST(BenchmarkTable, HeaderHasEveryColumnInOrder) {
    EXPECT_EQ(benchmarkHeader(), kGoldenHeader);
    EXPECT_EQ(benchmarkColumns().size(), 351u);
    // The name is a fixed beginning, then the mode, then an ending that brings its own underscore
    // and extension.
    EXPECT_EQ(benchmarkFileName("normal", "_slowblocks.csv"), "SonnariusBenchmark_v155_normal_slowblocks.csv");
}

// Sets seven of the columns by name and reads the line back. setNumber gives three decimals
// (12.3456 becomes 12.346, 95.0 becomes 95.000), setCount whole digits, setText the text as it is.
TEST(BenchmarkTable, RowWritesEachKindInItsForm) {
    BenchmarkRow row;
    row.setCount("stage", 7);
    row.setCount("blocks", 1200);
    row.setNumber("average_dsp_percent", 12.3456);
    row.setNumber("peak_dsp_percent", 95.0);
    row.setText("storage_mode", "fullram");
    row.setCount("cache_limit_mib", 8192);
    row.setNumber("miss_segment_release_lt_m80db", 2.0);  // the last column
    const std::string header = benchmarkHeader();
    const std::string line = row.line();
    // Stops the test here on a wrong count, because cellOf pairs names with cells by position and
    // one cell too many or too few would shift those after it.
    ASSERT_EQ(cells(line).size(), 351u);
    EXPECT_EQ(line.back(), '\n');
    EXPECT_EQ(line.rfind("7,1200,12.346,95.000,", 0), 0u) << line;
    EXPECT_EQ(cellOf(header, line, "storage_mode"), "fullram");
    EXPECT_EQ(cellOf(header, line, "cache_limit_mib"), "8192");
    EXPECT_EQ(cellOf(header, line, "miss_segment_release_lt_m80db"), "2.000");
    // Columns nobody set: floating-point ones at 0.000, counts and integer ms at 0, texts neutral.
    const std::vector<std::pair<std::string, std::string>> unset = {
        {"worker11_start_delay_us", "0.000"}, {"cache_mib", "0.000"},          {"worker_run_imbalance", "0.000"},
        {"scaling_held_avg", "0.000"},        {"io_dispatch_cycles", "0.000"}, {"stolen", "0"},
        {"startup_load_ms", "0"},             {"main_start_lead_ms", "0"},     {"release_fade_threshold_percent", "0"},
        {"render_path", "direct"},            {"startup_cache_status", "unknown"}, {"ram_profile", "sim16gb"}};
    // The form belongs to the column and cannot be told from its name: io_dispatch_cycles shows
    // 0.000 although it is named like a count, while startup_load_ms shows 0.
    for (const auto& [column, value] : unset) EXPECT_EQ(cellOf(header, line, column), value) << column;
    // A name outside the table throws instead of being passed over, so a misspelt column cannot
    // quietly leave the intended one at its default.
    EXPECT_THROW(row.setCount("no_such_column", 1), std::logic_error);
}

// German puts a comma before the decimals and groups thousands with dots. In this table such a
// comma would split one value into two cells and shift the rest of the row, so the numbers must
// not follow the locale.
TEST(BenchmarkTable, NumbersIgnoreTheProcessLocale) {
    const CommaLocale comma;
    if (!comma.active()) GTEST_SKIP() << "no de_DE.utf8 locale installed";
    BenchmarkRow row;
    row.setNumber("average_dsp_percent", 1234.5);
    row.setCount("blocks", 1234567);
    EXPECT_EQ(row.line().rfind("0,1234567,1234.500,", 0), 0u);
    EXPECT_EQ(fixedText(0.25, 4), "0.2500");
    // generalText keeps six significant digits and adds no trailing zeros, so 0.5 stays 0.5, where
    // fixedText pads 0.25 to the four decimals asked for.
    EXPECT_EQ(generalText(1234567.0), "1.23457e+06");
    EXPECT_EQ(generalText(0.5), "0.5");
    SlowBlockLine b;
    b.elapsedNs = 1500;
    b.budgetNs = 3000;
    EXPECT_EQ(cellOf(std::string(slowBlocksHeader()), slowBlockRow(b, 0), "elapsed_us"), "1.5");
}

// The row takes raw nanoseconds and frame counts and works out percent, microseconds and seconds
// from them. The results are compared as rounded text, which hides small remainders such as the
// one left by the budget of 5,333,333 ns.
TEST(SlowBlocks, RowComputesItsDerivedColumns) {
    const std::string header(slowBlocksHeader());
    ASSERT_EQ(cells(header).size(), 60u);
    EXPECT_EQ(header.rfind("stage,block,frame,frames,elapsed_us,budget_us,dsp_percent,", 0), 0u);
    SlowBlockLine b;
    b.stage = 7;
    b.block = 42;
    b.frames = 256;
    b.elapsedNs = 6'000'000;
    b.budgetNs = 5'333'333;
    b.dispatchNs = 1'000'000;
    b.prefetchNs = 500'000;
    b.summationNs = 250'000;
    b.stageFrame = 48000;
    b.midiStartup = true;
    b.workerSlowestId = 3;
    const std::string row = slowBlockRow(b, 9);
    ASSERT_EQ(cells(row).size(), 60u);
    // 6,000,000 / 5,333,333 is about 1.12500007, which shows as 112.5; more than 100 means that
    // the block took longer than its budget.
    EXPECT_EQ(cellOf(header, row, "dsp_percent"), "112.5");
    // What the named parts leave of the elapsed time: 6,000,000 - 1,000,000 (dispatch) - 500,000
    // (prefetch) - 250,000 (summation) = 4,250,000 ns, or 4250 us.
    EXPECT_EQ(cellOf(header, row, "other_us"), "4250");
    EXPECT_EQ(cellOf(header, row, "overflow_count"), "9");
    // The test sets no sample rate; the time follows from the budget of a block: 48000 / 256 =
    // 187.5 blocks of 5,333,333 ns are 0.99999994 s, which rounds to 1.
    EXPECT_EQ(cellOf(header, row, "stage_time_s"), "1");  // 187.5 blocks of 5.33 ms
    EXPECT_EQ(cellOf(header, row, "midi_startup"), "1");
    EXPECT_EQ(cellOf(header, row, "worker_slowest_id"), "3");
    // Time not accounted for is never negative; an empty budget divides by nothing.
    b.elapsedNs = 100;
    b.budgetNs = 0;
    const std::string quiet = slowBlockRow(b, 0);
    // The three parts still add up to 1,750,000 ns against 100 ns elapsed, so the plain difference
    // would be negative; it is held at 0.
    EXPECT_EQ(cellOf(header, quiet, "other_us"), "0");
    EXPECT_EQ(cellOf(header, quiet, "dsp_percent"), "0");
    // stageFrame is still 48000, but without a budget a block has no length in time, so this is 0
    // too.
    EXPECT_EQ(cellOf(header, quiet, "stage_time_s"), "0");
}

// Snapshots hold running totals in raw units; the delta and interval columns show the change since
// the snapshot before, as long as both are of one stage. Each snapshot here starts as a copy of
// the one before, so totals left alone give 0. Row i of the table is snapshot i - 1, since row 0
// is the header.
TEST(CacheTimeline, DeltasRestartPerStageAndNeverGoNegative) {
    // The 2 are stage and time_ms, which lead each row and are not among the value columns. The
    // other 73 each need a slot in a snapshot's values, so both sizes must agree.
    ASSERT_EQ(cacheTimelineColumns().size() + 2, 75u);
    ASSERT_EQ(kCacheTimelineValues, cacheTimelineColumns().size());
    const std::size_t cache = cacheTimelineColumn("cache_mib");
    const std::size_t dsp = cacheTimelineColumn("callback_dsp_percent");
    const std::size_t jobs = cacheTimelineColumn("io_jobs_completed_delta");
    const std::size_t wait = cacheTimelineColumn("io_queue_wait_mean_ms_interval");
    const std::size_t misses = cacheTimelineColumn("main_missing_samples_delta");
    std::vector<CacheSnapshot> snaps(4);
    snaps[0] = {1, 1000, {}};
    // Bytes go in and MiB come out: 3 << 20 is 3,145,728 and shows as 3. The load below is in
    // tenths of a percent, so 125 shows as 12.5.
    snaps[0].values[cache] = 3u << 20;
    snaps[0].values[dsp] = 125;
    snaps[0].values[jobs] = 10;
    snaps[0].values[wait] = 5000;
    snaps[0].values[misses] = 7;
    snaps[1] = snaps[0];
    snaps[1].tickMs = 1060;
    snaps[1].values[jobs] = 14;
    snaps[1].values[wait] = 15000;  // 10 ms over 4 jobs
    snaps[1].values[misses] = 5;    // fell: shows 0
    snaps[2] = snaps[1];
    snaps[2].stage = 2;  // a new stage compares with itself
    snaps[2].tickMs = 1120;
    snaps[2].values[misses] = 50;
    snaps[3] = snaps[2];
    snaps[3].tickMs = 1180;
    snaps[3].values[misses] = 53;
    const std::string table = cacheTimelineTable(snaps);
    const std::vector<std::string> rows = lines(table);
    ASSERT_EQ(rows.size(), 5u);
    const std::string& header = rows[0];
    EXPECT_EQ(header.rfind("stage,time_ms,cache_mib,pending_pages,", 0), 0u);
    for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_EQ(cells(rows[i]).size(), 75u);
    EXPECT_EQ(rows[1].rfind("1,0,3,0,0,0,0,12.5,", 0), 0u) << rows[1];
    EXPECT_EQ(cellOf(header, rows[1], "io_jobs_completed_delta"), "0");
    // The first snapshot has none before it, so its interval holds no jobs; the mean is then 0 and
    // not a division by zero.
    EXPECT_EQ(cellOf(header, rows[1], "io_queue_wait_mean_ms_interval"), "0");
    EXPECT_EQ(cellOf(header, rows[2], "time_ms"), "60");
    EXPECT_EQ(cellOf(header, rows[2], "io_jobs_completed_delta"), "4");
    // The mean covers the interval alone: (15000 - 5000) us over 14 - 10 jobs is 2500 us, or 2.5
    // ms. The totals by themselves would give 15000 / 14, about 1.07 ms.
    EXPECT_EQ(cellOf(header, rows[2], "io_queue_wait_mean_ms_interval"), "2.5");
    EXPECT_EQ(cellOf(header, rows[2], "main_missing_samples_delta"), "0");
    // The total rises from 5 to 50 here, but across two stages, so the first row of stage 2 shows
    // 0 and not 45. The next row compares within the stage: 53 - 50 = 3.
    EXPECT_EQ(cellOf(header, rows[3], "main_missing_samples_delta"), "0");
    EXPECT_EQ(cellOf(header, rows[4], "main_missing_samples_delta"), "3");
    EXPECT_EQ(cacheTimelineTable({}), header);
}

// The order of the kernels is part of the check, with kernel k in row k + 1 below the header. Of
// the time per frame only the form is checked, since a measured time has no fixed value to expect.
TEST(DspKernels, FourKernelsEachWithTheirTrialShape) {
    const std::vector<std::string> rows = lines(dspKernelTable());
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0], "mode,ns_per_stereo_frame,frames_per_trial,repeats,description\n");
    const char* names[] = {"bypass", "pitch", "pitch_gain", "pitch_gain_filter"};
    for (std::size_t k = 0; k < 4; ++k) {
        const std::vector<std::string> c = cells(rows[k + 1]);
        ASSERT_EQ(c.size(), 5u);
        EXPECT_EQ(c[0], names[k]);
        // Counts the characters from the point on, the point included: for 12.3456 that is 7 - 2 =
        // 5.
        EXPECT_EQ(c[1].size() - c[1].find('.'), 5u) << c[1];  // four decimals
        EXPECT_EQ(c[2], "4096");
        EXPECT_EQ(c[3], "96");
        EXPECT_EQ(c[4], "synthetic_in_cache_kernel_only");
    }
}

TEST(VoiceProfile, RowConvertsTimesAndMeans) {
    const std::string header(voiceProfileHeader());
    ASSERT_EQ(cells(header).size(), 26u);
    VoiceProfileLine v;
    v.stage = 7;
    v.worker = 2;
    v.heldRenderNs = 2'500'000;
    v.workerRunNs = 40'000'000;
    v.workerStartDelayNs = 9'000;
    v.workerSamples = 3;
    v.fullRam = true;
    v.fullRamFormat = "pcm24";
    v.dspMode = "normal";
    const std::string row = voiceProfileRow(v);
    ASSERT_EQ(cells(row).size(), 26u);
    EXPECT_EQ(row.rfind("7,2,0,", 0), 0u);
    EXPECT_EQ(cellOf(header, row, "held_render_ms"), "2.5");
    EXPECT_EQ(cellOf(header, row, "all_segment_worker_run_ms"), "40");
    // 9,000 ns over 3 samples is 3,000 ns, or 3 us. The same workerSamples fills all_segments.
    EXPECT_EQ(cellOf(header, row, "all_segment_worker_start_delay_mean_us"), "3");
    EXPECT_EQ(cellOf(header, row, "all_segments"), "3");
    // 16 is the length of the expected text with its line end, so the two must change together.
    // The 1 is fullRam.
    EXPECT_EQ(row.substr(row.size() - 16), ",1,pcm24,normal\n");
    v.workerSamples = 0;
    // The delay is still 9,000 ns; with no samples to divide by, the mean is 0.
    EXPECT_EQ(cellOf(header, voiceProfileRow(v), "all_segment_worker_start_delay_mean_us"), "0");
}
