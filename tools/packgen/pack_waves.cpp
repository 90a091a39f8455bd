#include "tools/packgen/pack_waves.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace sonnarius::packgen {

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr double kPeak = 0.5 * 8388607.0;  // about -6 dB of full scale
constexpr std::uint64_t kBlock = 480;

// Adds a sine of `cycles` whole cycles per `n` frames (so it wraps seamlessly) from `phase`.
void addPartial(std::vector<double>& out, double cycles, double amplitude, double phase) {
    const double w = kTwoPi * cycles / static_cast<double>(out.size());
    for (std::size_t i = 0; i < out.size(); ++i) out[i] += amplitude * std::sin(phase + w * static_cast<double>(i));
}

// Low-passed noise that wraps: the filter runs twice round the buffer and keeps the second pass.
std::vector<double> circularNoise(std::size_t n, PackRandom& random, double smoothing) {
    std::vector<double> white(n);
    for (double& v : white) v = random.unit() * 2.0 - 1.0;
    std::vector<double> out(n);
    double state = 0;
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t i = 0; i < n; ++i) {
            state += smoothing * (white[i] - state);
            out[i] = state;
        }
    }
    return out;
}

std::int32_t toSample(double v) {
    return static_cast<std::int32_t>(std::clamp(std::round(v), -8388607.0, 8388607.0));
}

void scaleInto(const std::vector<double>& left, const std::vector<double>& right, double peak, pack::PackWave& out,
               std::size_t at) {
    for (std::size_t i = 0; i < left.size(); ++i) {
        out.left[at + i] = toSample(left[i] * peak);
        out.right[at + i] = toSample(right[i] * peak);
    }
}

double largestMagnitude(const std::vector<double>& a, const std::vector<double>& b) {
    double m = 0;
    for (double v : a) m = std::max(m, std::fabs(v));
    for (double v : b) m = std::max(m, std::fabs(v));
    return m;
}

}  // namespace

pack::PackWave synthesiseMainWave(double seconds) {
    const std::size_t n = static_cast<std::size_t>(std::llround(seconds * kPackRate));
    if (n < kPackRate / 10) throw std::invalid_argument("the main waveform needs at least 0.1 s");
    PackRandom random(0x5A17E5EED0001ull);
    const double lengthSeconds = static_cast<double>(n) / kPackRate;
    // About 131 Hz (C3), rounded to whole cycles of the waveform.
    const double fundamentalCycles = std::round(130.8 * lengthSeconds);
    std::vector<double> left(n, 0.0), right(n, 0.0);
    for (int k = 1; k <= 20; ++k) {
        const double amplitude = std::pow(k, -1.4) * (k == 2 ? 1.3 : 1.0);
        // A partial a cycle or two off its harmonic place beats slowly against the others.
        const double detune = k == 1 ? 0.0 : static_cast<double>(static_cast<int>(random.below(3)) - 1);
        const double cycles = fundamentalCycles * k + detune;
        const double phase = std::fmod(0.7 * k * k, kTwoPi);
        addPartial(left, cycles, amplitude, phase);
        addPartial(right, cycles, amplitude * 0.92, phase + 0.35 * k);  // the far side of the room
    }
    // The wind: a slow swell of 1.5 % and a breath of noise about 46 dB down.
    const double swellCycles = std::max(1.0, std::round(0.5 * lengthSeconds));
    const std::vector<double> windLeft = circularNoise(n, random, 0.2);
    const std::vector<double> windRight = circularNoise(n, random, 0.2);
    for (std::size_t i = 0; i < n; ++i) {
        const double swell = 1.0 + 0.015 * std::sin(kTwoPi * swellCycles * static_cast<double>(i) / static_cast<double>(n));
        left[i] = left[i] * swell + 0.02 * windLeft[i];
        right[i] = right[i] * swell + 0.02 * windRight[i];
    }
    pack::PackWave wave;
    wave.left.resize(n);
    wave.right.resize(n);
    scaleInto(left, right, kPeak / largestMagnitude(left, right), wave, 0);
    return wave;
}

std::vector<double> defaultReleaseLengths() { return {0.7, 1.6, 1.0, 2.2, 0.8, 1.3, 1.9, 1.1}; }

pack::PackWave synthesiseReleaseWave(const std::vector<double>& lengths) {
    PackRandom random(0x5A17E5EED0002ull);
    std::vector<std::size_t> frames;
    std::size_t total = 0;
    for (double seconds : lengths) {
        if (!(seconds >= 0.6)) throw std::invalid_argument("a release recording needs at least 0.6 s");
        frames.push_back(static_cast<std::size_t>(std::ceil(seconds * kPackRate / kBlock)) * kBlock);
        total += frames.back();
    }
    pack::PackWave wave;
    wave.left.assign(total, 0);
    wave.right.assign(total, 0);
    // Pitches of the recordings: a few notes across the compass.
    static const double kFundamentals[] = {65.4, 130.8, 261.6, 523.3, 98.0, 196.0, 392.0, 784.0};
    std::size_t at = 0;
    for (std::size_t r = 0; r < frames.size(); ++r) {
        const std::size_t n = frames[r];
        const double f0 = kFundamentals[r % std::size(kFundamentals)];
        // The fundamental falls by 60 dB over 90 % of the recording; upper partials faster.
        const double tau = 0.9 * static_cast<double>(n) / kPackRate / std::log(1000.0);
        std::vector<double> left(n, 0.0), right(n, 0.0);
        for (int k = 1; k * f0 < 0.4 * kPackRate && k <= 16; ++k) {
            const double amplitude = std::pow(k, -1.3);
            const double tk = tau / std::sqrt(static_cast<double>(k));
            const double w = kTwoPi * f0 * k / kPackRate;
            const double phase = std::fmod(0.9 * k * k + static_cast<double>(r), kTwoPi);
            for (std::size_t i = 0; i < n; ++i) {
                const double t = static_cast<double>(i) / kPackRate;
                const double envelope = std::exp(-t / tk) * std::min(1.0, static_cast<double>(i) / 48.0);
                left[i] += amplitude * envelope * std::sin(phase + w * static_cast<double>(i));
                right[i] += amplitude * 0.9 * envelope * std::sin(phase + 0.4 * k + w * static_cast<double>(i));
            }
        }
        // The room's answer: noise dying with the fundamental.
        const double peak = largestMagnitude(left, right);
        for (std::size_t i = 0; i < n; ++i) {
            const double t = static_cast<double>(i) / kPackRate;
            const double tail = 0.01 * peak * std::exp(-t / tau);
            left[i] += tail * (random.unit() * 2.0 - 1.0);
            right[i] += tail * (random.unit() * 2.0 - 1.0);
        }
        scaleInto(left, right, kPeak / largestMagnitude(left, right), wave, at);
        at += n;
    }
    return wave;
}

}  // namespace sonnarius::packgen
