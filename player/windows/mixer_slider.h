#pragma once
#include <cstdint>
#include <string>

// The perspective mixer's sliders: even slider numbers are levels (-40..+6 dB), odd ones delays
// (0..50 ms). Pure functions; any thread.
namespace sonnarius::windows {

inline constexpr std::int32_t kLevelMinDb = -40, kLevelMaxDb = 6;
inline constexpr std::int32_t kDelayMaxMs = 50;
inline constexpr std::int32_t kMixerSliders = 6;

// 10^(dB / 20): 0 dB is 1.0.
double mixerGain(std::int32_t levelDb);
// "%+d dB" and "%d ms".
std::string levelLabel(std::int32_t levelDb);
std::string delayLabel(std::int32_t delayMs);
// The label of slider s showing `value`.
std::string mixerLabel(std::int32_t slider, std::int32_t value);

}  // namespace sonnarius::windows
