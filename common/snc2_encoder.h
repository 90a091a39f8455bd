#pragma once
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <span>
#include <stdexcept>
#include <vector>

#include "common/snc2_tables.h"

// The snc2 encoder, shared by the player's RAM compression and the launcher's container writer.
namespace sonnarius {

// Per group the left part then the right part, each its descriptor bytes followed by its blocks.
struct Snc2Encoded {
    std::uint64_t frames = 0;
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint32_t> groupOffsets;  // one per group plus the total length
};

// Appends fixed-width fields least significant bit first; a final partial byte has its upper bits 0.
class BitWriter {
public:
    explicit BitWriter(std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
    void putBits(const std::int32_t* values, std::size_t count, unsigned width);

private:
    std::vector<std::uint8_t>& bytes_;
};

// Both channels hold sign-extended 24-bit values; the right one must be as long as the left.
// Throws std::invalid_argument on unequal lengths and std::length_error for a 4 GiB stream.
Snc2Encoded encodeSnc2Stereo(std::span<const std::int32_t> left, std::span<const std::int32_t> right);
// The same into `out`, whose buffers keep their capacity: a worker that codes sample after sample
// allocates (and faults in) its stream memory once.
void encodeSnc2StereoInto(std::span<const std::int32_t> left, std::span<const std::int32_t> right, Snc2Encoded& out);

// Calls block(slot, descriptor, bytes, length) for every coded block of an encoded stream, in
// stream order (so the payload offsets rise with it). Throws std::invalid_argument for a stream
// that ends inside a group.
template <typename Block>
void forEachSnc2Block(const Snc2Encoded& enc, Block&& block) {
    if (enc.groupOffsets.empty()) throw std::invalid_argument("snc2 stream without group offsets");
    const std::uint64_t groups = enc.groupOffsets.size() - 1;
    for (std::uint64_t g = 0; g < groups; ++g) {
        std::size_t at = enc.groupOffsets[g];
        const std::uint64_t count = std::min(enc.frames - g * kSnc2GroupFrames, kSnc2GroupFrames);
        const std::uint64_t blocks = (count + kSnc2BlockSamples - 1) / kSnc2BlockSamples;
        for (unsigned c = 0; c < 2; ++c) {
            if (at + blocks > enc.bytes.size()) throw std::invalid_argument("snc2 stream truncated");
            const std::uint8_t* descriptors = enc.bytes.data() + at;
            at += blocks;
            for (std::uint64_t k = 0; k < blocks; ++k) {
                const std::size_t n = snc2BlockBytes(snc2Width(descriptors[k]));
                if (at + n > enc.bytes.size()) throw std::invalid_argument("snc2 stream truncated");
                block(g * kSnc2SlotsPerGroup + 8u * c + k, descriptors[k], enc.bytes.data() + at, n);
                at += n;
            }
        }
    }
}

// Appends one channel part of one group (frameCount 1..2048 from firstFrame on).
void encodeSnc2Blocks(std::span<const std::int32_t> channel, std::uint64_t firstFrame, std::uint32_t frameCount,
                      std::vector<std::uint8_t>& bytes);

// Moves the blocks of an encoded stream behind its descriptors into the readers' tables (payload plain).
Snc2Tables buildSnc2Tables(const Snc2Encoded& encoded);

// Splits interleaved PCM24 stereo frames into the two channels.
void splitPcm24Stereo(std::span<const std::uint8_t> pcm, std::vector<std::int32_t>& left,
                      std::vector<std::int32_t>& right);

}  // namespace sonnarius
