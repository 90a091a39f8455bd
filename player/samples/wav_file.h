#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "player/samples/recording.h"

namespace sonnarius::samples {

// The strict resident reader: a whole PCM24 WAV file (1 to 8 channels) as float frames with its
// loops, cue marker and pitch. Throws std::runtime_error with the reader's fixed texts ("cannot
// open: " + path + " (<the system's reason>)", "not RIFF/WAVE", "truncated WAV", "bad RIFF chunk
// length", "bad fmt", "bad smpl", "bad smpl loops", "only forward loops supported in v0.1", "v0.1
// requires PCM24 WAV (1-8 channels): <file> holds <what it holds>", "nonintegral frames", "invalid
// loop markers", "invalid cue marker"). A file without "smpl" loads with a warning on standard
// error.
WavRecording readWavV01(const std::filesystem::path& path);
// The same over a whole file image already in memory (an encrypted sample with its audio
// decrypted); `name` names it in the warning.
WavRecording readWavV01Image(const std::vector<std::uint8_t>& image, const std::string& name);

// The lenient range reader: up to `frameCount` frames from `firstFrame` of a 16/24/32-bit integer
// or 32-bit float WAV file, interleaved into `out`. Returns the frames read; 0 means nothing usable
// (never throws for a bad file).
std::uint64_t readWavRange(const std::filesystem::path& path, std::uint64_t firstFrame, std::uint64_t frameCount,
                           std::uint32_t& channels, std::uint32_t& sampleRate, std::vector<float>& out);

}  // namespace sonnarius::samples
