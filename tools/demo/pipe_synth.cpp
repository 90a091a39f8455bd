#include "tools/demo/pipe_synth.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sonnarius::demo {

namespace {
constexpr double kTwoPi = 2.0 * std::numbers::pi;

double midiPitch(double frequency) { return 69.0 + 12.0 * std::log2(frequency / 440.0); }

// Harmonics that stay clear of the Nyquist frequency.
std::size_t usableHarmonics(const PipeVoice& voice, unsigned sampleRate) {
    std::size_t n = 0;
    while (n < voice.harmonics.size() && voice.frequency * static_cast<double>(n + 1) < 0.45 * sampleRate) ++n;
    return std::max<std::size_t>(n, 1);
}

double harmonicPhase(std::size_t k) { return std::fmod(0.7 * static_cast<double>(k * k), kTwoPi); }

// Adds harmonic k (1-based) with a per-frame envelope to a mono signal that starts at frame
// `first` (negative frames lie before the recording). A two-term recurrence keeps it cheap.
template <typename Envelope>
void addHarmonic(std::vector<double>& mono, long first, double frequency, std::size_t k, double amplitude,
                 unsigned sampleRate, Envelope envelope) {
    const double w = kTwoPi * frequency * static_cast<double>(k) / sampleRate;
    const double phase = harmonicPhase(k);
    const double c = 2.0 * std::cos(w);
    double previous = std::sin(phase + w * static_cast<double>(first - 1));
    double current = std::sin(phase + w * static_cast<double>(first));
    for (std::size_t i = 0; i < mono.size(); ++i) {
        long frame = first + static_cast<long>(i);
        mono[i] += amplitude * envelope(frame) * current;
        double next = c * current - previous;
        previous = current;
        current = next;
    }
}

// Left hears the signal at frame t, right at t - delay.
void toStereo(const std::vector<double>& mono, int delay, std::size_t frames, std::vector<float>& out) {
    out.resize(frames * 2);
    for (std::size_t t = 0; t < frames; ++t) {
        out[2 * t] = static_cast<float>(mono[t + static_cast<std::size_t>(delay)]);
        out[2 * t + 1] = static_cast<float>(mono[t]);
    }
}

double amplitudeScale(const PipeVoice& voice, std::size_t count) {
    double sum = 0.0;
    for (std::size_t k = 0; k < count; ++k) sum += std::abs(voice.harmonics[k]);
    return sum > 0.0 ? 0.9 / std::max(sum * (1.0 + voice.chiff), 1.0) : 0.0;
}
}  // namespace

WavRecording synthesiseMain(const PipeVoice& voice, unsigned sampleRate, double seconds) {
    const std::size_t count = usableHarmonics(voice, sampleRate);
    const int delay = std::max(voice.stereoDelayFrames, 0);
    const long attackFrames =
        static_cast<long>(std::ceil(voice.attackSeconds * std::max(1.0, voice.upperAttackFactor) * sampleRate));
    const long loopStart = attackFrames + delay;
    const long tail = 64;

    // A whole number of cycles in the loop, and at least 2048 frames of it, so that rounding the
    // loop to whole frames moves the pitch by less than half a cent.
    const double wanted = std::max(seconds * sampleRate - static_cast<double>(loopStart + tail), 2048.0);
    const double cycles = std::max(1.0, std::floor(wanted * voice.frequency / sampleRate));
    const long loopLength = std::max(1L, std::lround(cycles * sampleRate / voice.frequency));
    const double frequency = cycles * sampleRate / static_cast<double>(loopLength);
    const long frames = loopStart + loopLength + tail;

    const double scale = amplitudeScale(voice, count);
    std::vector<double> mono(static_cast<std::size_t>(frames + delay), 0.0);
    for (std::size_t k = 1; k <= count; ++k) {
        double position = count > 1 ? static_cast<double>(k - 1) / static_cast<double>(count - 1) : 0.0;
        double rise = voice.attackSeconds * (1.0 + (voice.upperAttackFactor - 1.0) * position) * sampleRate;
        double chiff = (k >= 2 && k <= 5) ? voice.chiff : 0.0;
        auto envelope = [rise, chiff](long frame) {
            if (frame <= 0) return 0.0;
            double t = static_cast<double>(frame);
            if (t >= rise) return 1.0;
            double shape = 0.5 - 0.5 * std::cos(std::numbers::pi * t / rise);
            return shape * (1.0 + chiff * std::sin(std::numbers::pi * t / rise));
        };
        addHarmonic(mono, -delay, frequency, k, voice.harmonics[k - 1] * scale, sampleRate, envelope);
    }

    WavRecording recording;
    recording.sampleRate = sampleRate;
    recording.channels = 2;
    toStereo(mono, delay, static_cast<std::size_t>(frames), recording.samples);
    recording.pitch = midiPitch(frequency);
    recording.loops.emplace_back(static_cast<std::uint32_t>(loopStart),
                                 static_cast<std::uint32_t>(loopStart + loopLength - 1));
    recording.hasCue = true;
    recording.cueFrame = static_cast<std::uint32_t>(loopStart + loopLength);
    return recording;
}

WavRecording synthesiseRelease(const PipeVoice& voice, unsigned sampleRate, double seconds) {
    const std::size_t count = usableHarmonics(voice, sampleRate);
    const int delay = std::max(voice.stereoDelayFrames, 0);
    const long frames = std::max(64L, std::lround(seconds * sampleRate));
    const double fadeFrames = std::min(0.01 * sampleRate, frames / 2.0);

    const double scale = amplitudeScale(voice, count);
    std::vector<double> mono(static_cast<std::size_t>(frames + delay), 0.0);
    for (std::size_t k = 1; k <= count; ++k) {
        double tau = voice.releaseSeconds * sampleRate / (1.0 + 0.3 * static_cast<double>(k - 1));
        auto envelope = [tau](long frame) { return frame <= 0 ? 1.0 : std::exp(-static_cast<double>(frame) / tau); };
        addHarmonic(mono, -delay, voice.frequency, k, voice.harmonics[k - 1] * scale, sampleRate, envelope);
    }

    WavRecording recording;
    recording.sampleRate = sampleRate;
    recording.channels = 2;
    toStereo(mono, delay, static_cast<std::size_t>(frames), recording.samples);
    // Both channels end in silence.
    for (long t = 0; t < frames; ++t) {
        double fade = std::clamp(static_cast<double>(frames - 1 - t) / fadeFrames, 0.0, 1.0);
        recording.samples[static_cast<std::size_t>(2 * t)] *= static_cast<float>(fade);
        recording.samples[static_cast<std::size_t>(2 * t + 1)] *= static_cast<float>(fade);
    }
    recording.pitch = midiPitch(voice.frequency);
    return recording;
}

}  // namespace sonnarius::demo
