#pragma once
#include <atomic>
#include <cstdint>

// What an output stage's limit to ±1 did: the samples it changed and the largest magnitude it saw
// before limiting, so that a run can say its mix went past full scale and by how much. A stage
// measures a whole block in locals and adds it here once: the output thread is the only writer,
// any thread reads.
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

}  // namespace sonnarius::engine::kernels
