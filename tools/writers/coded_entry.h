#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/container_format.h"

// SNPCM02 sample entries as the launcher writes them: "P2S1"-coded or raw PCM24, counter-mode
// encrypted under the sample key with the entry's nonce, with the directory record that names them.
namespace sonnarius::writers {

struct BuiltEntry {
    ContainerEntry entry;              // digest over the stored bytes, flags set
    std::vector<std::uint8_t> stored;  // the bytes as they lie in the container
};

BuiltEntry buildCodedEntry(const std::string& name, const std::vector<std::uint8_t>& pcm,
                           const std::array<std::uint8_t, 32>& key, std::uint8_t nonceSeed = 7,
                           std::uint64_t fileOffset = 4096);
BuiltEntry buildRawEntry(const std::string& name, const std::vector<std::uint8_t>& pcm,
                         const std::array<std::uint8_t, 32>& key, std::uint8_t nonceSeed = 9,
                         std::uint64_t fileOffset = 8192);
// A coded entry whose header claims `frames` frames with no slots and no payload (the shape in
// which a frame count near 2^64 once wrapped the group count to zero and passed as empty tables).
BuiltEntry buildFramesOnlyEntry(const std::string& name, std::uint64_t frames, std::uint8_t nonceSeed = 7,
                                std::uint64_t fileOffset = 4096);
// The same with a nonce of the caller's (a file meant for use takes a fresh random one per entry:
// entries under one key must never share a nonce).
BuiltEntry buildCodedEntry(const std::string& name, const std::vector<std::uint8_t>& pcm,
                           const std::array<std::uint8_t, 32>& key, const std::array<std::uint8_t, 12>& nonce,
                           std::uint64_t fileOffset = 4096);
// Recomputes the record's digest and sizes after a test changed the stored bytes.
void resealEntry(BuiltEntry& built);

}  // namespace sonnarius::writers
