/*
 * Streams sample data in chunks: the render side asks for what it needs without waiting, and
 * workers load it in the background. A request moves a chunk from absent to prefetch or urgent and
 * puts a cell in one of four rings; a worker pops the cell, claims the chunk as busy and loads it.
 * The chunk's state, changed by compare-and-swap, decides who handles it, so a leftover cell does
 * no harm. Loads first evict regions left unused for the grace time, whose memory is returned
 * later through the decommit queue. Requests are refused before start() and after stop().
 */
#include "player/pages/chunk_io_service.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

#include "common/realtime.h"
#include "platform/address_wait.h"
#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/thread_cpu_time.h"
#include "player/base/memory_ran_out.h"
#include "player/base/reference_root.h"
#include "player/samples/sample_reading.h"

namespace sonnarius::snstream {

namespace {

// Lifts a shared maximum without a lock. A failed exchange reloads `current`, so the loop ends as
// soon as another thread has stored something at least as large: raising 5 to 8 while another
// thread stores 9 leaves 9.
template <typename T>
void raise(std::atomic<T>& maximum, T value) {
    T current = maximum.load(std::memory_order_relaxed);
    while (current < value && !maximum.compare_exchange_weak(current, value, std::memory_order_relaxed)) {}
}

std::uint64_t elapsedUs(std::chrono::steady_clock::time_point since) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - since).count());
}

// Signed distance of two stamps of the wrapping 32-bit millisecond clock.
std::int32_t stampDifference(std::uint32_t later, std::uint32_t earlier) {
    // The unsigned difference wraps and the cast gives it a sign: later 5 and earlier 0xfffffffe
    // give 7, the two swapped give -7. This holds while the stamps lie less than 2^31 ms (about 24
    // days) apart.
    return static_cast<std::int32_t>(later - earlier);
}

}  // namespace

// Turns the load options into the service's own units and ranges. Times are capped to 32 bits
// because they are compared with differences of 32-bit stamps; a plain cast would turn 4294967297
// ms into 1 ms.
ChunkIoSettings chunkIoSettings(const LoadOptionFlags& flags) {
    ChunkIoSettings settings;
    settings.budgetBytes =
        flags.streamBudgetMiB > (~std::uint64_t{0} >> 20) ? ~std::uint64_t{0} : flags.streamBudgetMiB << 20;
    settings.graceMs = static_cast<std::uint32_t>(std::min<std::uint64_t>(flags.streamGraceMs, 0xffffffffu));
    // At least one worker from the options; start() itself also accepts zero, for an owner that
    // drives serveOne() or fetchChunks() itself.
    settings.workers = std::clamp(flags.streamIo, 1, kMaxChunkWorkers);
    settings.retryMs = static_cast<std::uint32_t>(std::min<std::uint64_t>(flags.streamRetryMs, 0xffffffffu));
    settings.staleMs = static_cast<std::uint32_t>(std::min<std::uint64_t>(flags.streamStaleMs, 0xffffffffu));
    settings.aheadLimit = flags.streamAheadLimit;
    settings.mainPriority = flags.streamMainPrio;
    settings.ioPriority = flags.streamIoPriority;
    for (int i = 0; i < 4; ++i) settings.stall[i] = flags.streamStall[i];
    settings.testDrop = flags.streamTestDrop;
    // Without an installed reading the pointer keeps its default, and formatStatsLine prints zeros
    // for the container counters when it is null.
    if (const samples::SampleReading* reading = Installed<samples::SampleReading>::find())
        settings.containerReads = &reading->containerReads;
    // The logs are wanted only where a results folder already exists; the error_code overload
    // makes a missing or unreachable folder mean "no logs" instead of an exception.
    if (const auto root = base::referenceRootVariable()) {
        std::error_code error;
        std::filesystem::path results = std::filesystem::path(*root) / "results";
        if (std::filesystem::is_directory(results, error)) settings.resultsFolder = std::move(results);
    }
    return settings;
}

// Both pointers are borrowed and may be null: without a clock the system's milliseconds are used,
// without a list of unreadable files a failure goes to the debug output. When given, they must
// outlive the service.
ChunkIoService::ChunkIoService(const StreamClock* clock, UnreadableFiles* unreadable)
    : clock_(clock), unreadable_(unreadable) {}

// Joins the workers before the members they use are destroyed.
ChunkIoService::~ChunkIoService() { stop(); }

// Milliseconds cut to 32 bits, so the stamp wraps after about 49.7 days; stamps must be compared
// by difference, not by size.
std::uint32_t ChunkIoService::nowMs() const {
    const std::uint64_t now = clock_ != nullptr ? clock_->nowMs() : sonnarius::nowMs();
    const auto stamp = static_cast<std::uint32_t>(now);
    return stamp == 0 ? 1 : stamp;  // 0 means "never requested"
}

// The time for the request path: without an owner's clock it is the stamp last stored by
// tickClock(), so a render call costs one atomic load instead of a clock read. It lags by the time
// since the last tick, which is why the workers tick on each round.
std::uint32_t ChunkIoService::clockMs() const {
    if (clock_ != nullptr) return nowMs();  // a clock of the owner's choosing is read as it stands
    return chunkClock_.load(std::memory_order_relaxed);
}

