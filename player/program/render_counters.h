#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <string_view>
#include <vector>

// The engine's counters as the series conductor's counter columns read them, in their order.
namespace sonnarius::program {

inline constexpr std::size_t kCounterCount = 35;
inline constexpr std::size_t kMainMissesColumn = 3;
inline constexpr std::size_t kReleaseMissesColumn = 4;

inline constexpr std::array<std::string_view, kCounterCount> kCounterNames = {"info_underruns",
                                                                              "stolen",
                                                                              "rejected",
                                                                              "main_misses",
                                                                              "release_misses",
                                                                              "info_stream_loads",
                                                                              "info_stream_load_us",
                                                                              "info_perf_voice_starts",
                                                                              "info_perf_shifted_starts",
                                                                              "info_perf_kernel_lanes",
                                                                              "info_perf_sinc_lanes",
                                                                              "output_dropouts",
                                                                              "info_slot_starts",
                                                                              "info_slot_ends",
                                                                              "info_tail_fades",
                                                                              "info_reference_note_ons",
                                                                              "info_snc2_decodes",
                                                                              "info_held_block_slots",
                                                                              "info_held_frame_slots",
                                                                              "info_held_block_checked",
                                                                              "held_block_mismatch",
                                                                              "info_coord_mod_us",
                                                                              "info_coord_poly_us",
                                                                              "info_coord_prefetch_us",
                                                                              "info_mod_updates",
                                                                              "info_held_lp_lanes",
                                                                              "info_held_bp_lanes",
                                                                              "info_held_eq_lanes",
                                                                              "info_held_fused_lanes",
                                                                              "info_release_block_slots",
                                                                              "info_release_block_checked",
                                                                              "release_block_mismatch",
                                                                              "info_blockpeak_checked",
                                                                              "info_blockpeak_maxdev_e18",
                                                                              "blockpeak_mismatch"};

// One engine counter per column; the two miss columns are not kept here but summed from the
// stream layer's miss counters.
using EngineCounters = std::array<std::atomic<std::uint64_t>, kCounterCount>;

// The three miss counters of main recordings (two of the page cache, one of the snc2 block
// reads), and the three of release recordings. A null entry counts 0.
struct MissCounterSources {
    std::array<const std::atomic<std::uint64_t>*, 3> main{};
    std::array<const std::atomic<std::uint64_t>*, 3> release{};
};

// Always 35 values, each read with an atomic load.
std::vector<std::uint64_t> collectCounters(const EngineCounters& engine, const MissCounterSources& misses);

}  // namespace sonnarius::program
