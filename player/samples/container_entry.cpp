#include "player/samples/container_entry.h"

#include <cstring>
#include <stdexcept>

#include "common/aes_ctr.h"
#include "common/byte_order.h"
#include "common/checked_math.h"
#include "common/snpcm_entry.h"
#include "platform/sha256.h"
#include "player/base/memory_ran_out.h"
#include "player/samples/container_file.h"
#include "player/samples/installed_reading.h"
#include "player/samples/sample_read_options.h"

namespace sonnarius::samples {

namespace {

[[noreturn]] void fail(const char* what, const ContainerEntry& entry) { throw std::runtime_error(what + entry.name); }

std::unique_ptr<SampleReader> newReader(const SampleKey& key) {
    auto reader = std::make_unique<SampleReader>();
    reader->key = key;
    reader->keySchedule = &cipherContextFor(key.data());
    return reader;
}

}  // namespace

std::unique_ptr<SampleReader> loadContainerEntry(const ContainerFile& file, const ContainerEntry& entry,
                                                 const SampleKey& key) {
    return loadContainerEntry(
        entry, [&](std::vector<std::uint8_t>& stored) { return file.readEntry(entry, stored); }, key);
}

void clearSharedEntries() {
    SharedCodedEntries& shared = sharedCodedEntries();
    LockGuard lock(shared.mutex);
    shared.tables.clear();
}

std::unique_ptr<SampleReader> loadContainerEntry(const ContainerEntry& entry, const ReadStoredEntry& read,
                                                 const SampleKey& key) {
    const SampleReadOptions& options = sampleReadOptions();
    const bool isCoded = (entry.flags & kEntryFlagCoded) != 0;
    const bool reencrypt = options.reencryptedPlainForm;
    const bool share = options.containerShare && isCoded && !reencrypt;
    SharedCodedEntries& shared = sharedCodedEntries();
    if (share) {
        LockGuard lock(shared.mutex);
        const auto found = shared.tables.find(entry.offset);
        if (found != shared.tables.end()) {
            auto reader = newReader(key);
            reader->tables = found->second;
            reader->entryNonce = entry.nonce;
            reader->audioSize = reader->tables.frames * 6;
            reader->coded = true;
            return reader;
        }
    }
    if (entry.storedSize >= kSnc2PayloadLimit) fail("SNPCM02 entry of 4 GiB or more: ", entry);
    std::vector<std::uint8_t> stored;
    // Made here, at its size, so that a refusal says what it was for.
    base::resizeOrRanOut(stored, entry.storedSize,
                         [&] { return "the stored bytes of the container entry " + entry.name; });
    if (!read(stored) || stored.size() != entry.storedSize) fail("container read failed: ", entry);
    // The stored bytes carry no check of their own: the directory's digest of them is the one
    // guard against a damaged entry before its tables reach the decoder.
    std::uint8_t digest[32];
    sha256OrThrow(stored, digest);
    if (std::memcmp(digest, entry.digest.data(), 32) != 0) fail("container entry digest mismatch: ", entry);

    auto reader = newReader(key);
    if (!isCoded) {
        reader->audioSize = stored.size();
        reader->streamNonce = entry.nonce;
        reader->encryptedStream = std::move(stored);
        reader->encryptedPlain = true;
        addResidentSampleBytes(static_cast<std::int64_t>(reader->audioSize));
        return reader;
    }
    P2S1Header header;
    switch (parseP2S1Header(stored.data(), stored.size(), header)) {
        case P2S1Parse::tooShort: fail("short SNPCM02 entry: ", entry);
        case P2S1Parse::unknownVersion: fail("unknown SNPCM02 entry version: ", entry);
        case P2S1Parse::ok: break;
    }
    if (header.payloadSize > stored.size() || header.tablesEnd() > stored.size() - header.payloadSize)
        fail("truncated SNPCM02 entry: ", entry);
    if (header.payloadSize >= kSnc2PayloadLimit) fail("SNPCM02 entry of 4 GiB or more: ", entry);
    const std::uint8_t* descriptors = stored.data() + kP2S1HeaderSize;
    std::vector<std::uint32_t> offsets(header.slots);
    if (header.slots > 0) std::memcpy(offsets.data(), descriptors + header.slots, 4ull * header.slots);
    for (auto& o : offsets) o = loadLe32(reinterpret_cast<const std::uint8_t*>(&o));
    const std::string problem =
        validateSnc2Tables(header.frames, header.payloadSize, descriptors, offsets.data(), header.slots);
    if (!problem.empty())
        throw std::runtime_error("corrupt SNPCM02 entry tables: " + entry.name + " (" + problem + ")");

    std::uint64_t audioSize = 0;  // validated tables hold at most kSnc2MaxFrames; checked all the same
    if (!checkedMul(header.frames, 6, audioSize))
        throw std::runtime_error("corrupt SNPCM02 entry tables: " + entry.name + " (frame count out of range)");
    Snc2Tables& t = reader->tables;
    t.frames = header.frames;
    t.payloadSize = header.payloadSize;
    t.descriptors.assign(descriptors, descriptors + header.slots);
    t.offsets = std::move(offsets);
    t.payload = allocateSnc2Payload(header.payloadSize);
    if (header.payloadSize > 0)
        std::memcpy(t.payload.get(), stored.data() + header.tablesEnd(), static_cast<std::size_t>(header.payloadSize));
    reader->entryNonce = entry.nonce;
    reader->audioSize = audioSize;
    reader->coded = true;
    if (reencrypt) {
        reader->makeResidentCtr(entry.name);
        return reader;
    }
    addResidentSampleBytes(static_cast<std::int64_t>(header.payloadSize + 5ull * header.slots));
    if (share) {
        LockGuard lock(shared.mutex);
        shared.tables.try_emplace(entry.offset, t);
    }
    return reader;
}

}  // namespace sonnarius::samples
