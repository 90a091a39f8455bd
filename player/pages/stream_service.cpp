/*
 * Takes page requests from a ring, queues them by urgency and loads the pages on worker threads,
 * while holding committed page memory near a budget. One manager thread gathers and orders
 * requests about every 2 ms; active workers pick jobs, evict pages to make room and read. The page
 * state carries the claim: Requested becomes Queued with a job and Absent when the job is dropped,
 * through casState, so a thread that loses a race leaves the page alone. queueMutex_ guards the
 * job queue, roomMutex_ the workers' eviction list and registryMutex_ the registered Sources.
 * Where the last two nest, roomMutex_ is taken first.
 */
#include "player/pages/stream_service.h"

#include <system_error>

#include "player/base/memory_ran_out.h"

#include <algorithm>
#include <chrono>
#include <unordered_set>

#include "common/mutex.h"
#include "platform/address_wait.h"
#include "platform/clock.h"
#include "platform/thread_cpu_time.h"
#include "player/pages/job_rules.h"
#include "player/pages/page_read_buffer.h"
#include "player/pages/stream_counters.h"
#include "player/pages/stream_options.h"
#include "player/samples/sample_read_options.h"

namespace sonnarius::snstream {
namespace {

// An active I/O worker count within the workers the service runs.
unsigned activeIoWorkerCount(int n) { return static_cast<unsigned>(std::clamp(n, 1, static_cast<int>(kMaxIoWorkers))); }

}  // namespace

// Gives the number of speculative jobs, class 2 and above, that may be queued. A cap setting of 0
// means no limit and adaptive 0 keeps the setting; 1 lowers it as memory fills, and 2 also
// suspends speculation under urgent load. That suspension returns 0 as well, so walkPending looks
// at the setting, not at this result, to learn whether there is a limit.
int chooseSpeculativeCap(int cap, int adaptive, std::uint64_t committed, std::uint64_t budget, std::size_t urgentQueued,
                         unsigned activeWorkers) {
    if (cap == 0 || adaptive == 0) return cap;
    StreamCounters& c = streamCounters();
    // A budget of 0 would make the division meaningless, so the memory rule is left out.
    if (budget != 0) {
        const double u = static_cast<double>(committed) / static_cast<double>(budget);
        // With a budget of 8192 MiB the steps lie near 7373 and 7946 MiB: a cap of 256 becomes 32
        // above the first and 8 above the second. The test for more than 32 keeps a smaller
        // setting such as 16 from being raised.
        if (u >= 0.97) {
            cap = 8;
            c.speculativeCapLowered.fetch_add(1, std::memory_order_relaxed);
        } else if (u >= 0.9 && cap > 32) {
            cap = 32;
            c.speculativeCapLowered.fetch_add(1, std::memory_order_relaxed);
        }
    }
    // Four waiting urgent jobs per active worker: 32 with 8 workers, 4 with one.
    if (adaptive >= 2 && urgentQueued >= std::max<std::size_t>(4, 4 * std::size_t(activeWorkers))) {
        c.speculativeSuspended.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }
    return cap;
}

StreamService::StreamService(SourceRequestRing& ring, bool startThreads) : ring_(ring) {
    // Reserved up front so that the queue and the class lists kept beside it need not grow while
    // the queue mutex is held.
    queue_.reserve(kQueueLimit + 1);
    pickClasses_.reserve(kQueueLimit + 1);
    queueClasses_.reserve(kQueueLimit + 1);
    evictionCandidates_.reserve(4096);
    // Set before a thread starts, because each worker compares its index with this count to decide
    // whether to park.
    active_.store(activeIoWorkerCount(streamSettings().ioWorkers));
    // Without threads nothing moves by itself. managerPass and runAllJobs then do the same work on
    // the caller's thread, at the times the caller passes in.
    if (!startThreads) return;
    started_ = true;
    workers_.reserve(kMaxIoWorkers);
    try {
        // All the workers are started whatever the active count is. Those with an index at or
        // above it park, so the count can be raised later without creating a thread.
        for (unsigned i = 0; i < kMaxIoWorkers; ++i) workers_.emplace_back([this, i] { workerLoop(i); });
        manager_ = std::thread([this] { managerLoop(); });
    } catch (const std::system_error& e) {
        // The threads that did start are ended before the service goes (a running thread left
        // behind would end the process).
        const std::size_t running = workers_.size() + (manager_.joinable() ? 1 : 0);
        stop();
        throw base::threadsRanOut("the page cache's I/O service", running, kMaxIoWorkers + 1, e);
    }
}

StreamService::~StreamService() { stop(); }

// Can run twice, as it does when a stopped service is destroyed: joined threads are no longer
// joinable and the queue is already empty.
void StreamService::stop() {
    {
        // A worker holds this mutex from testing its wait condition until it sleeps. Setting the
        // flag under it keeps the change from falling between the two, where the wake-up would be
        // lost.
        LockGuard lock(queueMutex_);
        stop_.store(true);
    }
    queueCv_.notify_all();
    parkedCv_.notify_all();
    // The manager sleeps on this word and not on a condition variable. Once it is 1, a wait that
    // expects 0 returns at once.
    stopWord_.store(1);
    platform::wakeByAddress(stopWord_, 1);
    // Joined with the mutex released, since a worker needs it to see the flag. A worker in the
    // middle of a batch finishes that batch first.
    if (manager_.joinable()) manager_.join();
    for (auto& w : workers_)
        if (w.joinable()) w.join();
    // Queued jobs are dropped: their pages go back to Absent so nothing stays claimed.
    LockGuard lock(queueMutex_);
    for (PageJob& job : queue_) job.source->casState(job.page, PageState::Queued, PageState::Absent);
    queue_.clear();
}

// The registry takes a share of the Source and this code removes none, so raw Source pointers in
// the pending and eviction lists stay valid for the service's life. The manager learns of the
// Source at its next refreshSnapshot.
void StreamService::registerSource(std::shared_ptr<Source> source) {
    LockGuard lock(registryMutex_);
    registry_.push_back(std::move(source));
}

std::size_t StreamService::sourceCount() {
    LockGuard lock(registryMutex_);
    return registry_.size();
}

// The number is clamped, so 0 still leaves one worker. Both conditions are notified: a higher
// count releases parked workers, and a lower one makes workers waiting for jobs look again and
// park.
void StreamService::setActiveIoWorkers(int n) {
    {
        LockGuard lock(queueMutex_);
        active_.store(activeIoWorkerCount(n));
    }
    queueCv_.notify_all();
    parkedCv_.notify_all();
}

void StreamService::wakeWorkers(std::size_t newJobs) {
    // One wake per new job, at most one per active worker: a waker that finds the job taken
    // waits again, and a busy worker looks at the queue before it waits.
    const std::size_t n = std::min<std::size_t>(newJobs, active_.load());
    for (std::size_t i = 0; i < n; ++i) queueCv_.notify_one();
}

// Relies on the registry growing at its end alone: with 5 Sources copied and 7 registered, entries
// 5 and 6 are added. The manager can then walk its own copy without the registry mutex, and known_
// answers whether a pointer from the ring belongs to a registered Source.
void StreamService::refreshSnapshot() {
    LockGuard lock(registryMutex_);
    for (std::size_t i = snapshot_.size(); i < registry_.size(); ++i) {
        snapshot_.push_back(registry_[i]);
        known_.insert(registry_[i].get());
    }
}

// One step of the manager. Stale jobs leave the queue first, so their slots are free for the
// requests placed in the same pass. Eviction comes before the room list is rebuilt, so the list is
// made from what remains. Each part keeps its own last time, and after a long gap it runs once
// instead of catching up.
void StreamService::managerPass(std::uint64_t now) {
    const StreamSettings& s = streamSettings();
    if (fullRamMode().load(std::memory_order_relaxed)) return;
    if (now - lastAgeMs_ >= 100) {
        lastAgeMs_ = now;
        ageRequests(now);
        pruneRequests(now);
    }
    refreshSnapshot();
    if (s.ioQueueDirect) {
        // Once a second the page states themselves are searched too, which finds a Requested page
        // that has no entry from the ring.
        const bool resync = now - lastResyncMs_ >= 1000;
        if (resync) lastResyncMs_ = now;
        drainRequestRing(now, resync);
    } else {
        scanRequests(now);
    }
    if (now - lastAccountMs_ >= 250) {
        lastAccountMs_ = now;
        accountMemory(now);
        if (streamCounters().committedPageBytes.load() > budget_.load()) evictPass(now);
        refreshRoomCandidates(now);
    }
}

void StreamService::managerLoop() {
    std::uint64_t cpu = platform::threadCpuTimeNs();
    auto chargeCpu = [&] {
        const std::uint64_t now = platform::threadCpuTimeNs();
        managerCpuNs_.fetch_add(now - cpu, std::memory_order_relaxed);
        cpu = now;
    };
    // Reading the thread's CPU clock is a system call: charge it every 32 passes (about 64 ms)
    // and on the way out.
    for (unsigned pass = 0; !stop_.load(); ++pass) {
        if (pass % 32 == 0) chargeCpu();
        if (fullRamMode().load(std::memory_order_relaxed)) {
            // The wait ends early when stop() changes the word. Passes are longer here, so the CPU
            // charge comes about every 320 ms in this mode.
            platform::waitOnAddressFor(stopWord_, 0, 10);
            continue;
        }
        managerPass(streamClockMs());
        platform::waitOnAddressFor(stopWord_, 0, 2);
    }
    chargeCpu();
}

// Filters the collected requests, sorts them into class lists and hands them to walkPending.
// pending_ lives on between passes: a request that found no place stays in it and is ordered again
// next time with its class as it is then.
void StreamService::drainRequestRing(std::uint64_t now, bool resync) {
    const StreamSettings& s = streamSettings();
    StreamCounters& c = streamCounters();
    refreshSnapshot();
    Source* src = nullptr;
    std::uint64_t page = 0;
    // The bound keeps one pass finite while requests keep arriving; what is left in the ring waits
    // for the next pass.
    for (unsigned i = 0; i < 32768 && ring_.pop(src, page); ++i) {
        // Only Sources this service keeps alive are trusted.
        if (src && known_.count(src) && page < src->pageCount()) pending_.push_back({src, page});
    }
    if (resync) {
        // A request still pending from an earlier pass would be entered a second time, so with a
        // cap set those already present are looked up. Without it a double entry can occur, and
        // walkPending passes over the second once the page is no longer Requested.
        const bool check = s.ioSpecCap != 0;
        std::unordered_set<std::pair<const Source*, std::uint64_t>, PendingHash>& present = resyncSeen_;
        present.clear();
        if (check)
            for (const PendingRequest& r : pending_) present.insert({r.source, r.page});
        for (const auto& sp : snapshot_)
            for (std::uint64_t p = 0; p < sp->pageCount(); ++p)
                if (sp->state(p) == PageState::Requested && (!check || !present.count({sp.get(), p})))
                    pending_.push_back({sp.get(), p});
    }
    // Nothing waits: the ordering and the walk would only take the queue mutex to find that out.
    if (pending_.empty()) return;
    // Keep only requests still wanted; withdraw release pages nobody reads any more.
    std::size_t out = 0;
    const bool prune = s.ioPrune;
    for (const PendingRequest& r : pending_) {
        if (r.source->state(r.page) != PageState::Requested) continue;
        if (prune && r.source->isPageDroppable(r.page, now)) {
            // The request is withdrawn first and asked for again afterwards, so a reader that
            // arrived after the droppable test is not left without one.
            if (r.source->casState(r.page, PageState::Requested, PageState::Absent)) {
                c.deferrals.fetch_add(1, std::memory_order_relaxed);
                r.source->requestIfNeeded(r.page);
            }
            continue;
        }
        // out does not run ahead of the entry being read, so compacting in place overwrites
        // nothing still to be looked at.
        pending_[out++] = r;
    }
    pending_.resize(out);
    // Order by class: aged 0, 0, aged 1, 1, main-follow, 2, 3, 4 (stable within each list).
    std::vector<PendingRequest>* lists = classLists_;
    for (int i = 0; i < 8; ++i) lists[i].clear();
    const bool age = s.ioAge;
    const bool follow = s.mainFollowReserve != 0;
    for (const PendingRequest& r : pending_) {
        const int k = std::min(r.source->effectivePriority(r.page), 4);
        // Classes 0 to 4 go to lists 1, 3, 5, 6 and 7, aged pages of class 0 and 1 to lists 0 and
        // 2, and list 4 is kept for main-follow. Class 3, for example, gives 3 + 3 = 6.
        int list;
        if (follow && isMainFollow(*r.source, r.page, now))
            list = 4;
        else if (age && k <= 1 && isAged(*r.source, r.page, k, now))
            list = k == 0 ? 0 : 2;
        else
            list = k == 0 ? 1 : k == 1 ? 3 : k + 3;
        lists[list].push_back(r);
    }
    pending_.clear();
    for (int i = 0; i < 8; ++i) pending_.insert(pending_.end(), lists[i].begin(), lists[i].end());
    walkPending(now);
}

// Moves pending requests into the queue in their given order, holding the queue mutex for the
// whole walk so that workers see no half-made exchange. The walk ends at the first request that
// cannot be placed, and that one and those behind it stay in pending_.
void StreamService::walkPending(std::uint64_t now) {
    const StreamSettings& s = streamSettings();
    StreamCounters& c = streamCounters();
    std::size_t newJobs = 0;
    UniqueLock lock(queueMutex_);
    std::size_t releaseLA = 0, mainFollowQ = 0, urgent = 0, speculative = 0;
    std::vector<int>& classes = queueClasses_;
    classes.clear();
    // A job's class can change while it waits, so classes and counts are taken anew for each walk.
    // classes matches queue_ index for index, and each later change to one must be made to the
    // other.
    for (const PageJob& j : queue_) {
        const int k = j.source->effectivePriority(j.page);
        classes.push_back(k);
        if (k == 2 && isReleaseLookAhead(*j.source, j.page)) ++releaseLA;
        if (isMainFollow(*j.source, j.page, now)) ++mainFollowQ;
        (k < 2 ? urgent : speculative) += 1;
    }
    const int capSetting = s.ioSpecCap;
    const int cap = chooseSpeculativeCap(capSetting, s.ioSpecAdaptive, c.committedPageBytes.load(), budget_.load(),
                                         urgent, active_.load());
    const std::size_t releaseReserve = static_cast<std::size_t>(s.releaseQueueReserve);
    const std::size_t followReserve = static_cast<std::size_t>(s.mainFollowReserve);
    std::size_t walked = 0;
    // Fixed before the walk, because displaced jobs are appended to pending_ below. They wait for
    // a later pass instead of competing again in this one.
    const std::size_t initialCount = pending_.size();
    for (; walked < initialCount; ++walked) {
        // A copy, not a reference: appending a displaced job can move the vector's storage.
        const PendingRequest r = pending_[walked];
        Source& src = *r.source;
        if (src.state(r.page) != PageState::Requested) continue;
        const int k = std::min(src.effectivePriority(r.page), 4);
        const bool la = k == 2 && isReleaseLookAhead(src, r.page);
        const bool mf = followReserve != 0 && isMainFollow(src, r.page, now);
        // Look-ahead and main-follow pages have a number of reserved places in which the larger
        // queue limit applies and the speculative cap does not. With a reserve of 64, the 65th
        // look-ahead page is treated like other speculative work.
        const bool reserve = (la && releaseLA < releaseReserve) || (mf && mainFollowQ < followReserve);
        const std::size_t limit = (k < 2 || reserve) ? kQueueLimit : kSpeculativeQueueLimit;
        // Tests the setting for "no limit", as a computed cap of 0 means that no further
        // speculative job may enter.
        if (capSetting != 0 && k >= 2 && !reserve && speculative >= static_cast<std::size_t>(cap)) break;
        auto account = [&](int delta) {
            if (la) releaseLA += delta;
            if (mf) mainFollowQ += delta;
            (k < 2 ? urgent : speculative) += delta;
        };
        if (queue_.size() < limit) {
            // The state change is the claim, and a request that loses it gets no job. The job
            // holds a share of the Source, which keeps it alive until the load is over.
            if (src.casState(r.page, PageState::Requested, PageState::Queued)) {
                queue_.push_back({src.shared_from_this(), r.page, ++jobSequence_, platform::steadyNs(), now});
                classes.push_back(k);
                account(1);
                ++newJobs;
            }
            continue;
        }
        // Full: displace the first job of the largest class when it is less urgent.
        std::size_t victim = queue_.size();
        int worst = -1;
        for (std::size_t i = 0; i < queue_.size(); ++i)
            if (classes[i] > worst) {
                worst = classes[i];
                victim = i;
            }
        // An equal class does not displace, or two equals could take each other's place pass after
        // pass. A class 1 request replaces a class 4 job but leaves a full queue of class 1 jobs
        // alone.
        if (worst <= k) break;
        if (!src.casState(r.page, PageState::Requested, PageState::Queued)) continue;
        PageJob& old = queue_[victim];
        // The new page is claimed before the old one is given up, so a failure here can be undone
        // by returning the new page to Requested. The old job then keeps its place.
        if (!old.source->casState(old.page, PageState::Queued, PageState::Requested)) {
            src.casState(r.page, PageState::Queued, PageState::Requested);
            break;
        }
        pending_.push_back({old.source.get(), old.page});
        // The class or position of the old job may have changed since it was counted. The zero
        // tests keep the unsigned counters from wrapping.
        if (worst == 2 && isReleaseLookAhead(*old.source, old.page) && releaseLA) --releaseLA;
        if (isMainFollow(*old.source, old.page, now) && mainFollowQ) --mainFollowQ;
        (worst < 2 ? urgent : speculative) -= 1;
        // The job is replaced in its slot and the queue keeps its length, so newJobs is not raised
        // and no extra worker is woken.
        old = PageJob{src.shared_from_this(), r.page, ++jobSequence_, platform::steadyNs(), now};
        classes[victim] = k;
        account(1);
        c.displaced.fetch_add(1, std::memory_order_relaxed);
    }
    // On an early end walked is the index of the request that found no place, so it is kept, as
    // are the displaced jobs at the back.
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(walked));
    c.queueLength.store(queue_.size(), std::memory_order_relaxed);
    raiseMax(c.queueLengthMax, queue_.size());
    // Released before the wake-ups, so a woken worker does not run straight into the held mutex.
    lock.unlock();
    wakeWorkers(newJobs);
}

