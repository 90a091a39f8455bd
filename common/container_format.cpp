/*
 * Translates footer slots, directory records and sample metadata between structs and little-endian
 * bytes in memory, and supplies the lookup key of a name and the key of the directory. Each parser
 * mirrors its serializer field by field, so a change of order or width has to be made in both,
 * together with the fixed-size constants. Parsers report bad input through their result (the valid
 * flag, false or an empty optional), while the directory and metadata serializers throw on lengths
 * their fields cannot hold. No state is kept between calls.
 */
#include "common/container_format.h"

#include <cstring>
#include <limits>
#include <stdexcept>

#include "common/byte_order.h"
#include "common/crc32.h"

namespace sonnarius {

namespace {
constexpr std::uint8_t kSlotMagic[4] = {'S', 'N', 'F', 'S'};
// 1 + 4 + 2 + 2 + 8 + 8 for the six leading fields, then 4 + 4 for the two block lengths.
constexpr std::size_t kMetadataFixedSize = 33;
}  // namespace

// Fields are filled even when the magic or CRC is wrong, so a caller has to test valid before
// using them. The digest and mac are only copied here, not compared with anything.
FooterSlot parseFooterSlot(const std::uint8_t* bytes) {
    FooterSlot slot;
    slot.generation = loadLe64(bytes + 4);
    slot.directoryOffset = loadLe64(bytes + 12);
    slot.directorySize = loadLe64(bytes + 20);
    slot.end = loadLe64(bytes + 28);
    slot.entryCount = loadLe32(bytes + 36);
    std::memcpy(slot.digest.data(), bytes + 40, 32);
    std::memcpy(slot.mac.data(), bytes + 72, 32);
    slot.valid = std::memcmp(bytes, kSlotMagic, 4) == 0 && crc32(bytes, 124) == loadLe32(bytes + 124);
    return slot;
}

std::array<std::uint8_t, kFooterSlotSize> serializeFooterSlot(const FooterSlot& slot) {
    // Zero-filled, so bytes 104 to 123, which no field uses, have a fixed value under the CRC.
    std::array<std::uint8_t, kFooterSlotSize> out{};
    std::memcpy(out.data(), kSlotMagic, 4);
    storeLe64(out.data() + 4, slot.generation);
    storeLe64(out.data() + 12, slot.directoryOffset);
    storeLe64(out.data() + 20, slot.directorySize);
    storeLe64(out.data() + 28, slot.end);
    storeLe32(out.data() + 36, slot.entryCount);
    std::memcpy(out.data() + 40, slot.digest.data(), 32);
    std::memcpy(out.data() + 72, slot.mac.data(), 32);
    // Has to come last, because the CRC covers the 124 bytes written before it.
    storeLe32(out.data() + 124, crc32(out.data(), 124));
    return out;
}

// On failure entries is left empty, since records collect in a local vector first. Zero bytes with
// a count of 0 is a valid empty directory. With 200 bytes, 200 / 76 gives 2, so a count of 3 is
// refused at once.
bool parseContainerDirectory(const std::uint8_t* bytes, std::size_t size, std::uint32_t entryCount,
                             std::vector<ContainerEntry>& entries) {
    entries.clear();
    // Every record takes at least its fixed bytes: a count the bytes cannot hold fails before
    // anything is allocated for it.
    if (entryCount > size / kEntryRecordFixedSize) return false;
    ByteCursor in(bytes, size);
    std::vector<ContainerEntry> parsed;
    parsed.reserve(entryCount);
    for (std::uint32_t i = 0; i < entryCount; ++i) {
        ContainerEntry e;
        std::uint16_t nameLength = 0;
        const std::uint8_t* name = nullptr;
        const std::uint8_t* nonce = nullptr;
        const std::uint8_t* digest = nullptr;
        const std::uint8_t* extra = nullptr;
        std::uint32_t extraLength = 0;
        // The reads run left to right in stored order and stop at the first failure; each length
        // is therefore known before the bytes it measures are taken.
        if (!in.u16(nameLength) || !in.bytes(nameLength, name) || !in.u8(e.kind) || !in.u8(e.flags) ||
            !in.u64(e.offset) || !in.u64(e.storedSize) || !in.u64(e.plainSize) || !in.bytes(12, nonce) ||
            !in.bytes(32, digest) || !in.u32(extraLength) || !in.bytes(extraLength, extra))
            return false;
        e.name.assign(reinterpret_cast<const char*>(name), nameLength);
        std::memcpy(e.nonce.data(), nonce, 12);
        std::memcpy(e.digest.data(), digest, 32);
        e.extra.assign(extra, extra + extraLength);
        parsed.push_back(std::move(e));
    }
    // Leftover bytes mean that count and size disagree.
    if (!in.atEnd()) return false;
    entries = std::move(parsed);
    return true;
}

std::vector<std::uint8_t> serializeContainerDirectory(const std::vector<ContainerEntry>& entries) {
    std::vector<std::uint8_t> out;
    ByteWriter w(out);
    for (const auto& e : entries) {
        // Checked before the cast below, which would store a length of 65536 as 0 and shift every
        // later field.
        if (e.name.size() > std::numeric_limits<std::uint16_t>::max())
            throw std::length_error("container entry name too long: " + e.name.substr(0, 64));
        if (e.extra.size() > std::numeric_limits<std::uint32_t>::max())
            throw std::length_error("container entry extra bytes too long: " + e.name);
        w.u16(static_cast<std::uint16_t>(e.name.size()));
        w.text(e.name);
        w.u8(e.kind);
        w.u8(e.flags);
        w.u64(e.offset);
        w.u64(e.storedSize);
        w.u64(e.plainSize);
        w.bytes(e.nonce.data(), 12);
        w.bytes(e.digest.data(), 32);
        w.u32(static_cast<std::uint32_t>(e.extra.size()));
        w.bytes(e.extra.data(), e.extra.size());
    }
    return out;
}

std::optional<SampleMetadata> parseSampleMetadata(const std::uint8_t* bytes, std::size_t size) {
    if (size < kMetadataFixedSize) return std::nullopt;
    ByteCursor in(bytes, size);
    SampleMetadata m;
    std::uint32_t a = 0, b = 0;
    // These results can be ignored because the size test above already guarantees the 33 bytes.
    in.u8(m.sourceKind);
    in.u32(m.sourceField1);
    in.u16(m.sourceField2);
    in.u16(m.sourceField3);
    in.u64(m.frames);
    in.u64(m.audioBytes);
    in.u32(a);
    in.u32(b);
    // Added in 64 bits so that two large lengths cannot wrap. Lengths 44 and 3 need exactly 80
    // bytes; this equality also keeps both copies below inside the buffer.
    if (static_cast<std::uint64_t>(size) != kMetadataFixedSize + static_cast<std::uint64_t>(a) + b) return std::nullopt;
    const std::uint8_t* p = bytes + kMetadataFixedSize;
    m.header.assign(p, p + a);
    m.trailer.assign(p + a, p + a + b);
    return m;
}

std::vector<std::uint8_t> serializeSampleMetadata(const SampleMetadata& m) {
    if (m.header.size() > std::numeric_limits<std::uint32_t>::max() ||
        m.trailer.size() > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("sample metadata too long");
    std::vector<std::uint8_t> out;
    ByteWriter w(out);
    w.u8(m.sourceKind);
    w.u32(m.sourceField1);
    w.u16(m.sourceField2);
    w.u16(m.sourceField3);
    w.u64(m.frames);
    w.u64(m.audioBytes);
    // Both lengths precede both blocks, which lets the parser check the total size once before
    // copying.
    w.u32(static_cast<std::uint32_t>(m.header.size()));
    w.u32(static_cast<std::uint32_t>(m.trailer.size()));
    w.bytes(m.header.data(), m.header.size());
    w.bytes(m.trailer.data(), m.trailer.size());
    return out;
}

std::string normalizeContainerName(std::string_view name) {
    std::string key(name);
    // Works byte by byte without the locale, so UTF-8 sequences survive and the length stays the
    // same: "Kit\A.WAV" becomes "kit/a.wav".
    for (char& c : key) {
        if (c == '\\')
            c = '/';
        else if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return key;
}

// Returns the callback's result unchanged; a caller has to check it before using directoryKey.
// Reader and writer must use the same label bytes or their keys differ.
bool deriveDirectoryKey(HmacSha256Function hmac, const std::uint8_t sampleKey[32], std::uint8_t directoryKey[32]) {
    return hmac(sampleKey, 32, reinterpret_cast<const std::uint8_t*>(kDirectoryKeyLabel.data()),
                kDirectoryKeyLabel.size(), directoryKey);
}

}  // namespace sonnarius
