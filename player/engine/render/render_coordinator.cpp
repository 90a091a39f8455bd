#include "player/engine/render/render_coordinator.h"

#include <immintrin.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "common/realtime.h"
#include "platform/thread_priority.h"
#include "player/base/core_affinity.h"
#include "player/base/memory_ran_out.h"

namespace sonnarius::engine::render {
namespace {

std::uint64_t steadyNs() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

std::uint64_t threadCpuNs() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000u + static_cast<std::uint64_t>(ts.tv_nsec);
}

void enableFlushToZero() { _mm_setcsr(_mm_getcsr() | 0x8040u); }

// A number of the calling thread that no later thread shares (a thread handle or a thread-local
// address can come back after a thread ended); read without a system call.
std::uint64_t threadSerial() noexcept {
    static std::atomic<std::uint64_t> next{1};
    thread_local const std::uint64_t serial = next.fetch_add(1, std::memory_order_relaxed);
    return serial;
}

}  // namespace

void requireRenderWorkerCount(std::uint32_t workers, const char* who) {
    if (workers < 1 || workers > kMaxRenderWorkers)
        throw std::invalid_argument(std::string(who) + ": " + std::to_string(workers) + " render workers, not 1 to " +
                                    std::to_string(kMaxRenderWorkers));
}

RenderCoordinator::RenderCoordinator(const RenderCoordinatorSetup& setup, RenderJob& job) : setup_(setup), job_(job) {
    requireRenderWorkerCount(setup.workers, "render coordinator");
    poolSize_ = setup.workers;
    activeWorkers_ = poolSize_;
    sched_param param{};
    if (::pthread_getschedparam(::pthread_self(), &schedPolicy_, &param) == 0) {
        schedPriority_ = param.sched_priority;
    } else {
        schedPolicy_ = SCHED_OTHER;
    }
    for (auto& applied : appliedClass_) applied.store(kNoClass, std::memory_order_relaxed);
    joinedSerial_.fill(kNoSerial);
    threads_.reserve(poolSize_ - 1);
    try {
        for (std::uint32_t i = 1; i < poolSize_; ++i) threads_.emplace_back([this, i] { workerMain(i); });
    } catch (const std::system_error& e) {
        // The workers that did start are ended before the pool goes (a running thread left behind
        // would end the process).
        const std::size_t running = threads_.size();
        // Each waits for a pass only once it has counted itself started: a stop published before
        // that would be missed.
        while (started_.load(std::memory_order_acquire) < running) std::this_thread::yield();
        stopWorkers();
        throw base::threadsRanOut("the render workers", running, poolSize_ - 1, e);
    }
    while (started_.load(std::memory_order_acquire) + 1 < poolSize_) std::this_thread::yield();
}

RenderCoordinator::~RenderCoordinator() { stopWorkers(); }

void RenderCoordinator::stopWorkers() {
    stop_.store(1, std::memory_order_relaxed);
    publish(0);
    for (auto& thread : threads_) thread.join();
    threads_.clear();
}

std::vector<std::int32_t> RenderCoordinator::workerThreadIds() const {
    return std::vector<std::int32_t>(threadIds_.begin() + 1, threadIds_.begin() + poolSize_);
}

// Only the dispatching thread writes the generation word, so a plain read of it is enough.
std::uint32_t RenderCoordinator::nextSerial() const noexcept {
    return ((generation_.load(std::memory_order_relaxed) >> kCountBits) + 1) & kSerialMask;
}

void RenderCoordinator::publish(std::uint32_t count, bool claimed) noexcept {
    const std::uint32_t serial = nextSerial();
    generation_.store((serial << kCountBits) | (claimed ? kClaimedPass : 0u) | count, std::memory_order_release);
    generation_.notify_all();
}