void ChunkIoService::tickClock() {
    if (clock_ == nullptr) chunkClock_.store(nowMs(), std::memory_order_relaxed);
}

// Takes effect once: stop() leaves started_ set, so a stopped service cannot be started again and
// a second call changes nothing, its settings included.
void ChunkIoService::start(const ChunkIoSettings& settings) {
    if (started_.exchange(true)) return;
    settings_ = settings;
    settings_.workers = std::clamp(settings_.workers, 0, kMaxChunkWorkers);
    if (settings_.resultsFolder) {
        statsLog_ = std::make_unique<platform::OutputLog>("stream stats log", *settings_.resultsFolder / "streamstats.log");
        missLog_ = std::make_unique<platform::OutputLog>("stream miss log", *settings_.resultsFolder / "streammiss.log");
    }
    // Ticked before running_ lets requests in, so that the first of them is stamped with the
    // current time.
    tickClock();
    // Set before the threads exist, since a worker that found it clear would leave its loop at
    // once.
    running_.store(1, std::memory_order_release);
    try {
        for (int i = 0; i < settings_.workers; ++i) workers_.emplace_back([this, i] { workerLoop(i); });
    } catch (const std::system_error& e) {
        // Taken before stop() empties the list, for the message. The workers already begun must be
        // joined before the exception leaves, as destroying a joinable std::thread ends the
        // program.
        const std::size_t running = workers_.size();
        stop();
        throw base::threadsRanOut("the chunk I/O service", running, static_cast<std::size_t>(settings_.workers), e);
    }
}

// Each worker finishes the request in its hands and leaves; cells still in the rings stay
// unserved. A repeated call returns early, as does one on a service never started.
void ChunkIoService::stop() {
    if (running_.exchange(0) == 0 && workers_.empty()) return;
    // The word moves after running_ is cleared: a worker that saw the service running but does not
    // sleep yet compares against the old word, and its wait returns at once instead of lasting its
    // full time.
    wakeWord_.fetch_add(1, std::memory_order_seq_cst);
    platform::wakeByAddress(wakeWord_, static_cast<int>(workers_.size()));
    for (std::thread& worker : workers_) worker.join();
    workers_.clear();
}

void ChunkIoService::countCommitTime(std::uint64_t microseconds) {
    counters.commitUs.fetch_add(microseconds, std::memory_order_relaxed);
}

// Takes ownership. The rings and the eviction and decommit queues hold plain pointers to regions,
// so a region must stay alive while any of them may name it; holding it by unique_ptr keeps its
// address fixed when the list grows.
ChunkRegion& ChunkIoService::registerRegion(std::unique_ptr<ChunkRegion> region) {
    counters.blobs.fetch_add(1, std::memory_order_relaxed);
    counters.reservedBytes.fetch_add(region->chunkCount() * kChunkBytes, std::memory_order_relaxed);
    region->setService(this, this);
    LockGuard lock(regionsMutex_);
    regions_.push_back(std::move(region));
    return *regions_.back();
}

