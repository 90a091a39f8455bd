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
// the same rules, so one fault is found alike wherever the file is read. A refusal begins with the
// words of the reader that refused it (each reader's own, as its users know them) and goes on with
// what was found, the same for every reader: "v0.1 requires PCM24 WAV (1-8 channels): <file> holds
// 16-bit integer PCM, 2 channels, 48000 Hz". Each message names the file. Loading threads only.
namespace sonnarius::samples {

// What a reader does with a "smpl" loop record that is not a forward loop (type 0).
enum class OtherLoops : std::uint8_t {
    refuse,  // the file is refused (words.loopType): a pipe's sustain would play the wrong way
    skip,    // the record is passed over; the forward loops around it are kept
};

// A reader's words for each refusal, what it does with each record, and the recordings it takes.
// Every field is given by every reader (the build refuses one left out), so a new reader states
// what it does with each record.
struct RiffWords {
    const char* shortHead;    // fewer bytes than the head's 12
    const char* notRiff;      // the head is not "RIFF" ... "WAVE"
    const char* chunkLength;  // a chunk's body runs past the end of the file
    const char* shortFmt;     // "fmt " too short for its fields
    const char* shortSmpl;    // "smpl" too short for its fields
    const char* smplLoops;    // more loops declared than "smpl" holds
    const char* loopType;     // a loop that is not a forward loop
    const char* twoData;      // a second "data" chunk
    const char* format;       // not 24-bit integer PCM of the channels and rates taken, or no audio
    const char* frames;       // audio of no whole number of frames
    const char* noFrames;     // an empty "data" chunk
    const char* loopMarkers;  // a loop that does not lie in the recording
    const char* cueMarker;    // a cue marker past the recording
    std::uint16_t minChannels, maxChannels;
    std::uint32_t maxRate;  // the least is 8000 Hz for every reader
    bool cueBeforeLoops;    // the order of the last two checks
    OtherLoops otherLoops;  // a loop record of another type than forward
};

// The resident reader (readWavV01, sntool wav-info).
inline constexpr RiffWords kResidentWords{"not RIFF/WAVE",
                                          "not RIFF/WAVE",
                                          "bad RIFF chunk length",
                                          "bad fmt",
                                          "bad smpl",
                                          "bad smpl loops",
                                          "only forward loops supported in v0.1",
                                          "two data chunks",
                                          "v0.1 requires PCM24 WAV (1-8 channels)",
                                          "nonintegral frames",
                                          "v0.1 requires PCM24 WAV (1-8 channels)",
                                          "invalid loop markers",
                                          "invalid cue marker",
                                          1,
                                          8,
                                          0xFFFFFFFF,
                                          false,
                                          OtherLoops::refuse};
// The streamed reader (a page source) and a container entry's header: stereo recordings only.
inline constexpr RiffWords kStreamedWords{"Invalid WAV",
                                          "Invalid WAV",
                                          "bad RIFF chunk length",
                                          "bad fmt",
                                          "bad smpl",
                                          "Invalid smpl loop count",
                                          "Only forward loops supported",
                                          "two data chunks",
                                          "Expected PCM24 stereo WAV",
                                          "Expected PCM24 stereo WAV",
                                          "Invalid PCM frame count or cue marker",
                                          "Invalid loop markers",
                                          "Invalid PCM frame count or cue marker",
                                          2,
                                          2,
                                          0xFFFFFFFF,
                                          true,
                                          OtherLoops::refuse};
// A noise's recording: mono or stereo, up to 384 kHz. A loop record of another type is skipped (a
// looping noise plays the last forward loop), so one such record does not silence the blower.
inline constexpr RiffWords kNoiseWords{"truncated noise WAV/WAX",
                                       "not a RIFF/WAVE noise sample",
                                       "invalid RIFF chunk bounds",
                                       "short noise fmt chunk",
                                       "short noise smpl chunk",
                                       "bad noise loop count",
                                       "only forward noise loops supported",
                                       "multiple noise data chunks",
                                       "noise requires mono/stereo PCM24 WAV/WAX",
                                       "noise requires mono/stereo PCM24 WAV/WAX",
                                       "noise requires mono/stereo PCM24 WAV/WAX",
                                       "invalid noise loop markers",
                                       "invalid noise cue marker",
                                       1,
                                       2,
                                       384000,
                                       false,
                                       OtherLoops::skip};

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

// A chunk as a message names it: "the "smpl" chunk of <name> at byte 36" (a damaged id's bytes
// shown as escapes).
std::string chunkText(const RiffChunk& chunk, const std::string& name);

// Walks the chunks from offset 12 while a chunk header fits in the file (an available one: the walk
// of a container entry ends at a header in its audio). Every chunk's body must lie in the file,
// else "<cut>: the "<id>" chunk of <name> at byte <n> claims <s> bytes; the file holds <m> after its
// header". Bodies are padded to even sizes. Returns where the walk ended: the file's size, or the
// offset of trailing bytes too few for a header (one past the size when the last body lacks its
// pad byte).
std::uint64_t walkRiffChunks(RiffBytes& file, const std::string& name, const char* cut,
                             const std::function<void(const RiffChunk&)>& visit);

// The "fmt ", "smpl", "cue " and "data" chunks, in one set of rules. Throws std::runtime_error
// whose text begins with the reader's words: shortHead, notRiff, chunkLength, shortFmt, shortSmpl, smplLoops,
// loopType (under OtherLoops::refuse), twoData. `loops` holds the forward loops in file order.
RiffWaveInfo parseRiffWave(RiffBytes& file, const std::string& name, const RiffWords& words);

// The virtual file of a container entry: header bytes, `audioBytes` of audio that is not
// available, trailer bytes; a field is read only when all its bytes lie in the header or in the
// trailer, by the rules and in the words of the reader that reads it.
RiffWaveInfo parseRiffWave(const SampleMetadata& metadata, const std::string& name, const RiffWords& words);

// What a recording the reader plays must be: 24-bit integer PCM of the channels it takes, 8000 Hz
// up to its highest rate, a non-empty "data" chunk of whole frames, loops that start before they
// end and end before the recording does, a cue marker inside it. Returns the frame count. Throws
// std::runtime_error whose text begins with the reader's words: format ("<words>: <name> holds
// <what>"), frames, noFrames, loopMarkers, cueMarker. checkRecordingFormat checks the first three
// alone (the frame count), checkRecordingMarkers the last two.
std::uint64_t checkRecording(const RiffWaveInfo& info, const std::string& name, const RiffWords& words);
std::uint64_t checkRecordingFormat(const RiffWaveInfo& info, const std::string& name, const RiffWords& words);
void checkRecordingMarkers(const RiffWaveInfo& info, std::uint64_t frames, const std::string& name,
                           const RiffWords& words);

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