// Finds requests by reading the state of all pages of all Sources, without the ring, so its cost
// follows the number of pages and not of requests. The list can be thrown away at the end: a page
// that found no place is still Requested and the next scan meets it again.
void StreamService::scanRequests(std::uint64_t now) {
    refreshSnapshot();
    std::vector<std::pair<int, PendingRequest>> found;
    for (const auto& sp : snapshot_)
        for (std::uint64_t p = 0; p < sp->pageCount(); ++p)
            if (sp->state(p) == PageState::Requested)
                found.push_back({std::min(sp->effectivePriority(p), 4), {sp.get(), p}});
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    pending_.clear();
    for (auto& f : found) pending_.push_back(f.second);
    walkPending(now);
    pending_.clear();
}

void StreamService::ageRequests(std::uint64_t now) {
    if (!streamSettings().ioExpire) return;
    LockGuard lock(queueMutex_);
    // Expiry starts when the queue is nearly full; below 480 jobs an old request costs no one a
    // place.
    if (queue_.size() < 480) return;
    for (std::size_t i = 0; i < queue_.size();) {
        PageJob& j = queue_[i];
        Source& s = *j.source;
        // On the stream clock the pass is given, as every other rule of the service.
        const bool old = now > j.queuedMs && now - j.queuedMs > kJobExpiryMs;
        // The state change has to stand last. Placed earlier, it could turn a page Absent whose
        // job then fails a later test and stays queued.
        if (old && !s.isMain() && s.effectivePriority(j.page) == 4 && !s.isPageResident(j.page) &&
            !s.isReleasePageHeld(j.page, now) && s.casState(j.page, PageState::Queued, PageState::Absent)) {
            streamCounters().expired.fetch_add(1, std::memory_order_relaxed);
            removeJob(i);
            // i stays where it is, since another job may now be at this index.
            continue;
        }
        ++i;
    }
}

