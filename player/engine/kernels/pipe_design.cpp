/*
 * Turns a pipe's voicing settings into the numbers its filters run on. designPipeParams first
 * fills the record with neutral values, then writes pitch, gains, tone and band coefficients, and
 * last a shelf and a presence biquad per perspective, each with its neutral set. A biquad comes
 * from designPeakingBiquad, which compares a bilinear prototype with designs matched to the analog
 * curve and keeps the one with the smallest worst error in decibels. publishPipeParams then copies
 * a finished record into the tables. Settings are replaced when not finite and clamped before they
 * enter a formula.
 */
#include "player/engine/kernels/pipe_design.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "common/realtime.h"

namespace sonnarius::engine::kernels {

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;
// The prototype's 2π is the single-precision value, which the stored designs were made with.
constexpr double kPrototypeTwoPi = 6.2831854820251465;

// Has to run before std::clamp, which would hand a NaN straight through.
double clean(double x, double fallback) { return std::isfinite(x) ? x : fallback; }

// Writes the order b0, b1, b2, a1, a2; a0 is taken as 1, so the biquad must already be normalised.
void store(const Biquad& b, PipeParams& out, std::size_t at) {
    out.values[at + 0] = static_cast<float>(b.b0);
    out.values[at + 1] = static_cast<float>(b.b1);
    out.values[at + 2] = static_cast<float>(b.b2);
    out.values[at + 3] = static_cast<float>(b.a1);
    out.values[at + 4] = static_cast<float>(b.a2);
}

// The share of the distance to the input that the state covers per frame, between 0 and 1 for a
// positive frequency. 1000 Hz at 48000 Hz gives 1 − exp(−0.1309) ≈ 0.123.
double onePoleCoefficient(double frequency, double sampleRate) {
    return 1.0 - std::exp(-kTwoPi * frequency / sampleRate);
}

}  // namespace

// The squared gain of the analog curve that the digital designs are measured against. Presence is
// 1 far from the centre and a⁴ at it; the shelf is 1 at low frequencies, a² at the centre and a⁴
// far above it. As a is 10^(dB/40), a⁴ is the full gain as a power ratio.
double analogMagnitudeSquared(double frequency, double centre, double a, BiquadKind kind) {
    const double x = frequency / centre;
    const double x2 = x * x;
    if (kind == BiquadKind::Presence) {
        const double p = 1.0 - x2;
        return ((x * a) * (x * a) + p * p) / ((x / a) * (x / a) + p * p);
    }
    const double n = 1.0 - x2 * a;
    const double d = a - x2;
    return ((n * n + 2.0 * a * x2) * a * a) / (d * d + 2.0 * a * x2);
}