// The dispatching thread's class (an output restarted on another thread is followed at once, a
// change of class within 512 passes): the workers take it one step lower. Reading it costs two
// system calls, which the output thread makes only when it changed threads or every 512 passes.
// True when the workers' class changed: they must all wake to take it.
bool RenderCoordinator::followDispatcher() noexcept {
    constexpr std::uint32_t kPassesBetweenReads = 512;
    const std::uint64_t self = threadSerial();
    const bool sameThread = passesSinceClassRead_ != 0 && self == followedThread_;
    if (sameThread && ++passesSinceClassRead_ < kPassesBetweenReads) return false;
    followedThread_ = self;
    passesSinceClassRead_ = 1;
    const platform::ThreadClass own = platform::currentThreadClass();
    const int policy = own.policy;
    const int priority = own.priority;
    const bool realtime = policy == SCHED_FIFO || policy == SCHED_RR;
    const int workerPolicy = realtime ? policy : SCHED_OTHER;
    const int workerPriority = realtime ? std::max(priority - 1, 1) : 0;
    const std::uint32_t wanted =
        (static_cast<std::uint32_t>(workerPolicy) << 8) | static_cast<std::uint32_t>(workerPriority);
    if (wanted == wantedClass_.load(std::memory_order_relaxed)) return false;
    dispatcherClass_.store((static_cast<std::uint32_t>(policy & 0xFF) << 16) |
                               (static_cast<std::uint32_t>(std::clamp(own.nice, -20, 19) + 20) << 8) |
                               static_cast<std::uint32_t>(priority & 0xFF),
                           std::memory_order_relaxed);
    // The workers are moved from here, before they are woken: a worker left to move itself would
    // first have to run in its old class, behind the real-time threads that spin on its
    // processors. One whose move is refused here tries again itself and counts the refusal.
    sched_param workerParam{};
    workerParam.sched_priority = workerPriority;
    for (std::uint32_t i = 1; i < poolSize_; ++i) {
        if (::sched_setscheduler(threadIds_[i], workerPolicy, &workerParam) == 0)
            appliedClass_[i].store(wanted, std::memory_order_release);
    }
    wantedClass_.store(wanted, std::memory_order_release);
    return true;
}

// On a worker, outside its pass: moves the thread to the wanted class when it changed.
void RenderCoordinator::takeWantedClass(std::uint32_t index) noexcept {
    const std::uint32_t wanted = wantedClass_.load(std::memory_order_acquire);
    if (wanted == kNoClass || appliedClass_[index].load(std::memory_order_relaxed) == wanted) return;
    sched_param param{};
    param.sched_priority = static_cast<int>(wanted & 0xFF);
    if (::sched_setscheduler(0, static_cast<int>(wanted >> 8), &param) != 0) {
        int expected = 0;
        refusal_.compare_exchange_strong(expected, errno, std::memory_order_relaxed);
        refused_.fetch_add(1, std::memory_order_relaxed);
    }
    appliedClass_[index].store(wanted, std::memory_order_release);
}

WorkerClassReport RenderCoordinator::workerClass() const {
    WorkerClassReport r;
    const std::uint32_t wanted = wantedClass_.load(std::memory_order_acquire);
    if (wanted == kNoClass) return r;
    r.known = true;
    r.dispatcherSeen = true;
    for (std::uint32_t i = 1; i < poolSize_; ++i)
        if (appliedClass_[i].load(std::memory_order_acquire) != wanted) r.known = false;
    const std::uint32_t dispatcher = dispatcherClass_.load(std::memory_order_relaxed);
    r.dispatcherPolicy = static_cast<int>(dispatcher >> 16);
    r.dispatcherNice = static_cast<int>((dispatcher >> 8) & 0xFF) - 20;
    r.dispatcherPriority = static_cast<int>(dispatcher & 0xFF);
    if (poolSize_ > 1 && threadIds_[1] != 0) {
        // The workers keep the nice value the process gave them; one stands for all.
        errno = 0;
        const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(threadIds_[1]));
        if (errno == 0) r.workerNice = nice;
    }
    r.workerPriority = static_cast<int>(wanted & 0xFF);
    r.refused = refused_.load(std::memory_order_relaxed);
    r.refusal = refusal_.load(std::memory_order_relaxed);
    return r;
}

void RenderCoordinator::setActiveWorkers(std::uint32_t n) {
    activeWorkers_ = std::clamp<std::uint32_t>(n, 1, poolSize_);
}

void RenderCoordinator::runJob(std::uint32_t index, std::uint32_t count, std::uint64_t frames, std::uint64_t dispatchNs,
                               bool claimed) noexcept {
    const std::uint64_t cpuBegin = setup_.threadCycles ? threadCpuNs() : 0;
    const std::uint64_t begin = steadyNs();
    if (claimed) {
        job_.renderClaimed(index, frames);
    } else {
        job_.render(index, count, frames);
    }
    const std::uint64_t end = steadyNs();
    if (setup_.threadCycles) cpuNs_[index] = threadCpuNs() - cpuBegin;
    runNs_[index] = end - begin;
    // A worker that was already running when the pass was published started without delay.
    startDelayNs_[index] = begin > dispatchNs ? begin - dispatchNs : 0;
}

