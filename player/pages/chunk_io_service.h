#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/mutex.h"
#include "platform/output_log.h"
#include "player/pages/chunk_region.h"
#include "player/pages/chunk_ring.h"
#include "player/pages/stream_counters.h"
#include "player/pages/stream_options.h"
#include "player/pages/unreadable_files.h"
#include "player/samples/container_file.h"

// The chunk I/O service: the workers that load the chunks of streamed coded entries on request,
// keep the committed memory of unpinned chunks within the budget by evicting whole regions that
// were not used for the grace time, and return the memory of evicted chunks a little later.
// Render threads only push requests and read state bytes; they never wait for a chunk.
namespace sonnarius::snstream {

inline constexpr std::uint64_t kUrgentRingCells = 16384;
inline constexpr std::uint64_t kPrefetchRingCells = 131072;
inline constexpr std::uint32_t kDecommitDelayMs = 300;
inline constexpr std::uint32_t kIgnoredAgeMs = 100000;  // older stamps are taken for clock jumps
inline constexpr int kMaxChunkWorkers = 32;
inline constexpr std::uint32_t kStreamStatsIntervalMs = 5000;
inline constexpr std::uint32_t kIdleWaitMs = 5;           // the first worker looks again after this long
inline constexpr std::uint32_t kIdleWaitOthersMs = 1000;  // the others, unless a request wakes them

struct ChunkIoSettings {
    std::uint64_t budgetBytes = 0;  // committed bytes of unpinned chunks; 0 = no limit
    // A region unused this long may be evicted. Any value is safe: ready answers remembered by
    // readers carry the region's eviction epoch, and memory is returned only while no reader is
    // inside the region.
    std::uint32_t graceMs = 3000;
    // 1..32 threads. 0 starts none: the owner's own thread serves requests with serveOne.
    int workers = 8;
    std::uint32_t retryMs = 10;
    std::uint32_t staleMs = 1500;
    std::uint64_t aheadLimit = 16384;
    bool mainPriority = true;
    // streamiopri=: a thread priority level (positive is higher); the workers' nice value is
    // -5 per level, clamped to -20..19. 0 leaves them as they are; a refusal is ignored.
    std::int64_t ioPriority = 0;
    std::uint64_t stall[4] = {};  // test delay: ms, period s, duration s, start s
    // streamtestdrop=1: loop prefetch first drops the resident unpinned chunks of its range (at
    // most every 1500 ms per region), so loop reloads can be measured.
    bool testDrop = false;
    // Where streamstats.log and streammiss.log go: the results folder of the reference root,
    // when it is set and the folder exists. Unset: nothing is written.
    std::optional<std::filesystem::path> resultsFolder;
    // The container read counters the statistics line reports (null: reported as 0).
    const samples::ContainerReadCounters* containerReads = nullptr;
};

// The counters of the service, under the keys the statistics write.
struct ChunkIoCounters {
    std::atomic<std::uint64_t> loads{0}, loadBytes{0}, loadUs{0}, maxUs{0}, commitUs{0}, roomUs{0};
    std::atomic<std::uint64_t> evict{0}, overBudget{0}, req{0}, urgent{0}, dropped{0}, throttled{0};
    std::atomic<std::uint64_t> aheadSkipped{0}, expired{0}, qDepthMax{0};
    std::atomic<std::int64_t> qDepth{0};
    std::atomic<std::uint64_t> qWaitMaxMs{0}, qWait100{0}, qWait500{0};
    std::atomic<std::uint64_t> waitMaxMs{0}, wait100{0}, wait500{0};
    std::atomic<std::uint64_t> stalled{0}, committedBytes{0};
    std::atomic<std::uint64_t> blobs{0}, reservedBytes{0};
    std::atomic<std::uint64_t> failedChunks{0}, failedRegions{0}, testDrops{0}, loopPf{0}, loopPfCalls{0};
    // Missing chunks found by readiness checks: all, of main and other entries, absent or on
    // their way, and by position in the checked range (0, 1, 2, 3 and later).
    std::atomic<std::uint64_t> misses{0}, missMain{0}, missRel{0}, missAbsent{0}, missPending{0};
    std::atomic<std::uint64_t> missChunk[4] = {};
    // CPU time of the service's worker threads (nanoseconds), for the I/O cost per audio second.
    std::atomic<std::uint64_t> workerCpuNs{0};
};

// One miss as the miss log writes it.
struct ChunkMissRecord {
    bool isMain = false;
    std::uint64_t block = 0;  // 256-frame block of the read, or kNoBlock
    std::uint64_t chunk = 0;
    std::uint64_t chunkCount = 0;
    std::uint32_t state = 0;
    std::uint32_t queuedAgeMs = 0;
    std::uint32_t ahead = 0;
    std::uint32_t limit = 0;
    std::uint32_t time = 0;
};
inline constexpr std::uint64_t kNoBlock = ~std::uint64_t{0};
inline constexpr std::size_t kMissLogLines = 30;

// The service's settings from the parsed options (budget, grace, workers, retry, stale, ahead
// limit, main priority, I/O priority, test stall).
ChunkIoSettings chunkIoSettings(const LoadOptionFlags& flags);

class ChunkIoService final : public ChunkRegionService {
public:
    // clock: the stream clock (null: the platform's millisecond clock).
    // `unreadable` hears of each entry whose chunks cannot be read (null: standard error alone).
    explicit ChunkIoService(const StreamClock* clock = nullptr, UnreadableFiles* unreadable = nullptr);
    // Stops the workers before any region goes away.
    ~ChunkIoService();
    ChunkIoService(const ChunkIoService&) = delete;
    ChunkIoService& operator=(const ChunkIoService&) = delete;

