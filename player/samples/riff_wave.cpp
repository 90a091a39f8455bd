/*
 * Reads the chunk structure of a RIFF/WAVE recording and decides whether its format, length, loops
 * and cue are acceptable. A RiffBytes source supplies bytes by offset from a file, from memory, or
 * from a stored header and trailer with the audio between them absent. parseRiffWave walks the
 * chunks and gathers their fields into a RiffWaveInfo; checkRecording then tests the format, which
 * yields the frame count, and the markers against that count. Refusals are thrown as
 * std::runtime_error, opening with words from a RiffWords, which also holds the limits.
 */
#include "player/samples/riff_wave.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "platform/regular_file.h"
#include "platform/system_error.h"
#include "player/samples/riff_layout.h"
#include "player/samples/wave_format_text.h"

namespace sonnarius::samples {

namespace {

constexpr std::uint64_t kCueBytes = 28;       // the point count and one cue point
constexpr std::uint64_t kExtensibleFmt = 26;  // the PCM fields, the extension's size and fields to the sub-format

[[noreturn]] void fail(const std::string& text) { throw std::runtime_error(text); }
[[noreturn]] void fail(const char* words, const std::string& found) { fail(std::string(words) + ": " + found); }

// A chunk id as a message quotes it: a damaged header's bytes shown as escapes.
std::string idText(const std::array<std::uint8_t, 4>& id) {
    std::string text;
    for (const std::uint8_t c : id) {
        if (c >= 0x20 && c < 0x7F) {
            text += static_cast<char>(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            text += escaped;
        }
    }
    return "\"" + text + "\"";
}

// Header bytes, then the unavailable audio, then trailer bytes.
class VirtualFile final : public RiffBytes {
public:
    explicit VirtualFile(const SampleMetadata& m)
        : m_(m), audioEnd_(m.header.size() + m.audioBytes), size_(audioEnd_ + m.trailer.size()) {}

    std::uint64_t size() const override { return size_; }
    // Only bytes lying wholly in one available part.
    bool read(std::uint64_t offset, std::uint64_t length, std::uint8_t* out) override {
        // Compares by subtraction, since offset + length could wrap for a huge length; past this
        // test the sum used below cannot.
        if (offset > size_ || length > size_ - offset) return false;
        const std::uint8_t* from = nullptr;
        // With a 100-byte header, 1000 bytes of audio and a 50-byte trailer, 8 bytes at 92 come
        // from the header and 8 at 1100 from the start of the trailer; 8 at 96 would run into the
        // audio and are refused.
        if (offset + length <= m_.header.size())
            from = m_.header.data() + offset;
        else if (offset >= audioEnd_)
            from = m_.trailer.data() + (offset - audioEnd_);
        if (from == nullptr) return false;
        std::memcpy(out, from, length);
        return true;
    }

private:
    // A reference, so the metadata has to outlive this object. audioEnd_ must stay declared before
    // size_, whose initialiser uses it.
    const SampleMetadata& m_;
    std::uint64_t audioEnd_;
    std::uint64_t size_;
};

void readFmt(RiffBytes& file, const RiffChunk& chunk, const std::string& name, const RiffWords& words,
             RiffWaveInfo& info) {
    if (chunk.size < kFmtBytes)
        fail(words.shortFmt, chunkText(chunk, name) + " holds " + std::to_string(chunk.size) +
                                 " bytes, fewer than the 16 of its fields");
    std::uint8_t bytes[kExtensibleFmt] = {};
    const bool extended = chunk.size >= kExtensibleFmt && file.read(chunk.body, kExtensibleFmt, bytes);
    // Bytes the source lacks leave hasFmt false without an error here; checkRecordingFormat
    // refuses such a recording later.
    if (!extended && !file.read(chunk.body, kFmtBytes, bytes)) return;
    const WaveFormat format = readWaveFormat(bytes);
    info.formatTag = format.formatTag;
    info.channels = format.channels;
    info.sampleRate = format.sampleRate;
    info.blockAlign = format.blockAlign;
    info.bitsPerSample = format.bitsPerSample;
    // 0xFFFE is the extensible tag, whose real format code is the first two bytes of the
    // sub-format at byte 24. With any other tag, or without the longer read, subFormat is 0.
    info.subFormat = format.formatTag == 0xFFFE && extended ? loadLe16(bytes + 24) : 0;
    info.hasFmt = true;
}

const char* loopTypeText(std::uint32_t type) {
    switch (type) {
        case 1: return " (alternating)";
        case 2: return " (backward)";
        default: return "";
    }
}

void readSmpl(RiffBytes& file, const RiffChunk& chunk, const std::string& name, const RiffWords& words,
              RiffWaveInfo& info) {
    if (chunk.size < kSmplBytes)
        fail(words.shortSmpl, chunkText(chunk, name) + " holds " + std::to_string(chunk.size) +
                                  " bytes, fewer than the 36 before its loops");
    std::uint8_t bytes[kSmplBytes];
    if (!file.read(chunk.body, kSmplBytes, bytes)) return;
    const SmplFields smpl = readSmplFields(bytes);
    info.unityNote = smpl.unityNote;
    info.pitchFraction = smpl.pitchFraction;
    info.pitch = smplPitch(info.unityNote, info.pitchFraction);
    info.hasSmpl = true;
    // Whole loop records that fit: a chunk of 84 bytes has room for (84 - 36) / 24 = 2. Checking
    // the declared count against it keeps the reads below inside the chunk and bounds the loop.
    const std::uint64_t room = (chunk.size - kSmplBytes) / kSmplLoopBytes;
    if (smpl.loopCount > room)
        fail(words.smplLoops, chunkText(chunk, name) + " declares " + std::to_string(smpl.loopCount) + " loops; its " +
                                  std::to_string(chunk.size) + " bytes hold " + std::to_string(room));
    for (std::uint32_t i = 0; i < smpl.loopCount; ++i) {
        std::uint8_t loop[kSmplLoopBytes];
        // A container entry's loop list that reaches into its audio ends here.
        if (!file.read(chunk.body + kSmplBytes + kSmplLoopBytes * i, kSmplLoopBytes, loop)) break;
        const SmplLoopRecord record = readSmplLoop(loop);
        if (record.type != 0 && words.otherLoops == OtherLoops::skip) continue;
        if (record.type != 0)
            fail(words.loopType, "loop " + std::to_string(i + 1) + " of " + name + " is of type " +
                                     std::to_string(record.type) + loopTypeText(record.type) + ", not 0 (forward)");
        info.loops.push_back({record.start, record.end});
    }
}

void readCue(RiffBytes& file, const RiffChunk& chunk, RiffWaveInfo& info) {
    std::uint8_t bytes[kCueBytes];
    // The frame is the last field of the first cue point: 4 bytes of count and 20 bytes into the
    // point make byte 24. A short chunk, a count of zero or unavailable bytes leave cueFrame as it
    // was.
    if (chunk.size >= kCueBytes && file.read(chunk.body, kCueBytes, bytes) && loadLe32(bytes) != 0)
        info.cueFrame = loadLe32(bytes + 24);
}

std::string frameText(std::uint64_t frames) { return std::to_string(frames) + (frames == 1 ? " frame" : " frames"); }

}  // namespace

FileRiffBytes::FileRiffBytes(const platform::RandomAccessFile& file, std::string name)
    : file_(file), name_(std::move(name)) {
    // errno is cleared so that an older error is not reported for this call. The size taken here
    // is the limit that read() checks against.
    errno = 0;
    if (!file_.size(size_)) fail("cannot read " + name_ + ": " + platform::systemErrorText(errno));
}

// A range outside the file returns false, while a failure inside it throws, so false never stands
// for an I/O error.
bool FileRiffBytes::read(std::uint64_t offset, std::uint64_t length, std::uint8_t* out) {
    if (offset > size_ || length > size_ - offset) return false;
    if (length == 0) return true;
    errno = 0;
    if (file_.readAt(offset, out, length)) return true;
    // Saved before the message is built, because the string work may change errno.
    const int error = errno;
    // No error: the file ended before the size it had when it was opened (it was cut short).
    fail("cannot read " + name_ + ": " +
         (error != 0 ? platform::systemErrorText(error)
                     : "it ends before byte " + std::to_string(offset + length) + " of the " + std::to_string(size_) +
                           " it had when it was opened"));
}

bool MemoryRiffBytes::read(std::uint64_t offset, std::uint64_t length, std::uint8_t* out) {
    if (offset > size_ || length > size_ - offset) return false;
    // An empty buffer may have a null address, which memcpy does not accept even for zero bytes.
    if (length != 0) std::memcpy(out, bytes_ + offset, length);
    return true;
}

bool RiffChunk::is(const char* name) const { return chunkIdIs(id.data(), name); }

std::string chunkText(const RiffChunk& chunk, const std::string& name) {
    return "the " + idText(chunk.id) + " chunk of " + name + " at byte " + std::to_string(chunk.offset);
}

// Steps from header to header without reading the bodies, so audio the source does not have is
// passed over by its size. The walk ends at fewer than 8 remaining bytes or an unreadable header,
// and returns where the next chunk would start.
std::uint64_t walkRiffChunks(RiffBytes& file, const std::string& name, const char* cut,
                             const std::function<void(const RiffChunk&)>& visit) {
    const std::uint64_t size = file.size();
    std::uint64_t offset = kRiffHeadBytes;
    std::uint8_t header[kChunkHeaderBytes];
    // An odd last body without its padding byte puts offset one past the end: a 5-byte body at 100
    // in a 105-byte file gives 106. The first test catches that before size - offset wraps.
    while (offset <= size && size - offset >= kChunkHeaderBytes && file.read(offset, kChunkHeaderBytes, header)) {
        RiffChunk chunk;
        std::memcpy(chunk.id.data(), header, 4);
        chunk.offset = offset;
        chunk.body = offset + kChunkHeaderBytes;
        chunk.size = chunkBodySize(header);
        const std::uint64_t available = size - chunk.body;
        if (chunk.size > available)
            fail(cut, chunkText(chunk, name) + " claims " + std::to_string(chunk.size) + " bytes; the file holds " +
                          std::to_string(available) + " after its header");
        // Called only after the length check, so the visitor can count on the body lying within
        // the file's size, though not on its bytes being available.
        visit(chunk);
        offset = nextChunkOffset(chunk.body, chunk.size);
    }
    return offset;
}

RiffWaveInfo parseRiffWave(RiffBytes& file, const std::string& name, const RiffWords& words) {
    std::uint8_t head[kRiffHeadBytes];
    if (file.size() < kRiffHeadBytes)
        fail(words.shortHead, name + " holds " + std::to_string(file.size()) + " bytes, fewer than the 12 of its head");
    if (!file.read(0, kRiffHeadBytes, head) || !isRiffWaveHead(head))
        fail(words.notRiff, name + " does not begin with \"RIFF\" and \"WAVE\"");
    RiffWaveInfo info;
    walkRiffChunks(file, name, words.chunkLength, [&](const RiffChunk& chunk) {
        if (chunk.is("fmt ")) {
            readFmt(file, chunk, name, words, info);
        } else if (chunk.is("smpl")) {
            readSmpl(file, chunk, name, words, info);
        } else if (chunk.is("cue ")) {
            readCue(file, chunk, info);
        } else if (chunk.is("data")) {
            // Which of two would be the recording is anyone's guess.
            if (info.hasData)
                fail(words.twoData, name + " has a second \"data\" chunk at byte " + std::to_string(chunk.offset));
            info.dataOffset = chunk.body;
            info.dataSize = chunk.size;
            info.hasData = true;
        }
    });
    return info;
}

RiffWaveInfo parseRiffWave(const SampleMetadata& metadata, const std::string& name, const RiffWords& words) {
    VirtualFile file(metadata);
    return parseRiffWave(file, name, words);
}

std::uint64_t checkRecordingFormat(const RiffWaveInfo& info, const std::string& name, const RiffWords& words) {
    // Only the plain PCM tag 1 passes: an extensible file is refused even when its sub-format is
    // PCM.
    const bool pcm24 = info.formatTag == 1 && info.bitsPerSample == 24 && info.channels >= words.minChannels &&
                       info.channels <= words.maxChannels && info.sampleRate >= 8000 &&
                       info.sampleRate <= words.maxRate;
    if (!info.hasData || !info.hasFmt || !pcm24) {
        const std::string found =
            !info.hasData  ? "no data chunk"
            : !info.hasFmt ? "no fmt chunk"
                           : waveFormatText(info.formatTag, info.bitsPerSample, info.channels, info.sampleRate);
        fail(words.format, name + " holds " + found);
    }
    // Three bytes per sample, so stereo has 6-byte frames and 600 bytes of data are 100 frames,
    // while 601 are refused. The format test comes first because it excludes zero channels, as
    // long as words.minChannels is at least 1.
    const std::uint64_t frameBytes = 3ull * info.channels;
    if (info.dataSize % frameBytes != 0)
        fail(words.frames, "the \"data\" chunk of " + name + " holds " + std::to_string(info.dataSize) +
                               " bytes, no whole number of its " + std::to_string(frameBytes) +
                               "-byte frames (24-bit, " + std::to_string(info.channels) +
                               (info.channels == 1 ? " channel)" : " channels)"));
    if (info.dataSize == 0) fail(words.noFrames, name + " holds an empty data chunk");
    return info.dataSize / frameBytes;
}

void checkRecordingMarkers(const RiffWaveInfo& info, std::uint64_t frames, const std::string& name,
                           const RiffWords& words) {
    const auto cue = [&] {
        if (info.cueFrame >= frames)
            fail(words.cueMarker, "the cue marker of " + name + " is at frame " + std::to_string(info.cueFrame) +
                                      ", past the recording's " + frameText(frames));
    };
    // The order decides only which failure is reported when both the cue and a loop are out of
    // range.
    if (words.cueBeforeLoops) cue();
    for (std::size_t i = 0; i < info.loops.size(); ++i) {
        const SampleLoop& loop = info.loops[i];
        // Both ends belong to the loop: in 1000 frames, 0 to 999 passes, while 0 to 1000 and 5 to
        // 5 do not. The number in the message counts the loops kept, not those skipped while
        // parsing.
        if (!(loop.start < loop.end && loop.end < frames))
            fail(words.loopMarkers, "loop " + std::to_string(i + 1) + " of " + name + " runs from frame " +
                                        std::to_string(loop.start) + " to frame " + std::to_string(loop.end) +
                                        "; a loop ends after it starts and before the end of the recording's " +
                                        frameText(frames));
    }
    if (!words.cueBeforeLoops) cue();
}

std::uint64_t checkRecording(const RiffWaveInfo& info, const std::string& name, const RiffWords& words) {
    const std::uint64_t frames = checkRecordingFormat(info, name, words);
    checkRecordingMarkers(info, frames, name, words);
    return frames;
}

void checkStereoRecording(std::uint32_t channels, std::uint32_t sampleRate, const std::string& name) {
    if (channels != 2) fail(kStreamedWords.format, name + " holds " + waveFormatText(1, 24, channels, sampleRate));
}

std::string openFailureText(const platform::RandomAccessFile& file) {
    // A refused file kind takes precedence over an error code; with neither set the text is just
    // "unreadable".
    if (file.refusedMode() != 0)
        return std::string("it is ") + platform::fileKindText(file.refusedMode()) + ", not a regular file";
    return file.lastError() != 0 ? platform::systemErrorText(file.lastError()) : std::string("unreadable");
}

}  // namespace sonnarius::samples
