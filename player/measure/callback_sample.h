#pragma once
#include <cstdint>

// One audio callback's telemetry record: built on the output thread, queued, and judged on the
// audio worker. A plain value copied as one block. Ticks are monotonic nanoseconds (a counter
// frequency of 1e9), taken after the back end's wait for device space.
namespace sonnarius::measure {

inline constexpr std::int64_t kTicksPerSecond = 1'000'000'000;

struct CallbackSample {
    std::int64_t entry_ticks = 0;                    // callback entry
    std::int64_t elapsed_ticks = 0;                  // entry until the record was built: the callback's own time
    std::uint64_t sequence = 0;                      // 1 for the first callback, +1 per callback (queued or not)
    bool failed = false;                             // the block threw; the output got silence
    std::uint32_t stereo = 0;                        // sounding stereo voices
    std::uint32_t pipes = 0;                         // sounding pipes
    std::uint32_t target = 0, cycle = 0, state = 0;  // load generator and acoustic test state
    std::uint64_t misses = 0, stolen = 0, rejected = 0, main_misses = 0;
    std::uint64_t queue_depth = 0, queue_wait_max_us = 0, clips = 0;
    std::int64_t mark_ticks = 0;
    std::uint32_t action = 0, mark_target = 0, mark_actual = 0;
    std::uint64_t worker_start_delay_ns = 0;
    std::uint64_t worker_run_max_ns = 0;
    std::uint64_t io_read_us = 0, evictions = 0, io_read_max_us = 0, io_reads = 0, pcm_cache_bytes = 0;
    std::uint64_t io_wait_us = 0, io_jobs = 0, release_misses = 0;
    std::uint64_t driver_sample_position = 0;
    std::uint64_t driver_system_ns = 0;
    std::uint32_t driver_flags = 0;
    std::uint64_t dispatch_ns = 0;
    std::uint64_t worker_run_min_ns = 0;
    std::uint32_t slowest_worker = 0;
    std::uint32_t chunks = 0;
    std::uint32_t step_us = 0;           // the playback driver's step in this block
    std::uint32_t note_handling_us = 0;  // of it, sending key events
    std::uint32_t p_refresh = 0, p_logic_batch = 0, p_pipe_events = 0, p_startnote = 0, p_voice_create = 0,
                  p_destroy_noteon = 0, p_voice_construct = 0, p_dsp_config_keydown = 0;
    std::uint32_t worker_cpu_min_permille = 0, worker_cpu_max_permille = 0;
    std::uint64_t worker_preempt_max_ns = 0;
};

}  // namespace sonnarius::measure
