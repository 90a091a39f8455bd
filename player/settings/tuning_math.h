#pragma once
#include <cstdint>
#include <random>
#include <vector>

#include "common/polar_normal.h"
#include "player/settings/temperament.h"

// The arithmetic of pipe tuning: pure functions of their arguments.
namespace sonnarius::settings {

// The nominal pitch of a pipe in MIDI semitones: note + 12 × log2(baseHarm / 8) for a finite,
// positive base harmonic (8 unison, 16 an octave up), else note.
double nominalNote(double note, double baseHarm);

// Rounds halves away from zero, then takes the pitch class 0..11 (9 is an A).
int pitchClassOf(double nominal);

// 1200 × log2(chosen / original) when both are positive, else 0.
double concertPitchShiftCents(double chosenA1, double originalA1);

// The correction in cents that tunes a pipe recorded at `recordedPitch` (MIDI semitones) to the
// temperament at the chosen a1; only the concert-pitch shift when the recorded pitch is unknown.
double centsFromTemperament(const TemperamentCents& cents, double note, double baseHarm, double recordedPitch,
                            double chosenA1, double originalA1);

// The a1 at which the organ was recorded, from per-pipe estimates in Hz: the median of the
// estimates within 350..550 Hz, refined by the median of those within 25 cents of it. NaN when no
// estimate is usable.
double estimateOriginalA1(std::vector<double> estimates);

// Random detuning of pipes in cents: normal with σ = 3.455 cents by the polar method (the
// second value of a round serves the next draw), magnitudes above 6 rejected, 0 after 10,000
// rejections. Uniform numbers are the top 53 bits of one 64-bit Mersenne Twister output × 2^-53.
class PipeDeviationGenerator {
public:
    explicit PipeDeviationGenerator(std::uint64_t seed) : engine_(seed) {}
    double next();

private:
    double uniform();
    double gaussian();
    std::mt19937_64 engine_;
    PolarNormal normal_;
};

}  // namespace sonnarius::settings
