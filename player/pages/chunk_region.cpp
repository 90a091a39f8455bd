/*
 * Gives one entry's block data a reserved address range and moves its 16 KiB chunks between
 * absent, busy, resident and failed. A thread that wants to fill a chunk or return its memory
 * first claims it by turning it busy, works on it alone, then publishes the new state. Taking
 * memory back has two steps: evict only marks chunks absent and lists their runs, and decommit
 * later returns that memory once no reader is counted inside. Pins exempt chunks from both steps,
 * and the eviction epoch tells holders of remembered answers to check again.
 */
#include "player/pages/chunk_region.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/reserved_range.h"

namespace sonnarius::snstream {

namespace {
constexpr std::uint64_t kMaxRegionBytes = 0xffffffffULL;  // entries of 4 GiB or more are refused

std::uint64_t wholePages(std::uint64_t bytes) {
    return (bytes + platform::kCommitGranule - 1) / platform::kCommitGranule * platform::kCommitGranule;
}
}  // namespace

// Gives back the whole reservation at once, with no wait for readers or workers, so none may still
// be using the region.
ChunkRegion::~ChunkRegion() { platform::releaseAddressRange(base_, reserved_); }

bool ChunkRegion::init(ChunkByteSource* source, std::uint64_t dataOffset, std::uint64_t size, bool isMain) {
    if (base_ != nullptr || source == nullptr || size == 0 || size >= kMaxRegionBytes) return false;
    // The slack is added before rounding, so it can cost one more chunk of addresses: 16384 bytes
    // of data reserve 32768, though chunkCount_ is 1.
    const std::uint64_t reserved = (size + kChunkReadSlack + kChunkBytes - 1) / kChunkBytes * kChunkBytes;
    void* base = platform::reserveAddressRange(reserved);
    if (base == nullptr) return false;
    base_ = static_cast<std::uint8_t*>(base);
    reserved_ = reserved;
    size_ = size;
    chunkCount_ = (size + kChunkBytes - 1) / kChunkBytes;
    dataOffset_ = dataOffset;
    isMain_ = isMain;
    source_ = source;
    // One spare element past the last chunk, as the per-chunk tables have always had.
    states_ = std::make_unique<std::atomic<std::uint8_t>[]>(chunkCount_ + 1);
    // make_unique zeroes these arrays, and 0 is kChunkAbsent, so a new region starts with its
    // chunks absent and unpinned.
    requestTimes_ = std::make_unique<std::atomic<std::uint32_t>[]>(chunkCount_ + 1);
    pinned_ = std::make_unique<std::atomic<std::uint8_t>[]>(chunkCount_ + 1);
    return true;
}

// Ownership is kept only after success. When the first init refuses, the source dies with the
// parameter, and source_ was not pointed at it.
bool ChunkRegion::init(std::unique_ptr<ChunkByteSource> source, std::uint64_t dataOffset, std::uint64_t size,
                       bool isMain) {
    if (!init(source.get(), dataOffset, size, isMain)) return false;
    ownedSource_ = std::move(source);
    return true;
}

// An empty range counts as resident. The answer holds for reading only inside a beginRead/endRead
// bracket, since otherwise decommit may take the memory right after it.
bool ChunkRegion::bytesResident(std::uint64_t begin, std::uint64_t end) const {
    ChunkRun run;
    if (!chunksOfBytes(begin, end, run)) return true;
    return resident(run);
}

bool ChunkRegion::fetchBytes(std::uint64_t begin, std::uint64_t end) {
    ChunkRun run;
    if (base_ == nullptr || !chunksOfBytes(begin, end, run)) return true;
    if (calls_ == nullptr) return false;
    return calls_->fetchChunks(*this, run);
}

std::uint64_t ChunkRegion::chunkLength(std::uint64_t chunk) const {
    if (chunk >= chunkCount_) return 0;
    // With 40000 bytes of data, chunks 0 and 1 give 16384 and chunk 2 gives 40000 - 32768 = 7232.
    return std::min(kChunkBytes, size_ - chunk * kChunkBytes);
}

bool ChunkRegion::chunksOfBytes(std::uint64_t begin, std::uint64_t end, ChunkRun& run) const {
    end = std::min(end, size_);
    if (begin >= end) return false;
    run.first = static_cast<std::uint32_t>(begin / kChunkBytes);
    // The run is inclusive, hence end - 1: bytes [16384, 32768) are chunk 1 alone, not 1 and 2.
    run.last = static_cast<std::uint32_t>((end - 1) / kChunkBytes);
    return true;
}

bool ChunkRegion::resident(ChunkRun run) const {
    for (std::uint64_t chunk = run.first; chunk <= run.last && chunk < chunkCount_; ++chunk)
        if (state(chunk) != kChunkResident) return false;
    return true;
}

std::uint64_t ChunkRegion::runBytes(ChunkRun run) const {
    const std::uint64_t begin = std::uint64_t{run.first} * kChunkBytes;
    const std::uint64_t end = std::min((std::uint64_t{run.last} + 1) * kChunkBytes, size_);
    return end - begin;
}

// commitRun and decommitRun both take their length from here, so a run is returned with the same
// extent it was committed with.
std::uint64_t ChunkRegion::runCommitBytes(ChunkRun run) const {
    std::uint64_t bytes = runBytes(run);
    if (run.last + 1 == chunkCount_) bytes += kChunkReadSlack;  // the slack lies inside the reservation
    return wholePages(bytes);
}

bool ChunkRegion::commitRun(ChunkRun run) {
    return platform::commitRange(base_ + std::uint64_t{run.first} * kChunkBytes, runCommitBytes(run));
}

void ChunkRegion::decommitRun(ChunkRun run) {
    platform::decommitRange(base_ + std::uint64_t{run.first} * kChunkBytes, runCommitBytes(run));
}

std::uint64_t ChunkRegion::loadClaimed(ChunkRun run, bool pin) {
    if (base_ == nullptr || run.first >= chunkCount_) return 0;
    run.last = static_cast<std::uint32_t>(std::min<std::uint64_t>(run.last, chunkCount_ - 1));
    // Plain stores are enough because the caller holds the claim. The release order lets a reader
    // that sees resident also see the bytes written before it.
    auto setStates = [&](ChunkState value) {
        for (std::uint64_t chunk = run.first; chunk <= run.last; ++chunk)
            states_[chunk].store(value, std::memory_order_release);
    };
    const auto commitStart = std::chrono::steady_clock::now();
    if (!commitRun(run)) {
        // Absent, not failed: a commit may succeed later, so the chunks can be requested again.
        setStates(kChunkAbsent);
        return 0;
    }
    const auto readStart = std::chrono::steady_clock::now();
    if (calls_ != nullptr)
        calls_->countCommitTime(static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(readStart - commitStart).count()));
    const std::uint64_t bytes = runBytes(run);
    std::uint8_t* destination = base_ + std::uint64_t{run.first} * kChunkBytes;
    if (!source_->readChunkBytes(std::uint64_t{run.first} * kChunkBytes, destination, bytes)) {
        // The memory goes back while the chunks are still busy, so no other thread can claim and
        // commit them in between.
        decommitRun(run);
        failedChunks_.fetch_add(run.last - run.first + 1, std::memory_order_relaxed);
        setStates(kChunkFailed);
        return 0;
    }
    // Pins are set before the chunks turn resident. The other way round they would be resident and
    // unpinned for a moment, open to evict.
    if (pin) {
        for (std::uint64_t chunk = run.first; chunk <= run.last; ++chunk)
            pinned_[chunk].store(1, std::memory_order_relaxed);
        pinnedBytes_.fetch_add(bytes, std::memory_order_relaxed);
    }
    setStates(kChunkResident);
    // Data bytes only, without slack or page rounding; never 0 here, so callers can take 0 as
    // failure.
    return bytes;
}