void StreamService::pruneRequests(std::uint64_t now) {
    if (!streamSettings().ioPrune) return;
    auto& again = prunedAgain_;
    {
        LockGuard lock(queueMutex_);
        for (std::size_t i = 0; i < queue_.size();) {
            PageJob& j = queue_[i];
            Source& s = *j.source;
            // Zero counts as no recorded loss, and now >= lost keeps the difference from wrapping.
            // With a loss at 1000 ms the job stays at 1249 and may go at 1250, provided nobody
            // reads or holds the page.
            const std::uint64_t lost = s.lostReaderMs(j.page);
            if (!s.isMain() && lost != 0 && now >= lost && now - lost >= 250 && s.readers(j.page) == 0 &&
                s.positions(j.page) == 0 && !s.isReleasePageHeld(j.page, now) && !s.isPageResident(j.page) &&
                s.effectivePriority(j.page) != 0 && s.casState(j.page, PageState::Queued, PageState::Absent)) {
                streamCounters().pruned.fetch_add(1, std::memory_order_relaxed);
                // The Source pointer is copied out before removeJob takes away the job that holds
                // it. The repeated requests are made after the queue mutex has been released.
                again.emplace_back(j.source, j.page);
                removeJob(i);
                continue;
            }
            ++i;
        }
    }
    // A reader that came back in between gets its request again.
    for (auto& [s, p] : again) s->requestIfNeeded(p);
    again.clear();
}

