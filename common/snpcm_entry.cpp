#include "common/snpcm_entry.h"

#include <cstring>

#include "common/byte_order.h"

namespace sonnarius {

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
    out.reserve(kP2S1HeaderSize + 5 * t.slotCount() + t.payloadSize);
    ByteWriter w(out);
    w.bytes(t.descriptors.data(), t.descriptors.size());
    for (std::uint32_t o : t.offsets) w.u32(o);
    if (t.payloadSize > 0) w.bytes(t.payload.get(), static_cast<std::size_t>(t.payloadSize));
    return out;
}

}  // namespace sonnarius
