// The snc2 forms of a SampleReader: range reads of coded audio, RAM compression of resident
// audio, and the re-encrypted plain form made from a coded container entry.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "common/aes_ctr.h"
#include "common/snc2_encoder.h"
#include "platform/output_log.h"
#include "platform/hmac_sha256.h"
#include "platform/random_bytes.h"
#include "player/base/memory_ran_out.h"
#include "player/base/reference_root.h"
#include "player/samples/installed_reading.h"
#include "player/samples/sample_read_options.h"
#include "player/samples/sample_reader.h"
#include "player/samples/snc2_ram_stats.h"
#include "player/samples/wax_read_stats.h"

namespace sonnarius::samples {

namespace {
constexpr std::size_t kEncryptPiece = 1048576;
constexpr std::uint32_t kStreamTraceLines = 12;
}  // namespace

void SampleReader::readRangeSnc2(std::uint64_t offset, std::uint8_t* destination, std::size_t length,
                                 std::span<std::uint8_t> scratch) const {
    const auto start = std::chrono::steady_clock::now();
    const bool staged = scratch.size() >= kSnc2StagedMinScratch;
    if (chunkRegion != nullptr) {
        if (staged)
            readStreamedSnc2Staged(offset, destination, length, scratch);
        else
            readStreamedSnc2(offset, destination, length);
    } else if (staged) {
        Snc2StoredPayload stored(tables, snc2Cipher());
        readSnc2BytesStaged(tables, stored, offset, destination, length, scratch.data(), scratch.size());
    } else {
        readSnc2Bytes(tables, snc2Cipher(), offset, destination, length);
    }
    Snc2RamStats& stats = snc2RamStats();
    stats.directDecodeMicros.fetch_add(elapsedMicros(start), std::memory_order_relaxed);
    stats.directDecodeCalls.fetch_add(1, std::memory_order_relaxed);
    stats.directDecodeBytes.fetch_add(length, std::memory_order_relaxed);
}

void SampleReader::readStreamedSnc2(std::uint64_t offset, std::uint8_t* destination, std::size_t length) const {
    traceStreamedRead(offset, length);
    // Chunk-streamed entry, read on a loading or I/O thread: the chunks holding the blocks of the
    // range (and the few bytes past the last block the decoder's word loads touch) are loaded
    // through the service, claimed like its workers claim them, then the range is decoded inside
    // a read bracket so their memory stays until the decode is done. An eviction between the
    // load and the bracket is seen inside it, and the load is repeated.
    const Snc2Cipher cipher = snc2Cipher();
    std::uint64_t position = offset;
    const std::uint64_t end = offset + length;
    while (position < end) {
        // One piece of at most 1024 frames at a time, so a long read never needs its whole span
        // resident at once.
        const std::uint64_t firstFrame = position / 6;
        const std::uint64_t pieceEnd = std::min(end, (firstFrame + kSnc2MaxRangeFrames) * 6);
        const std::uint64_t endFrame = std::min((pieceEnd + 5) / 6 + 15, tables.frames);
        const Snc2Span span = snc2ByteSpan(tables, firstFrame, std::max(endFrame, firstFrame + 1));
        if (!span.ok) {  // no blocks to read there (validated tables never give this)
            std::memset(destination + (position - offset), 0, static_cast<std::size_t>(pieceEnd - position));
            position = pieceEnd;
            continue;
        }
        const std::uint64_t spanBegin = span.begin;
        const std::uint64_t spanEnd = span.end + kSnc2PayloadSlack;
        for (int attempt = 0;; ++attempt) {
            if (!chunkRegion->fetchBytes(spanBegin, spanEnd))
                throw std::runtime_error("streamed sample chunk could not be read");
            const unsigned token = chunkRegion->enterRead();
            if (chunkRegion->bytesResident(spanBegin, spanEnd)) {
                readSnc2Bytes(tables, cipher, position, destination + (position - offset),
                              static_cast<std::size_t>(pieceEnd - position));
                chunkRegion->leaveRead(token);
                break;
            }
            chunkRegion->leaveRead(token);
            if (attempt >= 64) throw std::runtime_error("streamed sample chunks were evicted while being read");
        }
        position = pieceEnd;
    }
}

namespace {

// Payload bytes of a chunk-streamed entry in plain, a chunk at a time: each chunk is made
// resident, then decrypted inside a read bracket, so a stretch never needs more than one chunk
// resident at once and the decode itself runs on the plain copy outside any bracket.
class StreamedPayload final : public Snc2PayloadSource {
public:
    StreamedPayload(ChunkRegionHandle& region, const Snc2Cipher& cipher) : region_(region), cipher_(cipher) {}

