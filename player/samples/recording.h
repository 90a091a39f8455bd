#pragma once
#include <cstdint>
#include <vector>

namespace sonnarius::samples {

// A forward sustain loop in frames; the end frame is the last frame of the loop (inclusive).
struct SampleLoop {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    bool operator==(const SampleLoop&) const = default;
};

// One recording read whole into memory: what the strict WAV reader gives and what a resident
// sample layer holds.
struct WavRecording {
    std::uint32_t rate = 0;
    std::uint32_t channels = 0;
    std::uint32_t bits = 0;
    double pitch = 0;               // MIDI unity note + fraction / 2^32 from "smpl"; 0 without one
    std::vector<float> frames;      // interleaved, scaled to +-1.0
    std::vector<SampleLoop> loops;  // file order
    std::uint32_t cue = 0;          // first cue point's frame; 0 when none
};

}  // namespace sonnarius::samples