// A failed chunk does not end the loop: the rest of the range is still loaded, and the result
// reports the failure.
bool ChunkRegion::loadRange(std::uint64_t begin, std::uint64_t end) {
    ChunkRun span;
    if (base_ == nullptr || !chunksOfBytes(begin, end, span)) return true;
    bool ok = true;
    for (std::uint64_t chunk = span.first; chunk <= span.last; ++chunk) {
        if (pinned(chunk)) continue;
        // Claim it like a worker does, so that a worker load or a decommit of the same chunk
        // cannot run beside this one; a chunk held busy by another thread is waited for.
        for (;;) {
            std::uint8_t current = states_[chunk].load(std::memory_order_acquire);
            if (current == kChunkFailed) {
                ok = false;
                break;
            }
            if (current == kChunkBusy) {
                std::this_thread::yield();
                continue;
            }
            // Loaded on demand already: it stays under the service's accounting; a caller that
            // reads it brackets the read, which keeps its memory until it is done.
            if (current == kChunkResident) break;
            // Takes absent chunks and also those requested but not yet started. A lost race or a
            // spurious failure of the weak exchange goes round again and rereads the state.
            if (!states_[chunk].compare_exchange_weak(current, kChunkBusy, std::memory_order_acq_rel)) continue;
            const ChunkRun one{static_cast<std::uint32_t>(chunk), static_cast<std::uint32_t>(chunk)};
            if (loadClaimed(one, true) == 0) ok = false;
            break;
        }
    }
    return ok;
}

