#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>
#include <unordered_set>
#include <vector>

#include "common/mutex.h"
#include "player/pages/job_rules.h"
#include "player/pages/page_job.h"
#include "player/pages/request_ring.h"
#include "player/pages/source.h"
#include "player/pages/stream_options.h"

// Loads the pages that voices ask for and evicts pages when the page cache exceeds its budget.
// One manager thread orders requests into a bounded job queue; I/O workers pick and load jobs.
// The manager pass and the worker pick are plain functions of an explicit clock so that the
// scheduling rules can be driven without threads.
namespace sonnarius::snstream {

constexpr std::size_t kQueueLimit = 640;
constexpr std::size_t kSpeculativeQueueLimit = 512;
// A main page of a Source in use that was used within this many use stamps is not evicted.
constexpr std::uint64_t kHotUseStamps = 8192;
// Eviction considers at most this many pages per 250 ms pass of the manager.
constexpr std::size_t kEvictionPassPages = 64;
// Least recently used candidates (neither held nor hot) the manager lists for the workers' room
// making every 250 ms: far more than the pages the workers load in that time.
constexpr std::size_t kRoomCandidates = 1024;
// A worker that used the list up makes it again at most this often.
constexpr std::uint64_t kRoomRebuildMs = 10;
// A queued release page nobody waits for any more is dropped from a nearly full queue this long
// after it was queued.
constexpr std::uint64_t kJobExpiryMs = 1500;

// Why eviction leaves a resident page alone (None: it may go).
enum class EvictionSkip { None, Held, Hot };
// The holding rules of eviction: a held page (main hold of a Source in use, release window readers
// or hold), and a main page of a Source in use used within the last kHotUseStamps stamps.
EvictionSkip evictionSkip(const Source& s, std::uint64_t page, std::uint64_t nowMs, std::uint64_t stamp);

struct PendingRequest {
    Source* source = nullptr;
    std::uint64_t page = 0;
};

struct PendingHash {
    std::size_t operator()(const std::pair<const Source*, std::uint64_t>& k) const {
        return std::hash<const void*>()(k.first) ^ (k.second * 0x9E3779B97F4A7C15ull);
    }
};

// The pages one worker takes in one go (1..4 consecutive pages of one Source).
struct PickedBatch {
    std::vector<PageJob> jobs;
    int cls = 4;
    bool aged = false;
    bool deadline = false;
};

// The speculative cap of one ordering pass.
int chooseSpeculativeCap(int capSetting, int adaptive, std::uint64_t committed, std::uint64_t budget,
                         std::size_t urgentQueued, unsigned activeWorkers);

class StreamService {
public:
    // startThreads false: nothing runs by itself; tests call the passes.
    StreamService(SourceRequestRing& ring, bool startThreads);
    ~StreamService();
    StreamService(const StreamService&) = delete;
    StreamService& operator=(const StreamService&) = delete;

    // Stops the manager and the workers and drops every queued job (its page returns to
    // Absent). Nothing loads after this returns.
    void stop();

    void registerSource(std::shared_ptr<Source> source);
    std::size_t sourceCount();

    void setBudgetBytes(std::uint64_t bytes) { budget_.store(bytes); }
    std::uint64_t budgetBytes() const { return budget_.load(); }
    void setActiveIoWorkers(int n);
    unsigned activeIoWorkers() const { return active_.load(); }
    // CPU time used so far by the manager thread, by the I/O worker threads, and by both.
    std::uint64_t managerCpuNs() const { return managerCpuNs_.load(std::memory_order_relaxed); }
    std::uint64_t workerCpuNs() const { return workerCpuNs_.load(std::memory_order_relaxed); }
    std::uint64_t ioCpuNs() const { return managerCpuNs() + workerCpuNs(); }

    // One manager iteration at time `nowMs`: prune/age every 100 ms, drain (resync once per
    // second), accounting and eviction every 250 ms.
    void managerPass(std::uint64_t nowMs);
    // The pieces of a pass.
    void drainRequestRing(std::uint64_t nowMs, bool resync);
    void scanRequests(std::uint64_t nowMs);
    void ageRequests(std::uint64_t nowMs);
    void pruneRequests(std::uint64_t nowMs);
    void accountMemory(std::uint64_t nowMs);
    void evictPass(std::uint64_t nowMs);
    // Lists the least recently used eviction candidates for room making (the manager, every 250 ms).
    void refreshRoomCandidates(std::uint64_t nowMs);
    // Called by a worker before it loads pages of `bytes`: while the load would take the committed
    // page bytes over the budget, evicts listed candidates under the eviction rules, also sparing
    // the pages a voice is about to read. When none is left the load still goes ahead (a voice
    // waits for it). Returns the pages evicted.
    std::size_t makeRoom(std::uint64_t bytes, std::uint64_t nowMs);
    // One worker pick (removes the batch from the queue) and its load.
    std::optional<PickedBatch> pickJob(unsigned worker, std::uint64_t nowMs);
    void runBatch(PickedBatch& batch);
    // Picks and runs until the queue is empty (tests); returns the pages loaded.
    std::size_t runAllJobs(std::uint64_t nowMs);

