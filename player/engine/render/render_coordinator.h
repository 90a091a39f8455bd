#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "player/engine/voice/render_workers.h"

namespace sonnarius::engine::render {

using voice::kMaxRenderWorkers;

// The render worker count is bounded once, where the command line is read (the player's workers=,
// sntool render's --workers, a series plan's validated counts); the render jobs and the
// coordinator take it as given. A count outside 1..kMaxRenderWorkers reaching them is a fault of
// their caller: refused at set-up with std::invalid_argument naming `who`.
void requireRenderWorkerCount(std::uint32_t workers, const char* who);

// One render pass's work, split by worker index. Runs on the render threads inside a pass: it
// must not allocate, lock, wait or throw (the pass protocol has no error path).
class RenderJob {
public:
    virtual ~RenderJob() = default;
    virtual void render(std::uint32_t worker, std::uint32_t workers, std::uint64_t frames) noexcept = 0;
    // A job whose workers claim its shares as they come: whichever threads join a pass render all
    // of it, so the pass need not wait for a worker that has not woken yet.
    virtual bool claimsShares() const noexcept { return false; }
    // Claimed passes: `worker` renders shares until none are left; then, on the dispatching thread
    // once every worker that joined has finished, `finishClaimed` gathers the pass from the
    // workers in `joined` (bit i: worker i; worker 0 always).
    virtual void renderClaimed(std::uint32_t /*worker*/, std::uint64_t /*frames*/) noexcept {}
    virtual void finishClaimed(std::uint64_t /*joined*/, std::uint64_t /*frames*/) noexcept {}
};

struct RenderCoordinatorSetup {
    std::uint32_t workers = 1;       // 1..64 (bounded by the caller); worker 0 is the dispatching thread
    std::uint32_t workerSpinUs = 0;  // spin this long after a pass before waiting
    bool pinWorkers = false;         // pin each render thread to its processor in the core order
    bool threadCycles = false;       // measure the CPU share of each worker
    // The workers follow the dispatching thread's scheduling class one priority step below it
    // (mmcss=): a real-time output thread that spins on its workers never waits on a thread it
    // starves. Off (tests, mmcss=0) they keep the class of the thread that made the pool.
    bool followDispatcher = false;
};

// How the workers' class followed the dispatching thread's, for the start log.
struct WorkerClassReport {
    bool known = false;           // a dispatcher was seen and every worker has looked at it
    int dispatcherPolicy = 0;     // its policy as the system holds it (SCHED_OTHER, SCHED_IDLE, SCHED_FIFO, ...)
    int dispatcherPriority = 0;
    int workerPriority = 0;       // what the workers asked for (0: the normal class)
    std::uint32_t refused = 0;    // workers the system refused the class
    int refusal = 0;              // the first refusal's error number
    bool dispatcherSeen = false;  // the dispatching thread's class was read
    int dispatcherNice = 0;
    int workerNice = 0;  // the workers' nice value (they keep the process's)
};

// Timing of the last pass, read by the block after the pass.
struct RenderPassStats {
    std::uint64_t maxRunNs = 0;
    std::uint64_t minRunNs = 0;
    std::uint64_t maxStartDelayNs = 0;
    std::uint32_t slowestWorker = 0;
    std::uint32_t slowestWorkerSlots = 0;
    std::uint32_t maxSlots = 0;
    std::uint32_t minSlots = 0;
    std::uint32_t minCpuShare = 0;  // per mille, with thread cycles on
    std::uint32_t maxCpuShare = 0;
    std::uint64_t maxOffCpuNs = 0;
};

// Owns the render worker threads and runs one pass at a time. The dispatching thread publishes a
// pass by raising the generation word, renders worker 0's share itself and spins until the other
// active workers have counted themselves done. With a job that claims its shares, a worker joins
// the pass only while it is open: the dispatching thread closes it once no share is left and waits
// only for the workers that joined (a worker whose wake-up comes late, as a virtual machine's or a
// busy processor's can by milliseconds, leaves its shares to the others instead of holding up the
// period). Workers spin a while after a pass and then wait on the 32-bit generation word, so a
// pass costs at most one wake-up call and no kernel event.
// Every worker thread takes the scheduling class and priority of the thread that constructs the
// coordinator, so a real-time dispatcher never spins waiting for a worker that it starves.
class RenderCoordinator {
public:
    RenderCoordinator(const RenderCoordinatorSetup& setup, RenderJob& job);
    ~RenderCoordinator();
    RenderCoordinator(const RenderCoordinator&) = delete;
    RenderCoordinator& operator=(const RenderCoordinator&) = delete;

    // One pass over `frames` frames on `workers` of the active workers (0, or more than are
    // active: all of them); `before` (when set) runs after the workers are woken and before worker
    // 0's share. A pass of one worker runs on the dispatching thread alone and wakes none, unless
    // the dispatching thread's class changed (following it, every worker wakes to take it).
    void dispatch(std::uint64_t frames, void (*before)(void*) = nullptr, void* argument = nullptr,
                  std::uint32_t workers = 0) noexcept;
    // Fills the pass statistics over the pass's workers; returns their count.
    std::uint32_t collectStats() noexcept;
    // 0 gives 1, above the pool size gives the pool size. Only while no pass is in flight.
    void setActiveWorkers(std::uint32_t n);

