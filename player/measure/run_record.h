#pragma once
#include <cstdint>
#include <string>
#include <vector>

// One finished run of a series: a row of runs.csv, and in launcher-controlled mode the source of
// the answer files.
namespace sonnarius::measure {

struct RunRecord {
    std::uint32_t workers = 0, buffer = 0;
    double speed_percent = 0.0;
    std::uint32_t triple = 0, run = 0;
    bool pass = false;
    std::string reason;  // failure text, "drain timeout (tails did not finish)", or empty
    double peak_permille = 0.0;
    std::uint64_t callbacks = 0, over_budget = 0, failed_callbacks = 0, telemetry_gaps = 0, dropped_telemetry = 0;
    std::uint32_t max_stereo = 0, max_pipes = 0;
    double seconds = 0.0;  // wall time from the start of play to the end of the run
    double max_system_cpu_percent = 0.0, max_process_cpu_percent = 0.0;
    double audio_step_mean_us = 0.0, audio_step_max_us = 0.0, driver_overhead_mean_us = 0.0;
    std::uint64_t cause_worker_start_delay = 0, cause_straggler = 0, cause_serial = 0, cause_all_workers_slow = 0,
                  cause_other = 0;
    std::uint32_t top_straggler_worker = 0;
    std::uint64_t output_hash = 0;
    std::uint32_t variant = 0;
    std::vector<std::uint64_t> counter_deltas;
    std::string flush;  // "not requested", "unsupported", "ok" or the flush's error text
};

// One DSP window of a launcher-controlled run: its mean load and its largest stereo count.
struct DspWindow {
    double mean_permille = 0.0;
    std::uint32_t max_stereo = 0;
};

}  // namespace sonnarius::measure
