#pragma once
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/mutex.h"
#include "player/samples/sample_reader.h"

// The memory of one chunk-streamed coded entry: an address range as large as the entry's block
// data, reserved once and committed and filled 16 KiB chunk by chunk, so that the decoder reads
// blocks straight out of it while only the chunks being played hold memory. Each chunk carries a
// state byte that only compare-and-swap changes; render threads read state bytes and never wait.
namespace sonnarius::snstream {

class ChunkIoService;

inline constexpr std::uint64_t kChunkBytes = 16384;
// Bytes past the data that the decoder may touch when it reads the last block.
inline constexpr std::uint64_t kChunkReadSlack = 64;

enum ChunkState : std::uint8_t {
    kChunkAbsent = 0,
    kChunkPrefetch = 1,  // requested by read-ahead
    kChunkResident = 2,
    kChunkUrgent = 3,  // requested after a miss
    kChunkBusy = 4,    // being loaded or decommitted by the thread that claimed it
    kChunkFailed = 5,  // its bytes could not be read: never handed out, reads as silence
};

// Where a region's bytes come from: the entry's block data inside the container.
class ChunkByteSource {
public:
    virtual ~ChunkByteSource() = default;
    // Reads `length` bytes of block data from `offset` (relative to the block data); false on a
    // failed read or a failed check of the bytes.
    virtual bool readChunkBytes(std::uint64_t offset, std::uint8_t* destination, std::size_t length) = 0;
    // Why a failed read of those bytes failed, for the report (the thread that read them; empty:
    // nothing more to say than which chunk).
    virtual std::string failureReason(std::uint64_t offset, std::size_t length) const {
        (void)offset;
        (void)length;
        return {};
    }
};

// A run of chunks [first, last] of one region.
struct ChunkRun {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
};

class ChunkRegion;

// What a region asks of the service it is registered with (ChunkIoService): a demand load of its
// chunks under the service's budget, and the count of the time its memory commits took. Called on
// the threads the region's own calls name.
class ChunkRegionService {
public:
    virtual bool fetchChunks(ChunkRegion& region, ChunkRun run) = 0;
    virtual void countCommitTime(std::uint64_t microseconds) = 0;

protected:
    ~ChunkRegionService() = default;
};

class ChunkRegion final : public samples::ChunkRegionHandle {
public:
    ChunkRegion() = default;
    ~ChunkRegion() override;
    ChunkRegion(const ChunkRegion&) = delete;
    ChunkRegion& operator=(const ChunkRegion&) = delete;

    // Reserves the range and the per-chunk arrays for `size` bytes of block data read from
    // `source` (which must outlive the region); false when the range cannot be reserved or the
    // size is zero or 4 GiB or more.
    bool init(ChunkByteSource* source, std::uint64_t dataOffset, std::uint64_t size, bool isMain);
    // The same with a source the region owns.
    bool init(std::unique_ptr<ChunkByteSource> source, std::uint64_t dataOffset, std::uint64_t size, bool isMain);

    const std::uint8_t* data() const { return base_; }
    std::uint64_t size() const { return size_; }
    std::uint64_t chunkCount() const { return chunkCount_; }
    std::uint64_t dataOffset() const { return dataOffset_; }
    bool isMain() const { return isMain_; }
    // Real length of a chunk: the last one may be shorter.
    std::uint64_t chunkLength(std::uint64_t chunk) const;
    // Chunks holding bytes [begin, end), clamped to the region; false when the range is empty.
    bool chunksOfBytes(std::uint64_t begin, std::uint64_t end, ChunkRun& run) const;

    ChunkState state(std::uint64_t chunk) const {
        return static_cast<ChunkState>(states_[chunk].load(std::memory_order_seq_cst));
    }
    bool casState(std::uint64_t chunk, ChunkState expected, ChunkState desired) {
        auto value = static_cast<std::uint8_t>(expected);
        return states_[chunk].compare_exchange_strong(value, desired, std::memory_order_seq_cst);
    }
    bool pinned(std::uint64_t chunk) const { return pinned_[chunk].load(std::memory_order_relaxed) != 0; }
    std::atomic<std::uint32_t>& requestTime(std::uint64_t chunk) { return requestTimes_[chunk]; }
    // True when every chunk of the run is resident (real-time: reads state bytes only).
    bool resident(ChunkRun run) const;

    // Commits and reads the chunks of `run`, which the caller has claimed (state busy), and
    // makes them resident, pinned when asked. On failure the chunks go back to absent after a
    // failed commit, or to failed after a failed read, and the memory is returned. Returns the
    // bytes committed (0 on failure).
    std::uint64_t loadClaimed(ChunkRun run, bool pin);
    // Synchronous pinned load of the chunks of bytes [begin, end), on the loading thread: each
    // chunk is claimed like a worker claims it, and one that another thread holds is waited
    // for. False when any chunk failed.
    bool loadRange(std::uint64_t begin, std::uint64_t end);

    // Eviction: every unpinned resident chunk goes to absent; the runs whose memory is still to
    // be returned are appended to `runs`. Returns the bytes evicted. Memos taken before it no
    // longer count (the eviction epoch moves after the states).
    std::uint64_t evict(std::vector<ChunkRun>& runs);
    // Returns the memory of the absent chunks of `run`; chunks that were requested or loaded
    // again meanwhile are left. False, with nothing changed, while a reader is inside the region.
    bool decommit(ChunkRun run);
    // Test drop: resident unpinned chunks of the run go to absent without returning memory.
    // Returns the bytes dropped.
    std::uint64_t dropResident(ChunkRun run);

