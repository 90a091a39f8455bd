#pragma once
#include <array>
#include <cstdint>

#include "player/settings/pipe_params.h"

// A perspective player's working copy of its pipe's parameters: pitch ratio, gain, the one-pole
// tone stage, the band stage and the shelf and presence biquads, with linear ramps to new values.
// Biquads are switched in and out through transparent (neutral) coefficient sets, so that
// switching never clicks. A lane belongs to the render worker of its voice slot.
namespace sonnarius::engine::kernels {

using BiquadSet = std::array<float, 5>;  // b0, b1, b2, a1, a2
inline constexpr BiquadSet kIdentitySet{1, 0, 0, 0, 0};

// One biquad's state in the lane, as the transition rule sees it.
struct BiquadRef {
    BiquadSet& current;
    BiquadSet& target;
    BiquadSet& increments;
    BiquadSet& neutral;
    std::array<double, 4>& state;  // s1 left, s1 right, s2 left, s2 right
    std::uint8_t& on;
    std::uint8_t& offAfterRamp;
    std::uint8_t& settling;
};

struct FilterLane {
    // Indices of `params`.
    static constexpr int kPitch = 0, kGain = 1, kToneCoefficient = 2, kToneMix = 3, kBandLower = 4, kBandUpper = 5,
                         kBandBlend = 6;
    // laneMode bits.
    static constexpr std::uint32_t kToneActive = 1, kBandActive = 2;

    std::array<float, 7> params{};
    std::array<float, 7> steps{};
    std::array<float, 7> targets{};
    std::int32_t rampFrames = 0;
    std::array<float, 2> toneState{};
    std::array<float, 4> bandState{};  // lower left, lower right, upper left, upper right
    std::uint8_t frozen = 0;
    BiquadSet shelfCurrent = kIdentitySet, presenceCurrent = kIdentitySet;
    BiquadSet shelfIncrements{}, presenceIncrements{};
    BiquadSet shelfTarget = kIdentitySet, presenceTarget = kIdentitySet;
    BiquadSet shelfNeutral = kIdentitySet, presenceNeutral = kIdentitySet;
    std::array<double, 4> shelfState{}, presenceState{};
    std::uint8_t shelfOn = 0, presenceOn = 0;
    std::uint8_t shelfOffAfterRamp = 0, presenceOffAfterRamp = 0;
    std::uint8_t shelfSettling = 0, presenceSettling = 0;
    float laneGain = 1;
    float laneToneCoefficient = 0;
    float laneToneMix = 0;
    std::uint32_t laneMode = 0;

    BiquadRef shelf() {
        return {shelfCurrent, shelfTarget, shelfIncrements,   shelfNeutral,
                shelfState,   shelfOn,     shelfOffAfterRamp, shelfSettling};
    }
    BiquadRef presence() {
        return {presenceCurrent, presenceTarget, presenceIncrements,   presenceNeutral,
                presenceState,   presenceOn,     presenceOffAfterRamp, presenceSettling};
    }

    // Takes the record's values for a perspective (above 2 counts as 2), without a ramp.
    void load(const settings::PipeParams& record, int perspective);
    // Ramps to a new record over `rampFrames` frames (at once when 0); ignored while frozen.
    void retarget(const settings::PipeParams& record, int perspective, std::int32_t rampFrames);
    // One biquad's transition to new coefficients (the identity switches it off through `neutral`).
    static void retargetBiquad(BiquadRef biquad, const BiquadSet& coefficients, const BiquadSet& neutral,
                               std::int32_t rampFrames);
    // Advances a running ramp by one frame.
    void rampStep();
    // Tone, band, biquads and gain on one stereo frame in place.
    void processFrame(float* frame);
    // Shelf then presence on one frame, each switched off once it has settled.
    void processBiquads(float& left, float& right);
    // Ends any ramp where it stands and fixes the lane's fast path.
    void freeze();
};

// Runs one biquad (transposed direct form II, double state) on one frame; when it is settling and
// its state has decayed below 1e-9 it is switched off. Returns whether it is still on.
bool runBiquadFrame(BiquadRef biquad, float& left, float& right);

// Second-order low-pass (bilinear transform) as b0, b1, b2, a1, a2.
void designLowPass(float* out, double sampleRate, double frequency, double q);

}  // namespace sonnarius::engine::kernels
