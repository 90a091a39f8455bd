/*
 * Turns slider values into a linear gain and label text, choosing the unit by the slider number's
 * parity.
 */
#include "player/windows/mixer_slider.h"

#include <cmath>

namespace sonnarius::windows {

double mixerGain(std::int32_t levelDb) { return std::pow(10.0, levelDb / 20.0); }

std::string levelLabel(std::int32_t levelDb) {
    // to_string brings its own minus sign: 0 gives "+0 dB", -6 gives "-6 dB".
    std::string label = levelDb >= 0 ? "+" : "";
    label += std::to_string(levelDb);
    label += " dB";
    return label;
}

std::string delayLabel(std::int32_t delayMs) { return std::to_string(delayMs) + " ms"; }

std::string mixerLabel(std::int32_t slider, std::int32_t value) {
    return slider % 2 == 0 ? levelLabel(value) : delayLabel(value);
}

}  // namespace sonnarius::windows
