/*
 * Follows the swell pedals and turns each box's position into a high shelf and a gain per
 * perspective. For every sub-block, smooth must run before setSlotRamps: the first moves the box
 * state, the second aims the slots' ramps at it, and applySwellFrame then walks those ramps frame
 * by frame. A voice that starts in between takes the box state directly through
 * startSlotAtCurrent. The slots hold their own copies of the coefficients, so the filters never
 * read the box state itself.
 */
#include "player/engine/living/enclosure_state.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "common/realtime.h"
#include "player/engine/voice/voice_pool.h"

namespace sonnarius::engine::living {

void EnclosureState::resetAll(EnclosureState* records, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) records[i] = EnclosureState{};
}

// At 0 dB a is 1, the b and a coefficients become equal and the shelf passes the signal unchanged.
// A NaN gain falls back to that, a NaN frequency to 3000 Hz, and the negated test also turns away
// a NaN rate.
void designHighShelf(ShelfCoefficients& out, double fs, double f, double g) {
    if (!(fs >= 1.0)) return;
    g = std::clamp(std::isnan(g) ? 0.0 : g, -60.0, 0.0);
    // The inner max keeps the upper bound from dropping below 40, since std::clamp needs ordered
    // bounds; 0.45 × rate keeps the corner under the Nyquist frequency.
    f = std::clamp(std::isnan(f) ? 3000.0 : f, 40.0, std::max(40.0, 0.45 * fs));
    // The square root of the shelf's linear gain: −12 dB gives about 0.501, and the top of the
    // band ends at its square, about 0.251.
    const double a = std::pow(10.0, g / 40.0);
    const double w = 2.0 * std::numbers::pi * f / fs;
    const double cs = std::cos(w);
    const double beta = std::sqrt(2.0) * std::sqrt(a) * std::sin(w);
    const double a0 = (a + 1) - (a - 1) * cs + beta;
    out.b0 = a * ((a + 1) + (a - 1) * cs + beta) / a0;
    out.b1 = -2 * a * ((a - 1) + (a + 1) * cs) / a0;
    out.b2 = a * ((a + 1) + (a - 1) * cs - beta) / a0;
    out.a1 = 2 * ((a - 1) - (a + 1) * cs) / a0;
    out.a2 = ((a + 1) - (a - 1) * cs - beta) / a0;
}

namespace {

void design(EnclosurePerspectiveState& p, double closure) {
    // Starts from the present coefficients because designHighShelf leaves its output alone for a
    // rate below 1; the old shelf then survives.
    ShelfCoefficients c{p.b0, p.b1, p.b2, p.a1, p.a2};
    designHighShelf(c, p.sampleRate, p.shelfFrequencyHz, closure * p.shelfGainDb);
    p.b0 = c.b0;
    p.b1 = c.b1;
    p.b2 = c.b2;
    p.a1 = c.a1;
    p.a2 = c.a2;
    // Closure scales the decibels, not the factor: half closed with gainDb −20 gives −10 dB, a
    // gain of about 0.316.
    p.linearGain = std::pow(10.0, closure * p.gainDb / 20.0);
}

}  // namespace

Enclosures::Enclosures() { EnclosureState::resetAll(states_.data(), states_.size()); }

void Enclosures::configure(std::span<const organ::EnclosureConfig> configs, std::int32_t sampleRate,
                           std::span<const std::int32_t> rankEnclosure) {
    // Clears all the boxes, not just the configured ones, so that none keeps settings from an
    // earlier organ.
    EnclosureState::resetAll(states_.data(), states_.size());
    count_ = std::min(configs.size(), states_.size());
    for (std::size_t e = 0; e < count_; ++e) {
        for (std::size_t p = 0; p < voice::kPerspectives; ++p) {
            EnclosurePerspectiveState& s = states_[e].perspective[p];
            const organ::EnclosurePerspective& from = configs[e].perspective[p];
            s.sampleRate = sampleRate;
            s.gainDb = std::clamp(from.gainDb, -90.0, 0.0);
            s.shelfGainDb = std::clamp(from.highShelfGainDb, -60.0, 0.0);
            s.shelfFrequencyHz = std::clamp(from.highShelfFreqHz, 40.0, 20000.0);
            s.position = 1;
            s.linearGain = 1;
            design(s, 0.0);
        }
    }
    rankEnclosure_.assign(rankEnclosure.begin(), rankEnclosure.end());
}

