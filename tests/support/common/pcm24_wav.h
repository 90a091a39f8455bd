#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

// Writes small RIFF/WAVE files with exactly the chunks a test needs, valid or deliberately not.
namespace sonnarius::fixtures {

struct WavLoop {
    std::uint32_t start = 0, end = 0, type = 0;
};

struct WavSpec {
    std::uint16_t formatTag = 1;
    std::uint16_t channels = 2;
    std::uint32_t rate = 48000;
    std::uint16_t bits = 24;
    std::uint64_t frames = 0;
    std::vector<WavLoop> loops;  // a smpl chunk is written when loops or a pitch are set
    std::optional<std::uint32_t> smplLoopCountOverride;
    std::uint32_t unityNote = 0;  // smpl unity note (0 with no loops: no smpl chunk)
    std::uint32_t pitchFraction = 0;
    std::optional<std::uint32_t> cue;  // a cue chunk with one point
    std::optional<std::uint32_t> dataBytesOverride;
    std::uint32_t seed = 0;  // shifts the pattern so that files differ
};

// The test pattern: a distinct, non-zero 24-bit value for every (frame, channel).
std::int32_t patternSample(std::uint64_t frame, std::uint32_t channel, std::uint32_t seed = 0);
float patternValue(std::uint64_t frame, std::uint32_t channel, std::uint32_t seed = 0);

void writePcm24Wav(const std::filesystem::path& file, const WavSpec& spec);

}  // namespace sonnarius::fixtures
