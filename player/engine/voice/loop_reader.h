#pragma once
#include <cstdint>

#include "player/engine/voice/sample_fetch.h"
#include "player/engine/voice/voice_rng.h"
#include "player/loading/loop_defect.h"

// The reader of a looped main layer: it plays the recording from its start, then circulates
// through the loops. At the end of each loop the last frames before the loop end are crossfaded
// (45 ms, less where the loop or the steady material before its start is shorter) with the frames
// just before the loop start, and reading goes on at the loop start; the next loop is drawn at
// random among those the reader can still reach. The crossfade's gains sum to one (equal gain):
// the two sides are the same waveform one loop apart, in phase, so an equal-power law would
// swell by up to 3 dB in the middle of every crossfade.
namespace sonnarius::engine::voice {

// Why a layer's loops cannot be played. A reader with an error reads silence; the player that
// owns it ends and the render job counts the error (one bad sample never ends the process). The
// loader refuses such layers before they are played (loading::firstLoopDefect).
using loading::firstLoopDefect;
using loading::LoopError;
using loading::loopErrorText;

// N(v): the nearest integer, halves away from zero.
std::uint64_t nearestFrames(double value);

class LoopReader {
public:
    LoopReader() = default;
    // With its random source copied in: a player's readers are made at every voice start, and
    // copying a generator costs a fraction of seeding one.
    explicit LoopReader(const VoiceRng& randomSource) : rng(randomSource) {}
    // At position 0 with the first choice pending; an empty loop list sets NoLoops.
    void start(const SampleData& main, const VoiceRng& randomSource);

    // Picks the next loop and its crossfade (or sets the error).
    void chooseLoop();
    // One stereo frame at the play position, advancing it.
    void readFrame(float* out);
    // n interleaved stereo frames; the same frames as n calls of readFrame.
    void readBlock(float* out, std::uint64_t n);
    // n consecutive frames of the layer from `first`, without loop logic (stream 0 the running
    // material, 1 the material before the loop start).
    void fetchBlock(std::uint64_t first, std::uint64_t n, float* out, int stream);
    // The recording's own frames [position − before, position + n) in one run of resident or
    // borrowed memory, when the next n frames read plainly (a loop chosen, no crossfade among
    // them): what readBlock would give for them, without a copy. Null otherwise.
    const float* plainRun(std::uint64_t before, std::uint64_t n) const;
    // Moves on over the n frames of a plain run, as readBlock reading them would.
    void skipPlain(std::uint64_t n) { position += n; }

    const SampleData* layer() const { return reader.data; }
    bool failed() const { return error != LoopError::None; }

    WindowedSampleReader reader;
    VoiceRng rng;
    std::uint64_t position = 0;
    std::uint64_t loopIndex = 0;
    std::uint64_t crossfadeLength = 0;  // 0: no loop chosen
    std::uint64_t crossfadeCount = 0;
    std::uint64_t crossfadeStart = 0;
    std::uint8_t inCrossfade = 0;
    std::uint8_t firstChoice = 1;
    LoopError error = LoopError::None;

private:
    std::uint64_t crossfadeFrames() const;
    // The frames before loop `loop`'s start that its crossfade may use (SampleData::loopLeadIn).
    std::uint64_t leadIn(std::uint64_t loop) const;
    void endCrossfadeIfDone();
};

}  // namespace sonnarius::engine::voice