    bool plainBytes(std::uint64_t begin, std::uint64_t end, std::uint8_t* out) override {
        const std::uint8_t* payload = region_.payloadMemory();
        for (std::uint64_t at = begin; at < end;) {
            const std::uint64_t pieceEnd = std::min(end, (at / kStreamChunkBytes + 1) * kStreamChunkBytes);
            for (int attempt = 0;; ++attempt) {
                if (!region_.fetchBytes(at, pieceEnd))
                    throw std::runtime_error("streamed sample chunk could not be read");
                const unsigned token = region_.enterRead();
                if (region_.bytesResident(at, pieceEnd)) {
                    cipher_.apply(at, payload + at, out + (at - begin), static_cast<std::size_t>(pieceEnd - at));
                    region_.leaveRead(token);
                    break;
                }
                region_.leaveRead(token);
                if (attempt >= 64) throw std::runtime_error("streamed sample chunks were evicted while being read");
            }
            at = pieceEnd;
        }
        return true;
    }

private:
    // The chunk size of the streamed payload: pieces never cross a chunk.
    static constexpr std::uint64_t kStreamChunkBytes = 16384;
    ChunkRegionHandle& region_;
    Snc2Cipher cipher_;
};

}  // namespace

void SampleReader::readStreamedSnc2Staged(std::uint64_t offset, std::uint8_t* destination, std::size_t length,
                                          std::span<std::uint8_t> scratch) const {
    traceStreamedRead(offset, length);
    StreamedPayload payload(*chunkRegion, snc2Cipher());
    readSnc2BytesStaged(tables, payload, offset, destination, length, scratch.data(), scratch.size());
}

void SampleReader::traceStreamedRead(std::uint64_t offset, std::size_t length) const {
    if (streamTraceLines().fetch_add(1, std::memory_order_relaxed) >= kStreamTraceLines) return;
    const auto root = base::referenceRootVariable();
    char line[512];
    std::snprintf(line, sizeof line,
                  "readRangeSnc2 this=%p bytePos=%llu n=%zu frames=%llu subOff=%zu hdr=%zu blob=%p blobSize=%zu "
                  "ctr=%p\n",
                  static_cast<const void*>(this), static_cast<unsigned long long>(offset), length,
                  static_cast<unsigned long long>(tables.frames), tables.offsets.size(), tables.descriptors.size(),
                  static_cast<const void*>(tables.payload.get()), static_cast<std::size_t>(tables.payloadSize),
                  static_cast<const void*>(keySchedule));
    // Only into a results folder that is there; it is never created here.
    const std::filesystem::path results = std::filesystem::path(root ? *root : ".") / "results";
    std::error_code ec;
    if (std::filesystem::is_directory(results, ec))
        platform::appendOutputLines("stream trace log", results / "streamtrace.log", line);
}

void SampleReader::makeResidentCtr(const std::string& entryName) {
    const std::uint64_t size = tables.frames * 6;
    refuseResidentBeyondMemory("Insufficient free RAM for allram-wax from the container: " + entryName, size);
    std::vector<std::uint8_t> audio;
    base::resizeOrRanOut(audio, size + 1, [&] { return "the resident audio of the container entry " + entryName; });
    alignas(32) std::uint8_t scratch[6 * kSnc2RangeBufferValues];
    const Snc2Cipher cipher = snc2Cipher();
    for (std::uint64_t first = 0; first < tables.frames; first += kSnc2MaxRangeFrames) {
        const std::size_t count =
            static_cast<std::size_t>(std::min<std::uint64_t>(kSnc2MaxRangeFrames, tables.frames - first));
        const std::size_t at = decodeSnc2Range(tables, cipher, first, count, scratch, nullptr, nullptr);
        std::memcpy(audio.data() + 6 * first, scratch + at, 6 * count);
    }
    wipeBytes(scratch, sizeof scratch);
    if (!randomBytes(nonceBase.data(), nonceBase.size())) {
        wipeBytes(audio.data(), audio.size());
        throw std::runtime_error("random nonce failed");
    }
    for (std::uint64_t b = 0; b * kWaxBlockSize < size; ++b) {
        const std::uint64_t begin = b * kWaxBlockSize;
        const auto nonce = blockNonce(nonceBase, b);
        aesCtrXor(*keySchedule, nonce.data(), 0, audio.data() + begin, audio.data() + begin,
                  static_cast<std::size_t>(std::min(kWaxBlockSize, size - begin)));
    }
    residentBuffer = std::move(audio);
    audioSize = size;
    residentCtr = true;
    encryptedBlocks = true;
    coded = false;
    tables = Snc2Tables{};
    addResidentSampleBytes(static_cast<std::int64_t>(size));
}

void SampleReader::compressToSnc2() {
    if (coded || residentBuffer.empty() || !residentCtr || audioSize == 0 || audioSize % 6 != 0) return;
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::uint8_t> plain;
    base::resizeOrRanOut(plain, audioSize, [&] {
        return "the plain audio of " + (path.empty() ? std::string("a recording") : path.string()) + " to be coded";
    });
    decryptCtrRange(0, plain.data(), plain.size());
    std::vector<std::int32_t> left, right;
    splitPcm24Stereo(plain, left, right);
    wipeBytes(plain.data(), plain.size());
    Snc2Tables coded2 = buildSnc2Tables(encodeSnc2Stereo(left, right));
    wipeBytes(left.data(), left.size() * 4);
    wipeBytes(right.data(), right.size() * 4);
    std::memcpy(entryNonce.data(), nonceBase.data(), 8);
    std::memset(entryNonce.data() + 8, 0xFF, 4);
    for (std::uint64_t at = 0; at < coded2.payloadSize; at += kEncryptPiece) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kEncryptPiece, coded2.payloadSize - at));
        aesCtrXor(*keySchedule, entryNonce.data(), at, coded2.payload.get() + at, coded2.payload.get() + at, n);
    }
    const std::uint64_t codedSize = coded2.payloadSize + 5ull * coded2.slotCount();
    tables = std::move(coded2);
    coded = true;
    Snc2RamStats& stats = snc2RamStats();
    stats.plainBytes.fetch_add(audioSize, std::memory_order_relaxed);
    stats.packedBytes.fetch_add(codedSize, std::memory_order_relaxed);
    const std::uint64_t count = stats.codedSamples.fetch_add(1, std::memory_order_relaxed) + 1;
    const std::uint32_t verify = sampleReadOptions().snc2Verify;
    if (verify > 0 && count % verify == 0) {
        keepPlain = true;
    } else {
        keepPlain = false;
        addResidentSampleBytes(static_cast<std::int64_t>(codedSize) - static_cast<std::int64_t>(audioSize));
        residentBuffer.clear();
        residentBuffer.shrink_to_fit();
        residentCtr = false;
    }
    stats.conversionMicros.fetch_add(elapsedMicros(start), std::memory_order_relaxed);
}

}  // namespace sonnarius::samples
