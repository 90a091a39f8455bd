/*
 * Reads recordings for the simulated voices, through the page reader when the sample has a source
 * and from its frames in memory otherwise.
 */
#include "tools/sim/sim_reads.h"

#include <algorithm>

#include "player/pages/page_pool.h"

namespace sonnarius::sim {

float readOne(const loading::SampleData& d, std::uint64_t f) {
    if (d.source) {
        float l = 0, r = 0;
        d.source->readFrame(f, l, r);
        return l + r;
    }
    if (d.channels == 0) return 0.0f;
    // Samples are interleaved: stereo frame 10 adds elements 20 and 21, mono frame 10 adds element
    // 10 twice.
    const std::uint64_t i = f * d.channels;
    // The last channel is the right one; a mono frame is its own right.
    return i + d.channels - 1 < d.frames.size() ? d.frames[i] + d.frames[i + d.channels - 1] : 0.0f;
}

float readRun(const loading::SampleData& d, std::uint64_t f, std::uint64_t n) {
    float sum = readOne(d, f);
    std::uint64_t k = 1;
    while (k < n) {
        const auto [floats, avail] = loading::frameRange(d, f + k, n - k);
        if (!floats) break;
        // The range holds two floats a frame.
        for (std::uint64_t j = 0; j < avail; ++j) sum += floats[2 * j] + floats[2 * j + 1];
        k += avail;
    }
    for (; k < n; ++k) sum += readOne(d, f + k);
    return sum;
}

std::uint64_t runLength(bool blockReads, std::uint64_t pos, std::uint64_t left, std::uint64_t end) {
    if (!blockReads || pos >= end) return 1;
    // With 3 frames left in the page, a request for 64 gives 3. The floor of 1 keeps the caller's
    // loop moving.
    return std::max<std::uint64_t>(1, std::min({left, snstream::kPageFrames - pos % snstream::kPageFrames, end - pos}));
}

}  // namespace sonnarius::sim
