#pragma once
#include <array>
#include <cstdint>
#include <memory>

#include "player/engine/kernels/sub_block.h"

// The windowed-sinc tables of the repitch kernels. A voice reads its sample at a fractional
// position that advances by its pitch step (source frames per output frame); the kernel for a step
// is a 12-tap Kaiser-windowed sinc whose cutoff falls with the step, so that a pipe played higher
// than recorded does not fold its upper partials back into the audible band.
namespace sonnarius::engine::kernels {

inline constexpr int kSincTaps = 12;
inline constexpr int kSincPhases = 256;
inline constexpr int kSincRowFloats = 2 * kSincTaps;  // each tap twice, for left and right
inline constexpr int kSincTablesCount = 16;
// Frames a window needs before and after the integer position: taps cover n − 5 .. n + 6.
inline constexpr int kSincFramesBefore = 5;
inline constexpr int kSincFramesAfter = 6;

// One kernel: row p is the fractional position p/256; the delta row holds the step to row p + 1
// (for p = 255, to position 1.0), so any fraction is one multiply-add from its phase row.
struct alignas(64) SincTable {
    float coefficients[kSincPhases][kSincRowFloats];
    float deltas[kSincPhases][kSincRowFloats];
    // The same rows with each tap once, in one 128-byte line pair per phase: 12 coefficients, 4
    // zeros, 12 deltas, 4 zeros. The AVX-512 kernel blends each tap once and spreads it to both
    // channels afterwards (the values are the ones above, so the products are too).
    static constexpr int kPackedRowFloats = 32;
    alignas(64) float packed[kSincPhases][kPackedRowFloats];
};

// Modified Bessel function of the first kind, order 0 (60-term series).
double besselI0(double x);
// Fills a table for a cutoff given as a fraction of the source Nyquist frequency.
void buildSincTable(SincTable& table, double cutoff);

// Cents of table i, and its cutoff 0.9 × 2^(−cents/1200).
double sincTableCents(int index);

enum class KernelChoice {
    Detect,  // AVX2/FMA when the processor and the operating system support them, and AVX-512 too
    Avx2,    // AVX2/FMA when supported, never AVX-512 (to compare the wide forms)
    Narrow,  // SSE only (tests, and a processor check that was overruled)
};

// The process's tables, built once at set-up by the program entry and read-only afterwards;
// the render workers read them without locks. About 1.3 MiB.
class RepitchTables {
public:
    explicit RepitchTables(KernelChoice choice = KernelChoice::Detect);
    ~RepitchTables();
    RepitchTables(const RepitchTables&) = delete;
    RepitchTables& operator=(const RepitchTables&) = delete;

    const SincTable& table(int index) const;
    int indexOf(const SincTable& table) const;
    // Upper step bound of table i: 2^(cents/1200); the last is 1e300, so every step fits.
    double ratio(int index) const { return ratios_[index]; }
    // Whether the AVX2/FMA forms run.
    bool avx2() const { return avx2_; }
    // Whether the AVX-512 forms run where they exist (only with the AVX2 forms).
    bool avx512() const { return avx512_; }
    // D[k] = 0.9995^k for k = 0..4096, the decay table of the block peak.
    const double* decayTable() const { return decay_.get(); }
    static constexpr int kDecayEntries = 4097;
    // The decay factors of one row of a block's frame peaks, in frame order: for `rowCount` rows
    // visited frame by frame, frame a of row `row` decays rowCount × (frames − a) − row − 1 times,
    // and decayByFrame(rowCount, row, frames)[a] is D of that. rowCount 1..kDecayRowCounts,
    // frames 1..kDecayFrames.
    static constexpr int kDecayRowCounts = 3;
    static constexpr int kDecayFrames = static_cast<int>(kMaxSubBlockFrames);
    const double* decayByFrame(int rowCount, int row, int frames) const {
        return byFrame_.get() + ((rowCount - 1) * kDecayRowCounts + row) * kDecayFrames + (kDecayFrames - frames);
    }

private:
    std::unique_ptr<SincTable[]> tables_;
    std::array<double, kSincTablesCount> ratios_{};
    std::unique_ptr<double[]> decay_;
    std::unique_ptr<double[]> byFrame_;
    bool avx2_ = false;
    bool avx512_ = false;
};

// The table a reader used last and the step range it covers; the search runs only when the step
// leaves it.
struct RepitchKernelCache {
    std::int32_t index = 0;
    double lower = 0;
    double upper = 0;
};

// The kernel for a step: the first table whose ratio is at least the step (a step of at most 1 uses
// table 0, the full bandwidth).
const SincTable& selectRepitchKernel(RepitchKernelCache& cache, const RepitchTables& tables, double step);

}  // namespace sonnarius::engine::kernels
