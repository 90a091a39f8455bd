#pragma once
#include <cstdint>
#include <cstring>

#include "common/byte_order.h"

// Where the parts of a RIFF/WAVE file stand: the file's head, a chunk's header and its padded
// length, the "fmt " fields and the "smpl" fields and loop records. The rules on sizes, bounds and
// missing parts are the one reader's (riff_wave.h). Pure: any thread.
namespace sonnarius::samples {

inline constexpr std::uint64_t kRiffHeadBytes = 12;    // "RIFF", the file's size, "WAVE"
inline constexpr std::uint64_t kChunkHeaderBytes = 8;  // the id, the body's size
inline constexpr std::uint64_t kFmtBytes = 16;         // the PCM fields of "fmt "
inline constexpr std::uint64_t kSmplBytes = 36;        // "smpl" before its loop records
inline constexpr std::uint64_t kSmplLoopBytes = 24;
// The largest RIFF file: its head's size field counts 32 bits, after the first chunk header.
inline constexpr std::uint64_t kMaxRiffFileBytes = kChunkHeaderBytes + 0xFFFFFFFFull;

inline bool chunkIdIs(const std::uint8_t* id, const char* name) { return std::memcmp(id, name, 4) == 0; }
inline bool isRiffWaveHead(const std::uint8_t* head) { return chunkIdIs(head, "RIFF") && chunkIdIs(head + 8, "WAVE"); }
// The body size of the chunk whose header is at `header`.
inline std::uint64_t chunkBodySize(const std::uint8_t* header) { return loadLe32(header + 4); }
// Where the next chunk starts after a body at `body` of `size` bytes: bodies are padded to even.
inline std::uint64_t nextChunkOffset(std::uint64_t body, std::uint64_t size) { return body + size + (size & 1); }

struct WaveFormat {
    std::uint16_t formatTag = 0;
    std::uint16_t channels = 0;
    std::uint32_t sampleRate = 0;
    std::uint16_t blockAlign = 0;
    std::uint16_t bitsPerSample = 0;
};
// The kFmtBytes at `fmt`.
inline WaveFormat readWaveFormat(const std::uint8_t* fmt) {
    return {loadLe16(fmt), loadLe16(fmt + 2), loadLe32(fmt + 4), loadLe16(fmt + 12), loadLe16(fmt + 14)};
}

struct SmplFields {
    std::uint32_t unityNote = 0;
    std::uint32_t pitchFraction = 0;
    std::uint32_t loopCount = 0;
};
// The kSmplBytes at `smpl`.
inline SmplFields readSmplFields(const std::uint8_t* smpl) {
    return {loadLe32(smpl + 12), loadLe32(smpl + 16), loadLe32(smpl + 28)};
}

struct SmplLoopRecord {
    std::uint32_t type = 0;  // 0: forward
    std::uint32_t start = 0;
    std::uint32_t end = 0;  // inclusive
};
// The kSmplLoopBytes at `loop`.
inline SmplLoopRecord readSmplLoop(const std::uint8_t* loop) {
    return {loadLe32(loop + 4), loadLe32(loop + 8), loadLe32(loop + 12)};
}

}  // namespace sonnarius::samples
