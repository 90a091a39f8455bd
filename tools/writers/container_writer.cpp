/*
 * Assembles a whole container in memory: header, padded entry bytes, directory, and footer slots
 * copied into space already laid out. The adding methods only collect specs and return the writer
 * for chaining; build() does the layout without changing the writer, and write() puts its result
 * on disk. Values given in a spec take the place of computed ones, so a file can be made whose
 * records disagree with its bytes.
 */
#include "tools/writers/container_writer.h"
#include "common/shown_name.h"

#include <cstring>
#include <stdexcept>

#include "common/aes_ctr.h"
#include "common/byte_order.h"
#include "common/crc32.h"
#include "platform/hmac_sha256.h"
#include "platform/sha256.h"
#include "platform/atomic_file.h"

namespace sonnarius::writers {

namespace {

std::array<std::uint8_t, 32> digestOf(const std::vector<std::uint8_t>& bytes) {
    std::array<std::uint8_t, 32> d{};
    if (!sha256(bytes.data(), static_cast<std::int32_t>(bytes.size()), d.data()))
        throw std::runtime_error("SHA-256 failed");
    return d;
}

// Rounds up to the next multiple: 4097 becomes 8192, while 0 and 4096 stay as they are.
std::uint64_t alignUp(std::uint64_t v) { return (v + kEntryAlignment - 1) / kEntryAlignment * kEntryAlignment; }

}  // namespace

// Fixed by the seed, so a test can make the same key again: seed 1 gives 31, 38, 45 and so on,
// wrapped to 8 bits.
SampleKey testSampleKey(std::uint8_t seed) {
    SampleKey k{};
    for (int i = 0; i < 32; ++i) k[i] = static_cast<std::uint8_t>(seed * 31 + i * 7);
    return k;
}

// High half of each byte first, so 10 becomes "0a" and the result has twice `length` digits.
std::string toHex(const std::uint8_t* bytes, std::size_t length) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < length; ++i) {
        s += digits[bytes[i] >> 4];
        s += digits[bytes[i] & 15];
    }
    return s;
}

ContainerWriter::ContainerWriter(SampleKey key) : key_(key) { std::memcpy(magic_.data(), kContainerMagic, 8); }

ContainerWriter& ContainerWriter::plainFile(const std::string& name, const std::string& bytes) {
    ContainerEntrySpec e;
    e.name = name;
    e.kind = kEntryPlainFile;
    e.stored.assign(bytes.begin(), bytes.end());
    e.plainSize = bytes.size();
    return entry(std::move(e));
}

ContainerWriter& ContainerWriter::rawSample(const std::string& name, const std::vector<std::uint8_t>& pcm,
                                            const SampleMetadata& metadata, const std::array<std::uint8_t, 12>& nonce) {
    ContainerEntrySpec e;
    e.name = name;
    e.kind = kEntrySample;
    e.flags = kEntryFlagLauncher;
    e.stored = pcm;
    AesKeySchedule ks;
    expandAes256Key(ks, key_.data());
    // Encrypts the writer's own copy in place, leaving the caller's pcm as it was. The length does
    // not change, so plainSize equals the stored size.
    aesCtrXor(ks, nonce.data(), 0, e.stored.data(), e.stored.data(), e.stored.size());
    e.plainSize = pcm.size();
    e.nonce = nonce;
    e.extra = serializeSampleMetadata(metadata);
    return entry(std::move(e));
}

ContainerWriter& ContainerWriter::table(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    ContainerEntrySpec e;
    e.name = name;
    e.kind = kEntryTable;
    e.stored = bytes;
    e.plainSize = bytes.size();
    return entry(std::move(e));
}

// The order of calls fixes each entry's place in the directory and the index that sameBytesAs
// refers to.
ContainerWriter& ContainerWriter::entry(ContainerEntrySpec spec) {
    entries_.push_back(std::move(spec));
    return *this;
}

