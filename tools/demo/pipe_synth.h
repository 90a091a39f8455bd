#pragma once
#include <vector>

#include "tools/demo/wav_writer.h"

namespace sonnarius::demo {

// The sound of one pipe as heard from one perspective, built by additive synthesis.
struct PipeVoice {
    double frequency = 440.0;        // sounding fundamental in Hz
    std::vector<double> harmonics;   // amplitude of harmonic 1, 2, ...; summed peak kept below 1
    double attackSeconds = 0.05;     // the fundamental's rise; upper harmonics scale it
    double upperAttackFactor = 1.0;  // attack of the highest harmonic relative to the fundamental
    double chiff = 0.0;              // transient boost of harmonics 2..5 during the attack
    double releaseSeconds = 0.1;     // decay time constant of the fundamental in the release
    int stereoDelayFrames = 0;       // the right channel hears the pipe this much later
    // A tremulant running while the pipe was recorded: `tremulantHz` beats a second, the level
    // swinging by `tremulantDepth` (a fraction) and the pitch by `tremulantCents` each way (0 Hz: none).
    double tremulantHz = 0.0;
    double tremulantDepth = 0.0;
    double tremulantCents = 0.0;
};

// A main recording: attack, then a steady part with one forward loop whose length is a whole
// number of periods (the fundamental is nudged by at most half a frame per loop so that the loop
// is seamless; the recorded pitch says where it ended up), and a cue frame after the loop.
WavRecording synthesiseMain(const PipeVoice& voice, unsigned sampleRate, double seconds);

// A release recording: the steady tone dying away, upper harmonics first, faded to silence.
WavRecording synthesiseRelease(const PipeVoice& voice, unsigned sampleRate, double seconds);

// With a tremulant the main recording's loop holds whole beats of it as well as whole periods of
// the tone (of the loops a little longer than asked for, the one closest to whole beats, the beat
// stretched by a hair to fit), so the tremulant runs on seamlessly; the release goes on beating as
// it dies away.

// A struck bar (a Glockenspiel's): its partials at the bar's ratios 1, 2.76, 5.40, 8.93 with the
// voice's first four harmonic amplitudes, struck at once and dying away (the fundamental with the
// time constant `releaseSeconds`, upper partials faster), `seconds` long, ending in silence; no
// loop and no cue, as a one-shot recording.
WavRecording synthesiseStruck(const PipeVoice& voice, unsigned sampleRate, double seconds);

}  // namespace sonnarius::demo
