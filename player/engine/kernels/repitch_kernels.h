#pragma once
#include <array>
#include <atomic>
#include <cstdint>

#include "player/engine/kernels/filter_lane.h"
#include "player/engine/kernels/repitch_tables.h"
#include "player/engine/kernels/sub_block.h"

// The interpolation kernels of the voices: a 12-tap polyphase sinc on interleaved stereo frames
// (one frame, a block, and gathered batches whose frames bring their own windows), the two-point
// kernel on planar channels, and the block peak. Each vector kernel has a wide form (AVX2/FMA)
// and a narrow one (SSE) with the same result within float precision; `RepitchTables::avx2()`
// chooses. All run on render workers: no allocation, no lock.
namespace sonnarius::engine::kernels {

// A kernel call renders at most one sub-block.
inline constexpr int kMaxKernelBatch = static_cast<int>(kMaxSubBlockFrames);

// One output frame from 12 interleaved frames (n − 5 .. n + 6) at a fraction in [0, 1).
void sincInterpolateSse(const SincTable& table, const float* frames, double fraction, float* out);
void sincInterpolateAvx2(const SincTable& table, const float* frames, double fraction, float* out);
void sincInterpolate(const RepitchTables& tables, const SincTable& table, const float* frames, double fraction,
                     float* out);

// `count` (≤ kMaxKernelBatch) output frames from interleaved stereo `frames` whose first frame has
// the absolute index `firstFrame`; frame i is taken at basePosition + offsets[i]. The buffer must
// hold the 5 frames before and the 6 after each position. The fraction is split off relative to
// the buffer, so it keeps its precision at any absolute position.
void sincInterpolateBlockSse(const SincTable& table, const float* frames, std::uint64_t firstFrame,
                             std::uint64_t basePosition, const double* offsets, int count, float* outLeft,
                             float* outRight);
void sincInterpolateBlockAvx2(const SincTable& table, const float* frames, std::uint64_t firstFrame,
                              std::uint64_t basePosition, const double* offsets, int count, float* outLeft,
                              float* outRight);
// Each frame bit-identical to the AVX2 frame form (the AVX2 block form sums four frames in another
// order); only where `avx512()` holds.
void sincInterpolateBlockAvx512(const SincTable& table, const float* frames, std::uint64_t firstFrame,
                                std::uint64_t basePosition, const double* offsets, int count, float* outLeft,
                                float* outRight);
void sincInterpolateBlock(const RepitchTables& tables, const SincTable& table, const float* frames,
                          std::uint64_t firstFrame, std::uint64_t basePosition, const double* offsets, int count,
                          float* outLeft, float* outRight);

// Frames at evenly stepped positions in exact fixed point: frame i of `count` (≤ kMaxKernelBatch)
// is taken at (start + i × step) / 2^52 frames from the first frame of the interleaved stereo
// buffer, which holds the 5 frames before and the 6 after each position. The held read's positions
// when its fraction and pitch lie on that grid (Voice::renderHeldBlock); each frame equals
// sincInterpolate at the same window and fraction, bit for bit.
inline constexpr int kStepFractionBits = 52;
inline constexpr double kStepFraction = 1.0 / 4503599627370496.0;  // 2^-52: one step as a fraction
void sincInterpolateStepsSse(const SincTable& table, const float* frames, std::uint64_t start, std::uint64_t step,
                             int count, float* outLeft, float* outRight);
void sincInterpolateStepsAvx2(const SincTable& table, const float* frames, std::uint64_t start, std::uint64_t step,
                              int count, float* outLeft, float* outRight);
// Bit-identical to the AVX2 form (and so to the AVX2 frame form); only where `avx512()` holds.
void sincInterpolateStepsAvx512(const SincTable& table, const float* frames, std::uint64_t start, std::uint64_t step,
                                int count, float* outLeft, float* outRight);
void sincInterpolateSteps(const RepitchTables& tables, const SincTable& table, const float* frames, std::uint64_t start,
                          std::uint64_t step, int count, float* outLeft, float* outRight);

// Two points at evenly stepped positions in exact fixed point, as sincInterpolateSteps places
// them, on interleaved stereo frames (each position's frame and the next): every frame is
// twoPointValue at the same frames and fraction, bit for bit, four frames at a time in SSE2.
void twoPointSteps(const float* frames, std::uint64_t start, std::uint64_t step, int count, float* outLeft,
                   float* outRight);

// The two-point kernel on planar channels (the buffer holds frames n and n + 1 of each position):
// out = a + (b − a)·fraction in float. The vector position split needs AVX2; the scalar split is
// the narrow form. Both give identical results.
void linearInterpolateBlockVector(const float* left, const float* right, std::uint64_t firstFrame,
                                  std::uint64_t basePosition, const double* offsets, int count, float* outLeft,
                                  float* outRight);
void linearInterpolateBlockScalar(const float* left, const float* right, std::uint64_t firstFrame,
                                  std::uint64_t basePosition, const double* offsets, int count, float* outLeft,
                                  float* outRight);
void linearInterpolateBlock(const RepitchTables& tables, const float* left, const float* right,
                            std::uint64_t firstFrame, std::uint64_t basePosition, const double* offsets, int count,
                            float* outLeft, float* outRight);

// A voice's ring of the last 4096 interpolated frames (the release matching reads it).
struct CaptureRing {
    static constexpr std::uint32_t kFrames = 4096;
    std::array<float, 2 * kFrames> frames{};
    std::uint32_t writeIndex = 0;
    std::uint32_t fill = 0;
    void push(float left, float right) {
        frames[2 * writeIndex] = left;
        frames[2 * writeIndex + 1] = right;
        writeIndex = (writeIndex + 1) % kFrames;
        if (fill < kFrames) ++fill;
    }
};

// Gathered batches: frame i starts its window at float index windowStarts[i] of `buffer`
// (2 × (n − 5 − buffer's first frame)) and has its own fraction. One table for the batch, or one
// per frame (a step that changes within the batch). The plain members choose AVX2 or SSE.
void sincInterpolateGathered(const RepitchTables& tables, const SincTable& table, const float* buffer,
                             const std::int32_t* windowStarts, const double* fractions, int count, float* outLeft,
                             float* outRight);
void sincInterpolateGathered(const RepitchTables& tables, const SincTable* const* frameTables, const float* buffer,
                             const std::int32_t* windowStarts, const double* fractions, int count, float* outLeft,
                             float* outRight);

// The filtered members also store each interpolated frame in `capture` (when not null) and run
// the voice's filter lane on it; the per-frame-table members step the lane's ramp first.
struct FilteredRead {
    FilterLane& lane;
    CaptureRing* capture = nullptr;
};
void sincInterpolateGatheredFilteredAvx2(const SincTable& table, const float* buffer, const std::int32_t* windowStarts,
                                         const double* fractions, int count, FilteredRead voice, float* outLeft,
                                         float* outRight);
void sincInterpolateGatheredFilteredSse(const SincTable& table, const float* buffer, const std::int32_t* windowStarts,
                                        const double* fractions, int count, FilteredRead voice, float* outLeft,
                                        float* outRight);
void sincInterpolateGatheredFilteredAvx2(const SincTable* const* frameTables, const float* buffer,
                                         const std::int32_t* windowStarts, const double* fractions, int count,
                                         FilteredRead voice, float* outLeft, float* outRight);
void sincInterpolateGatheredFilteredSse(const SincTable* const* frameTables, const float* buffer,
                                        const std::int32_t* windowStarts, const double* fractions, int count,
                                        FilteredRead voice, float* outLeft, float* outRight);

// What the block peak's verification records (the engine's counters own them).
struct PeakCheckCounters {
    std::atomic<std::uint64_t> largestDifference{0};  // relative difference × 1e18
    std::atomic<std::uint64_t> checks{0};
    std::atomic<std::uint64_t> mismatches{0};  // above 1e-12
};

struct DecayingPeakOptions {
    bool closedForm = true;              // blockpeak=1
    PeakCheckCounters* check = nullptr;  // blockpeakcheck=1: also run the loop and compare
};

// The rows of a block's frame peaks lie a sub-block apart (a render worker's peak rows).
inline constexpr int kPeakRowStride = static_cast<int>(kMaxSubBlockFrames);
// The peak of `rowCount` rows (kPeakRowStride floats apart, the first `frames` values of each),
// visited frame by frame and row by row; before each value the peak decays by 0.9995. No absolute
// value.
double decayingPeakSequential(double peak, const float* rows, int rowCount, int frames);
double decayingPeak(const RepitchTables& tables, double peak, const float* rows, int rowCount, int frames,
                    const DecayingPeakOptions& options = {});
// The closed form's wide member (AVX2): every value times its decay, the largest kept; the same
// products and the same maximum as the scalar closed form. `decay` is the table D[k] = 0.9995^k.
double decayingPeakAvx2(double peak, const double* decay, const float* rows, int rowCount, int frames);

}  // namespace sonnarius::engine::kernels
