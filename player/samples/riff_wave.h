#pragma once
#include <cstdint>
#include <vector>

#include "common/container_format.h"
#include "player/samples/recording.h"

namespace sonnarius::samples {

// Format, loops and cue marker of a RIFF/WAVE file read from the bytes around its audio.
struct RiffWaveInfo {
    std::uint16_t formatTag = 0;
    std::uint16_t channels = 0;
    std::uint16_t bitsPerSample = 0;
    std::uint32_t sampleRate = 0;
    std::uint64_t dataSize = 0;
    std::uint64_t dataOffset = 0;  // where the "data" chunk's body starts in the file
    double pitch = 0;
    std::uint32_t unityNote = 0;  // the two "smpl" fields the pitch is made of
    std::uint32_t pitchFraction = 0;
    std::vector<SampleLoop> loops;
    std::uint32_t cueFrame = 0;
    bool hasData = false;
};

// The bytes of a RIFF/WAVE file as its reader reaches them: a whole file on disk, or a container
// entry's header and trailer around audio that is not available.
class RiffBytes {
public:
    // Copies the `length` bytes at `offset` to `out`; false when they cannot all be had (past the
    // end, or not available): the chunk header or field they hold is not read.
    virtual bool read(std::uint64_t offset, std::uint64_t length, std::uint8_t* out) = 0;

protected:
    ~RiffBytes() = default;
};

// Walks the chunks from the file's head until a chunk header cannot be read; a field whose bytes
// cannot be read is skipped, a loop record that cannot be read ends that chunk's loops. The one
// set of rules for a sample's "fmt ", "smpl", "cue " and "data". Throws std::runtime_error
// "Invalid WAV", "Invalid smpl loop count" or "Only forward loops supported".
RiffWaveInfo parseRiffWave(RiffBytes& file);

// The virtual file: header bytes, `audioBytes` of audio that is not available, trailer bytes; a
// field is read only when all its bytes lie in the header or in the trailer.
RiffWaveInfo parseRiffWave(const SampleMetadata& metadata);

// The pitch of a "smpl" chunk: unity note plus fraction / 2^32, as a MIDI note number.
inline double smplPitch(std::uint32_t unityNote, std::uint32_t fraction) {
    return static_cast<double>(unityNote) + static_cast<double>(fraction) / 4294967296.0;
}

}  // namespace sonnarius::samples
