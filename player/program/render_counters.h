#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "player/engine/block/voice_engine.h"
#include "player/measure/callback_sample.h"
#include "player/pages/stream_counters.h"

// The running engine as the load-test host reads it: the series' 35 counters and the figures of
// each callback's telemetry record.
namespace sonnarius::program {

inline constexpr std::size_t kMainMissesColumn = 3;
inline constexpr std::size_t kReleaseMissesColumn = 4;
inline constexpr std::size_t kOutputDropoutsColumn = 11;

struct CounterSources {
    const engine::block::VoiceEngine* engine = nullptr;  // null: its columns stay 0
    const snstream::StreamCounters* stream = nullptr;  // null: the page cache's columns stay 0
    // Underruns of the output: the driver's xruns (JACK) or the ALSA outputs' dropouts.
    std::function<std::uint64_t()> outputDropouts;
};

// Always 35 values in the series' order, each read with an atomic load; counters the engine does
// not keep are 0. "main_misses" and "release_misses" sum the page cache's misses of main and
// release recordings with the snc2 block reads that found no chunk (all counted as main).
// Audio worker thread.
std::vector<std::uint64_t> collectCounters(const CounterSources& sources);

// One record's engine figures: voices and pipes sounding, the workers' timing of the block, the
// stream counters. Output thread, after the block: atomic loads only.
void fillCallbackSample(const engine::block::VoiceEngine& engine, const snstream::StreamCounters* stream,
                        measure::CallbackSample& record) noexcept;

}  // namespace sonnarius::program
