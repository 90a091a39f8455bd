#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace sonnarius::demo {

// A 24-bit PCM recording as the sample readers expect it: interleaved float frames, the
// recorded pitch for the "smpl" chunk (MIDI semitones, 69 = 440 Hz), forward loops (start and
// end frame, end inclusive) and an optional "cue " frame where the release begins.
struct WavRecording {
    std::uint32_t sampleRate = 48000;
    std::uint16_t channels = 2;
    std::vector<float> samples;
    double pitch = 60.0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> loops;
    bool hasCue = false;
    std::uint32_t cueFrame = 0;
};

// RIFF/WAVE bytes: "fmt " (PCM, 24 bits), "data", then "smpl" and, when wanted, "cue ".
// Samples are clamped to the 24-bit range.
std::string encodeWav24(const WavRecording& recording);

}  // namespace sonnarius::demo
