#include "platform/whole_leftover.h"

#include <cstdint>
#include <cstring>

#include "platform/random_access_file.h"

namespace sonnarius::platform {

namespace {

std::uint32_t le32(const std::uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The chunks looked at before a file is taken for something else: a recording of this system has
// two, any WAV file a few.
constexpr int kChunkLimit = 64;

}  // namespace

bool isWholeRecording(const std::filesystem::path& file) {
    RandomAccessFile in;
    std::uint64_t size = 0;
    if (!in.open(file, RandomAccessFile::Mode::buffered) || !in.size(size) || size < 12) return false;
    std::uint8_t head[12];
    if (!in.readAt(0, head, sizeof head) || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0)
        return false;
    const std::uint64_t riffEnd = 8 + std::uint64_t{le32(head + 4)};
    if (riffEnd > size) return false;  // its end was never written: cut
    bool format = false, audio = false;
    std::uint64_t at = 12;
    for (int chunk = 0; chunk < kChunkLimit && at + 8 <= riffEnd; ++chunk) {
        std::uint8_t header[8];
        if (!in.readAt(at, header, sizeof header)) return false;
        const std::uint32_t length = le32(header + 4);
        const std::uint64_t end = at + 8 + length;
        if (end > riffEnd) return false;
        if (std::memcmp(header, "fmt ", 4) == 0) format = length >= 16;
        if (std::memcmp(header, "data", 4) == 0) audio = format && length > 0;
        at = end + (length & 1);
    }
    return format && audio;
}

}  // namespace sonnarius::platform
