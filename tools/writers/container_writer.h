#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/container_format.h"

namespace sonnarius::writers {

using SampleKey = std::array<std::uint8_t, 32>;

// One entry to write. Every stored field can be overridden to build damaged directories.
struct ContainerEntrySpec {
    std::string name;
    std::uint8_t kind = kEntryPlainFile;
    std::uint8_t flags = 0;
    std::vector<std::uint8_t> stored;  // the bytes as they lie in the file
    std::uint64_t plainSize = 0;
    std::array<std::uint8_t, 12> nonce{};
    std::vector<std::uint8_t> extra;
    std::optional<std::size_t> sameBytesAs;              // index of an earlier entry whose stored bytes it names
    std::optional<std::uint64_t> offset;                 // overrides the offset the writer chose
    std::optional<std::uint64_t> storedSize;             // overrides the stored size field
    std::optional<std::array<std::uint8_t, 32>> digest;  // overrides the SHA-256 of the stored bytes
};

// One footer slot. Unset fields take the values of the written directory.
struct FooterSlotSpec {
    std::uint64_t generation = 1;
    std::optional<std::size_t> at;  // 512 or 1024; by default from the generation's parity
    std::optional<std::uint64_t> directoryOffset;
    std::optional<std::uint64_t> directorySize;
    std::optional<std::uint32_t> entryCount;
    std::optional<std::uint64_t> end;  // readers ignore it
    std::optional<std::array<std::uint8_t, 32>> digest;
    std::optional<std::array<std::uint8_t, 32>> mac;
    std::optional<SampleKey> macKey;   // sample key the authentication code is made with
    std::optional<std::uint32_t> crc;  // a wrong CRC-32
    std::optional<std::array<std::uint8_t, 4>> magic;
};

// Writes SNORG01 containers for tests: plain files, tables and raw sample entries encrypted with
// the counter mode, with any field of the header, slots and directory open to corruption.
class ContainerWriter {
public:
    explicit ContainerWriter(SampleKey key);

    ContainerWriter& plainFile(const std::string& name, const std::string& bytes);
    // A raw PCM24 sample entry: `pcm` encrypted from its first byte under `nonce`.
    ContainerWriter& rawSample(const std::string& name, const std::vector<std::uint8_t>& pcm,
                               const SampleMetadata& metadata, const std::array<std::uint8_t, 12>& nonce);
    ContainerWriter& table(const std::string& name, const std::vector<std::uint8_t>& bytes);
    ContainerWriter& entry(ContainerEntrySpec spec);

    std::vector<ContainerEntrySpec>& entries() { return entries_; }
    std::vector<FooterSlotSpec>& slots() { return slots_; }                // one slot of generation 1 by default
    std::vector<std::uint8_t>& directoryTail() { return directoryTail_; }  // bytes after the records
    std::array<std::uint8_t, 8>& magic() { return magic_; }
    std::uint32_t& version() { return version_; }

    std::vector<std::uint8_t> build() const;
    void write(const std::filesystem::path& file) const;

private:
    SampleKey key_;
    std::vector<ContainerEntrySpec> entries_;
    std::vector<FooterSlotSpec> slots_{FooterSlotSpec{}};
    std::vector<std::uint8_t> directoryTail_;
    std::array<std::uint8_t, 8> magic_;
    std::uint32_t version_ = kContainerFormatVersion;
};

SampleKey testSampleKey(std::uint8_t seed = 1);
std::string toHex(const std::uint8_t* bytes, std::size_t length);

}  // namespace sonnarius::writers
