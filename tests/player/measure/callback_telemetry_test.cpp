/*
 * Sends callback records through the telemetry ring and takes them out again, first on one thread
 * with a virtual clock, then with one thread recording while another takes. The sequence number in
 * each record carries most of the proof: it shows which records were kept, where a callback failed
 * and whether the order held. Where a filler is used, it is set before the first record.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/realtime.h"
#include "player/measure/callback_telemetry.h"
#include "player/measure/series_clock.h"

namespace sonnarius::measure {
namespace {

TEST(CallbackTelemetry, DropsWhatAFullRingCannotTake) {
    VirtualSeriesClock clock;
    CallbackTelemetry telemetry(&clock);
    for (std::size_t i = 0; i < kTelemetryRingRecords + 1; ++i) {
        const RealtimeSection section;  // as on the output thread: nothing allocated, nothing locked
        telemetry.recordCallback(clock.monotonicNs(), false, 0, 0, 0);
    }
    EXPECT_EQ(telemetry.dropped(), 1u);
    CallbackSample r;
    std::size_t taken = 0;
    while (telemetry.take(r)) ++taken;
    EXPECT_EQ(taken, kTelemetryRingRecords);
    // The last record taken bears the ring's size as its number, so the newest record was dropped
    // and the older ones kept. The take that failed left r as it was.
    EXPECT_EQ(r.sequence, kTelemetryRingRecords);
}

TEST(CallbackTelemetry, FailedCallbackLeavesAGapAndTheRecordCarriesItsTimes) {
    VirtualSeriesClock clock;
    CallbackTelemetry telemetry(&clock);
    telemetry.setFiller([](CallbackSample& r) { r.stereo = 7; });
    const std::int64_t entry = clock.monotonicNs();
    clock.advance(1500);
    telemetry.recordCallback(entry, false, 3, 512, 99);
    telemetry.recordCallback(clock.monotonicNs(), true, 0, 0, 0);
    telemetry.recordCallback(clock.monotonicNs(), false, 0, 0, 0);
    CallbackSample first, second;
    ASSERT_TRUE(telemetry.take(first));
    ASSERT_TRUE(telemetry.take(second));
    EXPECT_FALSE(telemetry.take(second));
    EXPECT_EQ(first.sequence, 1u);
    EXPECT_EQ(first.elapsed_ticks, 1500);
    EXPECT_EQ(first.stereo, 7u);
    EXPECT_EQ(first.driver_flags, 3u);
    EXPECT_EQ(first.driver_sample_position, 512u);
    EXPECT_EQ(first.driver_system_ns, 99u);
    // The failed callback used up number 2 without leaving a record, so 3 follows 1.
    EXPECT_EQ(second.sequence, 3u);
}

// The output thread fills and queues records while the audio worker takes them: every record
// arrives whole and in order, or is counted as dropped.
TEST(CallbackTelemetryConcurrency, RecordsCrossThreadsWhole) {
    CallbackTelemetry telemetry;
    // Each field is derived from the sequence, so a record mixed from two would not match. 200,000
    // * 5 fits in 32 bits, so the casts lose nothing.
    telemetry.setFiller([](CallbackSample& r) {
        r.stereo = static_cast<std::uint32_t>(r.sequence * 3);
        r.pipes = static_cast<std::uint32_t>(r.sequence * 5);
        r.io_jobs = r.sequence ^ 0x5555;
    });
    constexpr std::uint64_t kRecords = 200'000;
    std::atomic<bool> done{false};
    std::thread output([&] {
        for (std::uint64_t i = 0; i < kRecords; ++i) telemetry.recordCallback(1, false, 0, 0, 0);
        done.store(true);
    });
    std::uint64_t last = 0, taken = 0;
    CallbackSample r;
    bool whole = true;
    for (;;) {
        // Read before the ring is emptied: if it is already true, all records were queued and this
        // pass takes the rest. Read afterwards, it could end the loop with records queued in
        // between.
        const bool finished = done.load();
        while (telemetry.take(r)) {
            whole = whole && r.sequence > last && r.stereo == r.sequence * 3 && r.pipes == r.sequence * 5 &&
                    r.io_jobs == (r.sequence ^ 0x5555);
            last = r.sequence;
            ++taken;
        }
        if (finished) break;
        std::this_thread::yield();
    }
    output.join();
    while (telemetry.take(r)) ++taken;
    EXPECT_TRUE(whole);
    EXPECT_EQ(taken + telemetry.dropped(), kRecords);
}

}  // namespace
}  // namespace sonnarius::measure
