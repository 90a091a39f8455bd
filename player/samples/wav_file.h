#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "player/samples/recording.h"

namespace sonnarius::samples {

// The resident reader: a whole PCM24 WAV file (1 to 8 channels) as float frames with its loops,
// cue marker and pitch, judged by the rules every loader shares (riff_wave.h). Only a regular file
// is opened, and only its "data" chunk is read whole. Throws std::runtime_error: "cannot open:
// <path> (<why>)", the texts of parseRiffWave and checkRecording, and a base::MemoryRanOut naming
// the file when its frames do not fit. A file without "smpl" loads with a warning on standard
// error.
WavRecording readWavV01(const std::filesystem::path& path);
// The same over a whole file image already in memory (an encrypted sample with its audio
// decrypted); `name` names it in the warning.
WavRecording readWavV01Image(const std::vector<std::uint8_t>& image, const std::string& name);

// The range reader: up to `frameCount` frames from `firstFrame` of a 16/24/32-bit integer or
// 32-bit float WAV file whose chunks pass parseRiffWave, interleaved into `out`. Returns the frames
// read; 0 means nothing usable (never throws for a bad file).
std::uint64_t readWavRange(const std::filesystem::path& path, std::uint64_t firstFrame, std::uint64_t frameCount,
                           std::uint32_t& channels, std::uint32_t& sampleRate, std::vector<float>& out);

}  // namespace sonnarius::samples
