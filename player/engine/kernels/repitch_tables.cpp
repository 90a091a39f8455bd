/*
 * Builds the sixteen windowed-sinc tables and the decay factors once, in the constructor, and
 * afterwards only looks them up. A table's upper step bound and its cutoff come from the same
 * cents value, so cutoff times step stays at or below 0.9 for every table but the last, whose
 * range is open at the top. selectRepitchKernel turns a step into a table and leaves the range it
 * found in the caller's cache, so a steady pitch costs two comparisons.
 */
#include "player/engine/kernels/repitch_tables.h"

#include <cmath>
#include <numbers>

#include "common/realtime.h"
#include "player/engine/kernels/cpu_features.h"

namespace sonnarius::engine::kernels {

double besselI0(double x) {
    double sum = 1.0;
    double term = 1.0;
    for (int k = 1; k < 60; ++k) {
        const double q = x / (2.0 * k);
        term *= q * q;
        sum += term;
    }
    return sum;
}

void buildSincTable(SincTable& table, double cutoff) {
    constexpr double kBeta = 9.0;
    constexpr double kHalfWidth = 6.0;
    const double norm = besselI0(kBeta);
    // The extra row, at fraction 1.0, gives the last phase its delta. It equals row 0 moved on by
    // one tap, so a read stays continuous when the integer position advances.
    double raw[kSincPhases + 1][kSincTaps];
    for (int r = 0; r <= kSincPhases; ++r) {
        const double f = static_cast<double>(r) / kSincPhases;
        double sum = 0.0;
        for (int j = 0; j < kSincTaps; ++j) {
            const double m = f - (j - kSincFramesBefore);
            const double u = m / kHalfWidth;
            // The window is open at ±6 frames: at fraction 0 the twelfth tap has m = −6 and u =
            // −1, so it weighs 0.
            const double w = std::fabs(u) < 1.0 ? besselI0(kBeta * std::sqrt(1.0 - u * u)) / norm : 0.0;
            const double s =
                std::fabs(m) < 1e-12 ? cutoff : std::sin(std::numbers::pi * cutoff * m) / (std::numbers::pi * m);
            raw[r][j] = s * w;
            sum += raw[r][j];
        }
        // Unit gain at DC for every phase.
        for (int j = 0; j < kSincTaps; ++j) raw[r][j] /= sum;
    }
    for (int r = 0; r < kSincPhases; ++r) {
        for (int j = 0; j < kSincTaps; ++j) {
            const float c = static_cast<float>(raw[r][j]);
            const float d = static_cast<float>(raw[r + 1][j] - raw[r][j]);
            table.coefficients[r][2 * j] = table.coefficients[r][2 * j + 1] = c;
            table.deltas[r][2 * j] = table.deltas[r][2 * j + 1] = d;
            table.packed[r][j] = c;
            table.packed[r][16 + j] = d;
        }
        for (int j = kSincTaps; j < 16; ++j) table.packed[r][j] = table.packed[r][16 + j] = 0.0f;
    }
}

double sincTableCents(int index) {
    if (index <= 6) return 50.0 * index;
    // The two spacings meet at index 6 (300 cents); index 7 gives 400 and index 15 gives 1200.
    return 300.0 + 100.0 * (index - 6);
}

RepitchTables::RepitchTables(KernelChoice choice)
    : tables_(new SincTable[kSincTablesCount]),
      decay_(new double[kDecayEntries]),
      byFrame_(new double[kDecayRowCounts * kDecayRowCounts * kDecayFrames]) {
    for (int i = 0; i < kSincTablesCount; ++i) {
        const double cents = sincTableCents(i);
        ratios_[i] = std::exp2(cents / 1200.0);
        buildSincTable(tables_[i], 0.9 * std::exp2(-cents / 1200.0));
    }
    // Set after the tables are built, so table 15 keeps its cutoff of 0.45 while it takes every
    // step above ratio 14, about 1.888.
    ratios_[kSincTablesCount - 1] = 1e300;
    double d = 1.0;
    for (int k = 0; k < kDecayEntries; ++k) {
        decay_[k] = d;
        d *= 0.9995;
    }
    static_assert(kDecayRowCounts * kDecayFrames < kDecayEntries);
    for (int rows = 1; rows <= kDecayRowCounts; ++rows)
        for (int row = 0; row < rows; ++row) {
            // Only rows below the row count are filled. The exponent runs from 767 down to 0; with
            // 2 rows and 64 frames, frame 0 of row 1 is j = 192 and decays 2 × 64 − 1 − 1 = 126
            // times.
            double* to = byFrame_.get() + ((rows - 1) * kDecayRowCounts + row) * kDecayFrames;
            // Entry j serves frame a = j − (kDecayFrames − frames) of a block of `frames`.
            for (int j = 0; j < kDecayFrames; ++j) to[j] = decay_[rows * (kDecayFrames - j) - row - 1];
        }
    avx2_ = choice != KernelChoice::Narrow && processorHasAvx2Fma();
    avx512_ = avx2_ && choice == KernelChoice::Detect && processorHasAvx512();
}

RepitchTables::~RepitchTables() = default;

const SincTable& RepitchTables::table(int index) const { return tables_[index]; }

int RepitchTables::indexOf(const SincTable& table) const { return static_cast<int>(&table - tables_.get()); }

const SincTable& selectRepitchKernel(RepitchKernelCache& cache, const RepitchTables& tables, double step) {
    SONNARIUS_REALTIME_FUNCTION();
    // A fresh cache spans 0 to 0, which holds no step, so the first call searches. Step 1.05 lies
    // between 1.029 and 1.059 and gets table 2; a step equal to a ratio stays with the lower
    // table.
    if (cache.lower < step && step <= cache.upper) return tables.table(cache.index);
    int i = kSincTablesCount - 1;
    for (int k = 0; k < kSincTablesCount - 1; ++k) {
        if (step <= tables.ratio(k)) {
            i = k;
            break;
        }
    }
    cache.index = i;
    cache.lower = i == 0 ? 0.0 : tables.ratio(i - 1);
    cache.upper = tables.ratio(i);
    return tables.table(i);
}

}  // namespace sonnarius::engine::kernels
