// Coded ("P2S1") SNPCM02 entries and the snc2 decoder behind them. The input is 16 control bytes
// (entry form, vector path, a frame position and a frame count) and then the entry's stored
// bytes, whose digest the harness computes as the container's directory would carry it. A loaded
// entry is read through the reader, then the decoders are called directly at the position.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "common/snc2_tables.h"
#include "fuzz/support/fuzz_support.h"
#include "fuzz/support/harness_owners.h"
#include "fuzz/support/read_all.h"
#include "player/samples/container_entry.h"
#include "player/samples/sample_read_options.h"
#include "player/samples/snc2_decoder.h"

namespace {

using namespace sonnarius;

constexpr std::size_t kControlBytes = 16;

void decodeDirectly(const samples::SampleReader& reader, std::uint64_t first, std::size_t count) {
    const Snc2Tables& tables = reader.tables;
    const samples::Snc2Cipher cipher = reader.snc2Cipher();
    const std::uint64_t frames = tables.frames;
    if (frames == 0) return;
    first %= frames;
    count = 1 + count % samples::kSnc2MaxRangeFrames;
    // Buffers of the size the decoders' contract names, so that a write past it is caught.
    std::vector<std::uint8_t> pcm(6 * (count + 16));
    std::vector<float> left(count + 16), right(count + 16);
    samples::Snc2DecodeState record;
    const int owner = 0;
    samples::decodeSnc2Range(tables, cipher, first, count, pcm.data(), &record, &owner);
    // Resumed from the record, then a fresh decode of the same frames as floats.
    const std::uint64_t next = first + count;
    if (next < frames) samples::decodeSnc2Range(tables, cipher, next, 1, pcm.data(), &record, &owner);
    samples::decodeSnc2Frames(tables, cipher, first, count, left.data(), right.data(), nullptr, &owner);
    const std::uint64_t byteEnd = 6 * frames;
    const std::uint64_t at = std::min<std::uint64_t>(6 * first + 5, byteEnd);
    const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(pcm.size(), byteEnd - at));
    samples::readSnc2Bytes(tables, cipher, at, pcm.data(), length);
    const Snc2Span span = snc2ByteSpan(tables, first, std::min(frames, first + count));
    if (span.ok && (span.begin > span.end || span.end > tables.payloadSize + kSnc2PayloadSlack)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    sonnarius::fuzz::makeProcessOwners();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < kControlBytes) return 0;
    const std::uint8_t* controls = data;
    std::size_t left = kControlBytes;
    const unsigned form = static_cast<unsigned>(fuzz::takeNumber(controls, left, 1)) % 3;
    const bool vector = fuzz::takeNumber(controls, left, 1) % 2 == 0;
    const std::uint64_t first = fuzz::takeNumber(controls, left, 8);
    const std::size_t count = static_cast<std::size_t>(fuzz::takeNumber(controls, left, 2));

    samples::SampleReadingSetup setup;
    setup.snc2VectorPath = vector;
    fixtures::ScopedSampleReading owners(setup);
    samples::SampleReadOptions& options = owners.owner.readOptions;
    options.containerShare = form == 1;
    options.reencryptedPlainForm = form == 2;

    ContainerEntry entry;
    entry.name = "fuzz/coded.wav";
    entry.kind = kEntrySample;
    entry.flags = kEntryFlagCoded | kEntryFlagLauncher;
    entry.offset = 4096;
    entry.nonce = {7, 24, 41, 58, 75, 92, 109, 126, 143, 160, 177, 194};
    const std::vector<std::uint8_t> stored(data + kControlBytes, data + size);
    entry.storedSize = stored.size();
    entry.plainSize = stored.size();
    fuzz::sha256Bytes(stored.data(), stored.size(), entry.digest.data());
    const samples::ReadStoredEntry read = [&](std::vector<std::uint8_t>& out) {
        out = stored;
        return true;
    };
    try {
        const auto reader = samples::loadContainerEntry(entry, read, fuzz::fuzzKey());
        fuzz::readAllAudio(*reader);
        if (reader->coded) decodeDirectly(*reader, first, count);
        fuzz::trace("read " + std::to_string(reader->frames()) + " frames");
        if (form == 1) fuzz::readAllAudio(*samples::loadContainerEntry(entry, read, fuzz::fuzzKey()));
    } catch (const std::runtime_error& e) {
        fuzz::trace(e.what());
    }
    samples::clearSharedEntries();
    return 0;
}