namespace {

// A page used within the last kHotUseStamps stamps; a stamp taken after `stamp` was read is as
// recent as can be (the difference would wrap).
bool usedRecently(std::uint64_t lastUse, std::uint64_t stamp) {
    // Zero stands for no use and is tested first; while stamps are still small it would otherwise
    // look recent.
    return lastUse != 0 && (lastUse >= stamp || stamp - lastUse < kHotUseStamps);
}

}  // namespace

// Puts each page that has a buffer into the first matching group of pinned, hot, evictable and
// other, so these four add up to main plus release bytes. The sums are built locally and stored at
// the end, so a reader of the counters sees no half-finished total.
void StreamService::accountMemory(std::uint64_t now) {
    StreamCounters& c = streamCounters();
    std::uint64_t mainB = 0, relB = 0, pinned = 0, hot = 0, evictable = 0, other = 0, pendingPages = 0, resident = 0;
    const std::uint64_t stamp = currentStreamUseStamp();
    for (const auto& sp : snapshot_) {
        const Source& s = *sp;
        for (std::uint64_t p = 0; p < s.pageCount(); ++p) {
            const PageState st = s.state(p);
            if (st == PageState::Requested || st == PageState::Queued) ++pendingPages;
            // Waiting pages are counted before this test, since a page that is not yet loaded may
            // have no buffer. From here on only memory in use counts.
            if (!s.pageData(p)) continue;
            ++resident;
            const std::uint64_t b = s.pageBytes();
            (s.isMain() ? mainB : relB) += b;
            const std::uint64_t lu = s.lastUse(p);
            if (s.isPageResident(p))
                pinned += b;
            else if ((s.isMain() && s.isMainPageHeld(p, now)) || usedRecently(lu, stamp))
                hot += b;
            else if (!s.isReleasePageHeld(p, now) && st == PageState::Resident)
                evictable += b;
            else
                other += b;
        }
    }
    c.mainBytes.store(mainB, std::memory_order_relaxed);
    c.releaseBytes.store(relB, std::memory_order_relaxed);
    c.pinnedBytes.store(pinned, std::memory_order_relaxed);
    c.hotBytes.store(hot, std::memory_order_relaxed);
    c.evictableBytes.store(evictable, std::memory_order_relaxed);
    c.otherBytes.store(other, std::memory_order_relaxed);
    c.pendingPages.store(pendingPages, std::memory_order_relaxed);
    c.residentPages.store(resident, std::memory_order_relaxed);
    raiseMax(c.pendingPagesMax, pendingPages);
}

