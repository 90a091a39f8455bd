#include "player/samples/riff_wave.h"

#include <stdexcept>

#include "player/samples/riff_layout.h"

namespace sonnarius::samples {

namespace {

// Header bytes, then the unavailable audio, then trailer bytes.
class VirtualFile {
public:
    explicit VirtualFile(const SampleMetadata& m)
        : m_(m), audioEnd_(m.header.size() + m.audioBytes), size_(audioEnd_ + m.trailer.size()) {}

    std::uint64_t size() const { return size_; }

    // The `length` bytes at `offset`, or null when they do not lie wholly in one available part.
    const std::uint8_t* at(std::uint64_t offset, std::uint64_t length) const {
        if (offset > size_ || length > size_ - offset) return nullptr;
        if (offset + length <= m_.header.size()) return m_.header.data() + offset;
        if (offset >= audioEnd_) return m_.trailer.data() + (offset - audioEnd_);
        return nullptr;
    }

private:
    const SampleMetadata& m_;
    std::uint64_t audioEnd_;
    std::uint64_t size_;
};

}  // namespace

RiffWaveInfo parseRiffWave(const SampleMetadata& metadata) {
    const VirtualFile file(metadata);
    const std::uint8_t* head = file.at(0, kRiffHeadBytes);
    if (head == nullptr || !isRiffWaveHead(head)) throw std::runtime_error("Invalid WAV");
    RiffWaveInfo info;
    if (file.size() < 20) return info;

    std::uint64_t offset = kRiffHeadBytes;
    for (;;) {
        const std::uint8_t* header = file.at(offset, kChunkHeaderBytes);
        if (header == nullptr) break;  // in or into the audio, or past the end
        const std::uint64_t s = chunkBodySize(header);
        const std::uint64_t body = offset + kChunkHeaderBytes;
        if (chunkIdIs(header, "fmt ") && s >= kFmtBytes) {
            if (const std::uint8_t* p = file.at(body, kFmtBytes)) {
                const WaveFormat format = readWaveFormat(p);
                info.formatTag = format.formatTag;
                info.channels = format.channels;
                info.sampleRate = format.sampleRate;
                info.bitsPerSample = format.bitsPerSample;
            }
        } else if (chunkIdIs(header, "smpl") && s >= kSmplBytes) {
            if (const std::uint8_t* p = file.at(body, kSmplBytes)) {
                const SmplFields smpl = readSmplFields(p);
                info.unityNote = smpl.unityNote;
                info.pitchFraction = smpl.pitchFraction;
                info.pitch = smplPitch(info.unityNote, info.pitchFraction);
                if (smpl.loopCount > (s - kSmplBytes) / kSmplLoopBytes)
                    throw std::runtime_error("Invalid smpl loop count");
                for (std::uint32_t i = 0; i < smpl.loopCount; ++i) {
                    const std::uint8_t* loop = file.at(body + kSmplBytes + kSmplLoopBytes * i, kSmplLoopBytes);
                    if (loop == nullptr) break;
                    const SmplLoopRecord record = readSmplLoop(loop);
                    if (record.type != 0) throw std::runtime_error("Only forward loops supported");
                    info.loops.push_back({record.start, record.end});
                }
            }
        } else if (chunkIdIs(header, "cue ") && s >= 28) {
            if (const std::uint8_t* p = file.at(body, 28)) {
                if (loadLe32(p) != 0) info.cueFrame = loadLe32(p + 24);
            }
        } else if (chunkIdIs(header, "data")) {
            info.dataSize = s;
            info.hasData = true;
        }
        const std::uint64_t next = nextChunkOffset(body, s);
        if (next + kChunkHeaderBytes > file.size()) break;
        offset = next;
    }
    return info;
}

}  // namespace sonnarius::samples