// If chunks 0, 1 and 3 are resident and 2 is pinned, the runs are [0, 1] and [3, 3].
std::uint64_t ChunkRegion::evict(std::vector<ChunkRun>& runs) {
    std::uint64_t bytes = 0;
    bool open = false;
    ChunkRun current;
    for (std::uint64_t chunk = 0; chunk < chunkCount_; ++chunk) {
        if (!pinned(chunk) && casState(chunk, kChunkResident, kChunkAbsent)) {
            bytes += chunkLength(chunk);
            if (!open) current.first = static_cast<std::uint32_t>(chunk);
            current.last = static_cast<std::uint32_t>(chunk);
            open = true;
        } else if (open) {
            runs.push_back(current);
            open = false;
        }
    }
    if (open) runs.push_back(current);
    // Moved earlier, the epoch could be read new by a reader that still finds the old resident
    // states, and its memo would outlive the eviction.
    epoch_.fetch_add(1, std::memory_order_seq_cst);
    return bytes;
}

bool ChunkRegion::decommit(ChunkRun run) {
    if (base_ == nullptr || run.first >= chunkCount_) return true;
    run.last = static_cast<std::uint32_t>(std::min<std::uint64_t>(run.last, chunkCount_ - 1));
    std::vector<ChunkRun> claimed;
    bool open = false;
    ChunkRun current;
    for (std::uint64_t chunk = run.first; chunk <= run.last; ++chunk) {
        // Readers raise their count before they read states, and this claim comes before the
        // counts are read. With sequentially consistent order on both sides, at least one side
        // sees the other.
        if (!pinned(chunk) && casState(chunk, kChunkAbsent, kChunkBusy)) {
            if (!open) current.first = static_cast<std::uint32_t>(chunk);
            current.last = static_cast<std::uint32_t>(chunk);
            open = true;
        } else if (open) {
            claimed.push_back(current);
            open = false;
        }
    }
    if (open) claimed.push_back(current);
    auto release = [&](const ChunkRun& piece) {
        for (std::uint64_t chunk = piece.first; chunk <= piece.last; ++chunk)
            states_[chunk].store(kChunkAbsent, std::memory_order_release);
    };
    // A reader that checked the states before the eviction may still be decoding: keep the
    // memory until it has left (the claim above comes first, so a later reader sees busy).
    if (readers_[0].load(std::memory_order_seq_cst) != 0 || readers_[1].load(std::memory_order_seq_cst) != 0) {
        // Back to absent, so the chunks can be requested while their memory waits for another
        // decommit call.
        for (const ChunkRun& piece : claimed) release(piece);
        return false;
    }
    for (const ChunkRun& piece : claimed) {
        // Pages shared with a neighbour chunk that is still held are kept: only whole pages of
        // claimed chunks go (chunks are 16 KiB, so only the last chunk's slack page is partial).
        decommitRun(piece);
        // Only after the memory is gone: an absent chunk can be claimed and committed anew, and a
        // late decommit would then take the new bytes.
        release(piece);
    }
    return true;
}

void ChunkRegion::waitForEarlierReaders() {
    LockGuard lock(readerPhaseMutex_);
    // New readers count in the other slot, so a steady stream of them cannot prolong the wait:
    // phase 4 becomes 5, and slot 0 is drained while arrivals use slot 1. The lock keeps a second
    // flip from sending them back to the slot being drained.
    const unsigned old = readerPhase_.fetch_add(1, std::memory_order_seq_cst) & 1u;
    // Readers stay inside for one block's copy or decode: a short spin.
    while (readers_[old].load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
}

std::uint64_t ChunkRegion::dropResident(ChunkRun run) {
    std::uint64_t bytes = 0;
    for (std::uint64_t chunk = run.first; chunk <= run.last && chunk < chunkCount_; ++chunk)
        if (!pinned(chunk) && casState(chunk, kChunkResident, kChunkAbsent)) bytes += chunkLength(chunk);
    // Memory stays committed and no run is listed, but remembered answers must still lapse. When
    // nothing was dropped they remain valid, so the epoch stays.
    if (bytes != 0) epoch_.fetch_add(1, std::memory_order_seq_cst);
    return bytes;
}

}  // namespace sonnarius::snstream
