/*
 * Codes 24-bit stereo samples into the snc2 stream and rearranges that stream for readers.
 * encodeSnc2StereoInto walks the groups and has encodeSnc2Blocks append the left part, then the
 * right, to one growing byte vector, each block with the predictor order that needs the fewest
 * bits. buildSnc2Tables takes a finished stream and parts its descriptors from its blocks.
 */
#include "common/snc2_encoder.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "common/byte_order.h"

namespace sonnarius {

// Fewer than 8 bits wait in `acc` before each value, so widths up to 24 never overflow it. With
// width 3 the values 1 and -1 give 001 and 111 above it: the single byte 0x39.
void BitWriter::putBits(const std::int32_t* values, std::size_t count, unsigned width) {
    std::uint64_t acc = 0;
    unsigned filled = 0;
    const std::uint64_t mask = (std::uint64_t{1} << width) - 1;
    for (std::size_t i = 0; i < count; ++i) {
        acc |= (static_cast<std::uint64_t>(static_cast<std::uint32_t>(values[i])) & mask) << filled;
        filled += width;
        while (filled >= 8) {
            bytes_.push_back(static_cast<std::uint8_t>(acc));
            acc >>= 8;
            filled -= 8;
        }
    }
    if (filled > 0) bytes_.push_back(static_cast<std::uint8_t>(acc));
}

namespace {

// The smallest two's complement width that holds lo..hi: -4..3 takes 3 bits, -4..4 takes 4.
// Silence still takes 1, so width 0 stays free to mark an unused slot.
unsigned widthOf(std::int32_t lo, std::int32_t hi) {
    for (unsigned w = 1; w < kSnc2MaxWidth; ++w) {
        const std::int32_t half = std::int32_t{1} << (w - 1);
        if (-half <= lo && hi <= half - 1) return w;
    }
    return kSnc2MaxWidth;
}

}  // namespace

void encodeSnc2Blocks(std::span<const std::int32_t> channel, std::uint64_t firstFrame, std::uint32_t frameCount,
                      std::vector<std::uint8_t>& bytes) {
    const std::uint64_t frames = channel.size();
    // Positions before the sample read 0 and those past its end repeat the last value, which pads
    // a short final block. `channel` must not be empty, as frames - 1 would wrap.
    auto x = [&](std::int64_t p) -> std::int32_t {
        if (p < 0) return 0;
        return channel[std::min<std::uint64_t>(static_cast<std::uint64_t>(p), frames - 1)];
    };
    const std::uint32_t blocks = (frameCount + kSnc2BlockSamples - 1) / kSnc2BlockSamples;
    // An index, not a pointer: the blocks appended below may reallocate `bytes`.
    const std::size_t descriptorAt = bytes.size();
    bytes.resize(bytes.size() + blocks, 0);
    std::int32_t residuals[3][kSnc2BlockSamples];
    for (std::uint32_t b = 0; b < blocks; ++b) {
        const auto p0 = static_cast<std::int64_t>(firstFrame + std::uint64_t{b} * kSnc2BlockSamples);
        unsigned bestOrder = 0, bestWidth = kSnc2MaxWidth + 1;
        for (unsigned order = 0; order <= kSnc2MaxOrder; ++order) {
            std::int32_t lo = 0, hi = 0;
            for (unsigned i = 0; i < kSnc2BlockSamples; ++i) {
                const std::int64_t p = p0 + i;
                const auto x0 = static_cast<std::uint32_t>(x(p));
                const auto x1 = static_cast<std::uint32_t>(x(p - 1));
                const auto x2 = static_cast<std::uint32_t>(x(p - 2));
                // Unsigned, so that differences wrap; signExtend24 keeps them modulo 2^24. A step
                // from 8388607 to -8388608 becomes the residual 1, which addition modulo 2^24
                // undoes.
                std::uint32_t r = x0;
                if (order == 1) r = x0 - x1;
                if (order == 2) r = x0 - 2u * x1 + x2;
                const std::int32_t v = signExtend24(r);
                residuals[order][i] = v;
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
            const unsigned w = widthOf(lo, hi);
            // Strictly less, so the lowest order wins a tie.
            if (w < bestWidth) {
                bestWidth = w;
                bestOrder = order;
            }
        }
        // Order 2 with width 5 is 69, which snc2Order and snc2Width take apart again; the highest
        // value, 88, leaves bit 7 clear.
        bytes[descriptorAt + b] = static_cast<std::uint8_t>(bestOrder * 32 + bestWidth);
        // The two samples before the block, nearest first, let it be decoded without its
        // neighbour. Order 0 stores them too, so a block's length depends on its width alone.
        ByteWriter(bytes).s24(x(p0 - 1));
        ByteWriter(bytes).s24(x(p0 - 2));
        BitWriter(bytes).putBits(residuals[bestOrder], kSnc2BlockSamples, bestWidth);
    }
}

Snc2Encoded encodeSnc2Stereo(std::span<const std::int32_t> left, std::span<const std::int32_t> right) {
    Snc2Encoded enc;
    encodeSnc2StereoInto(left, right, enc);
    return enc;
}

void encodeSnc2StereoInto(std::span<const std::int32_t> left, std::span<const std::int32_t> right, Snc2Encoded& enc) {
    if (left.size() != right.size()) throw std::invalid_argument("snc2 channels differ in length");
    enc.frames = left.size();
    enc.bytes.clear();
    enc.groupOffsets.clear();
    const std::uint64_t groups = snc2Groups(enc.frames);
    for (std::uint64_t g = 0; g < groups; ++g) {
        // Checked before the cast, so that every group offset fits 32 bits. After a throw `enc`
        // holds the groups coded so far.
        if (enc.bytes.size() >= kSnc2PayloadLimit) throw std::length_error("snc2 stream of 4 GiB or more");
        enc.groupOffsets.push_back(static_cast<std::uint32_t>(enc.bytes.size()));
        const std::uint64_t first = g * kSnc2GroupFrames;
        const auto count = static_cast<std::uint32_t>(std::min(enc.frames - first, kSnc2GroupFrames));
        encodeSnc2Blocks(left, first, count, enc.bytes);
        encodeSnc2Blocks(right, first, count, enc.bytes);
    }
    // The check in the loop does not cover what the last group added. An empty sample has no
    // groups and gets the single offset 0.
    if (enc.bytes.size() >= kSnc2PayloadLimit) throw std::length_error("snc2 stream of 4 GiB or more");
    enc.groupOffsets.push_back(static_cast<std::uint32_t>(enc.bytes.size()));
}

Snc2Tables buildSnc2Tables(const Snc2Encoded& enc) {
    // Must come before the subtraction, which would wrap and size the tables by a huge count.
    if (enc.groupOffsets.empty()) throw std::invalid_argument("snc2 stream without group offsets");
    const std::uint64_t groups = enc.groupOffsets.size() - 1;
    Snc2Tables t;
    t.frames = enc.frames;
    // Slots that a short last group leaves unused keep descriptor 0 and offset 0, as
    // validateSnc2Tables demands.
    t.descriptors.assign(groups * kSnc2SlotsPerGroup, 0);
    t.offsets.assign(groups * kSnc2SlotsPerGroup, 0);
    std::vector<std::uint8_t> payload;
    payload.reserve(enc.bytes.size());
    forEachSnc2Block(enc, [&](std::uint64_t slot, std::uint8_t descriptor, const std::uint8_t* bytes, std::size_t n) {
        t.descriptors[slot] = descriptor;
        t.offsets[slot] = static_cast<std::uint32_t>(payload.size());
        payload.insert(payload.end(), bytes, bytes + n);
    });
    t.payloadSize = payload.size();
    t.payload = allocateSnc2Payload(t.payloadSize);
    if (!payload.empty()) std::memcpy(t.payload.get(), payload.data(), payload.size());
    return t;
}

void splitPcm24Stereo(std::span<const std::uint8_t> pcm, std::vector<std::int32_t>& left,
                      std::vector<std::int32_t>& right) {
    // Six bytes a frame, left before right; an incomplete frame at the end is dropped.
    const std::size_t frames = pcm.size() / 6;
    left.resize(frames);
    right.resize(frames);
    for (std::size_t f = 0; f < frames; ++f) {
        const std::uint8_t* p = pcm.data() + 6 * f;
        left[f] = loadLeS24(p);
        right[f] = loadLeS24(p + 3);
    }
}

}  // namespace sonnarius