    // Inspection for tests and statistics.
    std::vector<PendingRequest> pendingSnapshot();
    std::vector<PageJob> queueSnapshot();
    std::size_t queueLength();

private:
    void refreshSnapshot();
    void managerLoop();
    void workerLoop(unsigned index);
    void walkPending(std::uint64_t nowMs);
    void wakeWorkers(std::size_t newJobs);
    bool isReleaseLookAhead(const Source& s, std::uint64_t p) const;
    bool isMainFollow(const Source& s, std::uint64_t p, std::uint64_t nowMs) const;
    bool isAged(const Source& s, std::uint64_t p, int cls, std::uint64_t nowMs) const;
    std::uint64_t jobAge(const Source& s, std::uint64_t p, std::uint64_t nowMs) const;
    void removeJob(std::size_t index) {
        queue_[index] = std::move(queue_.back());
        queue_.pop_back();
    }

    SourceRequestRing& ring_;
    Mutex registryMutex_;
    std::vector<std::shared_ptr<Source>> registry_;
    // The manager's copy of the registry (it never shrinks, so it is extended, not re-copied).
    std::vector<std::shared_ptr<Source>> snapshot_;
    std::unordered_set<const Source*> known_;
    // Scratch of the manager's passes, kept between passes so that a pass allocates nothing
    // once the lists have grown to their working size.
    std::vector<PendingRequest> classLists_[8];
    std::vector<int> queueClasses_;
    std::unordered_set<std::pair<const Source*, std::uint64_t>, PendingHash> resyncSeen_;
    struct EvictionCandidate {
        Source* source = nullptr;
        std::uint64_t page = 0, lastUse = 0;
        bool flagged = false;
    };
    std::vector<EvictionCandidate> evictionCandidates_;
    // The room list, least recently used first, taken from the front by the workers; made again
    // by the manager every 250 ms and by a worker that used it up. Lock order: roomMutex_, then
    // registryMutex_ (while the list is made); no Source mutex or the queue mutex is held with it.
    void rebuildRoomListLocked(std::uint64_t nowMs);
    Mutex roomMutex_;
    std::vector<EvictionCandidate> roomList_;
    std::size_t roomNext_ = 0;
    std::uint64_t roomBuiltMs_ = 0;
    std::vector<std::pair<std::shared_ptr<Source>, std::uint64_t>> prunedAgain_;

    Mutex queueMutex_;
    // Active workers wait on queueCv_ for jobs; workers beyond the active count wait on
    // parkedCv_, so that waking workers for new jobs never wakes the parked ones.
    ConditionVariable queueCv_;
    ConditionVariable parkedCv_;
    std::vector<PageJob> queue_;
    std::uint64_t jobSequence_ = 0;
    std::vector<PendingRequest> pending_;
    TurnCounters turns_;
    std::vector<int> pickClasses_;

    std::atomic<std::uint64_t> budget_{std::uint64_t{128} << 30};
    std::atomic<unsigned> active_{8};
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> managerCpuNs_{0}, workerCpuNs_{0};
    // The manager's pace: it sleeps on this word (0 while running, 1 once stopping), a futex
    // wait with a time limit, which costs far less CPU per pass than a condition variable's.
    std::atomic<std::uint32_t> stopWord_{0};
    std::uint64_t lastAgeMs_ = 0, lastResyncMs_ = 0, lastAccountMs_ = 0;
    bool started_ = false;
    std::thread manager_;
    std::vector<std::thread> workers_;
};

// The installed PageCache's service (created on first use with its threads running).
StreamService& streamService();
// Stops the installed PageCache's service (no-op when never started).
void shutdownStreamService();
void setActiveIoWorkers(int n);

// Creates a Source and registers it with the installed PageCache's service, which keeps it alive.
std::shared_ptr<Source> openSource(const std::filesystem::path& path, bool isMain, bool deferReleasePages,
                                   bool keepEntryResident);

}  // namespace sonnarius::snstream
