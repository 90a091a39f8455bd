#pragma once
#include <array>

namespace sonnarius::settings {

// The voicing of one pipe or of a whole rank: absolute values in the organ and design-tool
// layers, deltas in the user layer. Perspective index i refers to the organ's i-th perspective.
struct VoicingValues {
    double pitchCents = 0;
    double gainDb = 0;
    double baseHarm = 0;  // only meaningful in the organ layer (8 = unison)
    std::array<double, 3> perspectiveGainDb{};
    std::array<double, 3> lowpassHz{};  // stored, not used for the pipe design
    std::array<double, 3> toneGainDb{};
    std::array<double, 3> toneFreqOctaves{};
    std::array<double, 3> presenceGainDb{};
    std::array<double, 3> presenceFreqOctaves{};

    // Every field except baseHarm is exactly 0 (a NaN counts as set).
    bool isNeutral() const;
};

// What the pipe designer takes: 23 floats, here with their initial values.
struct PipeVoicingInput {
    float pitchCents = 0;
    std::array<float, 3> gain{1, 1, 1};
    float lowpassHz = 2600;
    float lowpassMix = 0;
    float bandLowHz = 120;
    float bandHighHz = 6500;
    float bandMix = 0;
    std::array<float, 3> toneGainDb{0, 0, 0};
    std::array<float, 3> toneFreqHz{3000, 3000, 3000};
    std::array<float, 3> presenceGainDb{0, 0, 0};
    std::array<float, 3> presenceFreqHz{1500, 1500, 1500};
    float brightnessGainDb = 0;
    float brightnessFreqHz = 3000;
};
static_assert(sizeof(PipeVoicingInput) == 23 * sizeof(float));

}  // namespace sonnarius::settings
