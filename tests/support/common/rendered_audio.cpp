#include "tests/support/common/rendered_audio.h"

#include <cmath>
#include <complex>
#include <cstring>
#include <numbers>
#include <string_view>

namespace sonnarius::fixtures {
namespace {

// The fundamental's phasor over `length` samples from `start`, demodulated at `hz` (Hann window).
std::complex<double> phasor(const std::vector<float>& s, double rate, double hz, std::size_t start,
                            std::size_t length) {
    std::complex<double> sum;
    for (std::size_t i = 0; i < length; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * (i + 0.5) / static_cast<double>(length));
        const double angle = -2 * std::numbers::pi * hz * static_cast<double>(start + i) / rate;
        sum += w * s[start + i] * std::complex<double>(std::cos(angle), std::sin(angle));
    }
    return sum;
}

// One refinement: the phase turned between two windows `gap` samples apart, read as a frequency
// offset (unambiguous within ± rate / (2 × gap)).
double refine(const std::vector<float>& s, double rate, double hz, std::size_t from, std::size_t to, std::size_t gap) {
    const std::size_t length = std::min<std::size_t>(static_cast<std::size_t>(rate / hz * 20), (to - from - gap));
    const std::complex<double> a = phasor(s, rate, hz, from, length);
    const std::complex<double> b = phasor(s, rate, hz, from + gap, length);
    return hz + std::arg(b / a) * rate / (2 * std::numbers::pi * static_cast<double>(gap));
}

}  // namespace

double measureFrequency(const std::vector<float>& samples, double rate, double nominalHz, std::size_t from,
                        std::size_t to) {
    if (to > samples.size() || from >= to) return 0.0;
    const std::size_t span = to - from;
    double hz = nominalHz;
    // Gaps growing by four: each stays within the range the one before left open.
    for (std::size_t gap = static_cast<std::size_t>(rate / nominalHz * 2); gap < span / 2; gap *= 4)
        hz = refine(samples, rate, hz, from, to, gap);
    return refine(samples, rate, hz, from, to, span / 2);
}

double centsBetween(double fromHz, double toHz) { return 1200.0 * std::log2(toHz / fromHz); }

namespace {

// Every `step`-th sample of a 32-bit float WAV file's data, from its first.
std::vector<float> floatWavSamples(std::string_view bytes, std::size_t step) {
    const std::size_t data = bytes.find("data");
    std::vector<float> samples;
    if (bytes.compare(0, 4, "RIFF") != 0 || data == std::string_view::npos) return samples;
    for (std::size_t at = data + 8; at + 4 * step <= bytes.size(); at += 4 * step) {
        float x = 0.0f;
        std::memcpy(&x, bytes.data() + at, 4);
        samples.push_back(x);
    }
    return samples;
}

}  // namespace

std::vector<float> leftChannelOfFloatWav(std::string_view bytes) { return floatWavSamples(bytes, 2); }

std::vector<float> samplesOfFloatWav(std::string_view bytes) { return floatWavSamples(bytes, 1); }

}  // namespace sonnarius::fixtures
