#include "player/engine/render/render_coordinator.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/realtime.h"
#include "platform/cpu_topology.h"
#include "tests/support/realtime/realtime_guard.h"
#include "tests/support/polling/poll.h"

namespace sonnarius::engine::render {
namespace {

constexpr std::uint64_t kUntouched = ~std::uint64_t{0};

// Whether each of the threads sleeps in the kernel (state S in its stat line): a worker with no
// pass to run sleeps only in its wait on the generation word. Polled until it holds, with a
// deadline a loaded machine cannot reach.
bool allAsleep(const std::vector<std::int32_t>& threads) {
    const auto asleep = [](std::int32_t thread) {
        std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
        std::string line;
        std::getline(stat, line);
        const auto name = line.rfind(')');
        return name != std::string::npos && name + 2 < line.size() && line[name + 2] == 'S';
    };
    return sonnarius::fixtures::pollUntil(
        [&] {
            for (const std::int32_t thread : threads)
                if (!asleep(thread)) return false;
            return true;
        },
        sonnarius::fixtures::kPatience, std::chrono::milliseconds(1));
}

// Each worker writes the pass number and its own index into its bus, as a render job writes its
// share of the voices.
class BusJob final : public RenderJob {
public:
    std::uint64_t pass = 0;
    std::array<std::uint64_t, kMaxRenderWorkers> bus{};
    std::array<std::uint32_t, kMaxRenderWorkers> countSeen{};
    BusJob() { bus.fill(kUntouched); }
    void render(std::uint32_t worker, std::uint32_t workers, std::uint64_t frames) noexcept override {
        bus[worker] = pass * 1000 + worker + frames * 0;
        countSeen[worker] = workers;
    }
};

struct ProtocolCase {
    std::uint32_t pool;
    std::uint32_t active;
    std::uint32_t spinUs;
    std::uint64_t passes;
};

class RenderProtocol : public ::testing::TestWithParam<ProtocolCase> {};

TEST_P(RenderProtocol, EveryActiveWorkerRunsEveryPassAndNoInactiveOneWrites) {
    const ProtocolCase c = GetParam();
    BusJob job;
    RenderCoordinator pool({c.pool, c.spinUs, false, false}, job);
    pool.setActiveWorkers(c.active);
    std::uint64_t missed = 0;
    std::uint64_t strayWrites = 0;
    for (std::uint64_t pass = 1; pass <= c.passes; ++pass) {
        job.pass = pass;
        pool.dispatch(256);
        for (std::uint32_t w = 0; w < c.active; ++w) {
            if (job.bus[w] != pass * 1000 + w || job.countSeen[w] != c.active) ++missed;
        }
        for (std::uint32_t w = c.active; w < c.pool; ++w) {
            if (job.bus[w] != kUntouched) ++strayWrites;
        }
    }
    EXPECT_EQ(missed, 0u);
    EXPECT_EQ(strayWrites, 0u);
    EXPECT_EQ(pool.collectStats(), c.active);
}

// Pass counts are kept to what a loaded shared machine runs in seconds; the spinning case
// holds every worker on a processor, so it runs fewer passes.
// Pass counts fit a loaded shared machine: a wake there can cost milliseconds.
INSTANTIATE_TEST_SUITE_P(Cases, RenderProtocol,
                         ::testing::Values(ProtocolCase{8, 3, 0, 4000}, ProtocolCase{8, 3, 200, 1000},
                                           ProtocolCase{4, 4, 0, 2000}, ProtocolCase{2, 1, 50, 1000}));

TEST(RenderCoordinator, OneWorkerRunsInlineWithoutTouchingTheGeneration) {
    BusJob job;
    RenderCoordinator pool({1, 0, false, false}, job);
    const std::uint32_t before = pool.generation();
    for (std::uint64_t pass = 1; pass <= 10; ++pass) {
        job.pass = pass;
        pool.dispatch(64);
        EXPECT_EQ(job.bus[0], pass * 1000);
    }
    EXPECT_EQ(pool.generation(), before);
}

// The pool's size comes bounded from where the command line is read: one outside 1..64 reaching the
// pool is its caller's fault and refused, where it used to be clamped a second time. The active
// count, which a series run's configuration sets while the pool runs, is held to the pool.
TEST(RenderCoordinator, SizesOutsideTheBoundAreRefusedAndActiveCountsAreClamped) {
    BusJob job;
    for (const std::uint32_t size : {0u, kMaxRenderWorkers + 1, 100u}) {
        EXPECT_THROW(RenderCoordinator({size, 0, false, false}, job), std::invalid_argument) << size;
    }
    RenderCoordinator pool({8, 0, false, false}, job);
    pool.setActiveWorkers(0);
    EXPECT_EQ(pool.activeWorkers(), 1u);
    pool.setActiveWorkers(100);
    EXPECT_EQ(pool.activeWorkers(), 8u);
    pool.setActiveWorkers(5);
    EXPECT_EQ(pool.activeWorkers(), 5u);
    RenderCoordinator wide({kMaxRenderWorkers, 0, false, false}, job);
    EXPECT_EQ(wide.poolSize(), kMaxRenderWorkers);
}

TEST(RenderCoordinator, DestroyingThePoolWakesAndJoinsWaitingWorkers) {
    BusJob job;
    auto pool = std::make_unique<RenderCoordinator>(RenderCoordinatorSetup{8, 0, false, false}, job);
    pool->dispatch(16);
    // Every worker has left its spin and blocked in the wait, which has no time-out: a destructor
    // that did not wake them would never return.
    ASSERT_TRUE(allAsleep(pool->workerThreadIds()));
    pool.reset();
}

TEST(RenderCoordinator, StatisticsCoverTheActiveWorkers) {
    BusJob job;
    RenderCoordinator pool({4, 0, false, true}, job);
    pool.slotsPerWorker() = {};
    pool.slotsPerWorker()[0] = 5;
    pool.slotsPerWorker()[1] = 2;
    pool.slotsPerWorker()[2] = 9;
    pool.slotsPerWorker()[3] = 40;  // inactive below: not counted
    pool.setActiveWorkers(3);
    pool.dispatch(128);
    const RenderPassStats& s = pool.stats();
    EXPECT_EQ(s.maxSlots, 9u);
    EXPECT_EQ(s.minSlots, 2u);
    EXPECT_LE(s.minRunNs, s.maxRunNs);
    EXPECT_EQ(s.maxRunNs, pool.runNs(s.slowestWorker));
    EXPECT_LE(s.maxCpuShare, 9999u);
}

TEST(RenderCoordinator, DispatchingAllocatesAndLocksNothing) {
    BusJob job;
    RenderCoordinator pool({4, 0, false, false}, job);
    fixtures::RealtimeViolationCounter counter;
    {
        const RealtimeSection section;
        for (std::uint64_t pass = 1; pass <= 2000; ++pass) {
            job.pass = pass;
            pool.dispatch(64);
        }
    }
    EXPECT_EQ(counter.counts().total(), 0u);
}

// A job whose workers claim its shares from a cursor: each share adds its value to the claiming
// worker's total, and the pass's result is the sum of the totals of the workers that joined.
class ClaimedJob final : public RenderJob {
public:
    static constexpr std::uint64_t kShares = 40;
    std::uint64_t pass = 0;
    // Set for a pass: the dispatching thread (worker 0) claims no share until another worker has
    // joined. The pass stays open meanwhile, so a worker joins it however late it wakes; without
    // the hold, the dispatching thread may render every share before any worker runs.
    bool holdForAWorker = false;
    std::atomic<std::uint64_t> cursor{0};
    std::atomic<std::uint32_t> entered{0};
    std::array<std::uint64_t, kMaxRenderWorkers> total{};
    std::uint64_t result = 0;
    std::uint64_t joined = 0;
    void render(std::uint32_t, std::uint32_t, std::uint64_t) noexcept override {}
    bool claimsShares() const noexcept override { return true; }
    void renderClaimed(std::uint32_t worker, std::uint64_t) noexcept override {
        if (worker != 0) {
            entered.fetch_add(1);
        } else if (holdForAWorker) {
            // Past the common patience, which no loaded machine reaches, the pass goes on and the
            // test fails.
            fixtures::pollUntil([this] { return entered.load() != 0; });
        }
        total[worker] = 0;
        for (std::uint64_t k = cursor.fetch_add(1); k < kShares; k = cursor.fetch_add(1))
            total[worker] += pass * 100 + k;
    }
    void finishClaimed(std::uint64_t members, std::uint64_t) noexcept override {
        joined = members;
        result = 0;
        for (std::uint32_t w = 0; w < kMaxRenderWorkers; ++w)
            if (((members >> w) & 1u) != 0) result += total[w];
        cursor.store(0);
        entered.store(0);
    }
    std::uint64_t expected() const { return kShares * pass * 100 + kShares * (kShares - 1) / 2; }
};

// Whoever joins, every share of a pass is rendered once. Every 100th pass is held open until a
// worker has joined, so that passes shared between threads are among those checked however the
// threads are scheduled; the others run as the player runs them, joined by whoever wakes in time.
TEST(RenderCoordinatorConcurrency, ClaimedPassesRenderEveryShareOnce) {
    ClaimedJob job;
    RenderCoordinator pool({4, 0, false, false}, job);
    std::uint64_t wrong = 0;
    for (std::uint64_t pass = 1; pass <= 3000; ++pass) {
        job.pass = pass;
        job.holdForAWorker = pass % 100 == 0;
        pool.dispatch(64);
        wrong += job.result != job.expected() ? 1 : 0;
        ASSERT_EQ(job.joined & 1u, 1u) << "the dispatching thread always renders";
        if (job.holdForAWorker) {
            ASSERT_NE(job.joined, 1u) << "no worker joined the held pass " << pass;
        }
    }
    EXPECT_EQ(wrong, 0u);
}

// A worker held where it sleeps (in a signal handler on its own thread, as a late wake-up of a
// virtual processor or a preempted thread holds it) does not hold up the passes: the dispatching
// thread renders every share, the held worker joins none of them, and once it runs again it joins
// later passes and never the closed ones.
std::atomic<bool> gHeld{false};
std::atomic<bool> gRelease{false};
void holdWorker(int) {
    gHeld.store(true);
    while (!gRelease.load()) {
        const timespec pause{0, 100'000};
        ::nanosleep(&pause, nullptr);
    }
}

TEST(RenderCoordinator, AClaimedPassGoesOnWithoutAWorkerThatHasNotWoken) {
    ClaimedJob job;
    RenderCoordinator pool({2, 0, false, false}, job);
    job.pass = 1;
    pool.dispatch(64);
    const std::int32_t worker = pool.workerThreadIds().at(0);
    ASSERT_TRUE(allAsleep({worker})) << "the worker sleeps in its wait";
    struct sigaction action {};
    action.sa_handler = holdWorker;
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGUSR2, &action, &previous), 0);
    gHeld.store(false);
    gRelease.store(false);
    ASSERT_EQ(::syscall(SYS_tgkill, ::getpid(), worker, SIGUSR2), 0);
    while (!gHeld.load()) std::this_thread::yield();
    for (std::uint64_t pass = 2; pass <= 50; ++pass) {
        job.pass = pass;
        pool.dispatch(64);
        ASSERT_EQ(job.result, job.expected()) << pass;
        ASSERT_EQ(job.joined, 1u) << pass;
        EXPECT_EQ(pool.startDelayNs(1), 0u) << "a worker that never started held nothing up";
    }
    gRelease.store(true);
    std::uint64_t pass = 50;
    while (job.joined != 3u && pass < 100'000) {
        job.pass = ++pass;
        pool.dispatch(64);
        ASSERT_EQ(job.result, job.expected()) << pass;
    }
    EXPECT_EQ(job.joined, 3u) << "the worker joins again once it runs";
    ::sigaction(SIGUSR2, &previous, nullptr);
}

}  // namespace
}  // namespace sonnarius::engine::render