std::vector<std::uint8_t> ContainerWriter::build() const {
    std::vector<std::uint8_t> file(kContainerHeaderSize, 0);
    std::vector<ContainerEntry> records;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const ContainerEntrySpec& s = entries_[i];
        ContainerEntry e;
        e.name = s.name;
        e.kind = s.kind;
        e.flags = s.flags;
        e.plainSize = s.plainSize;
        e.nonce = s.nonce;
        e.extra = s.extra;
        if (s.sameBytesAs) {
            // Only earlier entries can be shared: records holds just those before i, so entry 2
            // may name 0 or 1, and at() throws for itself or a later one. No bytes are added, and
            // overrides on the shared record are taken over too.
            const ContainerEntry& shared = records.at(*s.sameBytesAs);
            e.offset = shared.offset;
            e.storedSize = shared.storedSize;
            e.digest = shared.digest;
        } else {
            e.offset = file.size();
            // Size and digest are taken from the spec's bytes, so the zero padding added below
            // counts in neither.
            e.storedSize = s.stored.size();
            e.digest = digestOf(s.stored);
            file.insert(file.end(), s.stored.begin(), s.stored.end());
            file.resize(alignUp(file.size()), 0);  // every entry starts on a 4096-byte boundary
        }
        // These change the record alone; the bytes stay where they were placed above.
        if (s.offset) e.offset = *s.offset;
        if (s.storedSize) e.storedSize = *s.storedSize;
        if (s.digest) e.digest = *s.digest;
        records.push_back(std::move(e));
    }
    std::vector<std::uint8_t> directory = serializeContainerDirectory(records);
    // The tail becomes part of the directory, so the default size, digest and MAC of each slot
    // cover it.
    directory.insert(directory.end(), directoryTail_.begin(), directoryTail_.end());
    const std::uint64_t directoryOffset = file.size();
    file.insert(file.end(), directory.begin(), directory.end());

    std::memcpy(file.data(), magic_.data(), 8);
    storeLe32(file.data() + 8, version_);
    for (int i = 0; i < 16; ++i) file[16 + i] = static_cast<std::uint8_t>(0xC0 + i);  // container id

    for (const FooterSlotSpec& spec : slots_) {
        FooterSlot slot;
        slot.generation = spec.generation;
        slot.directoryOffset = spec.directoryOffset.value_or(directoryOffset);
        slot.directorySize = spec.directorySize.value_or(directory.size());
        // Follows overridden values as well: offset 8192 with size 100 gives 8292.
        slot.end = spec.end.value_or(slot.directoryOffset + slot.directorySize);
        slot.entryCount = spec.entryCount.value_or(static_cast<std::uint32_t>(records.size()));
        slot.digest = spec.digest.value_or(digestOf(directory));
        if (spec.mac) {
            slot.mac = *spec.mac;
        } else {
            // The MAC is made with a key derived from the sample key, over the directory as built,
            // whatever offset, size or digest the spec states.
            const SampleKey macKey = spec.macKey.value_or(key_);
            std::uint8_t directoryKey[32];
            if (!deriveDirectoryKey(hmacSha256, macKey.data(), directoryKey) ||
                !hmacSha256(directoryKey, 32, directory.data(), directory.size(), slot.mac.data()))
                throw std::runtime_error("HMAC failed");
        }
        auto bytes = serializeFooterSlot(slot);
        if (spec.magic) std::memcpy(bytes.data(), spec.magic->data(), 4);
        // A replaced magic lies within the 124 bytes the checksum covers, so the checksum is
        // computed again; a checksum given in the spec is stored last and wins.
        if (spec.magic && !spec.crc) storeLe32(bytes.data() + 124, crc32(bytes.data(), 124));
        if (spec.crc) storeLe32(bytes.data() + 124, *spec.crc);
        // The copy does not grow the file, so a position given in the spec must leave room for a
        // whole slot.
        const std::size_t at = spec.at.value_or(footerSlotOffsetFor(spec.generation));
        std::memcpy(file.data() + at, bytes.data(), bytes.size());
    }
    return file;
}

void ContainerWriter::write(const std::filesystem::path& path) const {
    // Finished before the path is touched, so an exception while building leaves an existing file
    // as it was.
    const auto bytes = build();
    // Whole or not at all, never into a FIFO or a device in its place.
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (const std::string error = platform::writeFileAtomically(path, text); !error.empty())
        throw std::runtime_error(error);
}

}  // namespace sonnarius::writers
