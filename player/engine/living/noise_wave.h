#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/random_access_file.h"

// The noise recordings' view of a RIFF/WAVE sample file: read by the rules and with the messages
// of every sample file (player/samples/riff_wave.h), then held to what the noise engine plays.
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
    std::vector<NoiseLoop> loops;  // the forward loops, in file order (records of other types are skipped)
};

// A noise recording opened once: its header, and its audio read through the same handle, so the
// audio is the file the header came from. Loading thread.
class NoiseWaveFile {
public:
    // Opens a regular file only (a FIFO, a device or a folder is named as what it is) and reads
    // its header. Throws std::runtime_error: "cannot open noise sample: <path> (<why>)", the
    // sample files' texts in a noise's words (riff_wave.h kNoiseWords), and checkNoiseFormat's.
    explicit NoiseWaveFile(const std::filesystem::path& path);
    const NoiseWaveHeader& header() const { return header_; }
    // The file as it was opened.
    const platform::FileStamp& stamp() const { return stamp_; }
    // The "data" chunk's dataSize bytes; throws "cannot read <path>: <why>".
    void readAudio(std::uint8_t* out) const;

private:
    std::filesystem::path path_;
    platform::RandomAccessFile file_;
    NoiseWaveHeader header_;
    platform::FileStamp stamp_;
};

// The format the noise engine plays, whichever form the header came from (`name` says which
// file): every recording's format rules (riff_wave.h checkRecordingFormat) for mono or stereo at
// 8000 to 384000 Hz. Markers are not judged here: a noise has no release, so its cue marker is
// not read, and of its loops only the one a looping noise plays is judged, by the loader.
// Throws std::runtime_error: the recording rules' texts in a noise's words, e.g.
// "noise requires mono/stereo PCM24 WAV/WAX: <name> holds <what>".
void checkNoiseFormat(const NoiseWaveHeader& header, const std::string& name);

}  // namespace sonnarius::engine::living
