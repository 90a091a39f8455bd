#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/checked_math.h"

// The snc2 form of a stereo 24-bit sample: 256-sample blocks per channel in groups of 2048
// frames, one descriptor byte and one u32 payload offset per block slot, 16 slots per group.
namespace sonnarius {

inline constexpr std::uint64_t kSnc2GroupFrames = 2048;
inline constexpr std::uint64_t kSnc2BlockSamples = 256;
inline constexpr std::uint32_t kSnc2SlotsPerGroup = 16;
inline constexpr std::uint32_t kSnc2MaxWidth = 24;
inline constexpr std::uint32_t kSnc2MaxOrder = 2;
inline constexpr std::size_t kSnc2SeedBytes = 6;
// Zero bytes after every payload, so that word-sized loads at a block's end stay inside.
inline constexpr std::size_t kSnc2PayloadSlack = 64;
// Payload offsets are 32-bit and the counter-mode stream wraps at 2^32.
inline constexpr std::uint64_t kSnc2PayloadLimit = std::uint64_t{1} << 32;

inline constexpr unsigned snc2Width(std::uint8_t descriptor) { return descriptor & 31u; }
inline constexpr unsigned snc2Order(std::uint8_t descriptor) { return (descriptor >> 5) & 3u; }
inline constexpr std::size_t snc2BlockBytes(unsigned width) { return kSnc2SeedBytes + 32u * width; }

// Slot of sample position `frame` of `channel` (0 left, 1 right).
inline constexpr std::uint64_t snc2Slot(unsigned channel, std::uint64_t frame) {
    return kSnc2SlotsPerGroup * (frame / kSnc2GroupFrames) + 8u * channel + (frame / kSnc2BlockSamples) % 8u;
}

inline constexpr std::uint64_t snc2Groups(std::uint64_t frames) { return ceilDiv(frames, kSnc2GroupFrames); }

// The most frames tables can describe: a coded entry counts its slots in 32 bits. Tables from a
// file with more are refused, so frame counts times 6 (bytes) and slot arithmetic never wrap.
inline constexpr std::uint64_t kSnc2MaxFrames = std::uint64_t{0xFFFFFFFFu} / kSnc2SlotsPerGroup * kSnc2GroupFrames;

// End of the last block that holds a frame: positions up to here decode (padded with the last sample).
inline constexpr std::uint64_t snc2DecodableEnd(std::uint64_t frames) {
    return ceilDiv(frames, kSnc2BlockSamples) * kSnc2BlockSamples;
}

inline constexpr std::int32_t signExtend24(std::uint32_t value) { return static_cast<std::int32_t>(value << 8) >> 8; }

// The readers' form. The payload is shared so that identical container entries, a chunk region's
// memory or a reader's own buffer can all stand behind it; it holds payloadSize + 64 bytes.
struct Snc2Tables {
    std::shared_ptr<std::uint8_t[]> payload;
    std::uint64_t payloadSize = 0;
    std::vector<std::uint32_t> offsets;
    std::vector<std::uint8_t> descriptors;
    std::uint64_t frames = 0;

    std::size_t slotCount() const { return descriptors.size(); }
};

// A payload buffer of `size` bytes plus the zeroed slack.
std::shared_ptr<std::uint8_t[]> allocateSnc2Payload(std::uint64_t size);

// Checks tables that come from a file before any decoder touches them: 16 slots per group, every
// used slot with width 1..24, order 0..2, bit 7 clear and its block inside the payload, unused
// slots 0/0, payload below 4 GiB. Returns an empty text when they are sound, else what is wrong.
std::string validateSnc2Tables(std::uint64_t frames, std::uint64_t payloadSize, const std::uint8_t* descriptors,
                               const std::uint32_t* offsets, std::uint64_t slotCount);
inline std::string validateSnc2Tables(const Snc2Tables& t) {
    return validateSnc2Tables(t.frames, t.payloadSize, t.descriptors.data(), t.offsets.data(), t.slotCount());
}

// The stored payload bytes [begin, end) that hold both channels' blocks of frames [first, endFrame).
struct Snc2Span {
    bool ok = false;
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
};
Snc2Span snc2ByteSpan(const Snc2Tables& tables, std::uint64_t firstFrame, std::uint64_t endFrame);

// True when coded blocks are laid out in slot order without overlap, which the byte spans of
// frame ranges rely on; a streamed entry whose tables are not is refused.
bool snc2BlocksInOrder(const Snc2Tables& tables);

}  // namespace sonnarius
