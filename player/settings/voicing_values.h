#pragma once
#include <array>

#include "player/organ/perspective_limit.h"

namespace sonnarius::settings {

using organ::PerPerspective;
// The limit as the int counts of perspectives take it.
inline constexpr int kMaxPerspectiveCount = static_cast<int>(organ::kMaxPerspectives);

// The voicing of one pipe or of a whole rank: absolute values in the organ and design-tool
// layers, deltas in the user layer. Perspective index i refers to the organ's i-th perspective.
struct VoicingValues {
    double pitchCents = 0;
    double gainDb = 0;
    double baseHarm = 0;  // only meaningful in the organ layer (8 = unison)
    PerPerspective<double> perspectiveGainDb{};
    PerPerspective<double> lowpassHz{};  // stored, not used for the pipe design
    PerPerspective<double> toneGainDb{};
    PerPerspective<double> toneFreqOctaves{};
    PerPerspective<double> presenceGainDb{};
    PerPerspective<double> presenceFreqOctaves{};

    // Every field except baseHarm is exactly 0 (a NaN counts as set).
    bool isNeutral() const;
};

// What the pipe designer takes: 23 floats, here with their initial values.
struct PipeVoicingInput {
    float pitchCents = 0;
    PerPerspective<float> gain = organ::eachPerspective(1.0f);
    float lowpassHz = 2600;
    float lowpassMix = 0;
    float bandLowHz = 120;
    float bandHighHz = 6500;
    float bandMix = 0;
    PerPerspective<float> toneGainDb{};
    PerPerspective<float> toneFreqHz = organ::eachPerspective(3000.0f);
    PerPerspective<float> presenceGainDb{};
    PerPerspective<float> presenceFreqHz = organ::eachPerspective(1500.0f);
    float brightnessGainDb = 0;
    float brightnessFreqHz = 3000;
};
// The record the pipe designer takes: 23 floats with three perspectives.
static_assert(sizeof(PipeVoicingInput) == (8 + 5 * organ::kMaxPerspectives) * sizeof(float));

}  // namespace sonnarius::settings