    // Starts once; later calls are ignored.
    void start(const ChunkIoSettings& settings);
    // Joins the workers; requests are refused from then on.
    void stop();
    bool running() const { return running_.load(std::memory_order_acquire) != 0; }

    // The service keeps every region until it is destroyed (readers may hold its address).
    ChunkRegion& registerRegion(std::unique_ptr<ChunkRegion> region);

    // Asks for one chunk (any thread; real-time safe). False when refused, dropped or already
    // resident or on its way.
    bool requestChunk(ChunkRegion& region, std::uint64_t chunk, bool urgent);
    // Render side: true when every chunk of `run` is resident; otherwise each missing chunk is
    // requested urgently and, when `countMisses`, counted (a reader asking again about a read it
    // already found missing is no new miss). Read-ahead asks for the chunks after the run.
    // `block` names the 256-frame block of the read for the miss log.
    bool ensureChunks(ChunkRegion& region, ChunkRun run, std::uint64_t block = kNoBlock, bool countMisses = true);
    // Render side: `length` bytes of block data from `offset`, or zeros (counted as a miss) when
    // a chunk of them is not resident. True when the bytes were real.
    bool readBytes(ChunkRegion& region, std::uint64_t offset, std::uint8_t* destination, std::size_t length);

    // Loading or I/O thread, never a render thread: makes every chunk of `run` resident under the
    // budget, claiming each like a worker does and waiting for one another thread holds busy.
    // False when a chunk of them could not be read (it stays failed). The caller reads the bytes
    // once, inside a read bracket, and keeps what it made of them (a page of decoded frames), so
    // such a load does not start the region's grace: the grace is for voices that read chunks
    // on render threads and remember a ready answer for up to a second. Without this the budget
    // never bound a page-read region: every chunk a page load staged stayed for the whole grace.
    // A load the region's eviction overtakes is seen inside the bracket and repeated.
    bool fetchChunks(ChunkRegion& region, ChunkRun run) override;
    // Adds a region's commit time to counters.commitUs. Any thread.
    void countCommitTime(std::uint64_t microseconds) override;

    // One worker step: decommits what is due, then serves one request. False when no request
    // was waiting.
    bool serveOne();
    void decommitExpired();
    // Evicts idle regions until `need` more bytes fit the budget. `loading` (when given) is the
    // region a page read is filling: it is not taken, or the read would evict its own chunks.
    void makeRoom(std::uint64_t need, const ChunkRegion* loading = nullptr);
    // The test drop of streamtestdrop=: chunks of `run` that were resident go to absent without
    // returning their memory, and leave the budget's count.
    void testDropChunks(ChunkRegion& region, ChunkRun run, std::uint32_t now);

