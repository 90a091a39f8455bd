#pragma once
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

// The stored sample metadata of one recorded pipe: the bytes of its RIFF/WAVE file around the
// audio, as a container entry carries them. The header ends with the "data" chunk's header; the
// trailer holds the "smpl" chunk (recorded pitch, loops) and, when there is one, the "cue " marker.
namespace sonnarius::packgen {

struct WaveDescription {
    std::uint64_t frames = 0;  // stereo 24-bit frames at 48 kHz
    double pitch = 60.0;       // recorded pitch as a MIDI note number
    std::optional<std::pair<std::uint32_t, std::uint32_t>> loop;  // forward loop, end inclusive
    std::optional<std::uint32_t> cueFrame;                         // where the release begins
};

// The SampleMetadata record in its stored form (kind 1: PCM audio). Throws std::length_error
// when the file would not fit the 32-bit RIFF sizes.
std::vector<std::uint8_t> sampleMetadataBytes(const WaveDescription& wave);

}  // namespace sonnarius::packgen
