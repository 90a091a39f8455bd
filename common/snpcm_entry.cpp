/*
 * Writes and reads the P2S1 entry: 32 header bytes, one descriptor byte per slot, four offset
 * bytes per slot, then the payload. One serializer copies finished tables, the other lays out an
 * encoded stream directly. parseP2S1Header reads back only the fixed header, from which tablesEnd
 * gives the start of the payload.
 */
#include "common/snpcm_entry.h"

#include <cstring>
#include <stdexcept>

#include "common/byte_order.h"

namespace sonnarius {

// `header` is written only when the result is ok. A wrong magic and a wrong version both give
// unknownVersion. The counts are taken as they stand, without a check against each other.
P2S1Parse parseP2S1Header(const std::uint8_t* bytes, std::size_t size, P2S1Header& header) {
    if (size < kP2S1HeaderSize) return P2S1Parse::tooShort;
    if (std::memcmp(bytes, "P2S1", 4) != 0 || loadLe32(bytes + 4) != kP2S1Version) return P2S1Parse::unknownVersion;
    header.frames = loadLe64(bytes + 8);
    header.slots = loadLe32(bytes + 16);
    header.groups = loadLe32(bytes + 20);
    header.payloadSize = loadLe64(bytes + 24);
    return P2S1Parse::ok;
}

std::vector<std::uint8_t> serializeP2S1Entry(const Snc2Tables& t) {
    // The fixed header is stored into the vector whole: growing a reserved, empty vector by four
    // bytes first trips a false -Wstringop-overflow in optimised builds of GCC 12.
    std::vector<std::uint8_t> out(kP2S1HeaderSize);
    std::memcpy(out.data(), "P2S1", 4);
    storeLe32(out.data() + 4, kP2S1Version);
    storeLe64(out.data() + 8, t.frames);
    storeLe32(out.data() + 16, static_cast<std::uint32_t>(t.slotCount()));
    storeLe32(out.data() + 20, static_cast<std::uint32_t>(t.slotCount() / kSnc2SlotsPerGroup));
    storeLe64(out.data() + 24, t.payloadSize);
    // Five bytes a slot: its descriptor and its 32-bit offset.
    out.reserve(kP2S1HeaderSize + 5 * t.slotCount() + t.payloadSize);
    ByteWriter w(out);
    w.bytes(t.descriptors.data(), t.descriptors.size());
    for (std::uint32_t o : t.offsets) w.u32(o);
    // Only payloadSize bytes are written; the slack behind them stays out of the entry.
    if (t.payloadSize > 0) w.bytes(t.payload.get(), static_cast<std::size_t>(t.payloadSize));
    return out;
}

// Goes over the stream twice: the first pass adds up the block lengths, so that the entry can be
// allocated at its final size, and the second copies each block into place.
std::vector<std::uint8_t> serializeP2S1Entry(const Snc2Encoded& encoded) {
    std::uint64_t payload = 0;
    forEachSnc2Block(encoded, [&](std::uint64_t, std::uint8_t, const std::uint8_t*, std::size_t n) { payload += n; });
    // The pass above has already thrown if there are no group offsets, so this cannot wrap.
    const std::uint64_t slots = (encoded.groupOffsets.size() - 1) * kSnc2SlotsPerGroup;
    if (payload >= kSnc2PayloadLimit || slots > 0xFFFFFFFFu) throw std::length_error("SNPCM02 entry of 4 GiB or more");
    const std::uint64_t tablesEnd = kP2S1HeaderSize + 5 * slots;
    // Zero-filled, which leaves unused slots at 0/0 without writing them. For 300 frames there are
    // 16 slots and the payload starts at byte 112.
    std::vector<std::uint8_t> out(static_cast<std::size_t>(tablesEnd + payload));
    std::memcpy(out.data(), "P2S1", 4);
    storeLe32(out.data() + 4, kP2S1Version);
    storeLe64(out.data() + 8, encoded.frames);
    storeLe32(out.data() + 16, static_cast<std::uint32_t>(slots));
    storeLe32(out.data() + 20, static_cast<std::uint32_t>(slots / kSnc2SlotsPerGroup));
    storeLe64(out.data() + 24, payload);
    std::uint8_t* descriptors = out.data() + kP2S1HeaderSize;
    std::uint8_t* offsets = descriptors + slots;
    std::uint8_t* data = out.data() + tablesEnd;
    // Offsets count from the start of the payload, not of the entry. Four blocks of width 10 get
    // 0, 326, 652 and 978, in slots 0, 1, 8 and 9.
    std::uint32_t at = 0;
    forEachSnc2Block(encoded, [&](std::uint64_t slot, std::uint8_t descriptor, const std::uint8_t* bytes, std::size_t n) {
        descriptors[slot] = descriptor;
        storeLe32(offsets + 4 * slot, at);
        std::memcpy(data + at, bytes, n);
        at += static_cast<std::uint32_t>(n);
    });
    return out;
}

}  // namespace sonnarius
