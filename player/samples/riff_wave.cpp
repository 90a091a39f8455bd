#include "player/samples/riff_wave.h"

#include <cstring>
#include <stdexcept>

#include "common/byte_order.h"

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

bool idIs(const std::uint8_t* p, const char* id) { return std::memcmp(p, id, 4) == 0; }

}  // namespace

RiffWaveInfo parseRiffWave(const SampleMetadata& metadata) {
    const VirtualFile file(metadata);
    const std::uint8_t* head = file.at(0, 12);
    if (head == nullptr || !idIs(head, "RIFF") || !idIs(head + 8, "WAVE")) throw std::runtime_error("Invalid WAV");
    RiffWaveInfo info;
    if (file.size() < 20) return info;

    std::uint64_t offset = 12;
    for (;;) {
        const std::uint8_t* header = file.at(offset, 8);
        if (header == nullptr) break;  // in or into the audio, or past the end
        const std::uint64_t s = loadLe32(header + 4);
        const std::uint64_t body = offset + 8;
        if (idIs(header, "fmt ") && s >= 16) {
            if (const std::uint8_t* p = file.at(body, 16)) {
                info.formatTag = loadLe16(p);
                info.channels = loadLe16(p + 2);
                info.sampleRate = loadLe32(p + 4);
                info.bitsPerSample = loadLe16(p + 14);
            }
        } else if (idIs(header, "smpl") && s >= 36) {
            if (const std::uint8_t* p = file.at(body, 36)) {
                info.unityNote = loadLe32(p + 12);
                info.pitchFraction = loadLe32(p + 16);
                info.pitch = smplPitch(info.unityNote, info.pitchFraction);
                const std::uint32_t count = loadLe32(p + 28);
                if (count > (s - 36) / 24) throw std::runtime_error("Invalid smpl loop count");
                for (std::uint32_t i = 0; i < count; ++i) {
                    const std::uint8_t* loop = file.at(body + 36 + 24ull * i, 24);
                    if (loop == nullptr) break;
                    if (loadLe32(loop + 4) != 0) throw std::runtime_error("Only forward loops supported");
                    info.loops.push_back({loadLe32(loop + 8), loadLe32(loop + 12)});
                }
            }
        } else if (idIs(header, "cue ") && s >= 28) {
            if (const std::uint8_t* p = file.at(body, 28)) {
                if (loadLe32(p) != 0) info.cueFrame = loadLe32(p + 24);
            }
        } else if (idIs(header, "data")) {
            info.dataSize = s;
            info.hasData = true;
        }
        const std::uint64_t step = 8 + s + (s & 1);
        if (offset + 8 + step > file.size()) break;
        offset += step;
    }
    return info;
}

}  // namespace sonnarius::samples
