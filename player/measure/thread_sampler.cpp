#include "player/measure/thread_sampler.h"

#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <chrono>

#include "common/mutex.h"
#include "player/measure/cpu_load.h"

namespace sonnarius::measure {

// One observed thread's samples: written only by the signal handler on that thread, read only by
// the sampler thread.
struct ThreadSampler::Ring {
    static constexpr std::uint64_t kMagic = 0x53414D504C455253ull;
    static constexpr std::size_t kSlots = 1024;
    std::uint64_t magic = kMagic;
    std::size_t group = 0;
    const std::atomic<bool>* active = nullptr;
    alignas(64) std::atomic<std::uint64_t> write{0};
    alignas(64) std::atomic<std::uint64_t> read{0};
    std::atomic<std::uint64_t> dropped{0};
    struct Slot {
        std::uint64_t pc;
        std::uint64_t weight;  // 1 + the timer's overruns
    };
    Slot slots[kSlots] = {};
};

namespace {

constexpr long kSamplingIntervalNs = 400'000;

std::uint64_t interruptedPc(void* context) noexcept {
    const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
    return static_cast<std::uint64_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return static_cast<std::uint64_t>(uc->uc_mcontext.pc);
#else
    static_cast<void>(uc);
    return 0;
#endif
}

// Async-signal-safe: reads the interrupted program counter and stores it in the ring the timer
// names; nothing else.
void onSample(int, siginfo_t* info, void* context) {
    if (info == nullptr || info->si_code != SI_TIMER) return;
    auto* ring = static_cast<ThreadSampler::Ring*>(info->si_value.sival_ptr);
    if (ring == nullptr || ring->magic != ThreadSampler::Ring::kMagic) return;
    if (!ring->active->load(std::memory_order_relaxed)) return;
    const std::uint64_t pc = interruptedPc(context);
    if (pc == 0) return;
    const auto overruns = static_cast<std::uint64_t>(info->si_overrun > 0 ? info->si_overrun : 0);
    const std::uint64_t w = ring->write.load(std::memory_order_relaxed);
    if (w - ring->read.load(std::memory_order_acquire) >= ThreadSampler::Ring::kSlots) {
        // Counted as the intervals it stood for, as a kept sample is: the share lost is true.
        ring->dropped.fetch_add(1 + overruns, std::memory_order_relaxed);
        return;
    }
    ring->slots[w % ThreadSampler::Ring::kSlots] = {pc, 1 + overruns};
    ring->write.store(w + 1, std::memory_order_release);
}

// The process-wide SIGPROF handler belongs to one running sampler at a time; the previous one is
// given back when it stops.
Mutex handlerMutex;
bool handlerTaken = false;
struct sigaction previousAction {};

bool takeHandler() {
    const LockGuard lock(handlerMutex);
    if (handlerTaken) return false;
    struct sigaction action {};
    action.sa_sigaction = onSample;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    if (::sigaction(SIGPROF, &action, &previousAction) != 0) return false;
    handlerTaken = true;
    return true;
}

void giveBackHandler() {
    const LockGuard lock(handlerMutex);
    if (!handlerTaken) return;
    ::sigaction(SIGPROF, &previousAction, nullptr);
    handlerTaken = false;
}

}  // namespace

std::int32_t currentThreadId() noexcept {
    thread_local const std::int32_t id = static_cast<std::int32_t>(::syscall(SYS_gettid));
    return id;
}

ThreadSampler::ThreadSampler() = default;

ThreadSampler::~ThreadSampler() { stop(); }

bool ThreadSampler::watch(Watched& watched, std::int32_t tid, Ring* ring) {
    sigevent event{};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = SIGPROF;
    event.sigev_value.sival_ptr = ring;
    event._sigev_un._tid = tid;
    timer_t timer{};
    if (::timer_create(threadCpuClock(tid), &event, &timer) != 0) return false;
    itimerspec every{};
    every.it_interval.tv_nsec = kSamplingIntervalNs;
    every.it_value.tv_nsec = kSamplingIntervalNs;
    if (::timer_settime(timer, 0, &every, nullptr) != 0) {
        ::timer_delete(timer);
        return false;
    }
    watched.tid = tid;
    watched.timer = timer;
    watched.armed = true;
    watched.ring = ring;
    return true;
}

void ThreadSampler::unwatch(Watched& watched) {
    // Deleting the timer also withdraws a signal of it still pending.
    if (watched.armed) ::timer_delete(static_cast<timer_t>(watched.timer));
    watched = Watched{};
}

bool ThreadSampler::start(const std::vector<std::int32_t>& workers, const std::atomic<std::int32_t>* callbackThread) {
    if (running_ || !takeHandler()) return false;
    if (!rings_) {
        rings_ = std::make_unique<Ring[]>(kWorkerRings + kCallbackRings);
        for (std::size_t i = 0; i < kWorkerRings + kCallbackRings; ++i) {
            rings_[i].group = i < kWorkerRings ? 0 : 1;
            rings_[i].active = &active_;
        }
    }
    workers_.clear();
    for (const std::int32_t tid : workers) {
        if (tid <= 0 || workers_.size() >= kWorkerRings) continue;
        Watched watched;
        // A worker that has gone is skipped.
        if (watch(watched, tid, &rings_[workers_.size()])) workers_.push_back(watched);
    }
    callbackThread_ = callbackThread;
    stopRequested_.store(false);
    try {
        thread_ = std::thread([this] { run(); });
    } catch (...) {
        for (auto& w : workers_) unwatch(w);
        workers_.clear();
        giveBackHandler();
        throw;
    }
    running_ = true;
    return true;
}

void ThreadSampler::stop() {
    if (!running_) return;
    stopRequested_.store(true);
    thread_.join();
    for (auto& w : workers_) unwatch(w);
    workers_.clear();
    unwatch(callback_);
    giveBackHandler();
    drain();
    running_ = false;
}

std::uint64_t ThreadSampler::dropped() const {
    std::uint64_t total = 0;
    if (rings_) {
        for (std::size_t i = 0; i < kWorkerRings + kCallbackRings; ++i)
            total += rings_[i].dropped.load(std::memory_order_relaxed);
    }
    return total;
}

void ThreadSampler::drain() {
    for (SampleCounts& counts : groups_) counts.lost = 0;
    for (std::size_t i = 0; i < kWorkerRings + kCallbackRings; ++i) {
        Ring& ring = rings_[i];
        groups_[ring.group].lost += ring.dropped.load(std::memory_order_relaxed);
        const std::uint64_t w = ring.write.load(std::memory_order_acquire);
        std::uint64_t r = ring.read.load(std::memory_order_relaxed);
        SampleCounts& counts = groups_[ring.group];
        for (; r != w; ++r) {
            const Ring::Slot& slot = ring.slots[r % Ring::kSlots];
            counts.addresses[slot.pc] += slot.weight;
            counts.total += slot.weight;
        }
        ring.read.store(r, std::memory_order_release);
    }
}

void ThreadSampler::run() {
    while (!stopRequested_.load()) {
        // The output thread may change (a restarted output): its timer follows it, on a fresh
        // ring, so the old thread's last sample can never meet the new one's in a ring.
        const std::int32_t tid = callbackThread_ != nullptr ? callbackThread_->load(std::memory_order_relaxed) : 0;
        if (tid != 0 && tid != callback_.tid) {
            unwatch(callback_);
            Ring* ring = &rings_[kWorkerRings + nextCallbackRing_];
            nextCallbackRing_ = (nextCallbackRing_ + 1) % kCallbackRings;
            if (!watch(callback_, tid, ring)) callback_.tid = tid;  // not again for this thread
        }
        drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace sonnarius::measure
