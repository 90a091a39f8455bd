#include "player/samples/riff_wave.h"

#include <cstring>
#include <stdexcept>

#include "player/samples/riff_layout.h"

namespace sonnarius::samples {

namespace {

constexpr std::uint64_t kCueBytes = 28;  // the point count and one cue point

// Header bytes, then the unavailable audio, then trailer bytes.
class VirtualFile final : public RiffBytes {
public:
    explicit VirtualFile(const SampleMetadata& m)
        : m_(m), audioEnd_(m.header.size() + m.audioBytes), size_(audioEnd_ + m.trailer.size()) {}

    // Only bytes lying wholly in one available part.
    bool read(std::uint64_t offset, std::uint64_t length, std::uint8_t* out) override {
        if (offset > size_ || length > size_ - offset) return false;
        const std::uint8_t* from = nullptr;
        if (offset + length <= m_.header.size())
            from = m_.header.data() + offset;
        else if (offset >= audioEnd_)
            from = m_.trailer.data() + (offset - audioEnd_);
        if (from == nullptr) return false;
        std::memcpy(out, from, length);
        return true;
    }

private:
    const SampleMetadata& m_;
    std::uint64_t audioEnd_;
    std::uint64_t size_;
};

void readFmt(RiffBytes& file, std::uint64_t body, RiffWaveInfo& info) {
    std::uint8_t bytes[kFmtBytes];
    if (!file.read(body, kFmtBytes, bytes)) return;
    const WaveFormat format = readWaveFormat(bytes);
    info.formatTag = format.formatTag;
    info.channels = format.channels;
    info.sampleRate = format.sampleRate;
    info.bitsPerSample = format.bitsPerSample;
}

void readSmpl(RiffBytes& file, std::uint64_t body, std::uint64_t size, RiffWaveInfo& info) {
    std::uint8_t bytes[kSmplBytes];
    if (!file.read(body, kSmplBytes, bytes)) return;
    const SmplFields smpl = readSmplFields(bytes);
    info.unityNote = smpl.unityNote;
    info.pitchFraction = smpl.pitchFraction;
    info.pitch = smplPitch(info.unityNote, info.pitchFraction);
    if (smpl.loopCount > (size - kSmplBytes) / kSmplLoopBytes) throw std::runtime_error("Invalid smpl loop count");
    for (std::uint32_t i = 0; i < smpl.loopCount; ++i) {
        std::uint8_t loop[kSmplLoopBytes];
        if (!file.read(body + kSmplBytes + kSmplLoopBytes * i, kSmplLoopBytes, loop)) break;
        const SmplLoopRecord record = readSmplLoop(loop);
        if (record.type != 0) throw std::runtime_error("Only forward loops supported");
        info.loops.push_back({record.start, record.end});
    }
}

void readCue(RiffBytes& file, std::uint64_t body, RiffWaveInfo& info) {
    std::uint8_t bytes[kCueBytes];
    if (file.read(body, kCueBytes, bytes) && loadLe32(bytes) != 0) info.cueFrame = loadLe32(bytes + 24);
}

}  // namespace

RiffWaveInfo parseRiffWave(RiffBytes& file) {
    std::uint8_t head[kRiffHeadBytes];
    if (!file.read(0, kRiffHeadBytes, head) || !isRiffWaveHead(head)) throw std::runtime_error("Invalid WAV");
    RiffWaveInfo info;
    std::uint8_t header[kChunkHeaderBytes];
    for (std::uint64_t offset = kRiffHeadBytes; file.read(offset, kChunkHeaderBytes, header);) {
        const std::uint64_t s = chunkBodySize(header);
        const std::uint64_t body = offset + kChunkHeaderBytes;
        if (chunkIdIs(header, "fmt ") && s >= kFmtBytes) {
            readFmt(file, body, info);
        } else if (chunkIdIs(header, "smpl") && s >= kSmplBytes) {
            readSmpl(file, body, s, info);
        } else if (chunkIdIs(header, "cue ") && s >= kCueBytes) {
            readCue(file, body, info);
        } else if (chunkIdIs(header, "data")) {
            info.dataOffset = body;
            info.dataSize = s;
            info.hasData = true;
        }
        offset = nextChunkOffset(body, s);
    }
    return info;
}

RiffWaveInfo parseRiffWave(const SampleMetadata& metadata) {
    VirtualFile file(metadata);
    return parseRiffWave(file);
}

}  // namespace sonnarius::samples