    std::uint32_t poolSize() const { return poolSize_; }
    std::uint32_t activeWorkers() const { return activeWorkers_; }
    // The workers of the last pass: their buses hold its frames. Dispatching thread.
    std::uint32_t passWorkers() const { return passWorkers_; }
    // Passes published to the workers (and one more at shutdown); wraps.
    std::uint32_t generation() const { return generation_.load(std::memory_order_relaxed) >> kCountBits; }
    const RenderPassStats& stats() const { return stats_; }
    // Any thread; meaningful once `known`.
    WorkerClassReport workerClass() const;
    // Written by the job (or the block) for the statistics; read after the pass.
    std::array<std::uint32_t, kMaxRenderWorkers>& slotsPerWorker() { return slotsPerWorker_; }
    std::uint64_t runNs(std::uint32_t worker) const { return runNs_[worker]; }
    std::uint64_t startDelayNs(std::uint32_t worker) const { return startDelayNs_[worker]; }
    // Each worker's run time and start delay summed over every pass it ran, and those passes
    // (the benchmark's per-worker columns take their stage deltas). Any thread.
    struct WorkerTotals {
        std::uint64_t runNs = 0, startDelayNs = 0, passes = 0;
    };
    WorkerTotals workerTotals(std::uint32_t worker) const;
    // The kernel thread ids of the pool's own threads (workers 1 and up; worker 0 is whichever
    // thread dispatches), for the thread-sampling profiler. Any thread.
    std::vector<std::int32_t> workerThreadIds() const;

private:
    // Ends the workers' threads and joins them (the destructor, a start that failed part way).
    void stopWorkers();
    // The generation word carries the pass's worker count and whether its shares are claimed in
    // its low bits, so that a worker reads them for exactly the pass it woke for.
    static constexpr std::uint32_t kCountBits = 8;
    static constexpr std::uint32_t kCountMask = 0x7F;
    static constexpr std::uint32_t kClaimedPass = 0x80;
    static constexpr std::uint32_t kSerialMask = 0xFFFFFFu;  // what is left of the word above them

    std::uint32_t nextSerial() const noexcept;
    void publish(std::uint32_t count, bool claimed = false) noexcept;
    bool followDispatcher() noexcept;
    void takeWantedClass(std::uint32_t index) noexcept;
    void workerMain(std::uint32_t index);
    // Runs and times worker `index`'s part of a pass: its share, or (claimed) shares until none is left.
    void runJob(std::uint32_t index, std::uint32_t count, std::uint64_t frames, std::uint64_t dispatchNs,
                bool claimed = false) noexcept;
    void dispatchClaimed(std::uint32_t count, std::uint64_t frames, std::uint64_t now, void (*before)(void*),
                         void* argument) noexcept;
    // A worker's try to join the claimed pass `serial`: false once it closed or moved on.
    bool joinPass(std::uint32_t serial) noexcept;

    RenderCoordinatorSetup setup_;
    RenderJob& job_;
    std::uint32_t poolSize_ = 1;
    std::uint32_t activeWorkers_ = 1;
    std::uint32_t passWorkers_ = 1;
    bool coordinatorPinned_ = false;
    // The dispatching thread whose class the workers follow, and the passes since its class was
    // last read: a change of thread is seen at once, a change of class within a few seconds.
    std::uint64_t followedThread_ = 0;  // the dispatching thread's serial (threadSerial)
    std::uint32_t passesSinceClassRead_ = 0;
    // Published before the generation increment, read by workers after they see it.
    std::uint64_t dispatchNs_ = 0;
    std::uint64_t frames_ = 0;
    std::atomic<std::uint8_t> stop_{0};
    std::atomic<std::uint32_t> generation_{0};
    std::atomic<std::int32_t> completed_{0};
    // A claimed pass's gate: (serial << 32) | closed bit | workers joined; the workers that joined
    // and have finished; and the serial of the last pass each worker joined (written before it
    // counts itself finished).
    static constexpr std::uint64_t kGateClosed = std::uint64_t{1} << 31;
    static constexpr std::uint64_t kGateCountMask = kGateClosed - 1;
    std::atomic<std::uint64_t> gate_{kGateClosed};
    std::atomic<std::uint32_t> joinedDone_{0};
    static constexpr std::uint32_t kNoSerial = 0xFFFFFFFFu;  // not a pass's serial (they have 24 bits)
    std::array<std::uint32_t, kMaxRenderWorkers> joinedSerial_{};
    std::atomic<std::uint32_t> started_{0};
    int schedPolicy_ = 0;
    int schedPriority_ = 0;
    // The class the workers should take, (policy << 8) | priority, and the dispatching thread's
    // it was derived from, (policy << 16) | (nice + 20) << 8 | priority; each worker applies a
    // change when it next wakes.
    static constexpr std::uint32_t kNoClass = 0xFFFFFFFFu;
    std::atomic<std::uint32_t> wantedClass_{kNoClass};
    std::atomic<std::uint32_t> dispatcherClass_{0};
    std::array<std::atomic<std::uint32_t>, kMaxRenderWorkers> appliedClass_{};
    std::atomic<std::uint32_t> refused_{0};
    std::atomic<int> refusal_{0};
    RenderPassStats stats_;
    std::array<std::uint32_t, kMaxRenderWorkers> slotsPerWorker_{};
    std::array<std::uint64_t, kMaxRenderWorkers> runNs_{};
    std::array<std::uint64_t, kMaxRenderWorkers> startDelayNs_{};
    std::array<std::uint64_t, kMaxRenderWorkers> cpuNs_{};
    // Written by the dispatching thread after each pass; read by anyone.
    std::array<std::atomic<std::uint64_t>, kMaxRenderWorkers> totalRunNs_{}, totalStartDelayNs_{}, totalPasses_{};
    // Each written by its worker before it counts itself started, which the constructor waits for.
    std::array<std::int32_t, kMaxRenderWorkers> threadIds_{};
    std::vector<std::thread> threads_;
};

}  // namespace sonnarius::engine::render
