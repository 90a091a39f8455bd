#pragma once
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "player/loading/sample_data.h"

// How a voice reads its sample frame by frame without waiting for the disk: through the layer
// (resident frames or a Source's pages, missing pages read as silence), or through a window of up
// to 256 frames that points into memory (`borrow`) or holds a copy (`copy`), so that a run of
// frames costs no page lookup per frame.
namespace sonnarius::engine::voice {

using loading::SampleData;

enum class RenderPath : std::uint8_t { Direct = 0, Borrow = 1, Copy = 2 };

// The process's copy timing (turned on for benchmark runs with the copy path): every 64th copy
// on a thread is timed.
struct FetchTiming {
    std::atomic<bool> enabled{false};
    std::atomic<std::uint64_t> totalNs{0};
    std::atomic<std::uint64_t> count{0};
};

// Which caller group copies (each has its own per-thread call counter).
enum class CopyCaller : std::uint8_t { Voice = 0, Reader = 1, Release = 2 };

struct FrameWindow {
    static constexpr std::uint64_t kFrames = 256;
    alignas(64) std::array<float, 2 * kFrames> buffer{};
    const float* window = nullptr;
    std::uint64_t windowStart = 0;
    std::uint64_t windowCount = 0;
    std::uint8_t copied = 0;

    void clear() {
        window = nullptr;
        windowStart = 0;
        windowCount = 0;
        copied = 0;
    }
    // Copies min(n, 256) frames from `first` out of a range of interleaved frames whose first
    // frame is `rangeFirst`, and points the window at the copy. Returns the frames copied.
    std::uint64_t copyFrom(std::uint64_t first, std::uint64_t n, const float* rangeFrames, std::uint64_t rangeFirst,
                           CopyCaller caller = CopyCaller::Reader, FetchTiming* timing = nullptr);
};

// One frame of a layer without a window (zeros past the end or on a missing page).
void readFrame(const SampleData& data, std::uint64_t frame, float* out);
// Frames `frame` and `frame + 1`.
void readFramePair(const SampleData& data, std::uint64_t frame, float* out, float* outNext);

// A layer read through its own window.
struct WindowedSampleReader {
    const SampleData* data = nullptr;
    FrameWindow window;
    RenderPath mode = RenderPath::Borrow;
    FetchTiming* timing = nullptr;

    void fetchFrame(std::uint64_t frame, float* out);
    void fetchFramePair(std::uint64_t frame, float* out, float* outNext);
    // Starts the window at `frame` when at least `minFrames` from there can be borrowed or copied;
    // else leaves it empty.
    void refillWindow(std::uint64_t frame, std::uint64_t minFrames);
    // Changes the fetch mode; a new mode starts with an empty window.
    void setMode(RenderPath newMode) {
        if (newMode != mode) {
            window.clear();
            mode = newMode;
        }
    }
};

// Root mean square of all channels over the frames [first, end); frames past the end of a
// resident layer count as zeros (and in the divisor).
double sampleEnergy(const SampleData& data, std::uint64_t first, std::uint64_t end);

// Hints the processor to bring the cache lines of bytes [byteOffset, byteOffset + byteCount) of a
// resident buffer of `size` bytes into every cache level.
void prefetchSampleBytes(const std::uint8_t* buffer, std::size_t size, std::size_t byteOffset, std::size_t byteCount);

}  // namespace sonnarius::engine::voice
