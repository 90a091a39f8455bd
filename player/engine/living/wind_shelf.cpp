#include "player/engine/living/wind_shelf.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sonnarius::engine::living {
namespace {

constexpr double kShelfTwoPi = 2.0 * std::numbers::pi;
// The bilinear form's 2π, as designPrototypeBiquad takes it.
constexpr double kShelfPrototypeTwoPi = 6.2831854820251465;
// Below this corner the design never takes the matched form.
constexpr double kMatchedFromHz = 500.0;

// The designed gain whose magnitude at Nyquist is `nyquist` (linear): the bilinear shelf reaches A²
// there exactly, the matched one the analog shelf's value at fs/2, found by halving the interval.
double gainDbAtNyquist(double nyquist, const ShelfCorner& corner, double fs) {
    if (!(nyquist > 0.0) || !std::isfinite(nyquist)) return 0.0;
    if (!corner.matched) return std::clamp(20.0 * std::log10(nyquist), -36.0, 36.0);
    const double want = nyquist * nyquist;
    double lo = -40.0, hi = 40.0;
    for (int i = 0; i < 48; ++i) {
        const double mid = 0.5 * (lo + hi);
        const double a = std::pow(10.0, mid / 40.0);
        if (kernels::analogMagnitudeSquared(fs / 2.0, corner.hz, a, kernels::BiquadKind::Shelf) < want) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    return std::clamp(0.5 * (lo + hi), -36.0, 36.0);
}

}  // namespace

ShelfCorner readShelfCorner(const settings::PipeParams& record, std::size_t perspective, double sampleRate) noexcept {
    namespace ix = kernels::pipe_index;
    const double fs = kernels::designRate(sampleRate);
    const std::size_t p = std::min<std::size_t>(perspective, 2);
    const float* filter = &record.values[ix::kShelf + 5 * p];
    const float* neutral = &record.values[ix::kShelfNeutral + 5 * p];
    ShelfCorner corner;
    const double a1 = neutral[3], a2 = neutral[4];
    if (a2 > 0.0 && a2 < 1.0) {
        // Matched neutral: a2 = e^(−√2·w0), a1 = −2·e^(−w0/√2)·cos(w0/√2).
        const double w0 = -std::log(a2) / std::numbers::sqrt2;
        const double predicted = -2.0 * std::exp(-w0 / std::numbers::sqrt2) * std::cos(w0 / std::numbers::sqrt2);
        const double hz = w0 * fs / kShelfTwoPi;
        if (std::fabs(predicted - a1) < 1e-5 && hz >= kMatchedFromHz * 0.999) {
            corner.hz = static_cast<float>(hz);
            corner.matched = true;
        } else {
            // Bilinear neutral: a2 = (2 − β)/(2 + β), a1 = −4·cos w/(2 + β), β = √2·sin w.
            const double beta = 2.0 * (1.0 - a2) / (1.0 + a2);
            const double w = std::atan2(beta / std::numbers::sqrt2, -a1 * (2.0 + beta) / 4.0);
            corner.hz = static_cast<float>(std::clamp(w * fs / kShelfPrototypeTwoPi, 20.0, 0.45 * fs));
            corner.matched = false;
        }
    }
    const bool identity =
        filter[0] == 1.0f && filter[1] == 0.0f && filter[2] == 0.0f && filter[3] == 0.0f && filter[4] == 0.0f;
    if (!identity) {
        const double nyquist = (static_cast<double>(filter[0]) - filter[1] + filter[2]) /
                               (1.0 - static_cast<double>(filter[3]) + filter[4]);
        corner.gainDb = static_cast<float>(gainDbAtNyquist(nyquist, corner, fs));
    }
    return corner;
}

kernels::Biquad designWindShelf(const ShelfCorner& corner, double gainDb, double sampleRate) noexcept {
    const double fs = kernels::designRate(sampleRate);
    if (!std::isfinite(gainDb) || std::fabs(gainDb) < 1e-5) return kernels::kIdentityBiquad;
    const double a = std::pow(10.0, std::clamp(gainDb, -36.0, 36.0) / 40.0);
    const double hz = std::clamp(static_cast<double>(corner.hz), 20.0, 0.45 * fs);
    kernels::Biquad out;
    if (corner.matched && kernels::designMatchedBiquad(fs, hz, a, kernels::BiquadKind::Shelf, false, 0.0, out))
        return out;
    return kernels::designPrototypeBiquad(fs, hz, a, kernels::BiquadKind::Shelf);
}

}  // namespace sonnarius::engine::living
