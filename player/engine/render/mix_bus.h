#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "player/engine/kernels/sub_block.h"
#include "player/engine/voice/voice_slot.h"

// A render job's bus as the output mix reads it: frame-major, each frame holding every
// perspective's left and right. Pure: any thread.
namespace sonnarius::engine::render {

inline constexpr std::size_t kBusChannels = 2;  // left, right
inline constexpr std::size_t kMixBusFrameFloats = voice::kPerspectives * kBusChannels;

// Where channel `channel` (0 left, 1 right) of perspective `perspective` of frame `frame` lies.
constexpr std::uint64_t mixBusIndex(std::uint64_t frame, std::size_t perspective, std::size_t channel = 0) {
    return frame * kMixBusFrameFloats + perspective * kBusChannels + channel;
}

// The floats of a bus of `frames` frames; a job's buses hold a sub-block.
constexpr std::uint64_t mixBusFloats(std::uint64_t frames) { return frames * kMixBusFrameFloats; }
inline constexpr std::uint64_t kMixBusFloats = mixBusFloats(kernels::kMaxSubBlockFrames);

// Each of a slot's players plays into its own perspective of the bus.
static_assert(std::tuple_size_v<decltype(voice::VoiceSlot::players)> * kBusChannels == kMixBusFrameFloats);

}  // namespace sonnarius::engine::render
