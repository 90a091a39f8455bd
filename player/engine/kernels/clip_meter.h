#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

// The output's one limit to ±1 and what it did: the samples it changed and the largest magnitude
// it saw before limiting, so that a run can say its mix went past full scale and by how much. The
// limit runs once per block on the finished output (perspective mix and noises summed), so that
// its count is the count of samples the output holds at full scale because of it. A block is
// measured in locals and added here once: the output thread is the only writer, any thread reads.
namespace sonnarius::engine::kernels {

class ClipMeter {
public:
    // One block's figures (output thread; no allocation, no lock).
    void add(std::uint64_t clipped, float peak) noexcept {
        if (clipped != 0) clipped_.fetch_add(clipped, std::memory_order_relaxed);
        // One writer: a plain compare keeps the largest.
        if (peak > peak_.load(std::memory_order_relaxed)) peak_.store(peak, std::memory_order_relaxed);
    }
    std::uint64_t clipped() const noexcept { return clipped_.load(std::memory_order_relaxed); }
    float peak() const noexcept { return peak_.load(std::memory_order_relaxed); }

private:
    std::atomic<std::uint64_t> clipped_{0};
    std::atomic<float> peak_{0.0f};
};

// Limits `count` samples to ±1 in place and adds to `meter` the samples it changed (magnitude
// above 1; exactly ±1 is no clip) and the largest magnitude before the limit; a NaN neither
// counts nor raises the peak, and is written as 0. Output thread; real-time safe.
void limitToFullScale(float* samples, std::size_t count, ClipMeter& meter) noexcept;

}  // namespace sonnarius::engine::kernels
