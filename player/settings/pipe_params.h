#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

namespace sonnarius::settings {

// Keys per loaded rank in the engine's parameter tables (MIDI 36..96); a pipe's record sits at
// rank index × 61 + key.
inline constexpr std::size_t kKeysPerRank = 61;
inline constexpr int kLowestPipeNote = 36;
inline constexpr int kHighestPipeNote = 96;

// The 70 32-bit values of one pipe's playback parameters: 69 designed values (value 0 is the
// pitch ratio) and the generation counter that changes whenever the record is rewritten, so a
// voice can tell that it has to take the new values over.
struct PipeParams {
    static constexpr std::size_t kDesignedValues = 69;
    std::array<float, kDesignedValues> values{};
    std::uint32_t generation = 0;
};
static_assert(sizeof(PipeParams) == 70 * 4);

}  // namespace sonnarius::settings
