#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "player/engine/kernels/engine_rate.h"
#include "player/organ/perspective_limit.h"
#include "player/settings/pipe_params.h"
#include "player/settings/voicing_values.h"

// How a pipe's voicing becomes the playback record its voices load: pitch ratio, gains, the
// one-pole tone and band coefficients and the shelf and presence biquads with their neutral forms.
namespace sonnarius::engine::kernels {

using settings::PipeParams;
using settings::PipeVoicingInput;

// Where each value sits in a PipeParams record. Biquads take five values: b0, b1, b2, a1, a2.
namespace pipe_index {
inline constexpr std::size_t kPerspectives = organ::kMaxPerspectives;
inline constexpr std::size_t kPitchRatio = 0;
inline constexpr std::size_t kGain = 1;  // + perspective
inline constexpr std::size_t kToneCoefficient = kGain + kPerspectives;
inline constexpr std::size_t kToneMix = kToneCoefficient + 1;
inline constexpr std::size_t kBandLower = kToneMix + 1;
inline constexpr std::size_t kBandUpper = kBandLower + 1;
inline constexpr std::size_t kBandBlend = kBandUpper + 1;
inline constexpr std::size_t kShelf = kBandBlend + 1;                               // + 5 × perspective
inline constexpr std::size_t kPresence = kShelf + 5 * kPerspectives;                // + 5 × perspective
inline constexpr std::size_t kShelfNeutral = kPresence + 5 * kPerspectives;         // + 5 × perspective
inline constexpr std::size_t kPresenceNeutral = kShelfNeutral + 5 * kPerspectives;  // + 5 × perspective
// The record holds every perspective's values: more perspectives need a longer record.
static_assert(kPresenceNeutral + 5 * kPerspectives == PipeParams::kDesignedValues);
}  // namespace pipe_index

// A biquad with a0 normalised to 1: y = b0·x + b1·x₋₁ + b2·x₋₂ − a1·y₋₁ − a2·y₋₂.
struct Biquad {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    bool operator==(const Biquad&) const = default;
};
inline constexpr Biquad kIdentityBiquad{};

enum class BiquadKind : int { Presence = 0, Shelf = 1 };

struct PeakingDesign {
    Biquad filter;   // the identity when the gain is (almost) 0 dB
    Biquad neutral;  // transparent, with the poles the filter ramps to when it is switched off
    bool matched = false;
};

// |H|² of the analog prototype at `frequency` for a centre `centre` and linear factor A.
double analogMagnitudeSquared(double frequency, double centre, double a, BiquadKind kind);
// The bilinear peaking (Q = 1) or high-shelf (slope 1) design.
Biquad designPrototypeBiquad(double sampleRate, double frequency, double a, BiquadKind kind);
// Second-order design whose magnitude meets the analog prototype at DC, Nyquist and `matchFrequency`
// (the centre when ≤ 0). With `neutral` set, the transparent form with the same poles. False when
// the match has no real solution.
bool designMatchedBiquad(double sampleRate, double centre, double a, BiquadKind kind, bool neutral,
                         double matchFrequency, Biquad& out);
// Largest deviation in dB from the analog prototype over 24 log-spaced frequencies 20 Hz..20 kHz
// (those below 0.49 × rate).
double biquadDesignError(const Biquad& coefficients, double sampleRate, double centre, double a, BiquadKind kind);
// The shelf or presence filter of a gain in dB at a frequency, searched for the smallest error.
PeakingDesign designPeakingBiquad(double sampleRate, double frequency, double gainDb, BiquadKind kind);

// Moves the Nyquist gain of a record's tone low-pass by `brightnessDb` (−24..12): a record whose
// low-pass is off gets it at `referenceHz`. Nothing for 0 or a value that is not finite. Pure.
void applyBrightness(PipeParams& out, float brightnessDb, float referenceHz, float sampleRate) noexcept;

// The record of one pipe at the output rate; the generation is left as it is. Pure.
void designPipeParams(PipeParams& out, const PipeVoicingInput& voicing, float sampleRate);

// The engine's two parameter tables: the designed records and the live ones the voices read
// (whose pitch the pipe attraction moves). Record index = rank × 61 + key − 36.
struct PipeParamTables {
    explicit PipeParamTables(std::size_t rankCount)
        : ranks(rankCount), designed(rankCount * settings::kKeysPerRank), live(rankCount * settings::kKeysPerRank) {}
    std::size_t ranks;
    std::vector<PipeParams> designed;
    std::vector<PipeParams> live;
};

// Writes a record into both tables; the live record keeps its current (possibly drawn) pitch.
// Both generations rise. Out-of-range indices are ignored. Output thread.
void publishPipeParams(PipeParamTables& tables, std::size_t rank, std::size_t keyIndex, const PipeParams& record);

}  // namespace sonnarius::engine::kernels
