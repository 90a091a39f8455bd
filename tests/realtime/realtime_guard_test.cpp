/*
 * Plants allocations, locks and waits inside and outside real-time sections and checks what the
 * guard makes of them. Where a test holds a RealtimeViolationCounter, violations are tallied and
 * the test runs on; the death tests hold none, so there the first violation ends the process with
 * its message. A section lasts until its scope closes, so what is declared after it is destroyed
 * while it is still active.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/mutex.h"
#include "common/realtime.h"
#include "tests/support/realtime/realtime_guard.h"

namespace sonnarius {
namespace {

using fixtures::RealtimeViolationCounter;

// Kept out of the optimiser's reach, so that a planted allocation really happens.
void* volatile gSink = nullptr;

TEST(RealtimeGuard, CountsAPlantedAllocationAndReleaseOnlyInsideASection) {
    RealtimeViolationCounter counter;
    gSink = new int(1);
    delete static_cast<int*>(gSink);
    EXPECT_EQ(counter.counts().total(), 0u) << "outside a section nothing is a violation";
    {
        RealtimeSection section;
        gSink = new int(2);
        // Declared after the section, so its buffer is released inside it: with the two ints' new
        // and delete that makes four.
        std::vector<float> grown(64);
        delete static_cast<int*>(gSink);
    }
    EXPECT_EQ(counter.counts().allocations, 4u);  // two allocations, two releases
    EXPECT_EQ(counter.counts().locks, 0u);
}

TEST(RealtimeGuard, CountsAPlantedLockWaitAndNotify) {
#ifndef SONNARIUS_REALTIME_GUARD
    GTEST_SKIP() << "locks are checked in guarded builds only";
#endif
    Mutex mutex;
    ConditionVariable cv;
    RealtimeViolationCounter counter;
    {
        RealtimeSection section;
        { LockGuard lock(mutex); }
        if (mutex.try_lock()) mutex.unlock();
        // Held through the wait and the notify. Unlocking is not counted, here or above, or the
        // total would be seven, not four.
        UniqueLock lock(mutex);
        // The predicate holds and the timeout is zero, so the test cannot hang; the call counts as
        // a wait all the same.
        cv.wait_for(lock, std::chrono::milliseconds(0), [] { return true; });
        cv.notify_one();
    }
    EXPECT_EQ(counter.counts().locks, 4u);  // lock, try_lock, lock, notify
    EXPECT_EQ(counter.counts().waits, 1u);
    EXPECT_EQ(counter.counts().allocations, 0u);
}

TEST(RealtimeGuard, SectionsNestAndAnExemptionLiftsThem) {
    RealtimeViolationCounter counter;
    {
        RealtimeSection outer;
        { RealtimeSection inner; }
        EXPECT_TRUE(RealtimeSection::active());
        {
            RealtimeExemption exemption;
            EXPECT_FALSE(RealtimeSection::active());
            // A hundred characters do not fit a string's internal buffer, so this really
            // allocates, and the total must still be 0.
            std::string allowed(100, 'x');
        }
        EXPECT_TRUE(RealtimeSection::active());
    }
    EXPECT_FALSE(RealtimeSection::active());
    EXPECT_EQ(counter.counts().total(), 0u);
}

TEST(RealtimeGuard, SectionsBelongToTheirThread) {
    std::atomic<int> step{0};
    bool otherActive = true;
    // Started before the section and joined after it, since starting a thread allocates. The steps
    // 0, 1, 2 make the other thread look while this one is inside.
    std::thread other([&] {
        while (step.load() != 1) std::this_thread::yield();
        otherActive = RealtimeSection::active();
        step.store(2);
    });
    {
        RealtimeSection section;
        step.store(1);
        while (step.load() != 2) std::this_thread::yield();
    }
    other.join();
    EXPECT_FALSE(otherActive);
}

TEST(RealtimeGuardDeathTest, AnAllocationInsideASectionFailsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            RealtimeSection section;
            gSink = new int(3);
        },
        "real-time guard: allocation inside a real-time section");
#ifdef SONNARIUS_REALTIME_GUARD
    EXPECT_DEATH(
        {
            Mutex mutex;
            RealtimeSection section;
            LockGuard lock(mutex);
        },
        "real-time guard: lock inside a real-time section");
#endif
}

}  // namespace
}  // namespace sonnarius
