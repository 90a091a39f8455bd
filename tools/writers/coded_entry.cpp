/*
 * Builds single sample entries in memory, each a directory record together with its stored bytes.
 * Coded entries go from PCM through channel splitting, encoding and serialization, and then have
 * their payload encrypted; raw entries are the PCM encrypted whole. Each builder ends in
 * resealEntry, since digest and stored size describe the bytes after encryption.
 */
#include "tools/writers/coded_entry.h"

#include <openssl/evp.h>

#include <stdexcept>

#include "common/snc2_encoder.h"
#include "common/snpcm_entry.h"
#include "tools/writers/reference_ctr.h"

namespace sonnarius::writers {

namespace {

// Seed 7 gives the bytes 119, 120 up to 130; larger products wrap to 8 bits. As 17 is odd, two
// different seeds still differ in the first byte.
std::array<std::uint8_t, 12> nonceFrom(std::uint8_t seed) {
    std::array<std::uint8_t, 12> n{};
    for (std::size_t i = 0; i < n.size(); ++i) n[i] = static_cast<std::uint8_t>(seed * 17 + i);
    return n;
}

}  // namespace

// Updates only digest and storedSize; plainSize, nonce and flags keep what the builder set. Call
// it after the last change to the stored bytes.
void resealEntry(BuiltEntry& built) {
    unsigned int n = 0;
    if (EVP_Digest(built.stored.data(), built.stored.size(), built.entry.digest.data(), &n, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("sha256");
    built.entry.storedSize = built.stored.size();
}

BuiltEntry buildCodedEntry(const std::string& name, const std::vector<std::uint8_t>& pcm,
                           const std::array<std::uint8_t, 32>& key, std::uint8_t nonceSeed, std::uint64_t fileOffset) {
    return buildCodedEntry(name, pcm, key, nonceFrom(nonceSeed), fileOffset);
}

BuiltEntry buildCodedEntry(const std::string& name, const std::vector<std::uint8_t>& pcm,
                           const std::array<std::uint8_t, 32>& key, const std::array<std::uint8_t, 12>& nonce,
                           std::uint64_t fileOffset) {
    std::vector<std::int32_t> left, right;
    splitPcm24Stereo(pcm, left, right);
    const Snc2Tables tables = buildSnc2Tables(encodeSnc2Stereo(left, right));
    BuiltEntry built;
    built.entry.name = name;
    built.entry.kind = kEntrySample;
    built.entry.flags = kEntryFlagCoded | kEntryFlagLauncher;
    built.entry.offset = fileOffset;
    built.entry.plainSize = pcm.size();
    built.entry.nonce = nonce;
    built.stored = serializeP2S1Entry(tables);
    // The payload is the tail of the entry: with 1000 stored bytes and a payload of 900 it starts
    // at 100. What lies before it stays unencrypted, and the keystream starts at 0 with the
    // payload's first byte, not the entry's.
    const std::size_t payloadAt = built.stored.size() - tables.payloadSize;
    referenceCtrXor(key.data(), built.entry.nonce.data(), 0, built.stored.data() + payloadAt,
                    built.stored.data() + payloadAt, tables.payloadSize);
    resealEntry(built);
    return built;
}

// Takes no key because there is no payload to encrypt; plainSize is left at its default.
BuiltEntry buildFramesOnlyEntry(const std::string& name, std::uint64_t frames, std::uint8_t nonceSeed,
                                std::uint64_t fileOffset) {
    Snc2Tables empty;
    empty.frames = frames;
    BuiltEntry built;
    built.entry.name = name;
    built.entry.kind = kEntrySample;
    built.entry.flags = kEntryFlagCoded | kEntryFlagLauncher;
    built.entry.offset = fileOffset;
    built.entry.nonce = nonceFrom(nonceSeed);
    built.stored = serializeP2S1Entry(empty);
    resealEntry(built);
    return built;
}

BuiltEntry buildRawEntry(const std::string& name, const std::vector<std::uint8_t>& pcm,
                         const std::array<std::uint8_t, 32>& key, std::uint8_t nonceSeed, std::uint64_t fileOffset) {
    BuiltEntry built;
    built.entry.name = name;
    built.entry.kind = kEntrySample;
    built.entry.flags = kEntryFlagLauncher;
    built.entry.offset = fileOffset;
    built.entry.plainSize = pcm.size();
    built.entry.nonce = nonceFrom(nonceSeed);
    // Sized before the call, which writes through a bare pointer; counter mode keeps the length.
    built.stored.resize(pcm.size());
    referenceCtrXor(key.data(), built.entry.nonce.data(), 0, pcm.data(), built.stored.data(), pcm.size());
    resealEntry(built);
    return built;
}

}  // namespace sonnarius::writers