    // Readers of block bytes bracket each read with these (the token goes back to endRead):
    // decommit leaves the memory alone while any reader is inside, and a worker about to write
    // a chunk it claimed first waits for the readers that entered before its claim.
    unsigned beginRead() {
        const unsigned phase = readerPhase_.load(std::memory_order_seq_cst) & 1u;
        readers_[phase].fetch_add(1, std::memory_order_seq_cst);
        return phase;
    }
    void endRead(unsigned token) { readers_[token & 1u].fetch_sub(1, std::memory_order_release); }
    // Worker side, after claiming chunks: returns once every reader that may have seen them
    // resident has left. Readers entering meanwhile see the claim and do not read them.
    void waitForEarlierReaders();
    std::uint32_t evictionEpoch() const { return epoch_.load(std::memory_order_seq_cst); }

    // ChunkRegionHandle
    void loadBytes(std::uint64_t begin, std::uint64_t end) override { loadRange(begin, end); }
    // The region is abandoned when its last user gives it up (see share()).
    void abandon() override {
        if (users_.fetch_sub(1, std::memory_order_acq_rel) == 1) abandoned.store(1, std::memory_order_release);
    }
    std::uint8_t* payloadMemory() override { return base_; }
    // Through the service that registered the region (its budget and accounting); false when the
    // region was never registered or a chunk failed.
    bool fetchBytes(std::uint64_t begin, std::uint64_t end) override;
    unsigned enterRead() override { return beginRead(); }
    void leaveRead(unsigned token) override { endRead(token); }
    bool bytesResident(std::uint64_t begin, std::uint64_t end) const override;
    void setAheadChunks(std::uint32_t chunks) override { aheadChunks.store(chunks, std::memory_order_relaxed); }
    // A shared region keeps the latest loop end of its users: read-ahead stops there for all.
    void setLoopEndByte(std::uint64_t lastByte) override {
        const auto chunk = static_cast<std::uint32_t>(std::min<std::uint64_t>(lastByte / kChunkBytes, 0xffffffffu));
        if (!loopEndSet_ || chunk > loopEndChunk.load(std::memory_order_relaxed))
            loopEndChunk.store(chunk, std::memory_order_relaxed);
        loopEndSet_ = true;
    }
    // One more reader uses the region (directory entries that refer to the same stored data):
    // it stays until each of them has abandoned it. False, with nothing changed, once the last
    // user has abandoned it. Any thread.
    bool share() {
        std::uint32_t users = users_.load(std::memory_order_acquire);
        while (users != 0)
            if (users_.compare_exchange_weak(users, users + 1, std::memory_order_acq_rel)) return true;
        return false;
    }
    // Set once by ChunkIoService::registerRegion: the service, for the region's readers, and what
    // the region asks of it.
    void setService(ChunkIoService* service, ChunkRegionService* calls) {
        service_ = service;
        calls_ = calls;
    }
    ChunkIoService* service() const { return service_; }
    // The entry's name, for reports (set by the opener before the region is shared).
    void setName(std::string name) { name_ = std::move(name); }
    const std::string& name() const { return name_; }
    // Why the read of `chunk` failed, from its source (see ChunkByteSource::failureReason).
    std::string failureReason(std::uint64_t chunk) const {
        return source_ != nullptr ? source_->failureReason(chunk * kChunkBytes, chunkLength(chunk)) : std::string();
    }

    std::uint64_t pinnedBytes() const { return pinnedBytes_.load(std::memory_order_relaxed); }
    std::uint64_t failedChunks() const { return failedChunks_.load(std::memory_order_relaxed); }

    // Flags and times shared with the service.
    std::atomic<std::uint32_t> loopEndChunk{0xffffffffu};
    std::atomic<std::uint32_t> aheadChunks{2};
    std::atomic<std::uint32_t> lastTestDrop{0};
    std::atomic<std::uint8_t> abandoned{0};
    std::atomic<std::uint32_t> lastUse{0};
    std::atomic<std::uint8_t> queuedForEviction{0};
    std::atomic<std::uint8_t> failureReported{0};

private:
    bool commitRun(ChunkRun run);
    void decommitRun(ChunkRun run);
    std::uint64_t runBytes(ChunkRun run) const;
    // Commit length of a run: through the read slack for the last chunk, in whole pages.
    std::uint64_t runCommitBytes(ChunkRun run) const;

    std::uint8_t* base_ = nullptr;
    std::uint64_t reserved_ = 0;
    std::uint64_t size_ = 0;
    std::uint64_t chunkCount_ = 0;
    std::uint64_t dataOffset_ = 0;
    bool isMain_ = false;
    ChunkByteSource* source_ = nullptr;
    std::unique_ptr<ChunkByteSource> ownedSource_;
    ChunkIoService* service_ = nullptr;
    ChunkRegionService* calls_ = nullptr;
    std::string name_;
    std::unique_ptr<std::atomic<std::uint8_t>[]> states_;
    std::unique_ptr<std::atomic<std::uint32_t>[]> requestTimes_;
    std::unique_ptr<std::atomic<std::uint8_t>[]> pinned_;
    std::atomic<std::uint32_t> readers_[2] = {};
    std::atomic<std::uint32_t> readerPhase_{0};
    Mutex readerPhaseMutex_;  // one phase change at a time (workers only)
    std::atomic<std::uint32_t> epoch_{0};
    std::atomic<std::uint64_t> pinnedBytes_{0};
    std::atomic<std::uint64_t> failedChunks_{0};
    std::atomic<std::uint32_t> users_{1};
    bool loopEndSet_ = false;  // set with the pins, by the thread that opens the entries
};

}  // namespace sonnarius::snstream
