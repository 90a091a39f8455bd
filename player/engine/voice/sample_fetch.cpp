/*
 * Gets stereo frames out of a recording that lies in memory or behind a source.
 * WindowedSampleReader looks in its window of consecutive frames, refills it from the wanted frame
 * on when that is not covered, and falls back to readFrame or readFramePair when the refill yields
 * too little. The window does not record which recording it came from, so it has to be cleared
 * when data changes.
 */
#include "player/engine/voice/sample_fetch.h"

#include <xmmintrin.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "common/realtime.h"
#include "player/pages/stream_counters.h"

namespace sonnarius::engine::voice {

namespace {

thread_local std::array<std::uint32_t, 3> copyCalls{};

std::uint64_t residentFrames(const SampleData& d) { return d.channels ? d.frames.size() / d.channels : 0; }

// Pages of packed 24-bit frames in full-RAM mode cannot be borrowed: frames are read one by one.
bool packedFullRam(const SampleData& d) {
    return d.source && d.source->pcm24Pages() && snstream::fullRamReady().load(std::memory_order_relaxed);
}

}  // namespace

// The range must hold the copied frames from first on; with rangeFirst 100 and first 110 the copy
// begins at float 20. More than kFrames are cut to kFrames, which the return value tells, and zero
// frames leave an empty window.
std::uint64_t FrameWindow::copyFrom(std::uint64_t first, std::uint64_t n, const float* rangeFrames,
                                    std::uint64_t rangeFirst, CopyCaller caller, FetchTiming* timing) {
    const std::uint64_t count = std::min(n, kFrames);
    if (count == 0) {
        clear();
        return 0;
    }
    // The counter moves only while timing is enabled, and every 64th copy per thread and caller is
    // timed, so totalNs divided by count is the mean of the timed copies.
    const bool timed = timing != nullptr && timing->enabled.load(std::memory_order_relaxed) &&
                       ++copyCalls[static_cast<std::size_t>(caller)] % 64 == 0;
    const auto start = timed ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
    std::memcpy(buffer.data(), rangeFrames + 2 * (first - rangeFirst), count * 2 * sizeof(float));
    window = buffer.data();
    windowStart = first;
    windowCount = count;
    copied = 1;
    if (timed) {
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
        timing->totalNs.fetch_add(static_cast<std::uint64_t>(ns.count()), std::memory_order_relaxed);
        timing->count.fetch_add(1, std::memory_order_relaxed);
    }
    return count;
}

void readFrame(const SampleData& d, std::uint64_t frame, float* out) {
    SONNARIUS_REALTIME_FUNCTION();
    if (d.source) {
        d.source->readFrame(frame, out[0], out[1]);
        return;
    }
    const std::uint64_t resident = residentFrames(d);
    if (d.channels == 2 && frame < resident) {
        out[0] = d.frames[2 * frame];
        out[1] = d.frames[2 * frame + 1];
        return;
    }
    if (d.channels == 1) {
        // A single channel sounds on both sides.
        out[0] = out[1] = frame < resident ? d.frames[frame] : 0.0f;
        return;
    }
    // Reached by stereo past its end, by more than two channels, of which the first two sound, and
    // by zero channels, which give silence.
    const bool inside = d.channels >= 2 && frame < resident;
    out[0] = inside ? d.frames[d.channels * frame] : 0.0f;
    out[1] = inside ? d.frames[d.channels * frame + 1] : 0.0f;
}

void readFramePair(const SampleData& d, std::uint64_t frame, float* out, float* outNext) {
    SONNARIUS_REALTIME_FUNCTION();
    const auto [frames, count] = loading::frameRange(d, frame, 2);
    if (count >= 2) {
        out[0] = frames[0];
        out[1] = frames[1];
        outNext[0] = frames[2];
        outNext[1] = frames[3];
        return;
    }
    if (d.source) {
        float four[4];
        d.source->readFramePair(frame, four);
        out[0] = four[0];
        out[1] = four[1];
        outNext[0] = four[2];
        outNext[1] = four[3];
        return;
    }
    readFrame(d, frame, out);
    readFrame(d, frame + 1, outNext);
}

void WindowedSampleReader::fetchFrame(std::uint64_t frame, float* out) {
    SONNARIUS_REALTIME_FUNCTION();
    const SampleData& d = *data;
    if (mode == RenderPath::Direct || d.channels != 2 || packedFullRam(d)) {
        readFrame(d, frame, out);
        return;
    }
    FrameWindow& w = window;
    const bool covered = w.window != nullptr && frame >= w.windowStart && frame - w.windowStart < w.windowCount;
    if (!covered) refillWindow(frame, 1);
    if (w.window != nullptr && frame >= w.windowStart && frame - w.windowStart < w.windowCount) {
        const float* f = w.window + 2 * (frame - w.windowStart);
        out[0] = f[0];
        out[1] = f[1];
        return;
    }
    readFrame(d, frame, out);
}

void WindowedSampleReader::refillWindow(std::uint64_t frame, std::uint64_t minFrames) {
    const SampleData& d = *data;
    FrameWindow& w = window;
    // Clearing first means that a refill that finds too few frames leaves no window, which is why
    // callers test the range again afterwards.
    w.clear();
    if (d.source) {
        // Records the page access (and requests the page when it is missing).
        float scratch[2];
        readFrame(d, frame, scratch);
    }
    const auto [frames, count] = loading::frameRange(d, frame, FrameWindow::kFrames);
    if (count < minFrames) return;
    // A borrowed window points into memory the reader does not own and is good only while that
    // stays in place; a copied one lives in the reader's buffer.
    if (mode == RenderPath::Borrow) {
        w.window = frames;
        w.windowStart = frame;
        w.windowCount = count;
    } else {
        w.copyFrom(frame, count, frames, frame, CopyCaller::Reader, timing);
    }
}

void WindowedSampleReader::fetchFramePair(std::uint64_t frame, float* out, float* outNext) {
    SONNARIUS_REALTIME_FUNCTION();
    const SampleData& d = *data;
    if (mode == RenderPath::Direct || d.channels != 2 || packedFullRam(d)) {
        readFramePair(d, frame, out, outNext);
        return;
    }
    FrameWindow& w = window;
    const auto inside = [&] {
        // Both frames have to lie in the window: from 100 with 8 frames, pairs starting at 100 to
        // 106 do, and 107 forces a refill. Asking for two frames first keeps windowCount - 2 from
        // wrapping.
        return w.window != nullptr && w.windowCount >= 2 && frame >= w.windowStart &&
               frame - w.windowStart <= w.windowCount - 2;
    };
    if (!inside()) refillWindow(frame, 2);
    if (inside()) {
        const float* f = w.window + 2 * (frame - w.windowStart);
        out[0] = f[0];
        out[1] = f[1];
        outNext[0] = f[2];
        outNext[1] = f[3];
        return;
    }
    readFramePair(d, frame, out, outNext);
}

double sampleEnergy(const SampleData& d, std::uint64_t first, std::uint64_t end) {
    if (first >= end || d.channels == 0) return 0.0;
    double sum = 0.0;
    const std::uint64_t resident = residentFrames(d);
    for (std::uint64_t f = first; f < end; ++f) {
        for (std::uint32_t c = 0; c < d.channels; ++c) {
            double v = 0.0;
            if (d.source) {
                v = d.source->readSample(f, c);
            } else if (f < resident) {
                v = d.frames[d.channels * f + c];
            }
            sum += v * v;
        }
    }
    return std::sqrt(sum / (static_cast<double>(end - first) * d.channels));
}

void prefetchSampleBytes(const std::uint8_t* buffer, std::size_t size, std::size_t byteOffset, std::size_t byteCount) {
    SONNARIUS_REALTIME_FUNCTION();
    // Ruling out an offset at or past size keeps size - byteOffset from wrapping. With size 1000,
    // offset 900 and count 200 the span is 100, and the hints go to bytes 900 and 964.
    if (buffer == nullptr || byteOffset >= size) return;
    const std::size_t span = std::min(size - byteOffset, byteCount);
    for (std::size_t o = 0; o < span; o += 64) {
        _mm_prefetch(reinterpret_cast<const char*>(buffer + byteOffset + o), _MM_HINT_T0);
    }
}

}  // namespace sonnarius::engine::voice
