/*
 * Sums the buses per perspective into a ring of stereo frames, reads each ring back at that
 * perspective's delay, and writes the gained total over the output. A call loads the published
 * controls once, then works frame by frame. Position, delays, fades and gains carry over between
 * calls, so blocks must be mixed in playing order.
 */
#include "player/engine/block/output_mix.h"

#include <algorithm>
#include <cmath>

#include "common/realtime.h"

namespace sonnarius::engine::block {

// The ring must outlast the longest delay, or a read would land on the wrong frame: at 48000 Hz it
// holds 2400 + 264 = 2664 frames. The fade length is at least 1 because mix() divides by it.
OutputMix::OutputMix(std::uint32_t sampleRate)
    : rate_(sampleRate),
      ringLength_(std::uint64_t{sampleRate} * kMaxPerspectiveDelayMs / 1000 + 264),
      crossfadeLength_(std::max<std::int32_t>(static_cast<std::int32_t>(sampleRate / 50), 1)) {
    for (auto& ring : rings_) ring.assign(ringLength_ * 2, 0.0f);
}

void OutputMix::mix(std::span<const float* const> buses, std::uint64_t frames, float* out,
                    const PerspectiveControls& controls) noexcept {
    SONNARIUS_REALTIME_FUNCTION();
    std::array<float, voice::kPerspectives> targetGain{};
    std::array<std::int32_t, voice::kPerspectives> requested{};
    for (std::size_t q = 0; q < voice::kPerspectives; ++q) {
        targetGain[q] = controls.gain[q].load(std::memory_order_relaxed);
        const std::int32_t ms =
            std::clamp(controls.delayMs[q].load(std::memory_order_relaxed), 0, kMaxPerspectiveDelayMs);
        requested[q] = static_cast<std::int32_t>(std::int64_t{ms} * rate_ / 1000);
    }
    const float fadeLength = static_cast<float>(crossfadeLength_);
    for (std::uint64_t f = 0; f < frames; ++f) {
        float left = 0.0f;
        float right = 0.0f;
        const std::uint64_t at = position_ % ringLength_;
        for (std::size_t q = 0; q < voice::kPerspectives; ++q) {
            float l = 0.0f;
            float r = 0.0f;
            for (const float* bus : buses) {
                l += bus[render::mixBusIndex(f, q, 0)];
                r += bus[render::mixBusIndex(f, q, 1)];
            }
            std::vector<float>& ring = rings_[q];
            // Stored before the perspective gain, so a gain change also reaches frames already
            // waiting in the delay.
            ring[at * 2] = l * kMasterGain;
            ring[at * 2 + 1] = r * kMasterGain;
            if (requested[q] != current_[q]) {
                previous_[q] = current_[q];
                current_[q] = requested[q];
                crossfade_[q] = crossfadeLength_;
            }
            gains_[q] += (targetGain[q] - gains_[q]) * 0.001f;
            // Adding ringLength_ first keeps the unsigned subtraction from wrapping: at = 100 with
            // a delay of 480 in 2664 frames reads frame 2284.
            const std::uint64_t now = (at + ringLength_ - static_cast<std::uint64_t>(current_[q])) % ringLength_;
            float readL = ring[now * 2];
            float readR = ring[now * 2 + 1];
            if (crossfade_[q] > 0) {
                const std::uint64_t old = (at + ringLength_ - static_cast<std::uint64_t>(previous_[q])) % ringLength_;
                // k starts at 1, wholly the old delay, and falls by one step per frame.
                const float k = static_cast<float>(crossfade_[q]) / fadeLength;
                readL = k * ring[old * 2] + (1.0f - k) * readL;
                readR = k * ring[old * 2 + 1] + (1.0f - k) * readR;
                --crossfade_[q];
            }
            left += gains_[q] * readL;
            right += gains_[q] * readR;
        }
        ++position_;
        out[f * 2] = left;
        out[f * 2 + 1] = right;
    }
}

}  // namespace sonnarius::engine::block
