/*
 * Reads ranges of a recording's audio as plain bytes from whichever form the reader holds, and
 * provides the checks and helpers those reads share. readRange tests the bounds and picks the
 * path: coded samples, ciphertext in memory, direct file reads or buffered file reads. The
 * buffered path takes a file handle, newly opened or from a per-thread cache, then goes through
 * the range block by block and asks the thread's block cache before it reads and authenticates.
 * Nonces and tags go by block number, so blocks are counted from the start of the audio.
 */
#include "player/samples/sample_reader.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <list>
#include <optional>
#include <stdexcept>
#include <string>

#include "common/aes_ctr.h"
#include "common/shown_name.h"
#include "platform/hmac_sha256.h"
#include "platform/memory_query.h"
#include "player/base/memory_ran_out.h"
#include "player/samples/installed_reading.h"
#include "player/samples/riff_wave.h"
#include "player/samples/sample_read_options.h"
#include "player/samples/sample_reading_setup.h"
#include "player/samples/wax_block_cache.h"
#include "player/samples/wax_read_stats.h"

namespace sonnarius::samples {

namespace {


// Opens a WAX file again for a buffered read, timed and counted as an open; it must be the file
// `reader` was made from.
platform::RandomAccessFile reopenWax(const SampleReader& reader, const char* failure) {
    const auto start = std::chrono::steady_clock::now();
    platform::RandomAccessFile file;
    const bool opened = file.open(reader.path, platform::RandomAccessFile::Mode::buffered);
    // Time and count are added before the result is looked at, so a failed open is counted too.
    waxReadStats().openMicros.fetch_add(elapsedMicros(start), std::memory_order_relaxed);
    waxReadStats().fileOpens.fetch_add(1, std::memory_order_relaxed);
    if (!opened)
        throw std::runtime_error(std::string(failure) + " " + shownName(reader.path) + ": " + openFailureText(file));
    // The path may lead to another file by now; this check comes before a single byte is read
    // through the new handle.
    reader.checkReopened(file);
    return file;
}

// Per-thread buffered handles (waxhandles=1), most recently used first. A handle serves a reader
// only when it reads the file that reader was made from.
class WaxStreamCache {
public:
    static constexpr std::size_t kCapacity = 32;