void RenderCoordinator::dispatch(std::uint64_t frames, void (*before)(void*), void* argument,
                                 std::uint32_t workers) noexcept {
    SONNARIUS_REALTIME_FUNCTION();
    if (setup_.pinWorkers && !coordinatorPinned_) {
        // Pinning reads the affinity list once; it happens on the first pass only.
        const RealtimeExemption setUp;
        base::pinThreadToProcessor(0);
        coordinatorPinned_ = true;
    }
    // A new class wakes every worker at once, also in a pass meant for fewer: a worker left asleep
    // in the normal class would, at its first wake, wait behind the real-time threads that spin on
    // its processors (for up to the rest of the system's real-time period).
    const bool classChanged = setup_.followDispatcher && followDispatcher();
    const std::uint32_t count =
        workers == 0 || classChanged ? activeWorkers_ : std::min(workers, activeWorkers_);
    passWorkers_ = count;
    const std::uint64_t now = steadyNs();
    if (count > 1 && job_.claimsShares()) {
        dispatchClaimed(count, frames, now, before, argument);
        return;
    }
    if (count == 1) {
        if (before != nullptr) before(argument);
        runJob(0, 1, frames, now);
        collectStats();
        return;
    }
    completed_.store(0, std::memory_order_relaxed);
    dispatchNs_ = now;
    frames_ = frames;
    publish(count);
    generation_.notify_all();
    if (before != nullptr) before(argument);
    runJob(0, count, frames, now);
    const auto others = static_cast<std::int32_t>(count - 1);
    while (completed_.load(std::memory_order_acquire) != others) _mm_pause();
    collectStats();
}

void RenderCoordinator::dispatchClaimed(std::uint32_t count, std::uint64_t frames, std::uint64_t now,
                                        void (*before)(void*), void* argument) noexcept {
    const std::uint32_t serial = nextSerial();
    // Opened before the pass is published: a worker that sees the new generation sees this gate.
    gate_.store(std::uint64_t{serial} << 32, std::memory_order_relaxed);
    joinedDone_.store(0, std::memory_order_relaxed);
    dispatchNs_ = now;
    frames_ = frames;
    publish(count, true);
    if (before != nullptr) before(argument);
    runJob(0, count, frames, now, true);
    // No share is left: a worker still asleep would find nothing to do, so none may join now.
    const std::uint64_t closed = gate_.fetch_or(kGateClosed, std::memory_order_acq_rel);
    const auto joined = static_cast<std::uint32_t>(closed & kGateCountMask);
    while (joinedDone_.load(std::memory_order_acquire) != joined) _mm_pause();
    std::uint64_t members = 1;
    for (std::uint32_t i = 1; i < count; ++i) {
        // Every worker that joined has finished and none can join now: the mark is read once.
        const bool member = joinedSerial_[i] == serial;
        joinedSerial_[i] = kNoSerial;
        if (member) {
            members |= std::uint64_t{1} << i;
        } else {
            // It never started: it held nothing up.
            runNs_[i] = 0;
            startDelayNs_[i] = 0;
            cpuNs_[i] = 0;
        }
    }
    job_.finishClaimed(members, frames_);
    collectStats();
}

bool RenderCoordinator::joinPass(std::uint32_t serial) noexcept {
    std::uint64_t gate = gate_.load(std::memory_order_acquire);
    for (;;) {
        if ((gate >> 32) != serial || (gate & kGateClosed) != 0) return false;
        if (gate_.compare_exchange_weak(gate, gate + 1, std::memory_order_acq_rel, std::memory_order_acquire))
            return true;
    }
}