// Being held is tested before being hot, and hot protects main Sources with users alone: a release
// page used a moment ago can go once it is not held. Page state and buffer are not looked at here,
// so callers must check them.
EvictionSkip evictionSkip(const Source& s, std::uint64_t p, std::uint64_t now, std::uint64_t stamp) {
    if (s.isMain() ? s.isMainPageHeld(p, now) : s.isReleasePageHeld(p, now)) return EvictionSkip::Held;
    if (s.isMain() && s.users() > 0 && usedRecently(s.lastUse(p), stamp)) return EvictionSkip::Hot;
    return EvictionSkip::None;
}

namespace {

// Candidates are resident pages with a buffer that are neither initial pages kept resident nor
// held; the order puts unflagged pages first, then the least recently used.
bool evictionBefore(bool flaggedA, std::uint64_t lastUseA, bool flaggedB, std::uint64_t lastUseB) {
    // The flag outweighs age: an unflagged page last used at 900 goes before a flagged one last
    // used at 10. Flagged are release pages reloaded at least twice while the adaptive setting is
    // on, so pages that keep coming back stay longer.
    if (flaggedA != flaggedB) return !flaggedA;
    return lastUseA < lastUseB;
}

}  // namespace

// Runs on the manager and brings memory back under the budget, a limited number of pages at a
// time. It gathers candidates, sorts the best of them and checks each one again just before
// evicting, because voices and workers go on using pages meanwhile.
void StreamService::evictPass(std::uint64_t now) {
    StreamCounters& c = streamCounters();
    refreshSnapshot();
    if (c.committedPageBytes.load() <= budget_.load()) return;
    c.evictionPasses.fetch_add(1, std::memory_order_relaxed);
    using Candidate = EvictionCandidate;
    const bool adaptive = streamSettings().releaseCacheAdaptive;
    std::vector<Candidate>& cands = evictionCandidates_;
    cands.clear();
    for (const auto& sp : snapshot_) {
        Source& s = *sp;
        for (std::uint64_t p = 0; p < s.pageCount(); ++p) {
            if (s.state(p) != PageState::Resident || !s.pageData(p) || s.isPageResident(p)) continue;
            if (s.isMain() ? s.isMainPageHeld(p, now) : s.isReleasePageHeld(p, now)) continue;
            // The last use is copied into the candidate. Read live during the sort it could change
            // between two comparisons and break the order that the sort depends on.
            cands.push_back({&s, p, s.lastUse(p), !s.isMain() && adaptive && s.reloadCount(p) >= 2});
        }
    }
    auto before = [](const Candidate& a, const Candidate& b) {
        return evictionBefore(a.flagged, a.lastUse, b.flagged, b.lastUse);
    };
    // Sorting just the front is enough, since no more than these are tried. With no candidates n
    // is 0 and both the sort and the loop do nothing.
    const std::size_t n = std::min<std::size_t>(cands.size(), kEvictionPassPages);
    std::partial_sort(cands.begin(), cands.begin() + static_cast<std::ptrdiff_t>(n), cands.end(), before);
    c.evictionCandidates.fetch_add(cands.size(), std::memory_order_relaxed);
    c.evictionConsidered.fetch_add(n, std::memory_order_relaxed);
    const std::uint64_t stamp = currentStreamUseStamp();
    // Both values are read again for each page, as workers load and evict at the same time and the
    // budget may already be met.
    for (std::size_t i = 0; i < n && c.committedPageBytes.load() > budget_.load(); ++i) {
        Source& s = *cands[i].source;
        const std::uint64_t p = cands[i].page;
        const EvictionSkip skip = evictionSkip(s, p, now, stamp);
        if (skip != EvictionSkip::None) {
            c.evictionSkips.fetch_add(1, std::memory_order_relaxed);
            (skip == EvictionSkip::Held ? c.evictionSkipsHeld : c.evictionSkipsHot)
                .fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        // evictPage has the last word, since the page can change after the check above. The
        // outcomes other than Evicted free nothing here and are counted by their reason.
        switch (s.evictPage(p)) {
            case EvictResult::Evicted: c.passEvictions.fetch_add(1, std::memory_order_relaxed); break;
            case EvictResult::Busy:
            case EvictResult::PutBack:
                c.evictionSkips.fetch_add(1, std::memory_order_relaxed);
                c.evictionSkipsBusy.fetch_add(1, std::memory_order_relaxed);
                break;
            case EvictResult::NotResident:
                c.evictionSkips.fetch_add(1, std::memory_order_relaxed);
                c.evictionSkipsState.fetch_add(1, std::memory_order_relaxed);
                break;
        }
    }
}

// Takes the mutex for the manager's regular rebuild. makeRoom already holds it and calls the
// Locked form directly.
void StreamService::refreshRoomCandidates(std::uint64_t now) {
    LockGuard lock(roomMutex_);
    rebuildRoomListLocked(now);
}

void StreamService::rebuildRoomListLocked(std::uint64_t now) {
    std::vector<EvictionCandidate>& list = roomList_;
    list.clear();
    roomNext_ = 0;
    // Recorded even when the list stays empty, so the waiting time in makeRoom counts from this
    // attempt as well.
    roomBuiltMs_ = now;
    // Far below the budget no load will need room; an empty list costs nothing.
    if (streamCounters().committedPageBytes.load() < budget_.load() / 2) return;
    const bool adaptive = streamSettings().releaseCacheAdaptive;
    const std::uint64_t stamp = currentStreamUseStamp();
    // The registry never shrinks, so its Sources outlive the list.
    LockGuard lock(registryMutex_);
    for (const auto& sp : registry_) {
        Source& s = *sp;
        for (std::uint64_t p = 0; p < s.pageCount(); ++p) {
            if (s.state(p) != PageState::Resident || !s.pageData(p) || s.isPageResident(p)) continue;
            // Hot pages too stay off the list: with many voices they are most of the resident
            // pages, and a worker would pass over each of them again for every page it loads.
            if (evictionSkip(s, p, now, stamp) != EvictionSkip::None) continue;
            list.push_back({&s, p, s.lastUse(p), !s.isMain() && adaptive && s.reloadCount(p) >= 2});
        }
    }
    const std::size_t n = std::min(list.size(), kRoomCandidates);
    std::partial_sort(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(n), list.end(),
                      [](const EvictionCandidate& x, const EvictionCandidate& y) {
                          return evictionBefore(x.flagged, x.lastUse, y.flagged, y.lastUse);
                      });
    // Beyond n the order is unspecified after a partial sort, so that part is cut off and makeRoom
    // can take entries from front to back.
    list.resize(n);
}

// Evicts listed pages until the given bytes would fit, and returns how many went. With a budget of
// 1000, 990 committed and 40 to come, it goes on until at most 960 are committed. It may stop
// short when the list runs out; runBatch loads regardless, and evictPass later brings the excess
// down.
std::size_t StreamService::makeRoom(std::uint64_t bytes, std::uint64_t now) {
    StreamCounters& c = streamCounters();
    std::size_t evicted = 0;
    bool rebuilt = false;
    while (c.committedPageBytes.load() + bytes > budget_.load()) {
        EvictionCandidate cand;
        {
            // Held just long enough to take one candidate. Moving roomNext_ on gives each entry to
            // a single worker, and the evictions themselves run side by side.
            LockGuard lock(roomMutex_);
            // A list used up is made again, once per call and at most every kRoomRebuildMs (a
            // making scans every page): pages loaded or cooled since it was made may be the least
            // recently used by now.
            if (roomNext_ >= roomList_.size() && !rebuilt && now >= roomBuiltMs_ + kRoomRebuildMs) {
                rebuildRoomListLocked(now);
                rebuilt = true;
            }
            if (roomNext_ >= roomList_.size()) {
                c.roomShortfalls.fetch_add(1, std::memory_order_relaxed);
                break;
            }
            cand = roomList_[roomNext_++];
        }
        // The rules are checked again now: the list is up to 250 ms old. A page used since it was
        // listed is no longer among the least recently used. A voice is about to read a main
        // Source's window and next page, and a release page its play position is on.
        Source& s = *cand.source;
        const std::uint64_t p = cand.page;
        const bool mainInUse = s.isMain() && s.users() > 0;
        const auto page = static_cast<std::int64_t>(p);
        if (s.state(p) != PageState::Resident || s.isPageResident(p) || s.lastUse(p) != cand.lastUse ||
            (mainInUse && (page == s.windowPage() || page == s.nextPage())) || (!s.isMain() && s.positions(p) != 0) ||
            evictionSkip(s, p, now, currentStreamUseStamp()) != EvictionSkip::None) {
            // A skipped candidate is used up too. Together with the single rebuild per call this
            // ends the loop even when no listed page can be evicted.
            c.roomSkips.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        if (s.evictPage(p) == EvictResult::Evicted) {
            ++evicted;
            c.roomEvictions.fetch_add(1, std::memory_order_relaxed);
        } else {
            c.roomSkips.fetch_add(1, std::memory_order_relaxed);
        }
    }
    return evicted;
}

bool StreamService::isReleaseLookAhead(const Source& s, std::uint64_t p) const { return isReleaseLookAheadPage(s, p); }

bool StreamService::isMainFollow(const Source& s, std::uint64_t p, std::uint64_t now) const {
    const auto lead = static_cast<std::uint64_t>(streamSettings().mainFollowLeadMs);
    return isMainFollowPage(s, p, now, lead);
}

// Applies to classes 0 and 1. An age of 0 does not count as aged, so a threshold of 0 does not
// make each page aged. With a threshold of 40, a page passes at 40 ms and not at 39.
bool StreamService::isAged(const Source& s, std::uint64_t p, int cls, std::uint64_t now) const {
    if (cls > 1) return false;
    const std::uint64_t threshold = static_cast<std::uint64_t>(streamSettings().ioAgeThresholdMs);
    const std::uint64_t age = jobAge(s, p, now);
    return age != 0 && age >= threshold;
}

std::uint64_t StreamService::jobAge(const Source& s, std::uint64_t p, std::uint64_t now) const {
    return jobAgeMs(s, p, now);
}

// Chooses a job for worker w and takes it off the queue, along with following pages that can share
// its read. The result is empty when the worker is not active or the queue is, which can happen
// after a wake-up: workerLoop gives up the mutex before calling, and another worker may have been
// quicker.
std::optional<PickedBatch> StreamService::pickJob(unsigned w, std::uint64_t now) {
    LockGuard lock(queueMutex_);
    const PickSettings s = pickSettings(streamSettings());
    StreamCounters& c = streamCounters();
    const unsigned active = active_.load();
    if (queue_.empty() || w >= active) return std::nullopt;
    std::vector<int>& cls = pickClasses_;
    cls.clear();
    for (const PageJob& j : queue_) cls.push_back(j.source->effectivePriority(j.page));
    const SourceJobQueue q(queue_, cls, now, s.mainFollowLeadMs);

    // The class order, then each turn rule in its fixed order.
    const std::size_t best = pickByClass(q);
    // The rules below share this state, and a later rule can replace the choice of an earlier one,
    // so their order is part of the result. They work with positions in the queue, which is why
    // all of them run before takeJob moves jobs about.
    PickState st;
    st.chosenClass = st.pickedClass = cls[best];
    st.chosen = pickByPathAffinity(q, best, w, active, s);
    if (st.chosen != best) c.affinityPicks.fetch_add(1, std::memory_order_relaxed);
    if (releaseTurn(q, st, turns_, s)) c.releaseTurnPicks.fetch_add(1, std::memory_order_relaxed);
    if (ageTurn(q, st, turns_, s) == AgeTurnResult::AgedRelease) c.agedPicks.fetch_add(1, std::memory_order_relaxed);
    if (mainDeadlineTurn(q, st, turns_, s, now)) c.mainDeadlinePicks.fetch_add(1, std::memory_order_relaxed);
    switch (mainStartTurn(q, st, turns_, s, now)) {
        case MainStartResult::Start: c.mainStartPicks.fetch_add(1, std::memory_order_relaxed); break;
        case MainStartResult::Follow: c.mainFollowPicks.fetch_add(1, std::memory_order_relaxed); break;
        case MainStartResult::None: break;
    }

    PickedBatch batch;
    batch.cls = st.pickedClass;
    batch.aged = st.aged;
    batch.deadline = st.deadline;
    // Read now, since takeJob rearranges cls. It is the class of the job really chosen, which
    // riders must share and under which the waiting time is counted.
    const int batchClass = cls[st.chosen];
    // Moves job i into the batch; the last job (and its class) takes its place.
    auto takeJob = [&](std::size_t i) {
        batch.jobs.push_back(std::move(queue_[i]));
        cls[i] = cls.back();
        cls.pop_back();
        removeJob(i);
    };
    takeJob(st.chosen);
    // Refers to the Source and not to the job, so it stays valid when batch.jobs grows; the jobs
    // in the batch keep the Source alive.
    Source& src = *batch.jobs.front().source;
    if (s.directReads && src.hasReader()) {
        // Consecutive queued pages of the same Source and class ride along in one read.
        const int limit = batchLimit(st, s, batchClass);
        // The pages must follow without a gap, because runBatch passes just the first page and a
        // count to the read. With page 10 chosen, 11 and 13 queued and a limit of 4, the batch is
        // 10 and 11.
        for (int k = 1; k < limit; ++k) {
            const std::uint64_t want = batch.jobs.front().page + static_cast<std::uint64_t>(k);
            std::size_t found = queue_.size();
            for (std::size_t i = 0; i < queue_.size(); ++i)
                if (queue_[i].source.get() == &src && queue_[i].page == want && src.state(want) == PageState::Queued &&
                    cls[i] == batchClass) {
                    found = i;
                    break;
                }
            if (found == queue_.size()) break;
            takeJob(found);
            c.batchedPages.fetch_add(1, std::memory_order_relaxed);
        }
    }
    const std::uint64_t nowNs = platform::steadyNs();
    // The priority is used unclamped up to here, while the counters have places for 0..4.
    const auto waitClass = static_cast<std::size_t>(std::clamp(batchClass, 0, 4));
    for (const PageJob& j : batch.jobs) {
        // The guard gives a wait of 0 where the unsigned difference would wrap.
        const std::uint64_t wait = nowNs > j.enqueueNs ? nowNs - j.enqueueNs : 0;
        c.queueWaitJobs[waitClass].fetch_add(1, std::memory_order_relaxed);
        c.queueWaitSumNs[waitClass].fetch_add(wait, std::memory_order_relaxed);
        raiseMax(c.queueWaitMaxNs[waitClass], wait);
        if (batchClass == 0 && wait > kSlowClass0WaitNs) c.class0WaitsOver10ms.fetch_add(1, std::memory_order_relaxed);
    }
    c.queueLength.store(queue_.size(), std::memory_order_relaxed);
    return batch;
}

void StreamService::runBatch(PickedBatch& batch) {
    if (batch.jobs.empty()) return;
    // Counted in flight while it runs.
    StreamCounters& c = streamCounters();
    // fetch_add returns the count before this batch, hence the added 1 for the maximum.
    raiseMax(c.loadsInFlightMax, c.loadsInFlight.fetch_add(1, std::memory_order_relaxed) + 1);
    // The destructor lowers the count on any way out of the function, an exception from making
    // room included.
    struct InFlight {
        ~InFlight() { streamCounters().loadsInFlight.fetch_sub(1, std::memory_order_relaxed); }
    } inFlight;
    Source& s = *batch.jobs.front().source;
    const std::uint64_t first = batch.jobs.front().page;
    // Room first: the pass alone evicts at most 64 pages per 250 ms, fewer than voices load. Not
    // timed with the read, whose mean time tells the polyphony manager of I/O pressure.
    makeRoom(batch.jobs.size() * s.pageBytes(), streamClockMs());
    const std::uint64_t startNs = platform::steadyNs();
    // Created after room was made, and its destructor adds the time when the function ends, so a
    // failed read is counted like a successful one.
    struct Timed {
        std::uint64_t startNs;
        ~Timed() {
            StreamCounters& counters = streamCounters();
            counters.pageReadCalls.fetch_add(1, std::memory_order_relaxed);
            counters.pageReadUs.fetch_add((platform::steadyNs() - startNs) / 1000u, std::memory_order_relaxed);
        }
    } timed{startNs};
    try {
        if (batch.jobs.size() == 1)
            s.loadPage(first, nullptr);
        else
            s.loadPages(first, static_cast<unsigned>(batch.jobs.size()));
    } catch (...) {
        // The exception stops here, since one that left a worker thread would end the process.
        // Pages still Queued return to Absent and can be requested again; the compare leaves alone
        // a page whose state has already moved on.
        for (const PageJob& j : batch.jobs) s.casState(j.page, PageState::Queued, PageState::Absent);
        streamCounters().pageLoadFailures.fetch_add(batch.jobs.size(), std::memory_order_relaxed);
    }
    batch.jobs.clear();
}

// Empties the queue on the calling thread in the part of worker 0, which is active at any setting
// because the count is at least 1. The number returned includes pages whose load failed.
std::size_t StreamService::runAllJobs(std::uint64_t now) {
    std::size_t pages = 0;
    while (auto b = pickJob(0, now)) {
        // Counted before the run, because runBatch clears the jobs.
        pages += b->jobs.size();
        runBatch(*b);
    }
    return pages;
}

void StreamService::workerLoop(unsigned w) {
    // The worker's page read buffer, allocated once for the thread's life.
    PageReadBuffer readBuffer;
    // Declared after the buffer and therefore destroyed before it, so the scope does not outlast
    // what it refers to.
    const PageReadBufferScope useReadBuffer(readBuffer);
    std::uint64_t cpu = platform::threadCpuTimeNs(), chargedMs = streamClockMs();
    // Reading the thread's CPU clock is a system call: charge at most every 50 ms and on exit.
    auto chargeCpu = [&] {
        const std::uint64_t nowCpu = platform::threadCpuTimeNs();
        workerCpuNs_.fetch_add(nowCpu - cpu, std::memory_order_relaxed);
        cpu = nowCpu;
    };
    for (;;) {
        if (const std::uint64_t nowMs = streamClockMs(); nowMs - chargedMs >= 50) {
            chargeCpu();
            chargedMs = nowMs;
        }
        std::optional<PickedBatch> batch;
        {
            UniqueLock lock(queueMutex_);
            // After each wake-up the tests start again from the top: stopping comes before
            // parking, and parking before work.
            for (;;) {
                if (stop_.load()) {
                    lock.unlock();
                    chargeCpu();
                    return;  // queued jobs are dropped by stop()
                }
                if (w >= active_.load()) {
                    parkedCv_.wait(lock, [&] { return stop_.load() || w < active_.load(); });
                    continue;
                }
                if (!queue_.empty()) break;
                // The active count is part of the condition so that a worker switched off while
                // idle wakes and moves over to parkedCv_. Left waiting here, it could swallow a
                // wake-up meant for an active worker.
                queueCv_.wait(lock, [&] { return stop_.load() || !queue_.empty() || w >= active_.load(); });
            }
        }
        batch = pickJob(w, streamClockMs());
        if (batch) runBatch(*batch);
    }
}

std::vector<PendingRequest> StreamService::pendingSnapshot() {
    LockGuard lock(queueMutex_);
    return pending_;
}

// The copied jobs hold shares of their Sources, so the result stays usable after the queue has
// moved on.
std::vector<PageJob> StreamService::queueSnapshot() {
    LockGuard lock(queueMutex_);
    return queue_;
}

std::size_t StreamService::queueLength() {
    LockGuard lock(queueMutex_);
    return queue_.size();
}

void setActiveIoWorkers(int n) { streamService().setActiveIoWorkers(n); }

// The Source is made as a shared pointer because walkPending calls shared_from_this on it. It is
// registered before the caller receives it, since drainRequestRing discards ring entries of
// Sources it does not know. The registry's share keeps it alive after the caller lets go.
std::shared_ptr<Source> openSource(const std::filesystem::path& path, bool isMain, bool deferReleasePages,
                                   bool keepEntryResident) {
    auto source = std::make_shared<Source>(path, isMain, deferReleasePages, keepEntryResident);
    streamService().registerSource(source);
    return source;
}

}  // namespace sonnarius::snstream
