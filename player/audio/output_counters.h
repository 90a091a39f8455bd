#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <string>

// The measurements every output takes per block, updated on the output thread with atomic
// operations and read by the worker, the window and the benchmarks.
namespace sonnarius::audio {

inline constexpr std::size_t kWakeHistogramBuckets = 24;  // bucket b: [2^b, 2^(b+1)) microseconds, 0: < 2 µs

// How long the output was late or silent: a device plays at its clock's pace, so the time between
// the first block and a later one is the audio of the blocks before it, unless blocks came late
// and the device ran dry (an underrun, a JACK cycle the player missed) and played silence meanwhile.
// Each block's drift is (its entry − the first's entry) − (the audio before it); the drift after
// the most ahead the blocks ever were (a buffered device takes its first blocks at once) is the
// time late or silent. One writer (the output thread), any reader; restart() at each new start of
// the output keeps what the earlier starts measured.
class OutputTiming {
public:
    // A block of `frames` frames at `rate` Hz that the output is about to play, taken at `entryNs`
    // (steady clock). Output thread; real-time safe.
    void block(std::uint64_t entryNs, std::uint64_t frames, std::uint32_t rate) noexcept;
    // The output starts again (a reconfiguration, a period the device changed): the pause between
    // is not the output's lateness.
    void restart() noexcept;
    // The time late or silent so far, over every start.
    std::uint64_t lateOrSilentNs() const noexcept;

private:
    std::atomic<std::uint64_t> firstNs_{0};  // 0: no block since the start
    std::uint64_t framesBefore_ = 0;         // output thread only
    std::atomic<std::int64_t> mostAheadNs_{0}, lastDriftNs_{0};
    std::atomic<std::uint64_t> earlierStartsNs_{0};
};

// The drift of a block: the time since the first block less the audio of the frames before it.
std::int64_t outputDriftNs(std::uint64_t sinceFirstNs, std::uint64_t framesBefore, std::uint32_t rate) noexcept;

// "xruns: 3 (late or silent for 0.2 s)": a back end's dropout count, in its own word, with the
// time its output was late or silent, for the summary and the logs.
std::string dropoutsText(const char* name, std::uint64_t count, std::uint64_t lateOrSilentNs);

struct OutputCounters {
    std::atomic<std::uint64_t> callbacks{0};
    std::atomic<std::uint64_t> failedCallbacks{0};   // the block source threw: silence was played
    std::atomic<std::uint64_t> clippedSamples{0};    // |x| > 1
    std::atomic<std::uint64_t> audibleCallbacks{0};  // peak above 1e-8
    std::atomic<std::uint32_t> peakPermille{0};      // largest truncate(min(peak × 1000, 100000))
    std::atomic<std::uint64_t> wakeToFinishMaxNs{0};
    std::array<std::atomic<std::uint64_t>, kWakeHistogramBuckets> wakeToFinishUs{};
    OutputTiming timing;

    // One block's measurements (output thread).
    void recordBlock(bool failed, std::uint64_t clipped, float peak, std::uint64_t elapsedNs) noexcept;
};

}  // namespace sonnarius::audio
