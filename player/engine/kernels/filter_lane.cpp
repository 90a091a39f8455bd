/*
 * Filters one voice's stereo frames for one perspective: a tone low pass, a band blend, two
 * biquads (shelf and presence) and a gain. load sets a lane up at once from a pipe record,
 * retarget aims it at another record over n steps, and rampStep takes one such step towards it.
 * processFrame applies whatever values have been reached. freeze stops a ramp where it stands,
 * after which retarget and rampStep do nothing until the next load.
 */
#include "player/engine/kernels/filter_lane.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "common/realtime.h"
#include "player/engine/kernels/pipe_design.h"

namespace sonnarius::engine::kernels {

namespace {

void copySet(BiquadSet& to, const settings::PipeParams& record, std::size_t at) {
    for (std::size_t i = 0; i < 5; ++i) to[i] = record.values[at + i];
}

BiquadSet setAt(const settings::PipeParams& record, std::size_t at) {
    BiquadSet s;
    copySet(s, record, at);
    return s;
}

void takeParams(std::array<float, 7>& to, const settings::PipeParams& record, std::size_t q) {
    namespace ix = pipe_index;
    to[FilterLane::kPitch] = record.values[ix::kPitchRatio];
    to[FilterLane::kGain] = record.values[ix::kGain + q];
    // Slots 2 to 6 are the tone and band values, in the record's order; pitch and gain come before
    // them.
    for (std::size_t i = 0; i < 5; ++i) to[2 + i] = record.values[ix::kToneCoefficient + i];
}

// An index out of range takes the nearest perspective, so the offsets computed from it stay inside
// the record.
std::size_t perspectiveIndex(int perspective) {
    return perspective < 0 ? 0 : std::min(static_cast<std::size_t>(perspective), pipe_index::kPerspectives - 1);
}

// The tone mix counts as active unless it is exactly 0 (a NaN mix is active).
bool toneActive(float mix) { return !(mix == 0.0f); }

}  // namespace

void FilterLane::load(const settings::PipeParams& record, int perspective) {
    SONNARIUS_REALTIME_FUNCTION();
    namespace ix = pipe_index;
    const std::size_t q = perspectiveIndex(perspective);
    takeParams(params, record, q);
    targets = params;
    steps = {};
    rampFrames = 0;
    frozen = 0;
    // Each perspective has five coefficients in a row, so perspective 2 starts at kShelf + 10.
    copySet(shelfCurrent, record, ix::kShelf + 5 * q);
    shelfTarget = shelfCurrent;
    copySet(presenceCurrent, record, ix::kPresence + 5 * q);
    presenceTarget = presenceCurrent;
    copySet(shelfNeutral, record, ix::kShelfNeutral + 5 * q);
    copySet(presenceNeutral, record, ix::kPresenceNeutral + 5 * q);
    shelfIncrements = {};
    presenceIncrements = {};
    shelfState = {};
    presenceState = {};
    // A filter that equals the identity set stays off and costs nothing per frame.
    shelfOn = shelfCurrent != kIdentitySet;
    presenceOn = presenceCurrent != kIdentitySet;
    shelfOffAfterRamp = presenceOffAfterRamp = 0;
    shelfSettling = presenceSettling = 0;
    laneGain = 1;
    laneToneMix = 0;
    toneState = {};
    bandState = {};
}

// The ramp starts from the current values, not the old targets, so a retarget in the middle of a
// ramp makes no jump. With n of 0 or less the new values hold at once.
void FilterLane::retarget(const settings::PipeParams& record, int perspective, std::int32_t n) {
    SONNARIUS_REALTIME_FUNCTION();
    namespace ix = pipe_index;
    if (frozen) return;
    const std::size_t q = perspectiveIndex(perspective);
    takeParams(targets, record, q);
    rampFrames = n > 0 ? n : 0;
    retargetBiquad(shelf(), setAt(record, ix::kShelf + 5 * q), setAt(record, ix::kShelfNeutral + 5 * q), n);
    retargetBiquad(presence(), setAt(record, ix::kPresence + 5 * q), setAt(record, ix::kPresenceNeutral + 5 * q), n);
    if (n > 0) {
        // A gain going from 0.5 to 1 over 4 steps moves by 0.125 a step.
        for (std::size_t i = 0; i < params.size(); ++i) steps[i] = (targets[i] - params[i]) / static_cast<float>(n);
    } else {
        params = targets;
        steps = {};
    }
}

void FilterLane::retargetBiquad(BiquadRef b, const BiquadSet& coefficients, const BiquadSet& neutral, std::int32_t n) {
    // A filter that was decaying towards its switch-off may be wanted again; left set, this flag
    // would let runBiquadFrame turn it off.
    b.settling = 0;
    if (coefficients != kIdentitySet) {
        if (!b.on) {
            // Starts transparent with the new filter's poles and ramps into the filter.
            b.current = neutral;
            b.state = {};
            b.on = 1;
        }
        // A filter already running keeps its coefficients and state and ramps on from there.
        b.target = coefficients;
        b.neutral = neutral;
        b.offAfterRamp = 0;
    } else if (!b.on) {
        // Off and staying off: there is nothing to fade.
        b.current = kIdentitySet;
        b.target = kIdentitySet;
        b.increments = {};
        b.offAfterRamp = 0;
        return;
    } else {
        // Fades the running filter out to its transparent form, then lets its state decay.
        b.target = b.neutral;
        // Handed to the settling flag when the ramp ends, since the filter may go only after
        // reaching its transparent form.
        b.offAfterRamp = 1;
    }
    if (n > 0) {
        const float scale = 1.0f / static_cast<float>(n);
        for (std::size_t i = 0; i < 5; ++i) b.increments[i] = (b.target[i] - b.current[i]) * scale;
    } else {
        b.current = b.target;
        b.increments = {};
        // Without a ramp the transparent form is reached here, so settling starts now.
        b.settling = b.offAfterRamp;
    }
}

void FilterLane::rampStep() {
    SONNARIUS_REALTIME_FUNCTION();
    if (rampFrames == 0 || frozen) return;
    for (std::size_t i = 0; i < params.size(); ++i) params[i] += steps[i];
    if (shelfOn) {
        for (std::size_t i = 0; i < 5; ++i) shelfCurrent[i] += shelfIncrements[i];
    }
    if (presenceOn) {
        for (std::size_t i = 0; i < 5; ++i) presenceCurrent[i] += presenceIncrements[i];
    }
    if (--rampFrames == 0) {
        // Landing on the targets exactly removes the rounding that the repeated additions
        // gathered.
        params = targets;
        steps = {};
        shelfCurrent = shelfTarget;
        presenceCurrent = presenceTarget;
        shelfSettling = shelfOffAfterRamp;
        presenceSettling = presenceOffAfterRamp;
    }
}

// Runs one stereo frame through a transposed direct form II biquad in double precision. The state
// holds the first delay of left and right, then the second delay of both. Returns false on the
// frame that switches a settling filter off.
bool runBiquadFrame(BiquadRef b, float& left, float& right) {
    const double b0 = b.current[0], b1 = b.current[1], b2 = b.current[2], a1 = b.current[3], a2 = b.current[4];
    std::array<double, 4>& s = b.state;
    const double xl = left, xr = right;
    const double yl = b0 * xl + s[0];
    const double yr = b0 * xr + s[1];
    // The first delay takes the second one's old value, so it must be updated before s[2] and s[3]
    // are overwritten.
    s[0] = b1 * xl - a1 * yl + s[2];
    s[1] = b1 * xr - a1 * yr + s[3];
    s[2] = b2 * xl - a2 * yl;
    s[3] = b2 * xr - a2 * yr;
    left = static_cast<float>(yl);
    right = static_cast<float>(yr);
    // A settling filter is transparent but for what its state still adds. Waiting until all four
    // values are below 1e-9 lets it go without a click.
    if (b.settling && std::fabs(s[0]) < 1e-9 && std::fabs(s[1]) < 1e-9 && std::fabs(s[2]) < 1e-9 &&
        std::fabs(s[3]) < 1e-9) {
        b.on = 0;
        b.offAfterRamp = 0;
        b.settling = 0;
        b.current = kIdentitySet;
        b.target = kIdentitySet;
        b.state = {};
        return false;
    }
    return true;
}

void FilterLane::processBiquads(float& left, float& right) {
    if (shelfOn) runBiquadFrame(shelf(), left, right);
    if (presenceOn) runBiquadFrame(presence(), left, right);
}

void FilterLane::processFrame(float* frame) {
    SONNARIUS_REALTIME_FUNCTION();
    const float toneC = params[kToneCoefficient], toneM = params[kToneMix];
    const float lower = params[kBandLower], upper = params[kBandUpper], blend = params[kBandBlend];
    for (int ch = 0; ch < 2; ++ch) {
        float x = frame[ch];
        if (toneActive(toneM)) {
            float& s = toneState[ch];
            // One-pole low pass: from a state of 0, an input of 1 with coefficient 0.25 gives
            // 0.25, and a mix of 0.5 then outputs 0.625.
            s = s + (x - s) * toneC;
            x = x + (s - x) * toneM;
        }
        if (blend > 0.0f) {
            float& u = bandState[ch];
            float& v = bandState[2 + ch];
            // u follows the lows; v smooths what is left above them, which leaves a band between
            // the two corners for the blend.
            u = u + (x - u) * lower;
            v = v + ((x - u) - v) * upper;
            x = x + (v - x) * blend;
        }
        frame[ch] = x;
    }
    if (shelfOn || presenceOn) processBiquads(frame[0], frame[1]);
    frame[0] *= params[kGain];
    frame[1] *= params[kGain];
}

void FilterLane::freeze() {
    SONNARIUS_REALTIME_FUNCTION();
    // A ramp cut short has not reached the transparent form, so a filter on its way out keeps
    // running at the coefficients it got to.
    if (rampFrames != 0) {
        shelfOffAfterRamp = 0;
        presenceOffAfterRamp = 0;
    }
    rampFrames = 0;
    steps = {};
    laneGain = params[kGain];
    laneToneCoefficient = params[kToneCoefficient];
    laneToneMix = params[kToneMix];
    laneMode = (toneActive(params[kToneMix]) ? kToneActive : 0u) | (params[kBandBlend] > 0.0f ? kBandActive : 0u);
    frozen = 1;
}

// Writes b0, b1, b2, a1, a2 divided by a0, the order runBiquadFrame reads. At a quarter of the
// sample rate with q 0.5, alpha is 1 and a0 is 2, which gives 0.25, 0.5, 0.25 and feedback terms
// of about 0. Both sampleRate and q must be nonzero.
void designLowPass(float* out, double sampleRate, double frequency, double q) {
    const double w = 2.0 * std::numbers::pi * frequency / sampleRate;
    const double cs = std::cos(w);
    const double alpha = std::sin(w) / (2.0 * q);
    const double a0 = 1.0 + alpha;
    out[0] = static_cast<float>((1.0 - cs) / 2.0 / a0);
    out[1] = static_cast<float>((1.0 - cs) / a0);
    out[2] = out[0];
    out[3] = static_cast<float>(-2.0 * cs / a0);
    out[4] = static_cast<float>((1.0 - alpha) / a0);
}

}  // namespace sonnarius::engine::kernels