void Enclosures::smooth(std::span<const double> pedals, std::uint64_t frames) noexcept {
    SONNARIUS_REALTIME_FUNCTION();
    for (std::size_t e = 0; e < count_; ++e) {
        double target = e < pedals.size() ? pedals[e] : 1.0;
        target = std::isnan(target) ? 1.0 : std::clamp(target, 0.0, 1.0);
        for (EnclosurePerspectiveState& p : states_[e].perspective) {
            if (p.sampleRate > 0) {
                // The exponential form gives a 25 ms time constant whatever the sub-block length.
                // For 256 frames at 48000 Hz k is about 0.192, so a pedal slammed shut takes the
                // position from 1 to about 0.808.
                const double k = 1.0 - std::exp(-static_cast<double>(frames) / (0.025 * p.sampleRate));
                p.position += (target - p.position) * k;
            }
            design(p, 1.0 - p.position);
        }
    }
}

// The stored number is the box index plus one: 3 means box 2, which counts only if at least three
// boxes are configured. No box, an unknown rank and an ignored box all give −1.
std::int32_t Enclosures::enclosureOfRank(std::int32_t rank) const noexcept {
    if (rank < 0 || static_cast<std::size_t>(rank) >= rankEnclosure_.size()) return -1;
    const std::int32_t box = rankEnclosure_[static_cast<std::size_t>(rank)] - 1;
    return box >= 0 && static_cast<std::size_t>(box) < count_ ? box : -1;
}

void Enclosures::setSlotRamps(voice::VoicePool& pool, std::uint64_t frames) const noexcept {
    SONNARIUS_REALTIME_FUNCTION();
    // The frame count divides the steps below, so 0 must not get past here.
    if (count_ == 0 || frames == 0) return;
    const double n = static_cast<double>(frames);
    for (const std::uint16_t s : pool.activeSlots()) {
        voice::VoiceSlot& slot = pool.slot(s);
        const std::int32_t box = enclosureOfRank(slot.rank);
        if (box < 0) continue;
        for (std::size_t p = 0; p < voice::kPerspectives; ++p) {
            if (!slot.players[p].present) continue;
            const EnclosurePerspectiveState& e = states_[static_cast<std::size_t>(box)].perspective[p];
            voice::SwellRamp& r = slot.swell[p];
            // applySwellFrame copies the first five entries back by index when the ramp ends, so
            // their order must stay b0, b1, b2, a1, a2.
            r.targets = {e.b0, e.b1, e.b2, e.a1, e.a2, e.gainDb, e.shelfGainDb, e.shelfFrequencyHz, e.position};
            r.targetGain = e.linearGain;
            // Measured from the slot's own values, not from the last target, so a ramp replaced
            // halfway bends without a jump.
            r.coefficientStep = {(e.b0 - r.b0) / n, (e.b1 - r.b1) / n, (e.b2 - r.b2) / n, (e.a1 - r.a1) / n,
                                 (e.a2 - r.a2) / n};
            r.gainStep = (e.linearGain - r.gain) / n;
            r.framesLeft = static_cast<std::int32_t>(frames);
        }
    }
}

void Enclosures::startSlotAtCurrent(voice::VoiceSlot& slot) const noexcept {
    SONNARIUS_REALTIME_FUNCTION();
    const std::int32_t box = enclosureOfRank(slot.rank);
    // A releasing slot is left alone: its filter is already sounding, and setting it at once would
    // make a step.
    if (box < 0 || slot.held == 0) return;
    for (std::size_t p = 0; p < voice::kPerspectives; ++p) {
        if (!slot.players[p].present) continue;
        const EnclosurePerspectiveState& e = states_[static_cast<std::size_t>(box)].perspective[p];
        voice::SwellRamp& r = slot.swell[p];
        r.b0 = e.b0;
        r.b1 = e.b1;
        r.b2 = e.b2;
        r.a1 = e.a1;
        r.a2 = e.a2;
        r.gain = e.linearGain;
        r.gainForDsp = static_cast<float>(e.linearGain);
        // Drops any ramp left in the slot, which would otherwise carry the fresh values away from
        // the box's setting.
        r.framesLeft = 0;
    }
}

}  // namespace sonnarius::engine::living