std::uint32_t RenderCoordinator::collectStats() noexcept {
    RenderPassStats s;
    std::uint64_t minRun = ~std::uint64_t{0};
    std::uint32_t minSlots = ~std::uint32_t{0};
    std::uint32_t minShare = ~std::uint32_t{0};
    for (std::uint32_t i = 0; i < passWorkers_; ++i) {
        // A worker that did not join a claimed pass ran none of it.
        if (i != 0 && runNs_[i] == 0 && startDelayNs_[i] == 0) continue;
        // One writer (this thread): a load and a store, no locked add.
        const auto add = [](std::atomic<std::uint64_t>& total, std::uint64_t value) {
            total.store(total.load(std::memory_order_relaxed) + value, std::memory_order_relaxed);
        };
        add(totalRunNs_[i], runNs_[i]);
        add(totalStartDelayNs_[i], startDelayNs_[i]);
        add(totalPasses_[i], 1);
        if (runNs_[i] > s.maxRunNs || i == 0) {
            s.maxRunNs = runNs_[i];
            s.slowestWorker = i;
            s.slowestWorkerSlots = slotsPerWorker_[i];
        }
        minRun = std::min(minRun, runNs_[i]);
        s.maxStartDelayNs = std::max(s.maxStartDelayNs, startDelayNs_[i]);
        s.maxSlots = std::max(s.maxSlots, slotsPerWorker_[i]);
        minSlots = std::min(minSlots, slotsPerWorker_[i]);
        if (setup_.threadCycles && runNs_[i] != 0) {
            const double share = static_cast<double>(cpuNs_[i]) / static_cast<double>(runNs_[i]);
            const auto perMille = static_cast<std::uint32_t>(std::min(share, 9.999) * 1000.0);
            minShare = std::min(minShare, perMille);
            s.maxCpuShare = std::max(s.maxCpuShare, perMille);
            if (share < 1.0) {
                s.maxOffCpuNs =
                    std::max(s.maxOffCpuNs, static_cast<std::uint64_t>((1.0 - share) * static_cast<double>(runNs_[i])));
            }
        }
    }
    s.minRunNs = minRun == ~std::uint64_t{0} ? 0 : minRun;
    s.minSlots = minSlots == ~std::uint32_t{0} ? 0 : minSlots;
    s.minCpuShare = minShare == ~std::uint32_t{0} ? 0 : minShare;
    stats_ = s;
    return passWorkers_;
}

RenderCoordinator::WorkerTotals RenderCoordinator::workerTotals(std::uint32_t worker) const {
    if (worker >= kMaxRenderWorkers) return {};
    return {totalRunNs_[worker].load(std::memory_order_relaxed), totalStartDelayNs_[worker].load(std::memory_order_relaxed),
            totalPasses_[worker].load(std::memory_order_relaxed)};
}

void RenderCoordinator::workerMain(std::uint32_t index) {
    if (setup_.pinWorkers) base::pinThreadToProcessor(index);
    enableFlushToZero();
    if (schedPolicy_ != SCHED_OTHER) {
        // The dispatcher's class; refused (no real-time allowance) leaves the worker unchanged.
        sched_param param{};
        param.sched_priority = schedPriority_;
        static_cast<void>(::pthread_setschedparam(::pthread_self(), schedPolicy_, &param));
    }
    threadIds_[index] = static_cast<std::int32_t>(::gettid());
    std::uint32_t seen = generation_.load(std::memory_order_acquire);
    started_.fetch_add(1, std::memory_order_release);
    for (;;) {
        if (setup_.workerSpinUs != 0) {
            const std::uint64_t spinUntil = steadyNs() + std::uint64_t{setup_.workerSpinUs} * 1000u;
            unsigned pauses = 0;
            while (generation_.load(std::memory_order_acquire) == seen) {
                _mm_pause();
                if (++pauses % 256 == 0 && steadyNs() >= spinUntil) break;
            }
        }
        generation_.wait(seen, std::memory_order_acquire);
        if (stop_.load(std::memory_order_relaxed) != 0) return;
        const std::uint32_t current = generation_.load(std::memory_order_acquire);
        if (current == seen) continue;
        seen = current;
        if (setup_.followDispatcher) takeWantedClass(index);
        const std::uint32_t count = current & kCountMask;
        if (index >= count) continue;  // not active this pass: the wake is consumed
        const RealtimeSection section;
        if ((current & kClaimedPass) != 0) {
            // Too late for its pass: the others rendered it.
            const std::uint32_t serial = current >> kCountBits;
            if (!joinPass(serial)) continue;
            runJob(index, count, frames_, dispatchNs_, true);
            joinedSerial_[index] = serial;
            joinedDone_.fetch_add(1, std::memory_order_release);
            continue;
        }
        runJob(index, count, frames_, dispatchNs_);
        completed_.fetch_add(1, std::memory_order_release);
    }
}

}  // namespace sonnarius::engine::render
