#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "player/engine/voice/voice_pool.h"
#include "player/engine/voice/voice_slot.h"
#include "player/organ/enclosures.h"

// The swell boxes while the organ plays: each box's smoothed position, its high-shelf cut and its
// level reduction per recording perspective, and the per-slot ramps that carry them into the
// render workers.
namespace sonnarius::engine::living {

// One perspective of one swell box.
struct EnclosurePerspectiveState {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;  // y = b0·x + b1·x₋₁ + b2·x₋₂ − a1·y₋₁ − a2·y₋₂
    double gainDb = 0;                              // at full closure, −90..0
    double shelfGainDb = 0;                         // at full closure, −60..0
    double shelfFrequencyHz = 3000;
    double position = 1;  // 0 closed .. 1 open
    double linearGain = 1;
    std::int32_t sampleRate = 0;  // the engine's, given by configure: no shelf is designed before
};

struct EnclosureState {
    std::array<EnclosurePerspectiveState, voice::kPerspectives> perspective{};

    // Every perspective of `count` records back to an open box with a transparent shelf.
    static void resetAll(EnclosureState* records, std::size_t count);
};

struct ShelfCoefficients {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
};

// The high shelf (slope 1) of `gainDb` (held to −60..0) above `frequency` (held to 40..0.45·rate).
// Leaves `out` as it is when the rate is below 1.
void designHighShelf(ShelfCoefficients& out, double sampleRate, double frequency, double gainDb);

// One frame of a slot's swell-box filter: steps the ramp, then filters both channels with the
// current shelf and applies the gain (the render kernel's per-frame step for a slot whose rank
// has a box).
inline void applySwellFrame(voice::SwellRamp& r, float& left, float& right) noexcept {
    if (r.framesLeft > 0) {
        r.b0 += r.coefficientStep[0];
        r.b1 += r.coefficientStep[1];
        r.b2 += r.coefficientStep[2];
        r.a1 += r.coefficientStep[3];
        r.a2 += r.coefficientStep[4];
        r.gain += r.gainStep;
        if (--r.framesLeft == 0) {
            r.b0 = r.targets[0];
            r.b1 = r.targets[1];
            r.b2 = r.targets[2];
            r.a1 = r.targets[3];
            r.a2 = r.targets[4];
            r.gain = r.targetGain;
        }
    }
    r.gainForDsp = static_cast<float>(r.gain);
    const double yl = r.b0 * left + r.state[0];
    r.state[0] = r.b1 * left - r.a1 * yl + r.state[2];
    r.state[2] = r.b2 * left - r.a2 * yl;
    const double yr = r.b0 * right + r.state[1];
    r.state[1] = r.b1 * right - r.a1 * yr + r.state[3];
    r.state[3] = r.b2 * right - r.a2 * yr;
    left = static_cast<float>(yl) * r.gainForDsp;
    right = static_cast<float>(yr) * r.gainForDsp;
}

// The four swell boxes of the running organ, with the per-rank box index. Configured on the
// audio worker before playing; everything else runs on the output thread between passes.
class Enclosures {
public:
    Enclosures();

    // `rankEnclosure`: per loaded rank 0 for none, else box index + 1. Boxes beyond four are
    // ignored.
    void configure(std::span<const organ::EnclosureConfig> configs, std::int32_t sampleRate,
                   std::span<const std::int32_t> rankEnclosure);
    std::size_t count() const { return count_; }

    // Moves every box towards its pedal (0..1; `pedals[i]` for box i, a missing or NaN entry
    // counts as open) over a sub-block of `frames` and redesigns its shelf and gain.
    void smooth(std::span<const double> pedals, std::uint64_t frames) noexcept;
    // Gives every active slot whose rank sounds through a box a ramp to the box's current
    // setting over `frames`. Held and releasing slots alike: a tail sounds inside the same box,
    // so it darkens with the closing box instead of keeping the setting of its note-off.
    void setSlotRamps(voice::VoicePool& pool, std::uint64_t frames) const noexcept;
    // A new voice starts at its box's current setting rather than opening up from the identity
    // (the render worker calls this when it builds the players of a held slot).
    void startSlotAtCurrent(voice::VoiceSlot& slot) const noexcept;

    // The box index of a loaded rank, or −1.
    std::int32_t enclosureOfRank(std::int32_t rank) const noexcept;
    const EnclosureState& state(std::size_t box) const { return states_[box]; }

private:
    std::array<EnclosureState, organ::kMaxEnclosures> states_{};
    std::size_t count_ = 0;
    std::vector<std::int32_t> rankEnclosure_;
};

}  // namespace sonnarius::engine::living
