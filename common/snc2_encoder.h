#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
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

// Appends one channel part of one group (frameCount 1..2048 from firstFrame on).
void encodeSnc2Blocks(std::span<const std::int32_t> channel, std::uint64_t firstFrame, std::uint32_t frameCount,
                      std::vector<std::uint8_t>& bytes);

// Moves the blocks of an encoded stream behind its descriptors into the readers' tables (payload plain).
Snc2Tables buildSnc2Tables(const Snc2Encoded& encoded);

// Splits interleaved PCM24 stereo frames into the two channels.
void splitPcm24Stereo(std::span<const std::uint8_t> pcm, std::vector<std::int32_t>& left,
                      std::vector<std::int32_t>& right);

}  // namespace sonnarius
