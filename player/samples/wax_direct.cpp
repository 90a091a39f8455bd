/*
 * Reads encrypted WAX blocks past the system's file cache, decrypts them and copies the wanted
 * bytes out. readDirect first asks the thread's block cache which blocks it lacks, then fetches
 * the span from the first to the last missing one in a single sector-aligned request, through a
 * handle that WaxDirectHandleCache keeps open. A block that was not cached must pass its tag check
 * before its bytes reach the destination, and new blocks enter the cache only after the whole
 * range is copied. Handles, buffer and block cache are per thread; the counters are shared.
 */
#include "player/samples/wax_direct.h"
#include "common/shown_name.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "platform/hmac_sha256.h"
#include "platform/system_error.h"
#include "player/samples/sample_read_options.h"
#include "player/samples/sample_reader.h"
#include "player/samples/installed_reading.h"
#include "player/samples/sample_reading_setup.h"
#include "player/samples/wax_block_cache.h"
#include "player/samples/wax_read_stats.h"

namespace sonnarius::samples {

namespace {

// A code of 0 records a failure with no system error behind it, such as a refused sector size or a
// short read.
void countDirectFailure(std::int64_t code) {
    waxReadStats().lastDirectError.store(code, std::memory_order_relaxed);
    waxReadStats().directFailures.fetch_add(1, std::memory_order_relaxed);
}

struct DirectBuffer {
    std::unique_ptr<platform::AlignedBuffer> bytes;
    std::size_t alignment = 0;
};
thread_local DirectBuffer directBuffer;

// Both need a nonzero a: with 4096, 5000 rounds down to 4096 and up to 8192, while 8192 stays as
// it is either way.
std::uint64_t roundDown(std::uint64_t v, std::uint64_t a) { return v / a * a; }
std::uint64_t roundUp(std::uint64_t v, std::uint64_t a) { return (v + a - 1) / a * a; }

}  // namespace

WaxDirectHandle openWaxDirect(const SampleReader& reader) {
    const std::filesystem::path& path = reader.path;
    WaxDirectHandle handle{path, reader.fileStamp, platform::RandomAccessFile(sampleReadingSetup().directIo), 0};
    if (!handle.file.open(path, platform::RandomAccessFile::Mode::direct)) {
        const int error = handle.file.lastError();
        countDirectFailure(error);
        throw std::runtime_error("Cannot open WAX for direct I/O (" + shownName(path) + ": " + handle.file.openFailure() +
                                 ")");
    }
    // The check runs on the handle just opened, not on the path, so a file swapped in before the
    // open is compared with the reader's stamp too.
    reader.checkReopened(handle.file);
    const std::uint32_t forced = sampleReadingSetup().directSectorSize;
    handle.sectorSize = forced != 0 ? forced : handle.file.directAlignment();
    const std::uint32_t s = handle.sectorSize;
    // For a nonzero s, s & (s - 1) is 0 just for powers of two: 4096 & 4095 gives 0, but 1536 &
    // 1535 gives 1024 and is refused.
    if (s == 0 || (s & (s - 1)) != 0 || s > 65536) {
        countDirectFailure(0);
        throw std::runtime_error("Unsupported direct-I/O sector alignment");
    }
    return handle;
}

WaxDirectHandleCache& WaxDirectHandleCache::forThread() {
    thread_local WaxDirectHandleCache cache;
    return cache;
}

WaxDirectHandle& WaxDirectHandleCache::get(const SampleReader& reader) {
    const std::filesystem::path& path = reader.path;
    WaxReadStats& stats = waxReadStats();
    const auto found = index_.find(path.native());
    if (found != index_.end()) {
        // List iterators survive a splice, so the index entry still points at the moved handle.
        handles_.splice(handles_.begin(), handles_, found->second);
        if (handles_.front().stamp == reader.fileStamp) {
            stats.handleCacheHits.fetch_add(1, std::memory_order_relaxed);
            return handles_.front();
        }
        eraseFront();  // another reader's file at this path
    }
    // The entry is listed and indexed before the file is opened, so that one eraseFront undoes
    // both if openWaxDirect throws.
    handles_.push_front(WaxDirectHandle{path, reader.fileStamp, {}, 0});
    index_[path.native()] = handles_.begin();
    try {
        const auto start = std::chrono::steady_clock::now();
        handles_.front() = openWaxDirect(reader);
        stats.openMicros.fetch_add(elapsedMicros(start), std::memory_order_relaxed);
        stats.fileOpens.fetch_add(1, std::memory_order_relaxed);
    } catch (...) {
        eraseFront();
        throw;
    }
    // An option of 0 gives 1 and 600 gives 512. At least one handle must stay, because the
    // returned reference is to the front one.
    const std::size_t limit =
        std::min<std::size_t>(std::max<std::uint32_t>(sampleReadOptions().waxDirectHandles, 1), 512);
    while (handles_.size() > limit) {
        index_.erase(handles_.back().path.native());
        handles_.pop_back();
    }
    return handles_.front();
}

void WaxDirectHandleCache::eraseFront() {
    if (handles_.empty()) return;
    index_.erase(handles_.front().path.native());
    handles_.pop_front();
}

void SampleReader::readDirect(std::uint64_t offset, std::uint8_t* destination, std::size_t length) const {
    if (length == 0) return;
    WaxReadStats& stats = waxReadStats();
    WaxBlockCache& cache = WaxBlockCache::forThread();
    const std::uint64_t first = offset / kWaxBlockSize, last = (offset + length - 1) / kWaxBlockSize;
    if ((last + 1) * kWaxTagSize > tags.size()) throw std::runtime_error("WAX block outside the tag table");
    auto tagOf = [&](std::uint64_t b) { return tags.data() + b * kWaxTagSize; };
    std::uint64_t firstMissing = last + 1, lastMissing = 0;
    // holds leaves the order and the counters alone; find would count these blocks here and again
    // in the copying loop.
    for (std::uint64_t b = first; b <= last; ++b) {
        if (cache.holds(this, b, tagOf(b))) continue;
        firstMissing = std::min(firstMissing, b);
        lastMissing = b;
    }
    std::uint64_t spanStart = 0, spanBytes = 0;
    const std::uint8_t* span = nullptr;
    if (firstMissing <= last) {
        const WaxDirectHandle& handle = WaxDirectHandleCache::forThread().get(*this);
        const std::uint64_t s = handle.sectorSize;
        // The request must start and end on sector bounds: if the needed bytes run from 5000 to
        // 9000 and sectors are 4096 bytes, a is 4096, e is 9000 and E is 12288.
        const std::uint64_t a = roundDown(dataOffset + firstMissing * kWaxBlockSize, s);
        const std::uint64_t e = dataOffset + std::min((lastMissing + 1) * kWaxBlockSize, audioSize);
        const std::uint64_t E = roundUp(e, s);
        if (E - a > 4294967295ull) throw std::runtime_error("WAX direct I/O request too large");
        const std::size_t alignment = std::max<std::size_t>(s, 4096);
        DirectBuffer& buf = directBuffer;
        if (!buf.bytes || buf.alignment < alignment) {  // a stricter alignment needs a new buffer
            buf.bytes = std::make_unique<platform::AlignedBuffer>();
            buf.alignment = alignment;
        }
        if (!buf.bytes->reserve(static_cast<std::size_t>(E - a), alignment)) throw std::bad_alloc();
        const auto start = std::chrono::steady_clock::now();
        const std::int64_t got = handle.file.readSpan(a, buf.bytes->data(), E - a);
        // errno is saved at once, before the clock and counter calls can change it.
        const int error = got < 0 ? errno : 0;
        const std::uint64_t micros = elapsedMicros(start);
        stats.readMicros.fetch_add(micros, std::memory_order_relaxed);
        stats.directMicros.fetch_add(micros, std::memory_order_relaxed);
        stats.directReads.fetch_add(1, std::memory_order_relaxed);
        stats.directBytes.fetch_add(static_cast<std::uint64_t>(std::max<std::int64_t>(got, 0)),
                                    std::memory_order_relaxed);
        // Fewer bytes than E - a are fine as long as they reach e, because the file may end inside
        // the last sector. In the example above a file of 9500 bytes yields 5404 bytes where 4904
        // are required.
        if (got < 0 || static_cast<std::uint64_t>(got) < e - a) {
            countDirectFailure(got < 0 ? error : 0);
            throw std::runtime_error("WAX direct I/O failed (system error " + std::to_string(got < 0 ? error : 0) +
                                     ", received=" + std::to_string(std::max<std::int64_t>(got, 0)) +
                                     ", required=" + std::to_string(e - a) + ")");
        }
        span = buf.bytes->data();
        spanStart = a;
        spanBytes = static_cast<std::uint64_t>(got);
    }
    // New blocks wait here until the copying is done. Inserting one at once could evict a block
    // that holds reported as cached, and that block may lie outside the span that was read.
    std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> decrypted;
    std::uint64_t position = offset;
    const std::uint64_t end = offset + length;
    for (std::uint64_t b = first; b <= last; ++b) {
        // Nonzero only for the first block of a read that starts inside it; after each piece,
        // position stands at the start of the next block or at the end of the read.
        const std::uint64_t inBlock = position - b * kWaxBlockSize;
        const std::size_t len = blockLength(b);
        const std::uint64_t piece = std::min<std::uint64_t>(len - inBlock, end - position);
        std::uint8_t* out = destination + (position - offset);
        if (const auto* hit = cache.find(this, b, tagOf(b))) {
            std::memcpy(out, hit->data() + inBlock, static_cast<std::size_t>(piece));
        } else {
            const std::uint64_t at = dataOffset + b * kWaxBlockSize;
            // A block must lie wholly inside the bytes received, since its tag can only be checked
            // over all of its ciphertext.
            if (span == nullptr || at < spanStart || at + len > spanStart + spanBytes)
                throw std::runtime_error("WAX direct read outside buffer");
            std::vector<std::uint8_t> plain(len);
            const auto nonce = blockNonce(nonceBase, b);
            const auto aad = waxBlockAad(metadataDigest, b, len);
            if (!decryptAesGcm(key, nonce.data(), aad.data(), aad.size(), span + (at - spanStart), len, tagOf(b),
                               plain.data())) {
                wipeBytes(plain.data(), plain.size());
                for (auto& d : decrypted) wipeBytes(d.second.data(), d.second.size());
                throw std::runtime_error("WAX AES-GCM authentication failed (direct)");
            }
            stats.blocksAuthenticated.fetch_add(1, std::memory_order_relaxed);
            std::memcpy(out, plain.data() + inBlock, static_cast<std::size_t>(piece));
            decrypted.emplace_back(b, std::move(plain));
        }
        position += piece;
    }
    // insert makes its own copy, so the local plaintext is wiped afterwards, also when the cache
    // is off and insert keeps nothing.
    for (auto& [block, plain] : decrypted) {
        cache.insert(this, block, tagOf(block), plain.data(), plain.size());
        wipeBytes(plain.data(), plain.size());
    }
}

}  // namespace sonnarius::samples
