#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <span>
#include <vector>

#include "player/engine/render/mix_bus.h"
#include "player/engine/voice/voice_slot.h"

namespace sonnarius::engine::block {

// The perspective mixer's published values: a linear gain and a delay in milliseconds per
// perspective. Written by the window thread, read every frame by the output thread.
struct PerspectiveControls {
    PerspectiveControls() {
        for (auto& g : gain) g.store(1.0f, std::memory_order_relaxed);
    }
    std::array<std::atomic<float>, voice::kPerspectives> gain;
    std::array<std::atomic<std::int32_t>, voice::kPerspectives> delayMs{};
};

// −18 dB of headroom for the sum of many voices.
inline constexpr float kMasterGain = 0.125893f;
inline constexpr std::int32_t kMaxPerspectiveDelayMs = 50;

// Turns the render workers' buses into the stereo output: per perspective a smoothed gain and a
// delay whose changes crossfade over 20 ms, so neither jumps. The rings are sized at set-up.
class OutputMix {
public:
    explicit OutputMix(std::uint32_t sampleRate);

    // Mixes `frames` frames of the buses (render/mix_bus.h: frame, perspective, left/right) into
    // `out` (interleaved stereo, `frames` frames) as they sum, past full scale too: the noises are
    // added to it, and the output's one limit to ±1 (kernels::limitToFullScale) comes after them.
    void mix(std::span<const float* const> buses, std::uint64_t frames, float* out,
             const PerspectiveControls& controls) noexcept;

    std::int32_t currentDelayFrames(std::size_t perspective) const { return current_[perspective]; }
    float currentGain(std::size_t perspective) const { return gains_[perspective]; }
    std::int32_t crossfadeFrames() const { return crossfadeLength_; }

private:
    const std::uint32_t rate_;  // the engine's: the delays are counted in its frames
    std::uint64_t ringLength_;
    std::uint64_t position_ = 0;
    std::array<std::vector<float>, voice::kPerspectives> rings_;  // stereo pairs
    std::array<std::int32_t, voice::kPerspectives> current_{};
    std::array<std::int32_t, voice::kPerspectives> previous_{};
    std::array<std::int32_t, voice::kPerspectives> crossfade_{};
    std::int32_t crossfadeLength_;
    std::array<float, voice::kPerspectives> gains_ = organ::eachPerspective(1.0f);
};

}  // namespace sonnarius::engine::block