#include <sched.h>

namespace sonnarius::engine::render {
namespace {

// Each worker notes the scheduling class it runs its share in.
class ClassJob final : public RenderJob {
public:
    std::array<int, kMaxRenderWorkers> policy{};
    std::array<int, kMaxRenderWorkers> priority{};
    void render(std::uint32_t worker, std::uint32_t, std::uint64_t) noexcept override {
        sched_param param{};
        policy[worker] = ::sched_getscheduler(0);
        priority[worker] = ::sched_getparam(0, &param) == 0 ? param.sched_priority : -1;
    }
};

// With followDispatcher the workers take the real-time class of the thread that dispatches, one
// priority step below it, and the normal class again when a normal thread dispatches; a change of
// class wakes every worker to take it, also in a pass meant for the dispatching thread alone. The
// test needs a real-time allowance (RLIMIT_RTPRIO or CAP_SYS_NICE) and skips without one.
TEST(RenderCoordinator, WorkersFollowTheDispatchersClassOneStepBelow) {
    // A real-time dispatcher waits for its workers by spinning, which a worker a step below it can
    // only end on another processor; the player runs one render worker per usable processor, so
    // never two on one.
    if (platform::allowedProcessors().size() < 2) GTEST_SKIP() << "one usable processor: the player runs one worker";
    ClassJob job;
    RenderCoordinatorSetup setup;
    setup.workers = 3;
    setup.followDispatcher = true;
    RenderCoordinator pool(setup, job);
    bool allowed = false;
    std::thread realtime([&] {
        sched_param param{};
        param.sched_priority = 10;
        allowed = ::sched_setscheduler(0, SCHED_FIFO, &param) == 0;
        if (allowed) pool.dispatch(64, nullptr, nullptr, 1);
    });
    realtime.join();
    if (!allowed) GTEST_SKIP() << "no real-time allowance here";
    for (std::uint32_t w = 1; w < 3; ++w) {
        EXPECT_EQ(job.policy[w], SCHED_FIFO) << w;
        EXPECT_EQ(job.priority[w], 9) << w;
    }
    const WorkerClassReport report = pool.workerClass();
    EXPECT_TRUE(report.known);
    EXPECT_EQ(report.dispatcherPolicy, SCHED_FIFO);
    EXPECT_EQ(report.dispatcherPriority, 10);
    EXPECT_EQ(report.workerPriority, 9);
    EXPECT_EQ(report.refused, 0u);

    std::thread normal([&] { pool.dispatch(64, nullptr, nullptr, 1); });
    normal.join();
    for (std::uint32_t w = 1; w < 3; ++w) EXPECT_EQ(job.policy[w], SCHED_OTHER) << w;
    EXPECT_EQ(pool.workerClass().workerPriority, 0);
}

}  // namespace
}  // namespace sonnarius::engine::render