// Queues a load without waiting for it. True means that this call queued a cell; false covers a
// chunk already resident, busy, failed or queued as well as a refused request, so it is no sign of
// an error.
bool ChunkIoService::requestChunk(ChunkRegion& region, std::uint64_t chunk, bool urgent) {
    if (!running() || chunk >= region.chunkCount()) return false;
    const std::uint32_t now = clockMs();
    // Only prefetches yield to a long queue; an urgent chunk is needed now and is queued whatever
    // the depth.
    if (!urgent && counters.qDepth.load(std::memory_order_relaxed) > static_cast<std::int64_t>(settings_.aheadLimit)) {
        counters.aheadSkipped.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    std::atomic<std::uint32_t>& requestTime = region.requestTime(chunk);
    const ChunkState wanted = urgent ? kChunkUrgent : kChunkPrefetch;
    if (region.state(chunk) == kChunkAbsent) {
        const std::uint32_t last = requestTime.load(std::memory_order_relaxed);
        // An absent chunk asked for recently is left alone for retryMs, urgent or not, so a chunk
        // that keeps falling back to absent does not flood the rings. With retryMs 200 and a
        // request stamped 1000, a call at 1150 is refused and one at 1200 goes through.
        if (last != 0 && now - last < settings_.retryMs) {
            counters.throttled.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
    }
    if (!region.casState(chunk, kChunkAbsent, wanted)) {
        // An urgent request takes over a queued prefetch with a cell of its own; whichever cell
        // a worker takes first loads it and the other finds it handled.
        if (!urgent || !region.casState(chunk, kChunkPrefetch, kChunkUrgent)) return false;
    }
    // Stamped before the push, because serve() measures the waiting time from this stamp as soon
    // as a worker has the cell.
    requestTime.store(now, std::memory_order_relaxed);
    counters.req.fetch_add(1, std::memory_order_relaxed);
    if (urgent) counters.urgent.fetch_add(1, std::memory_order_relaxed);
    const bool main = region.isMain() && settings_.mainPriority;
    // With mainPriority off, main regions share the two "other" rings, and popRequest then tells
    // only urgent from prefetch.
    ChunkRing& ring = urgent ? (main ? urgentMain_ : urgentOther_) : (main ? prefetchMain_ : prefetchOther_);
    if (!ring.push({&region, static_cast<std::uint32_t>(chunk)})) {
        // The ring is full: the chunk goes back to absent, or it would look queued with no cell to
        // serve it. The stamp stays, so the next attempt waits out retryMs.
        region.casState(chunk, wanted, kChunkAbsent);
        counters.dropped.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    // A worker may pop the cell and count it off before this addition, so the depth can dip below
    // zero for a moment; hence the signed counter and the clamp.
    const std::int64_t depth = counters.qDepth.fetch_add(1, std::memory_order_relaxed) + 1;
    raise(counters.qDepthMax, static_cast<std::uint64_t>(std::max<std::int64_t>(depth, 0)));
    // Counterpart of the idle count in workerLoop: the push comes before this look, and the worker
    // counts itself idle before it looks at the rings, so one of the two notices the other. The
    // wake call is spared while nobody is idle.
    if (idleWaiters_.load(std::memory_order_seq_cst) > 0) {
        wakeWord_.fetch_add(1, std::memory_order_seq_cst);
        platform::wakeByAddress(wakeWord_, 1);
    }
    return true;
}

// Tells whether the whole run is resident and asks for what is not, without waiting for it. The
// caller must treat false as "no data yet" and call again; the run's end is cut to the region's
// last chunk.
bool ChunkIoService::ensureChunks(ChunkRegion& region, ChunkRun run, std::uint64_t block, bool countMisses) {
    SONNARIUS_REALTIME_FUNCTION();
    const std::uint64_t count = region.chunkCount();
    if (run.first >= count) return true;  // nothing of the entry lies there
    const std::uint32_t now = clockMs();
    // Stamped even when chunks are missing, so that makeRoom does not evict a region that is being
    // played.
    region.lastUse.store(now, std::memory_order_relaxed);
    const std::uint64_t last = std::min<std::uint64_t>(run.last, count - 1);
    bool ready = true;
    for (std::uint64_t chunk = run.first; chunk <= last; ++chunk) {
        const ChunkState state = region.state(chunk);
        if (state == kChunkResident) continue;
        ready = false;
        if (countMisses) {
            counters.misses.fetch_add(1, std::memory_order_relaxed);
            (region.isMain() ? counters.missMain : counters.missRel).fetch_add(1, std::memory_order_relaxed);
            (state == kChunkAbsent ? counters.missAbsent : counters.missPending)
                .fetch_add(1, std::memory_order_relaxed);
            // Sorted by distance from the start of the run: chunks 0, 1 and 2 have a bucket each,
            // all later ones share the fourth.
            counters.missChunk[std::min<std::uint64_t>(chunk - run.first, 3)].fetch_add(1, std::memory_order_relaxed);
            logMiss(region, chunk, state, block, now);
        }
        // A failed chunk is not asked for again. One that waits as a prefetch is raised to urgent
        // by requestChunk, and a busy one is left to whoever holds it.
        if (state != kChunkFailed) requestChunk(region, chunk, true);
    }
    // Look-ahead stops at the loop's last chunk as well as at the region's end. With last 7, ahead
    // 4 and loopEnd 9, chunks 8 and 9 are prefetched in a region of 20.
    const std::uint64_t loopEnd = region.loopEndChunk.load(std::memory_order_relaxed);
    const std::uint32_t ahead = region.aheadChunks.load(std::memory_order_relaxed);
    for (std::uint64_t step = 1; step <= ahead; ++step) {
        const std::uint64_t chunk = last + step;
        if (chunk >= count || chunk > loopEnd) break;
        if (region.state(chunk) == kChunkAbsent) requestChunk(region, chunk, false);
    }
    return ready;
}

// Copies the bytes or writes silence, all or nothing: one missing chunk zeroes the whole length,
// and the missing chunks are requested for a later call. `destination` is filled in each case, so
// a caller that ignores the result still plays defined data.
bool ChunkIoService::readBytes(ChunkRegion& region, std::uint64_t offset, std::uint8_t* destination,
                               std::size_t length) {
    SONNARIUS_REALTIME_FUNCTION();
    if (length == 0) return true;
    ChunkRun run;
    // Written as a subtraction because offset + length could overflow; the test before it keeps
    // size - offset from going below zero.
    if (offset >= region.size() || length > region.size() - offset ||
        !region.chunksOfBytes(offset, offset + length, run)) {
        std::memset(destination, 0, length);
        return false;
    }
    // Entered before the check: a decommit that claims these chunks afterwards waits for us.
    const unsigned token = region.beginRead();
    const bool ready = ensureChunks(region, run);
    if (ready)
        std::memcpy(destination, region.data() + offset, length);
    else
        std::memset(destination, 0, length);
    // Left on both paths; a read never ended would hold up decommits and loads that wait for
    // earlier readers.
    region.endRead(token);
    return ready;
}

// Main regions come first with both their rings: even a main prefetch goes ahead of another
// region's urgent request. The order of the || terms is the priority.
bool ChunkIoService::popRequest(ChunkRequest& request) {
    return urgentMain_.pop(request) || prefetchMain_.pop(request) || urgentOther_.pop(request) ||
           prefetchOther_.pop(request);
}

// One round of work, with or without worker threads. True means that a cell was taken, even if its
// chunk needed no load, so the caller should look again before it sleeps.
bool ChunkIoService::serveOne() {
    tickClock();
    const std::uint32_t now = nowMs();
    // Done before the rings are looked at, so evicted memory is returned both when there is
    // nothing to load and when requests keep coming.
    decommitExpired();
    ChunkRequest request;
    if (!popRequest(request)) return false;
    serve(*request.region, request.chunk, now);
    return true;
}

void ChunkIoService::workerLoop(int index) {
    // The first worker looks every 5 ms even when idle: it renews the clock, returns evicted
    // memory when its delay has passed and writes the statistics. The others sleep until a
    // request wakes them (a second at most), so an idle service costs one wake per 5 ms, not
    // one per worker.
    const std::uint32_t idleWaitMs = index == 0 ? kIdleWaitMs : kIdleWaitOthersMs;
    // One step of priority is five of nice: 1 gives -5, 4 gives -20, and -4 gives 20, clamped to
    // 19. On Linux a thread id here changes that thread alone. The result is ignored, so a refused
    // change leaves the worker at its old priority.
    if (settings_.ioPriority != 0) {
        const auto nice = static_cast<int>(std::clamp<std::int64_t>(-5 * settings_.ioPriority, -20, 19));
        (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), nice);
    }
    // The thread's CPU time goes to workerCpuNs, read (a system call) at most every 50 ms.
    std::uint64_t cpu = platform::threadCpuTimeNs();
    std::uint32_t charged = nowMs();
    auto chargeCpu = [&] {
        const std::uint64_t nowCpu = platform::threadCpuTimeNs();
        counters.workerCpuNs.fetch_add(nowCpu - cpu, std::memory_order_relaxed);
        cpu = nowCpu;
    };
    while (running()) {
        tickClock();
        if (const std::uint32_t now = nowMs(); now - charged >= 50) {
            chargeCpu();
            charged = now;
        }
        writeStreamStats();
        // Counted idle before the last look at the rings: a request pushed after that look sees
        // the waiter and moves the word, so the wait below returns at once.
        const std::uint32_t word = wakeWord_.load(std::memory_order_seq_cst);
        idleWaiters_.fetch_add(1, std::memory_order_seq_cst);
        if (serveOne()) {
            idleWaiters_.fetch_sub(1, std::memory_order_seq_cst);
            continue;
        }
        // If stop() clears running_ after this check, it also moves the word after `word` was
        // read, so the wait does not last.
        if (running()) platform::waitOnAddressFor(wakeWord_, word, idleWaitMs);
        idleWaiters_.fetch_sub(1, std::memory_order_seq_cst);
    }
    // Charges what was used since the last 50 ms mark, which would otherwise be missing from the
    // total.
    chargeCpu();
}

// Simulates a slow disk for tests. stall holds the delay in ms, then the period, duration and
// start in seconds: {50, 10, 2, 30} adds 50 ms to each load claimed 30 to 32 s, 40 to 42 s and so
// on after the first load. A delay or period of 0 turns it off.
void ChunkIoService::applyStall(std::uint32_t now) {
    const std::uint64_t delay = settings_.stall[0];
    if (delay == 0) return;
    std::uint32_t origin = 0;
    // The first worker to come here sets the common origin, and the others keep it. Zero can stand
    // for "not set" because nowMs() never returns it.
    stallOrigin_.compare_exchange_strong(origin, now);
    origin = stallOrigin_.load(std::memory_order_relaxed);
    const std::uint64_t period = settings_.stall[1] * 1000, duration = settings_.stall[2] * 1000;
    const std::uint64_t start = settings_.stall[3] * 1000;
    const std::uint64_t since = now - origin;
    if (period == 0 || since < start || (since - start) % period >= duration) return;
    counters.stalled.fetch_add(1, std::memory_order_relaxed);
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
}

// Handles one popped cell. The cell is just a hint: the state decides whether there is still
// something to load, so each way out must leave the chunk either untouched or absent, not busy.
void ChunkIoService::serve(ChunkRegion& region, std::uint32_t chunk, std::uint32_t now) {
    counters.qDepth.fetch_sub(1, std::memory_order_relaxed);
    // `now` was read before the pop, so a request stamped just after it gives a wrapped age: 1000
    // - 1003 is 4294967293. Ages from kIgnoredAgeMs up are therefore neither measured nor taken as
    // stale.
    const std::uint32_t age = now - region.requestTime(chunk).load(std::memory_order_relaxed);
    if (age < kIgnoredAgeMs) {
        raise(counters.qWaitMaxMs, std::uint64_t{age});
        if (age > 100) counters.qWait100.fetch_add(1, std::memory_order_relaxed);
        if (age > 500) counters.qWait500.fetch_add(1, std::memory_order_relaxed);
    }
    const ChunkState state = region.state(chunk);
    if (state != kChunkPrefetch && state != kChunkUrgent) return;  // handled through its other cell
    // A request that waited too long is probably for sound already past; back at absent, the chunk
    // can be requested anew if it is still wanted.
    if (age > settings_.staleMs && age < kIgnoredAgeMs) {
        if (region.casState(chunk, state, kChunkAbsent)) counters.expired.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    // Fails when another thread took the chunk or raised it to urgent since the state was read; in
    // the latter case its urgent cell does the load.
    if (!region.casState(chunk, state, kChunkBusy)) return;
    if (region.abandoned.load(std::memory_order_acquire) != 0) {
        region.casState(chunk, kChunkBusy, kChunkAbsent);
        return;
    }
    // Sleeps with the chunk already busy, so a fetchChunks waiting for it is held up too, as by a
    // slow disk.
    applyStall(now);
    loadClaimedChunk(region, chunk, now, true);
}

// Loads a run on the calling thread and returns when each chunk has been found resident or failed,
// or has been loaded here. It yields and reads the disk, so it is not for the render side. False
// means at least one chunk failed; chunks past the region's end are skipped.
bool ChunkIoService::fetchChunks(ChunkRegion& region, ChunkRun run) {
    bool ok = true;
    const std::uint64_t count = region.chunkCount();
    for (std::uint64_t chunk = run.first; chunk <= run.last && chunk < count; ++chunk) {
        for (;;) {
            const ChunkState state = region.state(chunk);
            if (state == kChunkResident) break;
            if (state == kChunkFailed) {
                ok = false;
                break;
            }
            if (state == kChunkBusy) {  // a worker's load or a decommit: short
                std::this_thread::yield();
                continue;
            }
            // Absent or requested: take it over. A queued cell of it finds it handled later.
            if (!region.casState(chunk, state, kChunkBusy)) continue;
            if (!loadClaimedChunk(region, static_cast<std::uint32_t>(chunk), nowMs(), false) &&
                region.state(chunk) == kChunkFailed)
                ok = false;
            // A failed commit left it absent: try again; a failed read left it failed.
            if (region.state(chunk) != kChunkAbsent) break;
        }
    }
    return ok;
}

// Loads a chunk that the caller has already set to busy; that claim is what keeps two threads from
// writing the same memory. `use` is true for a worker's request, which stamps the region as used,
// and false for fetchChunks, which does not.
bool ChunkIoService::loadClaimedChunk(ChunkRegion& region, std::uint32_t chunk, std::uint32_t now, bool use) {
    auto roomStart = std::chrono::steady_clock::now();
    // fetchChunks does not renew lastUse, so its region could look unused while it is being
    // filled; naming it here keeps makeRoom from evicting the chunks just fetched.
    makeRoom(region.chunkLength(chunk), use ? nullptr : &region);
    counters.roomUs.fetch_add(elapsedUs(roomStart), std::memory_order_relaxed);

    // An evicted chunk keeps its memory until its decommit: a reader that found it resident
    // before the eviction may still be copying from it, and the load below rewrites it (or,
    // failing, returns it).
    region.waitForEarlierReaders();
    auto loadStart = std::chrono::steady_clock::now();
    // Zero bytes means nothing was loaded: a failed read leaves the chunk failed, a failed commit
    // leaves it absent for another try.
    const std::uint64_t bytes = region.loadClaimed({chunk, chunk}, false);
    const std::uint64_t us = elapsedUs(loadStart);
    if (bytes == 0) {
        if (region.state(chunk) == kChunkFailed) {
            counters.failedChunks.fetch_add(1, std::memory_order_relaxed);
            // Each failed chunk is counted, but a region is reported once, so a broken file does
            // not fill the list with a line per chunk.
            if (region.failureReported.exchange(1) == 0) {
                counters.failedRegions.fetch_add(1, std::memory_order_relaxed);
                const std::string entry = region.name().empty() ? std::string("(unnamed)") : region.name();
                std::string why =
                    "chunk " + std::to_string(chunk) + " at data offset " + std::to_string(region.dataOffset());
                if (const std::string reason = region.failureReason(chunk); !reason.empty()) why += ": " + reason;
                if (unreadable_ != nullptr)
                    unreadable_->add(entry, why, "Streamed sample entry");
                else
                    sonnarius::debugOutput("Streamed sample entry " + entry + ": " + why +
                                           " could not be read; it plays as silence\n");
            }
        }
        return false;
    }
    counters.loads.fetch_add(1, std::memory_order_relaxed);
    counters.loadBytes.fetch_add(bytes, std::memory_order_relaxed);
    counters.loadUs.fetch_add(us, std::memory_order_relaxed);
    raise(counters.maxUs, us);
    // The whole wait from request to loaded data, whereas the qWait counters in serve() stop when
    // a worker takes the cell.
    const std::uint32_t waited = nowMs() - region.requestTime(chunk).load(std::memory_order_relaxed);
    if (waited < kIgnoredAgeMs) {
        raise(counters.waitMaxMs, std::uint64_t{waited});
        if (waited > 100) counters.wait100.fetch_add(1, std::memory_order_relaxed);
        if (waited > 500) counters.wait500.fetch_add(1, std::memory_order_relaxed);
    }
    if (use) region.lastUse.store(now, std::memory_order_relaxed);
    committedBytes_.fetch_add(static_cast<std::int64_t>(bytes), std::memory_order_relaxed);
    counters.committedBytes.fetch_add(bytes, std::memory_order_relaxed);
    // The flag keeps a region in the eviction queue at most once, however many of its chunks are
    // loaded.
    if (region.queuedForEviction.exchange(1) == 0) {
        LockGuard lock(queueMutex_);
        evictionQueue_.push_back(&region);
    }
    return true;
}

// Evicts idle or abandoned regions, from the front of the queue, until `need` more bytes fit the
// budget. A budget of 0 means no limit. It is a best effort: when too little can be evicted, the
// load goes ahead and overBudget counts it.
void ChunkIoService::makeRoom(std::uint64_t need, const ChunkRegion* loading) {
    const auto budget = static_cast<std::int64_t>(settings_.budgetBytes);
    if (budget == 0) return;
    // Evicted bytes stay in committedBytes_ until their decommit, so they are taken off here;
    // otherwise each load would evict more for memory already on its way out. The clamp covers two
    // counters read at different moments.
    auto usage = [&] {
        return std::max<std::int64_t>(
            0, committedBytes_.load(std::memory_order_relaxed) - pendingDecommitBytes_.load(std::memory_order_relaxed));
    };
    const auto wanted = static_cast<std::int64_t>(need);
    LockGuard lock(queueMutex_);
    // Read once the lock is held: readers go on stamping their regions while a worker waits for
    // it, and a use stamped after an earlier reading would look billions of milliseconds old.
    const std::uint32_t now = nowMs();
    auto unused = [&](const ChunkRegion& region) {
        // A region stamped after `now` was read gives a negative idle time and counts as in use.
        const std::int32_t idle = stampDifference(now, region.lastUse.load(std::memory_order_relaxed));
        return idle >= 0 && static_cast<std::uint32_t>(idle) >= settings_.graceMs;
    };
    // At most 64 regions are looked at per call, which bounds the time under the lock. Regions
    // kept go to the back, so the next call goes on with others.
    const std::size_t examine = std::min<std::size_t>(64, evictionQueue_.size());
    for (std::size_t i = 0; i < examine; ++i) {
        if (usage() + wanted <= budget) break;
        ChunkRegion* region = evictionQueue_.front();
        evictionQueue_.pop_front();
        const bool abandoned = region->abandoned.load(std::memory_order_acquire) != 0;
        if (region != loading && (abandoned || unused(*region))) {
            // Cleared before the eviction, so that a chunk loaded from now on puts the region back
            // in the queue.
            region->queuedForEviction.store(0, std::memory_order_release);
            evictRegion(*region, now, abandoned);
        } else {
            evictionQueue_.push_back(region);
        }
    }
    if (usage() + wanted > budget) counters.overBudget.fetch_add(1, std::memory_order_relaxed);
}

// For tests: drops resident chunks under the player's hands to exercise the path of a miss. At
// most one drop per region in 1500 ms, and the exchange lets one of several threads do it.
void ChunkIoService::testDropChunks(ChunkRegion& region, ChunkRun run, std::uint32_t now) {
    SONNARIUS_REALTIME_FUNCTION();
    if (!settings_.testDrop) return;
    std::uint32_t last = region.lastTestDrop.load(std::memory_order_relaxed);
    if (last != 0 && now - last <= 1500) return;
    if (!region.lastTestDrop.compare_exchange_strong(last, now)) return;
    const std::uint64_t bytes = region.dropResident(run);
    if (bytes == 0) return;
    committedBytes_.fetch_sub(static_cast<std::int64_t>(bytes), std::memory_order_relaxed);
    counters.committedBytes.fetch_sub(bytes, std::memory_order_relaxed);
    // Rounded up, so a short last chunk counts as a whole one.
    counters.testDrops.fetch_add((bytes + kChunkBytes - 1) / kChunkBytes, std::memory_order_relaxed);
}

// Needs queueMutex_ held, as makeRoom does, because it fills decommitQueue_. The chunks stop being
// resident now, but their memory stays until decommitExpired, since a reader may still be copying
// from it.
void ChunkIoService::evictRegion(ChunkRegion& region, std::uint32_t now, bool abandoned) {
    std::vector<ChunkRun> runs;
    const std::uint64_t bytes = region.evict(runs);
    // An abandoned region's record is dated a second back, so its memory can go that much sooner.
    const std::uint32_t due = abandoned ? now - 1000 : now;
    std::uint64_t chunks = 0;
    for (const ChunkRun& run : runs) {
        decommitQueue_.push_back({&region, run, due});
        chunks += run.last - run.first + 1;
    }
    pendingDecommitBytes_.fetch_add(static_cast<std::int64_t>(bytes), std::memory_order_relaxed);
    counters.evict.fetch_add(chunks, std::memory_order_relaxed);
}

// Returns the memory of evicted runs once kDecommitDelayMs has passed. If another thread holds the
// queues, it gives up at once rather than keep a worker from loading; a later round does the work.
void ChunkIoService::decommitExpired() {
    UniqueLock lock(queueMutex_, std::try_to_lock);
    if (!lock.owns_lock()) return;
    const std::uint32_t now = nowMs();
    std::size_t deferred = 0;
    // Ends when all records left have been put back in this round. With three records whose
    // regions all have readers, each is tried once and the loop stops at 3 < 3 instead of going
    // round forever.
    while (!decommitQueue_.empty() && deferred < decommitQueue_.size()) {
        const DecommitRecord record = decommitQueue_.front();
        if (stampDifference(now, record.due) <= static_cast<std::int32_t>(kDecommitDelayMs)) break;
        decommitQueue_.pop_front();
        if (!record.region->decommit(record.run)) {
            // A reader is inside the region: try again on a later round.
            decommitQueue_.push_back(record);
            ++deferred;
            continue;
        }
        std::uint64_t bytes = 0;
        for (std::uint64_t chunk = record.run.first; chunk <= record.run.last; ++chunk)
            bytes += record.region->chunkLength(chunk);
        // Every chunk of the record leaves the count, decommitted or not: one loaded again
        // meanwhile was counted again by its load.
        committedBytes_.fetch_sub(static_cast<std::int64_t>(bytes), std::memory_order_relaxed);
        // Both totals fall by the same amount, so the usage makeRoom sees does not change: 100
        // committed with 30 pending is 70, and so is 70 with none pending. The lock keeps makeRoom
        // from seeing the moment between the two.
        pendingDecommitBytes_.fetch_sub(static_cast<std::int64_t>(bytes), std::memory_order_relaxed);
        counters.committedBytes.fetch_sub(bytes, std::memory_order_relaxed);
    }
}

}  // namespace sonnarius::snstream

namespace sonnarius::snstream {

// Takes no lock and writes no file, as it runs while rendering. Once the table is full, further
// misses are still counted but get no line.
void ChunkIoService::logMiss(const ChunkRegion& region, std::uint64_t chunk, ChunkState state, std::uint64_t block,
                             std::uint32_t now) {
    // Render side: a slot of the fixed table, claimed once; a worker writes it later.
    if (!settings_.resultsFolder || missClaimed_.load(std::memory_order_relaxed) >= kMissLogLines) return;
    // Several threads can pass the check above for the last free slot; the addition gives each its
    // own number, and those past the end leave.
    const std::size_t slot = missClaimed_.fetch_add(1, std::memory_order_relaxed);
    if (slot >= kMissLogLines) return;
    ChunkMissRecord& record = missSlots_[slot].record;
    record.isMain = region.isMain();
    record.block = block;
    record.chunk = chunk;
    record.chunkCount = region.chunkCount();
    record.state = state;
    // Only read, in spite of the cast. ensureChunks logs before it requests, so the age belongs to
    // an earlier request; for a chunk never requested the stamp is 0 and the age equals `now`.
    record.queuedAgeMs = now - const_cast<ChunkRegion&>(region).requestTime(chunk).load(std::memory_order_relaxed);
    record.ahead = region.aheadChunks.load(std::memory_order_relaxed);
    record.limit = region.loopEndChunk.load(std::memory_order_relaxed);
    record.time = now;
    // Publishes the record: the release pairs with the acquire in writeMissLines, so a worker that
    // sees `ready` sees all the fields. It must stay the last store.
    missSlots_[slot].ready.store(true, std::memory_order_release);
}

std::string ChunkIoService::formatMissLine(const ChunkMissRecord& r) {
    const long long block = r.block == kNoBlock ? -1 : static_cast<long long>(r.block);
    return "miss main=" + std::to_string(r.isMain ? 1 : 0) + " sub=" + std::to_string(block) +
           " chunk=" + std::to_string(r.chunk) + "/" + std::to_string(r.chunkCount) +
           " state=" + std::to_string(r.state) + " queuedAgeMs=" + std::to_string(r.queuedAgeMs) +
           " ahead=" + std::to_string(r.ahead) + " limit=" + std::to_string(r.limit) + " t=" + std::to_string(r.time) +
           "\n";
}

// Writes the finished records in slot order and stops at the first one not ready, even if later
// ones are, so no line is skipped. logMutex_ guards missWritten_; a thread that finds it taken
// leaves the lines to its holder.
void ChunkIoService::writeMissLines() {
    UniqueLock lock(logMutex_, std::try_to_lock);
    if (!lock.owns_lock()) return;
    while (missWritten_ < kMissLogLines && missSlots_[missWritten_].ready.load(std::memory_order_acquire)) {
        // A line not written is counted and said by the log.
        missLog_->append(formatMissLine(missSlots_[missWritten_].record));
        ++missWritten_;
    }
}

std::uint64_t ChunkIoService::pinnedBytes() const {
    LockGuard lock(regionsMutex_);
    std::uint64_t bytes = 0;
    for (const auto& region : regions_) bytes += region->pinnedBytes();
    return bytes;
}

// The counters are read one after another while the workers go on, so figures in one line may
// differ slightly in time and need not add up exactly.
std::string ChunkIoService::formatStatsLine(std::uint32_t now) const {
    auto v = [](const std::atomic<std::uint64_t>& counter) {
        return std::to_string(counter.load(std::memory_order_relaxed));
    };
    const std::uint64_t loads = counters.loads.load(std::memory_order_relaxed);
    const std::uint64_t pinned = pinnedBytes();
    // committedMiB includes the pinned bytes, while cacheUsedMiB below is the streamed part alone,
    // the one the budget is held against.
    const std::uint64_t committed = counters.committedBytes.load(std::memory_order_relaxed) + pinned;
    const std::int64_t depth = counters.qDepth.load(std::memory_order_relaxed);
    std::string line = "t=" + std::to_string(now);
    line += " pinnedMiB=" + std::to_string(pinned >> 20);
    line += " committedMiB=" + std::to_string(committed >> 20);
    line += " cacheUsedMiB=" + std::to_string(std::max<std::int64_t>(committedBytes(), 0) >> 20);
    line += " loads=" + std::to_string(loads);
    line += " loadMiB=" + std::to_string(counters.loadBytes.load(std::memory_order_relaxed) >> 20);
    line += " avgUs=" + std::to_string(loads == 0 ? 0 : counters.loadUs.load(std::memory_order_relaxed) / loads);
    line += " maxUs=" + v(counters.maxUs) + " evict=" + v(counters.evict) + " overBudget=" + v(counters.overBudget);
    line += " req=" + v(counters.req) + " urgent=" + v(counters.urgent) + " dropped=" + v(counters.dropped);
    line += " MISSES=" + v(counters.misses) + " main=" + v(counters.missMain) + " rel=" + v(counters.missRel);
    line += " absent=" + v(counters.missAbsent) + " pending=" + v(counters.missPending);
    line += " chunk0=" + v(counters.missChunk[0]) + " chunk1=" + v(counters.missChunk[1]) +
            " chunk2=" + v(counters.missChunk[2]) + " chunk3p=" + v(counters.missChunk[3]);
    line +=
        " waitMaxMs=" + v(counters.waitMaxMs) + " wait100=" + v(counters.wait100) + " wait500=" + v(counters.wait500);
    line += " qWaitMaxMs=" + v(counters.qWaitMaxMs) + " qWait100=" + v(counters.qWait100) +
            " qWait500=" + v(counters.qWait500);
    line += " qDepth=" + std::to_string(std::max<std::int64_t>(depth, 0)) + " qDepthMax=" + v(counters.qDepthMax);
    line += " loopPf=" + v(counters.loopPf) + " loopPfCalls=" + v(counters.loopPfCalls);
    line += " testDrops=" + v(counters.testDrops) + " throttled=" + v(counters.throttled);
    line += " expired=" + v(counters.expired) + " aheadSkipped=" + v(counters.aheadSkipped);
    line += " commitUs=" + v(counters.commitUs) + " roomUs=" + v(counters.roomUs);
    const samples::ContainerReadCounters* reads = settings_.containerReads;
    // Takes a pointer to a member, so that one null check serves all the container counters.
    auto r = [&](std::atomic<std::uint64_t> samples::ContainerReadCounters::*field) {
        return reads == nullptr ? std::string("0") : v(reads->*field);
    };
    using C = samples::ContainerReadCounters;
    line += " readCalls=" + r(&C::unbufferedReads) + " readFileUs=" + r(&C::unbufferedDiskMicros) +
            " copyUs=" + r(&C::unbufferedCopyMicros);
    line += " bufCalls=" + r(&C::reads) + " bufUs=" + r(&C::readMicros) + " bufMaxUs=" + r(&C::longestReadMicros) +
            " buf1ms=" + r(&C::readsOver1ms) + " buf10ms=" + r(&C::readsOver10ms);
    line += " stalled=" + v(counters.stalled) + "\n";
    return line;
}

// Called by each worker on each round, but writes once per interval. True means that this call
// took the interval's turn, even when there is no log to write to.
bool ChunkIoService::writeStreamStats() {
    const std::uint32_t now = nowMs();
    std::uint32_t last = lastStatsWrite_.load(std::memory_order_relaxed);
    if (now - last < kStreamStatsIntervalMs) return false;
    // Of several workers that find the interval over, the one whose exchange succeeds writes the
    // line; the others see a changed stamp and leave.
    if (!lastStatsWrite_.compare_exchange_strong(last, now)) return false;
    // start() creates both logs together, so this check also covers the missLog_ that
    // writeMissLines uses.
    if (!statsLog_) return true;
    statsLog_->append(formatStatsLine(now));
    writeMissLines();
    return true;
}

}  // namespace sonnarius::snstream
