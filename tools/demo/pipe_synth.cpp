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
    const double swing = 1.0 + std::max(voice.tremulantHz > 0 ? voice.tremulantDepth : 0.0, 0.0);
    return sum > 0.0 ? 0.9 / std::max(sum * (1.0 + voice.chiff) * swing, 1.0) : 0.0;
}

// The tremulant of a voice as frames see it: a beat of `period` frames (0: none), the level's
// factor and the tone's phase (in cycles of the fundamental) at frame t.
struct Tremulant {
    double period = 0;  // frames, not necessarily whole
    double depth = 0;
    double beta = 0;  // the pitch swing's phase excursion, in cycles

    // `beatFrames`: the beat's period (0: the voice's rate).
    Tremulant(const PipeVoice& voice, double frequency, unsigned sampleRate, double beatFrames = 0) {
        if (voice.tremulantHz <= 0) return;
        period = beatFrames > 0 ? beatFrames : sampleRate / voice.tremulantHz;
        depth = voice.tremulantDepth;
        // The phase of f0 (1 + c sin(2 pi t / P)) integrated: f0 t + f0 c P / (2 pi) (1 - cos).
        beta = frequency * (std::exp2(voice.tremulantCents / 1200.0) - 1.0) * period / (kTwoPi * sampleRate);
    }
    double level(long t) const { return period > 0 ? 1.0 + depth * std::sin(kTwoPi * t / period) : 1.0; }
    double extraCycles(long t) const { return period > 0 ? beta * (1.0 - std::cos(kTwoPi * t / period)) : 0.0; }
};

// Adds harmonic k with a tremulant: computed frame by frame (the phase moves with the beat).
template <typename Envelope>
void addTremulantHarmonic(std::vector<double>& mono, long first, double frequency, std::size_t k, double amplitude,
                          unsigned sampleRate, const Tremulant& tremulant, Envelope envelope) {
    const double phase = harmonicPhase(k);
    for (std::size_t i = 0; i < mono.size(); ++i) {
        const long frame = first + static_cast<long>(i);
        const double cycles = frequency * static_cast<double>(frame) / sampleRate + tremulant.extraCycles(frame);
        mono[i] += amplitude * envelope(frame) * tremulant.level(frame) *
                   std::sin(phase + kTwoPi * static_cast<double>(k) * cycles);
    }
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
    // loop to whole frames moves the pitch by less than half a cent. With a tremulant the loop is
    // whole beats long and the tone's frequency is nudged to fit it instead.
    const double wanted = std::max(seconds * sampleRate - static_cast<double>(loopStart + tail), 2048.0);
    double cycles = std::max(1.0, std::floor(wanted * voice.frequency / sampleRate));
    double beatFrames = 0;
    if (voice.tremulantHz > 0) {
        // Of the loops of whole cycles from the wanted length up to half as long again, the one that
        // holds beats closest to whole; the beat is then stretched by a hair to fill it exactly.
        const double beat = sampleRate / voice.tremulantHz;
        double bestError = 2.0;
        const double first = cycles;
        for (double m = first; m <= first * 1.5 + 1 && m < first + 4000; m += 1) {
            const double beats = std::round(m * sampleRate / voice.frequency) / beat;
            const double error = beats < 0.5 ? 2.0 : std::fabs(beats - std::round(beats));
            if (error < bestError) bestError = error, cycles = m;
        }
    }
    const long loopLength = std::max(1L, std::lround(cycles * sampleRate / voice.frequency));
    const double frequency = cycles * sampleRate / static_cast<double>(loopLength);
    if (voice.tremulantHz > 0)
        beatFrames = loopLength / std::max(1.0, std::round(loopLength * voice.tremulantHz / sampleRate));
    const long frames = loopStart + loopLength + tail;
    const Tremulant tremulant(voice, frequency, sampleRate, beatFrames);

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
        if (tremulant.period > 0)
            addTremulantHarmonic(mono, -delay, frequency, k, voice.harmonics[k - 1] * scale, sampleRate, tremulant,
                                 envelope);
        else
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
    const Tremulant tremulant(voice, voice.frequency, sampleRate);

    const double scale = amplitudeScale(voice, count);
    std::vector<double> mono(static_cast<std::size_t>(frames + delay), 0.0);
    for (std::size_t k = 1; k <= count; ++k) {
        double tau = voice.releaseSeconds * sampleRate / (1.0 + 0.3 * static_cast<double>(k - 1));
        auto envelope = [tau](long frame) { return frame <= 0 ? 1.0 : std::exp(-static_cast<double>(frame) / tau); };
        if (tremulant.period > 0)
            addTremulantHarmonic(mono, -delay, voice.frequency, k, voice.harmonics[k - 1] * scale, sampleRate,
                                 tremulant, envelope);
        else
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

WavRecording synthesiseStruck(const PipeVoice& voice, unsigned sampleRate, double seconds) {
    static constexpr double kBarRatios[] = {1.0, 2.756, 5.404, 8.933};
    const int delay = std::max(voice.stereoDelayFrames, 0);
    const long frames = std::max(64L, std::lround(seconds * sampleRate));
    const double fadeFrames = std::min(0.01 * sampleRate, frames / 2.0);
    double sum = 0.0;
    for (std::size_t k = 0; k < std::size(kBarRatios) && k < voice.harmonics.size(); ++k) sum += std::abs(voice.harmonics[k]);
    const double scale = sum > 0.0 ? 0.9 / std::max(sum, 1.0) : 0.0;
    std::vector<double> mono(static_cast<std::size_t>(frames + delay), 0.0);
    for (std::size_t k = 0; k < std::size(kBarRatios) && k < voice.harmonics.size(); ++k) {
        const double f = voice.frequency * kBarRatios[k];
        if (f >= 0.45 * sampleRate) break;
        // The mallet's strike: a 2 ms rise, then each partial rings down, the upper ones faster.
        const double tau = voice.releaseSeconds * sampleRate / kBarRatios[k];
        const double rise = 0.002 * sampleRate;
        auto envelope = [tau, rise](long frame) {
            if (frame <= 0) return 0.0;
            const double t = static_cast<double>(frame);
            return std::min(1.0, t / rise) * std::exp(-t / tau);
        };
        // A partial is a "harmonic" of its own frequency here: k = 1 of f.
        addHarmonic(mono, -delay, f, 1, voice.harmonics[k] * scale, sampleRate, envelope);
    }
    WavRecording recording;
    recording.sampleRate = sampleRate;
    recording.channels = 2;
    toStereo(mono, delay, static_cast<std::size_t>(frames), recording.samples);
    for (long t = 0; t < frames; ++t) {
        const double fade = std::clamp(static_cast<double>(frames - 1 - t) / fadeFrames, 0.0, 1.0);
        recording.samples[static_cast<std::size_t>(2 * t)] *= static_cast<float>(fade);
        recording.samples[static_cast<std::size_t>(2 * t + 1)] *= static_cast<float>(fade);
    }
    recording.pitch = midiPitch(voice.frequency);
    return recording;
}

}  // namespace sonnarius::demo
