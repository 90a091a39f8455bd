/*
 * Allocates payloads for snc2 tables, checks the tables and finds the payload bytes behind a range
 * of frames. validateSnc2Tables checks each slot by itself, while snc2BlocksInOrder checks how the
 * blocks follow one another. snc2ByteSpan needs that order, since it looks only at the blocks at
 * the edges of a range.
 */
#include "common/snc2_tables.h"

#include <algorithm>

namespace sonnarius {

// make_shared value-initialises the array, so the payload bytes start at zero as well as the
// slack.
std::shared_ptr<std::uint8_t[]> allocateSnc2Payload(std::uint64_t size) {
    return std::make_shared<std::uint8_t[]>(static_cast<std::size_t>(size) + kSnc2PayloadSlack);
}

std::string validateSnc2Tables(std::uint64_t frames, std::uint64_t payloadSize, const std::uint8_t* descriptors,
                               const std::uint32_t* offsets, std::uint64_t slotCount) {
    if (payloadSize >= kSnc2PayloadLimit) return "payload of 4 GiB or more";
    if (frames > kSnc2MaxFrames) return "frame count " + std::to_string(frames) + " beyond what the tables can hold";
    const std::uint64_t groups = snc2Groups(frames);
    // Must pass before the loop indexes the tables; both arrays have to hold slotCount entries.
    if (slotCount != groups * kSnc2SlotsPerGroup) return "slot count does not match the frame count";
    for (std::uint64_t g = 0; g < groups; ++g) {
        const std::uint64_t groupFrames = std::min(frames - g * kSnc2GroupFrames, kSnc2GroupFrames);
        // With 2348 frames the second group holds 300, so 2 blocks a channel: slots 16, 17, 24 and
        // 25 are used, and the other twelve must be 0/0.
        const std::uint64_t usedBlocks = (groupFrames + kSnc2BlockSamples - 1) / kSnc2BlockSamples;
        for (unsigned c = 0; c < 2; ++c) {
            for (unsigned k = 0; k < 8; ++k) {
                const std::uint64_t slot = g * kSnc2SlotsPerGroup + 8u * c + k;
                const std::uint8_t d = descriptors[slot];
                if (k >= usedBlocks) {
                    if (d != 0 || offsets[slot] != 0) return "unused slot " + std::to_string(slot) + " is not empty";
                    continue;
                }
                const unsigned w = snc2Width(d);
                if ((d & 0x80u) != 0 || w < 1 || w > kSnc2MaxWidth || snc2Order(d) > kSnc2MaxOrder)
                    return "bad descriptor in slot " + std::to_string(slot);
                // Summed in 64 bits, as an offset near 2^32 plus a block would wrap in 32.
                if (std::uint64_t{offsets[slot]} + snc2BlockBytes(w) > payloadSize)
                    return "block of slot " + std::to_string(slot) + " outside the payload";
            }
        }
    }
    return {};
}

// A group stores its left blocks before its right ones, so the span runs from the first frame's
// left block to the end of the last frame's right block, with all blocks between. For frames 0 to
// 299 that is slot 0 to slot 9.
Snc2Span snc2ByteSpan(const Snc2Tables& t, std::uint64_t firstFrame, std::uint64_t endFrame) {
    Snc2Span span;
    if (firstFrame >= endFrame) return span;
    const std::uint64_t lastFrame = endFrame - 1;
    const std::uint64_t first0 = snc2Slot(0, firstFrame), first1 = snc2Slot(1, firstFrame);
    const std::uint64_t last1 = snc2Slot(1, lastFrame);
    // A frame's right slot lies 8 above its left one, so this bounds first0 too.
    if (first1 >= t.slotCount() || last1 >= t.slotCount()) return span;
    auto blockEnd = [&](std::uint64_t slot) {
        return std::uint64_t{t.offsets[slot]} + snc2BlockBytes(snc2Width(t.descriptors[slot]));
    };
    span.begin = t.offsets[first0];
    span.end = std::max(blockEnd(first1), blockEnd(last1));
    if (blockEnd(first1) <= span.begin || blockEnd(last1) <= span.begin) return Snc2Span{};
    span.ok = true;
    return span;
}

// Gaps are allowed, overlaps and backward steps are not: after a block of width 10 at offset 0 the
// next may start at 326, not at 325.
bool snc2BlocksInOrder(const Snc2Tables& tables) {
    std::uint64_t previousEnd = 0;
    for (std::size_t slot = 0; slot < tables.slotCount(); ++slot) {
        const unsigned width = snc2Width(tables.descriptors[slot]);
        if (width == 0) continue;  // unused slot
        const std::uint64_t offset = tables.offsets[slot];
        if (offset < previousEnd) return false;
        previousEnd = offset + snc2BlockBytes(width);
    }
    return true;
}

}  // namespace sonnarius
