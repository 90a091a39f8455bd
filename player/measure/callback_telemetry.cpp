/*
 * Passes callback records from the output thread to the audio worker through a ring with one
 * writer and one reader. recordCallback alone advances the write index and take alone the read
 * index; both only grow, and a mask picks the slot. poll drains the ring into the conductor.
 */
#include "player/measure/callback_telemetry.h"

#include "common/realtime.h"
#include "player/measure/conductor.h"

namespace sonnarius::measure {

CallbackTelemetry::CallbackTelemetry(const SeriesClock* clock)
    : clock_(clock != nullptr ? clock : &systemClock_), ring_(std::make_unique<Ring>()) {}

CallbackTelemetry::~CallbackTelemetry() = default;

void CallbackTelemetry::recordCallback(std::int64_t entryTicks, bool failed, std::uint32_t driverFlags,
                                       std::uint64_t samplePosition, std::uint64_t systemNs) noexcept {
    SONNARIUS_REALTIME_FUNCTION();
    // Counted before the early returns: if the third of four callbacks fails, the worker sees 1,
    // 2, 4.
    ++sequence_;
    CallbackSample r;
    r.entry_ticks = entryTicks;
    r.sequence = sequence_;
    r.failed = failed;
    r.driver_flags = driverFlags;
    r.driver_sample_position = samplePosition;
    r.driver_system_ns = systemNs;
    if (conductor_ != nullptr) {
        r.step_us = conductor_->lastStepUs();
        r.note_handling_us = conductor_->lastNoteUs();
    }
    if (filler_) filler_(r);
    // Read after the filler has run, so the filler's time counts as the callback's own.
    r.elapsed_ticks = clock_->monotonicNs() - entryTicks;
    if (failed) return;
    Ring& ring = *ring_;
    const std::uint64_t write = ring.write.load(std::memory_order_relaxed);
    // The difference is the fill level: write 8200 and read 8 give 8192, so the new record is
    // dropped and the queued ones stay.
    if (write - ring.read.load(std::memory_order_acquire) >= kTelemetryRingRecords) {
        ring.dropped.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    ring.records[write & (kTelemetryRingRecords - 1)] = r;
    // The record becomes visible with the new index.
    ring.write.store(write + 1, std::memory_order_release);
}

bool CallbackTelemetry::take(CallbackSample& record) {
    Ring& ring = *ring_;
    const std::uint64_t read = ring.read.load(std::memory_order_relaxed);
    if (read == ring.write.load(std::memory_order_acquire)) return false;
    record = ring.records[read & (kTelemetryRingRecords - 1)];
    // Stored only after the copy, since it lets the writer reuse the slot.
    ring.read.store(read + 1, std::memory_order_release);
    return true;
}

void CallbackTelemetry::poll() {
    CallbackSample record;
    while (take(record)) {
        if (conductor_ != nullptr) conductor_->judgeCallback(record);
    }
    if (conductor_ != nullptr) conductor_->setTelemetryDropped(dropped());
}

}  // namespace sonnarius::measure
