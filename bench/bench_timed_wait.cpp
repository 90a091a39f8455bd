// What one 2 ms timed wait costs the waiting thread in CPU time, by the ways a service thread
// can pace itself: the page stream manager sleeps 2 ms between passes, so on a virtual machine
// where a timed wait is expensive this is most of its CPU. Read the CPU column (per wait); the
// wall time shows each wait really lasts about 2 ms. Run with --benchmark_repetitions=5 and
// compare medians; record the machine load beside the figures.
#include <benchmark/benchmark.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "common/mutex.h"
#include "platform/address_wait.h"

namespace {

constexpr auto kPace = std::chrono::milliseconds(2);

// The form the manager used: the project's condition variable with a stop predicate.
void projectConditionVariable(benchmark::State& state) {
    sonnarius::Mutex mutex;
    sonnarius::ConditionVariable cv;
    std::atomic<bool> stop{false};
    for (auto _ : state) {
        sonnarius::UniqueLock lock(mutex);
        cv.wait_for(lock, kPace, [&] { return stop.load(); });
    }
}
BENCHMARK(projectConditionVariable)->Unit(benchmark::kMicrosecond);

void standardConditionVariable(benchmark::State& state) {
    std::mutex mutex;
    std::condition_variable cv;
    std::atomic<bool> stop{false};
    for (auto _ : state) {
        std::unique_lock lock(mutex);
        cv.wait_for(lock, kPace, [&] { return stop.load(); });
    }
}
BENCHMARK(standardConditionVariable)->Unit(benchmark::kMicrosecond);

// A futex wait on a stop word (what the manager does now).
void futexWord(benchmark::State& state) {
    std::atomic<std::uint32_t> stop{0};
    for (auto _ : state) sonnarius::platform::waitOnAddressFor(stop, 0, 2);
}
BENCHMARK(futexWord)->Unit(benchmark::kMicrosecond);

void plainSleep(benchmark::State& state) {
    const timespec pace{0, 2000000};
    for (auto _ : state) clock_nanosleep(CLOCK_MONOTONIC, 0, &pace, nullptr);
}
BENCHMARK(plainSleep)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
