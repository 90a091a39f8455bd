#pragma once
#include <cstddef>
#include <string_view>
#include <vector>

// What the tests read of rendered audio: the samples of a float WAV file, and the frequency of a
// steady tone's fundamental, measured finely enough to compare tunings to a hundredth of a cent
// (the phase of the fundamental in two windows of the signal, and the frequency that turns one
// phase into the other).
namespace sonnarius::fixtures {

// `samples` (one channel) between `from` and `to`; `nominalHz` within a few hertz of the tone.
double measureFrequency(const std::vector<float>& samples, double rate, double nominalHz, std::size_t from,
                        std::size_t to);

// 1200 × log2(to / from).
double centsBetween(double fromHz, double toHz);

// The left channel of a 32-bit float stereo WAV file (empty when it is not one).
std::vector<float> leftChannelOfFloatWav(std::string_view bytes);
// Every sample of a 32-bit float WAV file, channels interleaved (empty when it is not one).
std::vector<float> samplesOfFloatWav(std::string_view bytes);

}  // namespace sonnarius::fixtures
