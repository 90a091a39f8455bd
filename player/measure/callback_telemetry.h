#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "player/audio/block_source.h"
#include "player/measure/callback_sample.h"
#include "player/measure/series_clock.h"

// One telemetry record per audio callback: built on the output thread, queued in a lock-free
// ring of 8192 records, and handed to the conductor every 25 ms on the audio worker. A full ring
// drops the record and counts it; a failed callback is not queued, so its sequence number is
// missing and the judging sees the gap.
namespace sonnarius::measure {

class Conductor;

inline constexpr std::size_t kTelemetryRingRecords = 8192;

class CallbackTelemetry {
public:
    // Allocates the ring (on the thread that makes it: never the output thread). `clock` null:
    // the system's monotonic clock, which the output back ends' entry times come from.
    explicit CallbackTelemetry(const SeriesClock* clock = nullptr);
    ~CallbackTelemetry();
    CallbackTelemetry(const CallbackTelemetry&) = delete;
    CallbackTelemetry& operator=(const CallbackTelemetry&) = delete;

    // Before the output starts: what fills a record's engine figures (stereo voices, pipes, the
    // block's timings and the I/O counters), and the conductor whose step times it carries.
    void setFiller(std::function<void(CallbackSample&)> filler) { filler_ = std::move(filler); }
    void setConductor(Conductor* conductor) { conductor_ = conductor; }

    // Output thread, once per callback after rendering. `entryTicks` was read when the callback
    // began (after the back end's wait for device space); the record's own time runs until now.
    void recordCallback(std::int64_t entryTicks, bool failed, std::uint32_t driverFlags, std::uint64_t samplePosition,
                        std::uint64_t systemNs) noexcept;

    // Audio worker: every queued record to the conductor's judging, in order, then the drop count.
    void poll();
    // Audio worker: takes one queued record; false when none waits.
    bool take(CallbackSample& record);

    std::uint64_t dropped() const { return ring_->dropped.load(std::memory_order_relaxed); }
    std::uint64_t callbacks() const { return sequence_; }

private:
    struct alignas(64) Ring {
        CallbackSample records[kTelemetryRingRecords];
        std::atomic<std::uint64_t> write{0};
        alignas(64) std::atomic<std::uint64_t> read{0};
        std::atomic<std::uint64_t> dropped{0};
    };

    SystemSeriesClock systemClock_;
    const SeriesClock* clock_;
    std::unique_ptr<Ring> ring_;
    std::function<void(CallbackSample&)> filler_;
    Conductor* conductor_ = nullptr;
    std::uint64_t sequence_ = 0;  // output thread
};

// Renders one block of `inner` and records its callback from `entry`: as failed, passing the
// exception on, when the block throws; else after `rendered` has seen the block's samples.
// Output thread.
// `time`: the driver's time info of the block (its flags, position and time go into the record).
template <class Rendered>
void renderRecorded(CallbackTelemetry& telemetry, audio::BlockSource& inner, std::int64_t entry, std::uint64_t frames,
                    float* const* outs, Rendered rendered, const audio::BlockTime& time = {}) {
    try {
        inner.render(frames, outs);
    } catch (...) {
        telemetry.recordCallback(entry, true, time.flags, time.samplePosition, time.systemNs);
        throw;
    }
    rendered();
    telemetry.recordCallback(entry, false, time.flags, time.samplePosition, time.systemNs);
}

}  // namespace sonnarius::measure
