#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "common/snc2_tables.h"

// Decoders of snc2 tables. They expect tables that passed validateSnc2Tables (the loaders check
// every table that comes from a file) and never allocate, lock or throw: render workers call them.
namespace sonnarius::samples {

// How a payload is stored: combined with a counter-mode keystream (xorFn set), or plain.
struct Snc2Cipher {
    using XorFn = void (*)(const void* schedule, const std::uint8_t* nonce, std::uint64_t offset,
                           const std::uint8_t* source, std::uint8_t* destination, std::size_t length);
    XorFn xorFn = nullptr;
    const void* schedule = nullptr;
    std::array<std::uint8_t, 12> nonce{};

    void apply(std::uint64_t offset, const std::uint8_t* source, std::uint8_t* destination, std::size_t length) const {
        xorFn(schedule, nonce.data(), offset, source, destination, length);
    }
};

// One channel's decoder state: the last sample and the last difference.
struct Snc2ChannelState {
    std::int32_t sample = 0;
    std::int32_t difference = 0;
};

// A caller's resume record. It is matched on the caller (owner) and on the tables, so a player
// that moves on to another sample never continues from the previous sample's state.
struct Snc2DecodeState {
    const void* owner = nullptr;
    const Snc2Tables* tables = nullptr;
    std::uint64_t position = 0;
    Snc2ChannelState channel[2];
};

inline constexpr std::size_t kSnc2MaxRangeFrames = 1024;
inline constexpr std::size_t kSnc2RangeBufferValues = 1056;

// Samples [start, end) of one channel into out (start and end multiples of 8). With a resume state
// the decode begins at resumePosition (<= start, inside start's block or earlier in the channel);
// otherwise at the start of start's block. With a capture position and stateOut, the state there is stored.
void decodeSnc2Blocks(const Snc2Tables& tables, const Snc2Cipher& cipher, unsigned channel, std::uint64_t start,
                      std::uint64_t end, const Snc2ChannelState* resume, std::uint64_t resumePosition,
                      std::int32_t* out, Snc2ChannelState* stateOut, std::uint64_t capturePosition);

// Frames from the multiple of 8 at or below first to the multiple of 8 at or above first + count
// (count 1..1024, ending inside the last block) as PCM24 frames; returns the byte offset of frame
// first in out. A request outside those limits writes nothing and returns 0.
std::size_t decodeSnc2Range(const Snc2Tables& tables, const Snc2Cipher& cipher, std::uint64_t first, std::size_t count,
                            std::uint8_t* out, Snc2DecodeState* record, const void* owner);

// As decodeSnc2Range into two float buffers (sample × 2^-23) of count + 16 values; returns first mod 8.
std::size_t decodeSnc2Frames(const Snc2Tables& tables, const Snc2Cipher& cipher, std::uint64_t first, std::size_t count,
                             float* left, float* right, Snc2DecodeState* record, const void* owner);

// Plain PCM24 bytes [bytePosition, bytePosition + length) of the sample, in pieces of at most 1024
// frames with one resume record. The caller has checked the range against frames × 6.
void readSnc2Bytes(const Snc2Tables& tables, const Snc2Cipher& cipher, std::uint64_t bytePosition,
                   std::uint8_t* destination, std::size_t length);

// The 256-bit unpacking path is used when the processor has AVX2 and the installed SampleReading
// allows it (SampleReadingSetup::snc2VectorPath, on by default).
bool snc2VectorPathActive();

}  // namespace sonnarius::samples
