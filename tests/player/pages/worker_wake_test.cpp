/*
 * Pushes page requests by hand to a StreamService and waits until its threads have loaded them,
 * with a different count of active I/O workers for each batch. A request is a page moved from
 * Absent to Requested and then put on the ring. It counts as served once its state reads Resident.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "player/pages/stream_service.h"
#include "tests/support/pages/stream_test_env.h"
#include "tests/support/polling/poll.h"

using namespace sonnarius::snstream;
using sonnarius::fixtures::WavSpec;
using sonnarius::snstream::testing::StreamTestEnv;

// Workers are woken one per new job and parked beyond the active count; whatever the count and
// however it changes, every queued page must still be loaded by someone.
TEST(StreamWorkersConcurrency, EveryRequestLoadsWhateverTheActiveWorkerCount) {
    StreamTestEnv env;
    WavSpec spec;
    spec.frames = 41 * kPageFrames;
    auto source = env.make(env.wav("Main/a.wav", spec), true);
    StreamService service(*env.ring, true);
    service.registerSource(source);
    service.setBudgetBytes(std::uint64_t{1} << 40);
    std::uint64_t next = 1;
    for (int active : {1, 3, 16, 2}) {
        service.setActiveIoWorkers(active);
        const std::uint64_t first = next;
        // Page numbers run on across the rounds: four rounds of ten take pages 1 to 40 of the 41,
        // so no round can pass on pages an earlier one loaded.
        for (; next < first + 10; ++next) {
            source->lowerPriority(next, 1);
            ASSERT_TRUE(source->casState(next, PageState::Absent, PageState::Requested));
            ASSERT_TRUE(env.ring->push(source.get(), next));
        }
        auto allLoaded = [&] {
            for (std::uint64_t p = first; p < next; ++p)
                if (source->state(p) != PageState::Resident) return false;
            return true;
        };
        sonnarius::fixtures::pollUntil(allLoaded);
        EXPECT_TRUE(allLoaded()) << active << " active workers";
    }
    // The sum below compares separate reads of the counters, so they must no longer move.
    service.stop();
    EXPECT_GT(service.workerCpuNs(), 0u);
    EXPECT_GT(service.managerCpuNs(), 0u);
    EXPECT_EQ(service.ioCpuNs(), service.workerCpuNs() + service.managerCpuNs());
}
