#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

// The thread-sampling profiler: where the render workers and the audio callback thread spend
// their processor time while a series plays. Each observed thread gets its own SIGPROF timer on
// its own processor-time clock (about every 0.4 ms of its running time; the kernel delivers at
// its tick). The signal handler, on the interrupted thread, keeps the interrupted program counter
// in that thread's lock-free ring; a sampler thread drains the rings into per-group counts.
// A thread that waits is not interrupted, so waiting shows nowhere and no blocking call sees an
// interruption. Only one sampler runs in a process at a time.
namespace sonnarius::measure {

inline constexpr std::size_t kSampledGroups = 2;
// Group 0: the render worker threads; group 1: the thread that runs the audio callback.
inline constexpr const char* kSampledGroupNames[kSampledGroups] = {"render worker threads",
                                                                   "audio callback / coordinator thread"};

struct SampleCounts {
    // Program counter -> samples; a sample the kernel delivered late counts the intervals it
    // stands for.
    std::unordered_map<std::uint64_t, std::uint64_t> addresses;
    std::uint64_t total = 0;
    // Samples the group's rings could not take (the sampler thread was starved), counted alike:
    // in neither `addresses` nor `total`, so the lists lack them.
    std::uint64_t lost = 0;
};

class ThreadSampler {
public:
    ThreadSampler();
    ~ThreadSampler();  // stops a running sampler
    ThreadSampler(const ThreadSampler&) = delete;
    ThreadSampler& operator=(const ThreadSampler&) = delete;

    // Owner's thread. Starts once: the workers' kernel thread ids (group 0) and the cell where the
    // output thread publishes its own id (group 1; 0 while unknown, followed when it changes).
    // Samples count only while active (setActive). Returns false, changing nothing, when this
    // sampler runs already or another runs in the process; throws std::system_error when the
    // sampler thread cannot be started.
    bool start(const std::vector<std::int32_t>& workers, const std::atomic<std::int32_t>* callbackThread);
    // Owner's thread: whether samples count (the series plays).
    void setActive(bool active) { active_.store(active, std::memory_order_relaxed); }
    // Owner's thread: timers removed, the sampler thread joined, the rings' last samples counted.
    void stop();
    bool running() const { return running_; }
    // Owner's thread, while not running: the counts so far.
    const SampleCounts& group(std::size_t index) const { return groups_[index]; }
    // Samples lost to a full ring (the sampler thread was starved), in every group; each group's
    // share is its SampleCounts::lost.
    std::uint64_t dropped() const;

    struct Ring;

private:
    struct Watched {
        std::int32_t tid = 0;
        void* timer = nullptr;  // timer_t, whose first value is 0
        bool armed = false;
        Ring* ring = nullptr;
    };
    bool watch(Watched& watched, std::int32_t tid, Ring* ring);
    void unwatch(Watched& watched);
    void run();
    void drain();

    static constexpr std::size_t kWorkerRings = 64;
    static constexpr std::size_t kCallbackRings = 4;  // a changed callback thread takes a fresh one

    std::unique_ptr<Ring[]> rings_;
    std::vector<Watched> workers_;
    Watched callback_;
    std::size_t nextCallbackRing_ = 0;
    const std::atomic<std::int32_t>* callbackThread_ = nullptr;
    std::atomic<bool> active_{false};
    std::atomic<bool> stopRequested_{false};
    bool running_ = false;
    std::thread thread_;
    std::array<SampleCounts, kSampledGroups> groups_;
};

// The calling thread's kernel id, read once per thread. Any thread, also real-time ones.
std::int32_t currentThreadId() noexcept;

}  // namespace sonnarius::measure
