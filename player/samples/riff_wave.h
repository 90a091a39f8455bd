#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/container_format.h"
#include "platform/random_access_file.h"
#include "player/samples/recording.h"

// The one reader of a sample file's RIFF/WAVE structure: every loader of a recording (resident,
// streamed, noises, WAX files, container entries, sntool) walks its chunks here and judges it by
// the same rules with the same messages, so one file is refused with one text wherever it is
// read. Each message names the file. Loading threads only.
namespace sonnarius::samples {

// Format, loops and cue marker of a RIFF/WAVE file.
struct RiffWaveInfo {
    std::uint16_t formatTag = 0;
    std::uint16_t channels = 0;
    std::uint16_t bitsPerSample = 0;
    std::uint32_t sampleRate = 0;
    std::uint16_t blockAlign = 0;
    std::uint16_t subFormat = 0;  // the extensible form's sample format (its GUID's first two bytes)
    bool hasFmt = false;
    std::uint64_t dataSize = 0;
    std::uint64_t dataOffset = 0;  // where the "data" chunk's body starts in the file
    double pitch = 0;
    std::uint32_t unityNote = 0;  // the two "smpl" fields the pitch is made of
    std::uint32_t pitchFraction = 0;
    std::vector<SampleLoop> loops;
    bool hasSmpl = false;
    std::uint32_t cueFrame = 0;
    bool hasData = false;
};

// The bytes of a RIFF/WAVE file as its reader reaches them: a whole file, or a container entry's
// header and trailer around audio that is not available.
class RiffBytes {
public:
    // The bytes the file has (with a container entry's audio).
    virtual std::uint64_t size() const = 0;
    // Copies the `length` bytes at `offset` to `out`; false when they are not available (a
    // container entry's audio): the field they hold is not read. A file that cannot be read
    // throws.
    virtual bool read(std::uint64_t offset, std::uint64_t length, std::uint8_t* out) = 0;

protected:
    ~RiffBytes() = default;
};

// A file read through a handle opened once: its size is what the handle's file had when this was
// made. A failed read throws "cannot read <name>: <why>".
class FileRiffBytes final : public RiffBytes {
public:
    // Throws "cannot read <name>: ..." when the size cannot be had.
    FileRiffBytes(const platform::RandomAccessFile& file, std::string name);
    std::uint64_t size() const override { return size_; }
    bool read(std::uint64_t offset, std::uint64_t length, std::uint8_t* out) override;

private:
    const platform::RandomAccessFile& file_;
    std::string name_;
    std::uint64_t size_ = 0;
};

// A whole file image in memory.
class MemoryRiffBytes final : public RiffBytes {
public:
    MemoryRiffBytes(const std::uint8_t* bytes, std::uint64_t size) : bytes_(bytes), size_(size) {}
    std::uint64_t size() const override { return size_; }
    bool read(std::uint64_t offset, std::uint64_t length, std::uint8_t* out) override;

private:
    const std::uint8_t* bytes_;
    std::uint64_t size_;
};

// One chunk as the walk meets it.
struct RiffChunk {
    std::array<std::uint8_t, 4> id{};
    std::uint64_t offset = 0;  // of its header
    std::uint64_t body = 0;    // of its body
    std::uint64_t size = 0;    // the body's size as its header gives it
    bool is(const char* name) const;
};

// Walks the chunks from offset 12 while a chunk header fits in the file (an available one: the walk
// of a container entry ends at a header in its audio). Every chunk's body must lie in the file,
// else "bad RIFF chunk length: the "<id>" chunk of <name> at byte <n> claims <s> bytes; the file
// holds <m> after its header". Bodies are padded to even sizes. Returns where the walk ended: the
// file's size, or the offset of trailing bytes too few for a header (one past the size when the
// last body lacks its pad byte).
std::uint64_t walkRiffChunks(RiffBytes& file, const std::string& name,
                             const std::function<void(const RiffChunk&)>& visit);

// The "fmt ", "smpl", "cue " and "data" chunks, in one set of rules. Throws std::runtime_error:
// "not RIFF/WAVE: ...", "bad RIFF chunk length: ...", "bad fmt: ...", "bad smpl: ...", "bad smpl
// loops: ...", "only forward loops supported: ...", "two data chunks: ...".
RiffWaveInfo parseRiffWave(RiffBytes& file, const std::string& name);

// The virtual file of a container entry: header bytes, `audioBytes` of audio that is not
// available, trailer bytes; a field is read only when all its bytes lie in the header or in the
// trailer.
RiffWaveInfo parseRiffWave(const SampleMetadata& metadata, const std::string& name);

// What every recording the player plays must be: 24-bit integer PCM, 1 to 8 channels, at least
// 8000 Hz, a non-empty "data" chunk of whole frames, loops that start before they end and end
// before the recording does, a cue marker inside it. Returns the frame count. Throws
// std::runtime_error: "requires PCM24 WAV (1-8 channels): <name> holds <what>", "nonintegral
// frames: ...", "invalid loop markers: ...", "invalid cue marker: ...".
std::uint64_t checkRecording(const RiffWaveInfo& info, const std::string& name);

// A pipe's recording is stereo: "Expected PCM24 stereo WAV: <name> holds <what>".
void checkStereoRecording(std::uint32_t channels, std::uint32_t sampleRate, const std::string& name);

// Why `file` could not be opened, after a name and a colon: "it is a FIFO, not a regular file" or
// the system's words ("No such file or directory").
std::string openFailureText(const platform::RandomAccessFile& file);

// The pitch of a "smpl" chunk: unity note plus fraction / 2^32, as a MIDI note number.
inline double smplPitch(std::uint32_t unityNote, std::uint32_t fraction) {
    return static_cast<double>(unityNote) + static_cast<double>(fraction) / 4294967296.0;
}

}  // namespace sonnarius::samples
