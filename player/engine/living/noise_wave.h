#pragma once
#include <cstdint>
#include <filesystem>
#include <vector>

// The RIFF/WAVE reader of noise samples: 24-bit PCM, mono or stereo, with forward loops.
namespace sonnarius::engine::living {

struct NoiseLoop {
    std::uint32_t start = 0;
    std::uint32_t end = 0;  // inclusive
};

struct NoiseWaveHeader {
    std::uint16_t formatTag = 0;
    std::uint16_t channels = 0;
    std::uint16_t bitsPerSample = 0;
    std::uint32_t sampleRate = 0;
    std::uint64_t dataOffset = 0;
    std::uint64_t dataSize = 0;
    bool dataFound = false;
    std::vector<NoiseLoop> loops;  // forward loops only
};

// Throws std::runtime_error with the reader's messages ("cannot open noise sample: <path>",
// "truncated noise WAV/WAX", "noise requires mono/stereo PCM24 WAV/WAX", …).
NoiseWaveHeader readNoiseWave(const std::filesystem::path& path);

// The format the noise engine plays (with a data chunk; 24-bit PCM, mono or stereo, 8000 to
// 384000 Hz, whole frames), whichever form the header came from. Throws std::runtime_error
// "noise requires mono/stereo PCM24 WAV/WAX".
void checkNoiseFormat(const NoiseWaveHeader& header);

}  // namespace sonnarius::engine::living
