#include "player/samples/container_entry_stream.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "common/aes_ctr.h"
#include "common/byte_order.h"
#include "common/checked_math.h"
#include "common/snpcm_entry.h"
#include "player/samples/chunk_region_factory.h"
#include "player/samples/container_entry.h"
#include "player/samples/container_file.h"
#include "player/samples/installed_reading.h"

namespace sonnarius::samples {

namespace {

[[noreturn]] void failEntry(const char* what, const ContainerEntry& entry) {
    throw std::runtime_error(what + entry.name);
}

[[noreturn]] void corrupt(const ContainerEntry& entry, const std::string& problem) {
    throw std::runtime_error("corrupt SNPCM02 entry tables: " + entry.name + " (" + problem + ")");
}

// Frames in `ms` milliseconds at `rate`, without overflow for any option value.
std::uint64_t framesIn(std::uint64_t ms, std::uint64_t rate) {
    std::uint64_t product = 0;
    if (!checkedMul(ms, rate, product)) return ~std::uint64_t{0};
    return product / 1000;
}

}  // namespace

std::vector<PinnedFrames> streamPinRanges(const StreamPinRules& rules, std::uint64_t frames, bool isMain,
                                          const std::vector<SampleLoop>& loops, std::uint32_t cueFrame,
                                          std::int64_t sampleRate, PinnedFrames& loopEnd) {
    std::vector<PinnedFrames> ranges;
    loopEnd = {};
    // The head is given in milliseconds of the recording: one without a rate pins none (its chunks
    // load as they are read).
    const std::uint64_t rate = sampleRate <= 0 ? 0 : static_cast<std::uint64_t>(sampleRate);
    const std::uint64_t head = std::min(framesIn(isMain ? rules.headMainMs : rules.headRelMs, rate), frames);
    const bool cueInside = cueFrame != 0 && cueFrame < frames;
    auto add = [&](std::uint64_t first, std::uint64_t end) {
        if (first < end) ranges.push_back({first, end});
    };
    if (isMain || !cueInside) add(0, head);
    if (cueInside) add(cueFrame, std::min(cueFrame + head, frames));
    if (!isMain) return ranges;
    if (rules.pinMs != 0) add(0, std::min(framesIn(rules.pinMs, rate), frames));
    for (const SampleLoop& loop : loops) {
        const std::uint64_t before = rate * 45 / 1000, after = rate / 10;
        add(loop.start > before ? loop.start - before : 0, std::min<std::uint64_t>(loop.start + after, frames));
    }
    if (!loops.empty()) {
        std::uint64_t smallestStart = ~std::uint64_t{0}, largestEnd = 0;
        for (const SampleLoop& loop : loops) {
            smallestStart = std::min<std::uint64_t>(smallestStart, loop.start);
            largestEnd = std::max<std::uint64_t>(largestEnd, loop.end);
        }
        const std::uint64_t tail = std::min(largestEnd + 9, frames);
        if (rules.pinLoops) add(smallestStart, tail);
        if (largestEnd < tail) loopEnd = {largestEnd, tail};
    }
    return ranges;
}

std::unique_ptr<SampleReader> openContainerEntryStream(const ContainerFile& file, const ContainerEntry& entry,
                                                       const SampleKey& key, bool isMain,
                                                       const std::vector<SampleLoop>& loops, std::uint32_t cueFrame,
                                                       std::int64_t sampleRate) {
    ChunkRegionFactory* regions = installedChunkRegions();
    if (regions == nullptr) return nullptr;
    return openContainerEntryStream(*regions, file, entry, key, isMain, loops, cueFrame, sampleRate);
}

std::unique_ptr<SampleReader> openContainerEntryStream(ChunkRegionFactory& regions, const ContainerFile& file,
                                                       const ContainerEntry& entry, const SampleKey& key, bool isMain,
                                                       const std::vector<SampleLoop>& loops, std::uint32_t cueFrame,
                                                       std::int64_t sampleRate) {
    if ((entry.flags & kEntryFlagCoded) == 0) return loadContainerEntry(file, entry, key);

    // Everything below comes from the file: each count and offset is checked against the entry
    // before it sizes a buffer or reaches the decoder.
    if (entry.storedSize < kP2S1HeaderSize) failEntry("short SNPCM02 entry: ", entry);
    std::uint8_t head[kP2S1HeaderSize];
    if (!file.readEntryRange(entry, 0, head, sizeof head)) failEntry("container read failed: ", entry);
    P2S1Header header;
    if (parseP2S1Header(head, sizeof head, header) != P2S1Parse::ok)
        failEntry("unknown SNPCM02 entry version: ", entry);
    if (header.payloadSize >= kSnc2PayloadLimit) failEntry("SNPCM02 entry of 4 GiB or more: ", entry);
    const std::uint64_t dataOffset = header.tablesEnd();  // 32 + 5·B: at most 32 + 5·(2^32 − 1)
    std::uint64_t needed = 0;
    if (!checkedAdd(dataOffset, header.payloadSize, needed) || needed > entry.storedSize)
        failEntry("truncated SNPCM02 entry: ", entry);

    auto reader = std::make_unique<SampleReader>();
    reader->key = key;
    reader->keySchedule = &cipherContextFor(key.data());
    Snc2Tables& t = reader->tables;
    t.frames = header.frames;
    t.payloadSize = header.payloadSize;
    t.descriptors.resize(header.slots);
    t.offsets.resize(header.slots);
    if (header.slots > 0) {
        std::vector<std::uint8_t> offsetBytes(4ull * header.slots);
        if (!file.readEntryRange(entry, kP2S1HeaderSize, t.descriptors.data(), header.slots) ||
            !file.readEntryRange(entry, kP2S1HeaderSize + header.slots, offsetBytes.data(), offsetBytes.size()))
            failEntry("container read failed: ", entry);
        for (std::size_t i = 0; i < t.offsets.size(); ++i) t.offsets[i] = loadLe32(offsetBytes.data() + 4 * i);
    }
    const std::string problem = validateSnc2Tables(t);
    if (!problem.empty()) corrupt(entry, problem);
    // Byte spans of frame ranges (pins, readiness, read-ahead) assume blocks in slot order.
    if (!snc2BlocksInOrder(t)) corrupt(entry, "blocks out of slot order");
    std::uint64_t audioSize = 0;
    if (!checkedMul(header.frames, 6, audioSize)) corrupt(entry, "frame count out of range");
    // Nothing to stream: a payload-less entry is as small held whole.
    if (header.payloadSize == 0) return loadContainerEntry(file, entry, key);

    ChunkRegionHandle* region = regions.createRegion(file, entry, dataOffset, header.payloadSize, isMain);
    if (region == nullptr) failEntry("cannot reserve stream range: ", entry);
    reader->chunkRegion = region;
    // The region's memory is the payload buffer; the region (owned by the service) frees it.
    t.payload = std::shared_ptr<std::uint8_t[]>(region->payloadMemory(), [](std::uint8_t*) {});
    const StreamPinRules rules = regions.pinRules();
    region->setAheadChunks(rules.aheadChunks);

    PinnedFrames loopEnd;
    for (const PinnedFrames& range : streamPinRanges(rules, t.frames, isMain, loops, cueFrame, sampleRate, loopEnd)) {
        const Snc2Span span = snc2ByteSpan(t, range.first, range.end);
        // A failed pin is not fatal: its chunks load on demand.
        if (span.ok) region->loadBytes(span.begin, span.end + kSnc2PayloadSlack);
    }
    if (loopEnd.first < loopEnd.end) {
        const Snc2Span atEnd = snc2ByteSpan(t, loopEnd.first, loopEnd.first + 1);
        const Snc2Span atTail = snc2ByteSpan(t, loopEnd.end - 1, loopEnd.end);
        if (atEnd.ok && atTail.ok) region->setLoopEndByte(std::max(atEnd.end, atTail.end) - 1);
    }
    reader->entryNonce = entry.nonce;
    reader->audioSize = audioSize;
    reader->coded = true;
    addResidentSampleBytes(static_cast<std::int64_t>(5ull * header.slots));
    return reader;
}

}  // namespace sonnarius::samples
