/*
 * Generates five stereo recordings in memory from sines and pseudo-random noise.
 * synthesiseDemoNoises calls blower once and burst four times; both take a silent buffer from
 * stereo and fill it frame by frame. Each call makes its own Noise, so no recording depends on the
 * order in which the others are made.
 */
#include "tools/demo/noise_synth.h"

#include <cmath>
#include <cstdint>
#include <numbers>

namespace sonnarius::demo {
namespace {

// A fixed-seed generator, so the demo files are the same on every run.
class Noise {
public:
    // A 64-bit linear congruential step that relies on unsigned wrap-around. Only the top 53 bits
    // are used: the low bits repeat after short periods, and 53 bits fit a double exactly. The
    // result lies in [-1, 1).
    double next() {
        state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(state_ >> 11) / static_cast<double>(1ull << 53) * 2.0 - 1.0;
    }

private:
    std::uint64_t state_ = 0x5eed5eedull;
};

WavRecording stereo(unsigned rate, std::size_t frames) {
    WavRecording r;
    r.sampleRate = rate;
    r.channels = 2;
    r.samples.assign(frames * 2, 0.0f);
    return r;
}

// Low-passed noise with a hum at the blower's speed; the loop covers the whole recording.
WavRecording blower(unsigned rate) {
    const auto frames = static_cast<std::size_t>(rate * 2);
    WavRecording r = stereo(rate, frames);
    Noise noise;
    double l = 0, rr = 0;
    // One-pole smoothing factor for a 300 Hz cutoff, about 0.04 at 48000 Hz.
    const double k = 1.0 - std::exp(-2.0 * std::numbers::pi * 300.0 / rate);
    for (std::size_t f = 0; f < frames; ++f) {
        l += (noise.next() - l) * k;
        rr += (noise.next() - rr) * k;
        // 50 Hz over two seconds is 100 whole cycles, so the hum meets itself where the loop
        // wraps.
        const double hum = 0.3 * std::sin(2.0 * std::numbers::pi * 50.0 * static_cast<double>(f) / rate);
        r.samples[2 * f] = static_cast<float>(0.25 * (l + hum * 0.2));
        r.samples[2 * f + 1] = static_cast<float>(0.25 * (rr + hum * 0.2));
    }
    r.loops.emplace_back(0, static_cast<std::uint32_t>(frames - 1));
    return r;
}

// A decaying burst: noise through a resonance at `hz`, `seconds` long.
WavRecording burst(unsigned rate, double seconds, double hz, double level, double decaySeconds) {
    const auto frames = static_cast<std::size_t>(rate * seconds);
    WavRecording r = stereo(rate, frames);
    Noise noise;
    for (std::size_t f = 0; f < frames; ++f) {
        const double t = static_cast<double>(f) / rate;
        // The linear rise over the first 16 frames starts the burst at zero instead of with a
        // step.
        const double envelope = std::exp(-t / decaySeconds) * std::min(1.0, t * rate / 16.0);
        const double tone = std::sin(2.0 * std::numbers::pi * hz * t);
        const double v = level * envelope * (0.6 * tone + 0.4 * noise.next());
        r.samples[2 * f] = static_cast<float>(v);
        r.samples[2 * f + 1] = static_cast<float>(v * 0.9);
    }
    return r;
}

}  // namespace

std::vector<DemoNoise> synthesiseDemoNoises(unsigned rate) {
    return {
        {"blower.wav", blower(rate)},
        {"key_on.wav", burst(rate, 0.04, 1800.0, 0.5, 0.006)},
        {"key_off.wav", burst(rate, 0.03, 1400.0, 0.3, 0.005)},
        {"stop_on.wav", burst(rate, 0.15, 120.0, 0.7, 0.03)},
        {"stop_off.wav", burst(rate, 0.12, 90.0, 0.6, 0.025)},
    };
}

}  // namespace sonnarius::demo