    std::uint32_t nowMs() const;
    // The chunk clock of the render side: the stored millisecond stamp that the workers renew at
    // the top of every loop (at most 5 ms apart), so a readiness check reads one word instead of
    // the system clock. A service made with a clock of its own reads that clock.
    std::uint32_t clockMs() const;
    // Once per interval for the whole process (the first caller after it has passed): writes
    // the statistics line and the waiting miss-log lines. True when this call took the interval.
    bool writeStreamStats();
    // The statistics line (newline included); and the miss-log line of a record.
    std::string formatStatsLine(std::uint32_t now) const;
    static std::string formatMissLine(const ChunkMissRecord& record);
    // Bytes of pinned chunks over all regions, and their count.
    std::uint64_t pinnedBytes() const;
    // Committed bytes of unpinned chunks, and the part of them evicted but not yet returned.
    std::int64_t committedBytes() const { return committedBytes_.load(std::memory_order_relaxed); }
    std::int64_t pendingDecommitBytes() const { return pendingDecommitBytes_.load(std::memory_order_relaxed); }
    const ChunkIoSettings& settings() const { return settings_; }

    ChunkIoCounters counters;

private:
    struct DecommitRecord {
        ChunkRegion* region;
        ChunkRun run;
        std::uint32_t due;
    };
    void workerLoop(int index);
    void logMiss(const ChunkRegion& region, std::uint64_t chunk, ChunkState state, std::uint64_t block,
                 std::uint32_t now);
    void writeMissLines();
    void serve(ChunkRegion& region, std::uint32_t chunk, std::uint32_t now);
    // Loads one chunk the caller has claimed (busy), with room made first; the accounting of a
    // demand load. `use` marks the region used now (its grace starts again). False when it could
    // not be committed or read.
    bool loadClaimedChunk(ChunkRegion& region, std::uint32_t chunk, std::uint32_t now, bool use);
    void evictRegion(ChunkRegion& region, std::uint32_t now, bool abandoned);
    void applyStall(std::uint32_t now);
    bool popRequest(ChunkRequest& request);

    const StreamClock* clock_;
    UnreadableFiles* unreadable_;
    ChunkIoSettings settings_;
    ChunkRing urgentOther_{kUrgentRingCells}, urgentMain_{kUrgentRingCells};
    ChunkRing prefetchOther_{kPrefetchRingCells}, prefetchMain_{kPrefetchRingCells};
    std::atomic<std::uint8_t> running_{0};
    std::atomic<bool> started_{false};
    // Idle workers sleep on this word; a request moves it when one is idle.
    std::atomic<std::uint32_t> wakeWord_{0};
    std::atomic<std::int32_t> idleWaiters_{0};
    std::atomic<std::int64_t> committedBytes_{0};
    std::atomic<std::int64_t> pendingDecommitBytes_{0};
    std::atomic<std::uint32_t> stallOrigin_{0};
    std::atomic<std::uint32_t> chunkClock_{1};
    void tickClock();
    Mutex queueMutex_;
    std::deque<ChunkRegion*> evictionQueue_;
    std::deque<DecommitRecord> decommitQueue_;
    std::atomic<std::uint32_t> lastStatsWrite_{0};
    // The first misses of the process, handed from render threads to a worker that writes them.
    struct MissSlot {
        ChunkMissRecord record;
        std::atomic<bool> ready{false};
    };
    MissSlot missSlots_[kMissLogLines];
    std::atomic<std::size_t> missClaimed_{0};
    std::size_t missWritten_ = 0;  // under logMutex_
    Mutex logMutex_;
    // streamstats.log and streammiss.log in the results folder, made by start() when there is one.
    std::unique_ptr<platform::OutputLog> statsLog_, missLog_;
    mutable Mutex regionsMutex_;
    std::vector<std::unique_ptr<ChunkRegion>> regions_;
    std::vector<std::thread> workers_;
};

}  // namespace sonnarius::snstream