// Bilinear design for a > 0. At a = 1 numerator and denominator coincide, so the filter is
// transparent yet still has poles, which is what the neutral set needs.
Biquad designPrototypeBiquad(double sampleRate, double frequency, double a, BiquadKind kind) {
    const double w = kPrototypeTwoPi * frequency / sampleRate;
    const double cs = std::cos(w);
    const double sn = std::sin(w);
    double b0, b1, b2, a0, a1, a2;
    if (kind == BiquadKind::Presence) {
        const double alpha = sn / 2.0;
        b0 = 1.0 + alpha * a;
        b1 = -2.0 * cs;
        b2 = 1.0 - alpha * a;
        a0 = 1.0 + alpha / a;
        a1 = -2.0 * cs;
        a2 = 1.0 - alpha / a;
    } else {
        const double beta = 2.0 * std::sqrt(a) * sn / std::sqrt(2.0);
        b0 = a * ((a + 1.0) + (a - 1.0) * cs + beta);
        b1 = -2.0 * a * ((a - 1.0) + (a + 1.0) * cs);
        b2 = a * ((a + 1.0) + (a - 1.0) * cs - beta);
        a0 = (a + 1.0) - (a - 1.0) * cs + beta;
        a1 = 2.0 * ((a - 1.0) - (a + 1.0) * cs);
        a2 = (a + 1.0) - (a - 1.0) * cs - beta;
    }
    return Biquad{b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
}

// Maps the analog poles straight to the z plane, then solves the numerator so that the gain
// matches the analog curve at zero, at Nyquist and at `matchFrequency` (the centre when that is 0
// or less). Returns false, leaving `out` untouched, when there is no real solution.
bool designMatchedBiquad(double sampleRate, double centre, double a, BiquadKind kind, bool neutral,
                         double matchFrequency, Biquad& out) {
    double w0 = kTwoPi * centre / sampleRate;
    const double fm = matchFrequency <= 0 ? centre : matchFrequency;
    double zeta;
    if (kind == BiquadKind::Presence) {
        zeta = 1.0 / (2.0 * a);
    } else {
        // The shelf's analog poles lie at √a times the centre, with a damping of 1/√2.
        w0 = std::sqrt(a) * w0;
        zeta = 1.0 / std::sqrt(2.0);
    }
    const double e = std::exp(-zeta * w0);
    // From a damping of 1 upwards the poles are real and the cosine turns into cosh. Presence gets
    // there at a ≤ 0.5, a cut of about 12 dB or more.
    const double c =
        zeta >= 1.0 ? std::cosh(std::sqrt(zeta * zeta - 1.0) * w0) : std::cos(std::sqrt(1.0 - zeta * zeta) * w0);
    const double a1 = -2.0 * e * c;
    const double a2 = e * e;
    if (neutral) {
        // With the numerator equal to the denominator the output is the input, while the poles
        // stay those of this design.
        out = Biquad{1.0, a1, a2, a1, a2};
        return true;
    }
    const double s = std::sin(std::numbers::pi * fm / sampleRate);
    const double phi1 = s * s;
    const double phi0 = 1.0 - phi1;
    const double phi2 = 4.0 * phi0 * phi1;
    // phi2 is sin² of the match frequency's angle. Near zero or Nyquist the third point falls
    // together with a fixed one, and the division below would blow up.
    if (phi2 < 1e-9) return false;
    const double dcPoles = (1.0 + a1 + a2) * (1.0 + a1 + a2);
    const double nyquistPoles = (1.0 - a1 + a2) * (1.0 - a1 + a2);
    const double r0 = analogMagnitudeSquared(0.0, centre, a, kind) * dcPoles;
    const double r1 = analogMagnitudeSquared(sampleRate / 2.0, centre, a, kind) * nyquistPoles;
    // The roots are b0 + b1 + b2 and b0 − b1 + b2, so half their sum is b0 + b2 and half their
    // difference is b1.
    const double bz0 = std::sqrt(r0);
    const double bz1 = std::sqrt(r1);
    const double w = (bz0 + bz1) / 2.0;
    const double rm = analogMagnitudeSquared(fm, centre, a, kind);
    // This is (b0 − b2)², found from the gain wanted at the match frequency. A negative value
    // means no real coefficients can reach that gain.
    const double x =
        (rm * (dcPoles * phi0 + nyquistPoles * phi1 - 4.0 * a2 * phi2) - r0 * phi0 - r1 * phi1) / phi2 + w * w;
    if (!(x >= 0.0) || !std::isfinite(x)) return false;
    double b0 = (std::sqrt(x) + w) / 2.0;
    double b2 = w - b0;
    if (std::fabs(b0) < std::fabs(b2)) std::swap(b0, b2);
    const double b1 = (bz0 - bz1) / 2.0;
    if (!std::isfinite(b0) || !std::isfinite(b2)) return false;
    out = Biquad{b0, b1, b2, a1, a2};
    return true;
}

// Returns the largest deviation in decibels from the analog curve at up to 24 points, spaced
// evenly in pitch from 20 Hz to 20 kHz and cut off at 0.49 of the sample rate.
double biquadDesignError(const Biquad& q, double sampleRate, double centre, double a, BiquadKind kind) {
    double worst = 0.0;
    for (int i = 0; i < 24; ++i) {
        const double f = 20.0 * std::pow(1000.0, i / 23.0);
        if (f > 0.49 * sampleRate) break;
        const double s = std::sin(std::numbers::pi * f / sampleRate);
        const double phi = s * s;
        const double cross = 4.0 * phi * (1.0 - phi);
        const double sumB = q.b0 + q.b1 + q.b2;
        const double altB = q.b0 - q.b1 + q.b2;
        const double sumA = 1.0 + q.a1 + q.a2;
        const double altA = 1.0 - q.a1 + q.a2;
        const double digital = (sumB * sumB * (1.0 - phi) + altB * altB * phi - 4.0 * q.b0 * q.b2 * cross) /
                               (sumA * sumA * (1.0 - phi) + altA * altA * phi - 4.0 * q.a2 * cross);
        double deviation;
        if (!(digital > 0.0)) {
            // A gain that is zero, negative or NaN has no usable logarithm; the huge value makes
            // such a design lose the comparison.
            deviation = 1e9;
        } else {
            deviation = std::fabs(10.0 * std::log10(digital / analogMagnitudeSquared(f, centre, a, kind)));
        }
        worst = std::max(worst, deviation);
    }
    return worst;
}

PeakingDesign designPeakingBiquad(double sampleRate, double frequency, double gainDb, BiquadKind kind) {
    const double fs = designRate(sampleRate);
    const double f = std::clamp(clean(frequency, 1500.0), 20.0, 0.45 * fs);
    const bool identity = !std::isfinite(gainDb) || std::fabs(gainDb) < 1e-5;
    // +6 dB gives a ≈ 1.413 and a⁴ ≈ 3.98, which is 6 dB as a power ratio.
    const double a = identity ? 1.0 : std::pow(10.0, std::clamp(gainDb, -36.0, 36.0) / 40.0);
    const Biquad prototype = designPrototypeBiquad(fs, f, a, kind);

    PeakingDesign result;
    Biquad best = prototype;
    if (f >= 500.0 && !identity) {
        // The prototype sets the mark, so a matched design is taken only if it is strictly better.
        double bestError = biquadDesignError(prototype, fs, f, a, kind);
        static constexpr double kOctaves[] = {0.0, -0.25, 0.25, -0.5, 0.5, -1.0, 1.0, -1.5};
        // Pass 0 designs the wanted gain directly; pass 1 designs the opposite gain and inverts
        // it. Both run for boosts and cuts alike, and the error decides.
        for (int pass = 0; pass < 2; ++pass) {
            for (const double t : kOctaves) {
                const double fm = std::exp2(t) * f;
                // At 48000 Hz and f = 16000 the offset +1 would ask for 32000 Hz, above the 23520
                // limit, and is skipped.
                if (fm < 20.0 || fm > 0.49 * fs) continue;
                Biquad candidate;
                if (!designMatchedBiquad(fs, f, pass == 0 ? a : 1.0 / a, kind, false, fm, candidate)) continue;
                if (pass == 1) {
                    // The cut is designed as the inverse of the boost, whose match is better behaved.
                    if (std::fabs(candidate.b0) <= 1e-12) continue;
                    // Inverting swaps numerator and denominator; dividing by the old b0 makes the
                    // new a0 equal to 1.
                    const double inv = candidate.b0;
                    const Biquad inverted{1.0 / inv, candidate.a1 / inv, candidate.a2 / inv, candidate.b1 / inv,
                                          candidate.b2 / inv};
                    // The old zeros are now poles, so the stability condition must be checked:
                    // both have to lie inside the unit circle.
                    if (!(std::fabs(inverted.a2) < 1.0 && std::fabs(inverted.a1) < 1.0 + inverted.a2)) continue;
                    candidate = inverted;
                }
                const double error = biquadDesignError(candidate, fs, f, a, kind);
                if (error < bestError) {
                    bestError = error;
                    best = candidate;
                    result.matched = true;
                }
            }
        }
    } else if (f >= 500.0) {
        // Without gain there is nothing to compare, but the neutral set still takes the matched
        // form in this range.
        result.matched = true;
    }
    result.filter = identity ? kIdentityBiquad : best;
    // The neutral set follows the method that won, at unit gain. The result of the matched call
    // needs no check, since its neutral branch returns before any test that can fail.
    if (result.matched) {
        designMatchedBiquad(fs, f, 1.0, kind, true, 0.0, result.neutral);
    } else {
        result.neutral = designPrototypeBiquad(fs, f, 1.0, kind);
    }
    return result;
}

void applyBrightness(PipeParams& out, float brightnessDb, float referenceHz, float sampleRate) noexcept {
    namespace ix = pipe_index;
    if (!std::isfinite(brightnessDb) || brightnessDb == 0.0f) return;
    const double fs = designRate(sampleRate);
    const double g = std::clamp(static_cast<double>(brightnessDb), -24.0, 12.0);
    const double factor = std::pow(10.0, g / 20.0);
    // With no mix in use the coefficient is free to move to the reference frequency; an active
    // tone stage keeps its own, and only its mix changes.
    if (out.values[ix::kToneMix] <= 0.0f) {
        const double refHz = std::clamp(clean(referenceHz, 1000.0), 10.0, 0.49 * fs);
        out.values[ix::kToneCoefficient] = static_cast<float>(onePoleCoefficient(refHz, fs));
    }
    // A full mix lowers the gain at Nyquist by k; the mix is set so that gain moves by the factor.
    const double c = out.values[ix::kToneCoefficient];
    // At Nyquist the one-pole's gain is c / (2 − c). For c = 0.5 that is 1/3, so k = 2/3.
    const double k = 1.0 - c / (2.0 - c);
    const double mix = out.values[ix::kToneMix];
    // Continuing with mix 0, a factor of 0.5 gives 0.5 / (2/3) = 0.75, and the gain at Nyquist is
    // 1 − (2/3)·0.75 = 0.5. A factor of 2 gives −1.5: a negative mix raises the highs. The clamp
    // limits how far either can go.
    out.values[ix::kToneMix] = static_cast<float>(std::clamp((1.0 - (1.0 - k * mix) * factor) / k, -4.0, 1.0));
}

void designPipeParams(PipeParams& out, const PipeVoicingInput& v, float sampleRate) {
    namespace ix = pipe_index;
    // Pitch ratio and gains start at 1, the tone and band values at 0 and the biquads at identity,
    // so the record is neutral before any setting is applied.
    for (std::size_t i = ix::kPitchRatio; i < ix::kToneCoefficient; ++i) out.values[i] = 1.0f;
    for (std::size_t i = ix::kToneCoefficient; i <= ix::kBandBlend; ++i) out.values[i] = 0.0f;
    for (std::size_t at = ix::kShelf; at < PipeParams::kDesignedValues; at += 5) store(kIdentityBiquad, out, at);

    const double fs = designRate(sampleRate);
    const double ny = 0.49 * fs;
    // 100 cents give a ratio of about 1.0595; the clamp holds it between 0.5 and 2.
    out.values[ix::kPitchRatio] =
        static_cast<float>(std::exp2(std::clamp(clean(v.pitchCents, 0.0), -1200.0, 1200.0) / 1200.0));
    for (std::size_t p = 0; p < ix::kPerspectives; ++p) {
        out.values[ix::kGain + p] = static_cast<float>(std::clamp(clean(v.gain[p], 1.0), 0.0, 8.0));
    }

    const double toneHz = std::clamp(clean(v.lowpassHz, 1000.0), 10.0, ny);
    out.values[ix::kToneCoefficient] = static_cast<float>(onePoleCoefficient(toneHz, fs));
    out.values[ix::kToneMix] = static_cast<float>(std::clamp(clean(v.lowpassMix, 0.0), 0.0, 1.0));

    // Must follow the tone stage, whose coefficient and mix it reads and rewrites.
    applyBrightness(out, v.brightnessGainDb, v.brightnessFreqHz, static_cast<float>(fs));

    const double lo = std::clamp(clean(v.bandLowHz, 120.0), 10.0, ny);
    double hi = clean(v.bandHighHz, std::min(6500.0, ny));
    // Keeps the upper edge at or above the lower one: a band set from 3000 to 1000 Hz becomes 3000
    // to 3000.
    hi = hi > ny ? ny : std::max(lo, hi);
    hi = std::clamp(clean(hi, 1000.0), 10.0, ny);
    out.values[ix::kBandLower] = static_cast<float>(onePoleCoefficient(lo, fs));
    out.values[ix::kBandUpper] = static_cast<float>(onePoleCoefficient(hi, fs));
    out.values[ix::kBandBlend] = static_cast<float>(std::clamp(clean(v.bandMix, 0.0), 0.0, 1.0));

    for (std::size_t p = 0; p < ix::kPerspectives; ++p) {
        const PeakingDesign shelf = designPeakingBiquad(fs, v.toneFreqHz[p], v.toneGainDb[p], BiquadKind::Shelf);
        // Each perspective owns five consecutive values, so perspective 1 starts five after the
        // base index.
        store(shelf.filter, out, ix::kShelf + 5 * p);
        store(shelf.neutral, out, ix::kShelfNeutral + 5 * p);
        const PeakingDesign presence =
            designPeakingBiquad(fs, v.presenceFreqHz[p], v.presenceGainDb[p], BiquadKind::Presence);
        store(presence.filter, out, ix::kPresence + 5 * p);
        store(presence.neutral, out, ix::kPresenceNeutral + 5 * p);
    }
}

void publishPipeParams(PipeParamTables& tables, std::size_t rank, std::size_t keyIndex, const PipeParams& record) {
    SONNARIUS_REALTIME_FUNCTION();
    // An unknown rank or key is ignored and leaves both tables unchanged.
    if (rank >= tables.ranks || keyIndex >= settings::kKeysPerRank) return;
    const std::size_t index = rank * settings::kKeysPerRank + keyIndex;
    PipeParams& designed = tables.designed[index];
    designed.values = record.values;
    ++designed.generation;
    PipeParams& live = tables.live[index];
    // Read before the copy overwrites it: the live entry keeps its own pitch ratio, while the
    // designed entry takes the record's.
    const float drawnPitch = live.values[pipe_index::kPitchRatio];
    live.values = record.values;
    live.values[pipe_index::kPitchRatio] = drawnPitch;
    // Each table counts its own changes, after the new values are in place.
    ++live.generation;
}

}  // namespace sonnarius::engine::kernels