    // The returned reference stays good while its entry is in the list; a later call on the same
    // thread may drop that entry, so use the handle before asking for another.
    const platform::RandomAccessFile& get(const SampleReader& reader) {
        for (auto it = streams_.begin(); it != streams_.end(); ++it) {
            if (it->path == reader.path && it->stamp == reader.fileStamp) {
                // Moves the list node to the front without copying it, so the handle stays open
                // and the back of the list is the entry unused for longest.
                streams_.splice(streams_.begin(), streams_, it);
                waxReadStats().handleCacheHits.fetch_add(1, std::memory_order_relaxed);
                return streams_.front().file;
            }
        }
        // Opened before an entry is dropped, so a failed open leaves the cached handles as they
        // were.
        platform::RandomAccessFile file = reopenWax(reader, "Cannot open WAX file");
        if (streams_.size() >= kCapacity) streams_.pop_back();
        streams_.push_front(Entry{reader.path, reader.fileStamp, std::move(file)});
        return streams_.front().file;
    }

private:
    // The stamp is kept beside the path so that a file replaced under the same name does not get
    // the old file's handle.
    struct Entry {
        std::filesystem::path path;
        std::optional<platform::FileStamp> stamp;
        platform::RandomAccessFile file;
    };
    std::list<Entry> streams_;
};

// One cache per thread, so the list needs no lock and a handle is not shared between threads.
thread_local WaxStreamCache streamCache;

}  // namespace

// A query installed in the setup takes the place of the platform's, and refuseResidentBeyondMemory
// then judges by its figures.
platform::MemoryStatus availableMemory() {
    const AvailableMemoryQuery query = sampleReadingSetup().availableMemory;
    return query != nullptr ? query() : platform::queryMemoryStatus();
}

void refuseResidentBeyondMemory(const std::string& what, std::uint64_t bytes) {
    const platform::MemoryStatus memory = availableMemory();
    if (!memory.ok) throw std::runtime_error(what + ": the free memory cannot be read");
    // The first test guards the subtraction, which is unsigned: with 10 bytes available and 12
    // needed it would wrap to a huge number and pass. Exactly the headroom left over is still
    // accepted.
    if (bytes <= memory.available && memory.available - bytes >= kResidentHeadroom) return;
    throw std::runtime_error(what + ": " + base::memorySizeText(bytes) + " needed and " +
                             base::memorySizeText(kResidentHeadroom) + " kept free, and " +
                             platform::availableMemoryText(memory, base::memorySizeText(memory.available)));
}

// The 8 base bytes come first, then the low 32 bits of the block number, lowest byte first: block
// 258 ends the nonce with 02 01 00 00. Nonces differ between blocks as long as block numbers stay
// below 2^32.
std::array<std::uint8_t, 12> blockNonce(const std::array<std::uint8_t, 8>& base, std::uint64_t block) {
    std::array<std::uint8_t, 12> nonce{};
    std::memcpy(nonce.data(), base.data(), 8);
    for (int i = 0; i < 4; ++i) nonce[8 + i] = static_cast<std::uint8_t>(block >> (8 * i));
    return nonce;
}

// Additional data for a block's GCM tag: marker in bytes 0-7, digest in 8-39, block number in
// 40-43, length in 44-47, both numbers lowest byte first. A block decrypted under another number,
// length or digest therefore fails authentication.
std::array<std::uint8_t, 48> waxBlockAad(const std::array<std::uint8_t, 32>& digest, std::uint64_t block,
                                         std::size_t length) {
    std::array<std::uint8_t, 48> aad{};
    std::memcpy(aad.data(), "SNWAX002", 8);
    std::memcpy(aad.data() + 8, digest.data(), 32);
    for (int i = 0; i < 4; ++i) {
        aad[40 + i] = static_cast<std::uint8_t>(block >> (8 * i));
        aad[44 + i] = static_cast<std::uint8_t>(length >> (8 * i));
    }
    return aad;
}

SampleReader::~SampleReader() {
    if (chunkRegion != nullptr) {
        tables.payload.reset();  // the region's memory is released by the chunk I/O service
        chunkRegion->abandon();
    }
}

// Full size for each block but the last, which holds the rest: audio of two and a half blocks
// gives half a block for block 2. The block must start inside the audio, or the unsigned
// subtraction wraps and a full block is reported.
std::size_t SampleReader::blockLength(std::uint64_t block) const {
    return static_cast<std::size_t>(std::min(kWaxBlockSize, audioSize - kWaxBlockSize * block));
}

Snc2Cipher SampleReader::snc2Cipher() const {
    Snc2Cipher cipher;
    cipher.xorFn = [](const void* schedule, const std::uint8_t* nonce, std::uint64_t offset, const std::uint8_t* src,
                      std::uint8_t* dst, std::size_t n) {
        // The schedule travels as an untyped pointer, so this cast must name the same type that
        // keySchedule points to.
        aesCtrXor(*static_cast<const AesKeySchedule*>(schedule), nonce, offset, src, dst, n);
    };
    cipher.schedule = keySchedule;
    cipher.nonce = entryNonce;
    return cipher;
}

void SampleReader::readRange(std::uint64_t offset, std::uint8_t* destination, std::size_t length) const {
    readRange(offset, destination, length, {});
}

// The order of the tests matters, since the first form that applies wins: the in-memory forms come
// before the file paths, and the direct switch counts only for a reader with none of them. The
// scratch space is handed to the coded path alone.
void SampleReader::readRange(std::uint64_t offset, std::uint8_t* destination, std::size_t length,
                             std::span<std::uint8_t> scratch) const {
    // Written as a subtraction because offset + length could wrap and pass; the first test keeps
    // audioSize - offset from wrapping.
    if (offset > audioSize || length > audioSize - offset) throw std::runtime_error("WAX range outside audio");
    if (length == 0) return;
    if (coded) {
        readRangeSnc2(offset, destination, length, scratch);
    } else if (encryptedPlain) {
        // One keystream runs through the whole audio here, so the offset is used as it is; the
        // block form below starts a new keystream in each block.
        aesCtrXor(*keySchedule, streamNonce.data(), offset, encryptedStream.data() + offset, destination, length);
    } else if (encryptedBlocks) {
        decryptCtrRange(offset, destination, length);
    } else if (!residentBuffer.empty()) {
        readResidentGcm(offset, destination, length);
    } else if (sampleReadOptions().waxDirect.load(std::memory_order_relaxed)) {
        waxReadStats().rangeReads.fetch_add(1, std::memory_order_relaxed);
        readDirect(offset, destination, length);
    } else {
        readBuffered(offset, destination, length);
    }
}

void SampleReader::decryptCtrRange(std::uint64_t offset, std::uint8_t* destination, std::size_t length) const {
    std::uint64_t position = offset;
    const std::uint64_t end = offset + length;
    // Each turn ends at a block's end, the audio's end or the range's end, whichever is first. A
    // range starting 10 bytes before a block boundary and 30 long is done as 10 bytes, then 20
    // under the next nonce.
    while (position < end) {
        const std::uint64_t block = position / kWaxBlockSize;
        const std::uint64_t inBlock = position % kWaxBlockSize;
        const std::uint64_t blockEnd = std::min(kWaxBlockSize * (block + 1), audioSize);
        const std::uint64_t piece = std::min(blockEnd, end) - position;
        const auto nonce = blockNonce(nonceBase, block);
        // The keystream position is counted within the block, while the ciphertext lies at its
        // position in the whole audio.
        aesCtrXor(*keySchedule, nonce.data(), inBlock, residentBuffer.data() + position,
                  destination + (position - offset), static_cast<std::size_t>(piece));
        position += piece;
    }
}

void SampleReader::readBuffered(std::uint64_t offset, std::uint8_t* destination, std::size_t length) const {
    const SampleReadOptions& options = sampleReadOptions();
    WaxReadStats& stats = waxReadStats();
    // Declared outside the branch so that a handle opened for this call lives until the last block
    // is read; it closes on return or throw.
    platform::RandomAccessFile own;
    const platform::RandomAccessFile* in = nullptr;
    if (options.waxHandles) {
        in = &streamCache.get(*this);
    } else {
        own = reopenWax(*this, "Cannot reopen WAX");
        in = &own;
    }
    stats.rangeReads.fetch_add(1, std::memory_order_relaxed);
    WaxBlockCache& cache = WaxBlockCache::forThread();
    std::vector<std::uint8_t> cipher, plain;
    forEachBlockPiece(offset, destination, length, [&](const BlockPiece& p) {
        // A hit holds plain bytes that were authenticated when they were inserted, so it needs
        // neither the file nor the key.
        if (const auto* hit = cache.find(this, p.block, p.tag)) {
            std::memcpy(p.out, hit->data() + p.inBlock, p.bytes);
            return;
        }
        cipher.assign(p.blockBytes, 0);
        const auto start = std::chrono::steady_clock::now();
        // The whole block is read even for a few bytes, because its tag covers all of it. Blocks
        // lie back to back in the file, with the tags kept apart in the table.
        const bool full = in->readAt(dataOffset + kWaxBlockSize * p.block, cipher.data(), p.blockBytes);
        stats.readMicros.fetch_add(elapsedMicros(start), std::memory_order_relaxed);
        if (!full)
            throw std::runtime_error("Truncated WAX v2 file: " + shownName(path) + " ends before the end of block " +
                                     std::to_string(p.block) + " of its audio");
        plain.resize(p.blockBytes);
        const auto nonce = blockNonce(nonceBase, p.block);
        const auto aad = waxBlockAad(metadataDigest, p.block, p.blockBytes);
        if (!decryptAesGcm(key, nonce.data(), aad.data(), aad.size(), cipher.data(), p.blockBytes, p.tag,
                           plain.data())) {
            // The output of a failed decryption must not be used, so it is wiped before the throw.
            // Pieces of earlier blocks may already be in the destination.
            wipeBytes(plain.data(), plain.size());
            throw std::runtime_error("WAX AES-GCM authentication failed");
        }
        stats.blocksAuthenticated.fetch_add(1, std::memory_order_relaxed);
        std::memcpy(p.out, plain.data() + p.inBlock, p.bytes);
        // Only reached once the tag has matched, so unauthenticated bytes enter neither the
        // destination nor the cache.
        cache.insert(this, p.block, p.tag, plain.data(), p.blockBytes);
        wipeBytes(plain.data(), plain.size());
    });
}

// Cuts the range at block boundaries and calls visit once per piece, in rising order. The range
// must lie inside the audio, as readRange ensures; a throw from visit ends the walk.
void SampleReader::forEachBlockPiece(std::uint64_t offset, std::uint8_t* destination, std::size_t length,
                                     const std::function<void(const BlockPiece&)>& visit) const {
    std::uint64_t position = offset;
    const std::uint64_t end = offset + length;
    while (position < end) {
        BlockPiece p{};
        p.block = position / kWaxBlockSize;
        p.inBlock = position % kWaxBlockSize;
        p.blockBytes = blockLength(p.block);
        p.bytes = static_cast<std::size_t>(std::min<std::uint64_t>(p.blockBytes - p.inBlock, end - position));
        // Tested before the tag pointer is formed: with three tags in the table, block 3 would
        // need four and is refused.
        if ((p.block + 1) * kWaxTagSize > tags.size()) throw std::runtime_error("WAX block outside the tag table");
        p.tag = tags.data() + p.block * kWaxTagSize;
        p.out = destination + (position - offset);
        visit(p);
        position += p.bytes;
    }
}

}  // namespace sonnarius::samples
