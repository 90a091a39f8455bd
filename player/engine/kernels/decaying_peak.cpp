/*
 * Follows a peak that shrinks by 0.9995 at every value visited, all rows of one frame before the
 * next frame, and rises to any larger value. decayingPeak reaches the same peak, up to rounding,
 * by weighting each value with its remaining decay, and can check itself against
 * decayingPeakSequential.
 */
#include <algorithm>
#include <cmath>

#include "common/realtime.h"
#include "player/engine/kernels/repitch_kernels.h"

namespace sonnarius::engine::kernels {

namespace {

void recordCheck(PeakCheckCounters& counters, double closed, double sequential) {
    // Relative where the sequential result is positive, absolute otherwise, which avoids dividing
    // by zero.
    const double difference = sequential > 0.0 ? std::fabs(closed - sequential) / sequential : std::fabs(closed);
    // Kept in units of 1e-18, so 1e-12 becomes about 1000000; the cap stays below 2^64, beyond
    // which the cast is undefined.
    const double scaled = std::min(difference * 1e18, 1.8e19);
    const std::uint64_t value = static_cast<std::uint64_t>(scaled);
    std::uint64_t seen = counters.largestDifference.load(std::memory_order_relaxed);
    while (value > seen && !counters.largestDifference.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {}
    counters.checks.fetch_add(1, std::memory_order_relaxed);
    if (difference > 1e-12) counters.mismatches.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

double decayingPeakSequential(double peak, const float* rows, int rowCount, int frames) {
    SONNARIUS_REALTIME_FUNCTION();
    double x = peak;
    for (int a = 0; a < frames; ++a) {
        for (int b = 0; b < rowCount; ++b) {
            x *= 0.9995;
            x = std::max(x, static_cast<double>(rows[b * kPeakRowStride + a]));
        }
    }
    return x;
}

double decayingPeak(const RepitchTables& tables, double peak, const float* rows, int rowCount, int frames,
                    const DecayingPeakOptions& options) {
    SONNARIUS_REALTIME_FUNCTION();
    if (rowCount <= 0 || frames <= 0) return peak;
    const int n = frames * rowCount;
    // d[n] is read below, so the table must hold at least n + 1 entries.
    if (!options.closedForm || n > RepitchTables::kDecayEntries - 1) {
        return decayingPeakSequential(peak, rows, rowCount, frames);
    }
    // The value visited at step v decays N − v − 1 more times before the end.
    const double* d = tables.decayTable();
    if (tables.avx2() && options.check == nullptr) return decayingPeakAvx2(peak, d, rows, rowCount, frames);
    double result = peak * d[n];
    for (int a = 0; a < frames; ++a) {
        for (int b = 0; b < rowCount; ++b) {
            // With 2 rows and 3 frames, row 0 of frame 1 is step 2 and takes d[3], as 6 − 2 − 1 =
            // 3.
            result = std::max(result,
                              static_cast<double>(rows[b * kPeakRowStride + a]) * d[rowCount * (frames - a) - b - 1]);
        }
    }
    if (options.check != nullptr) {
        recordCheck(*options.check, result, decayingPeakSequential(peak, rows, rowCount, frames));
    }
    return result;
}

}  // namespace sonnarius::engine::kernels
