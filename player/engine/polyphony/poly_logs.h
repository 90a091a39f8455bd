#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/output_log.h"
#include "player/engine/polyphony/polyphony_settings.h"

// The polyphony manager's two diagnostic logs: one stats line per second and one line per fade
// decision, written under a results root by the streaming statistics logger.
namespace sonnarius::engine::polyphony {

struct PolyDecisionRecord {
    std::uint32_t timeMs = 0;
    std::uint32_t ageMs = 0;
    std::uint16_t slot = 0;
    std::uint8_t stage = 0;
    std::uint8_t band = 0;
    std::uint8_t rank = 0;  // 255 for 255 and above
    std::uint8_t note = 0;  // 255 for 255 and above
    std::uint16_t reserved = 0;
    float level = 0;
    float score = 0;
    float pressure = 0;
};
static_assert(sizeof(PolyDecisionRecord) == 28);

// Single producer (the engine thread), any number of consumers of which one drains at a time.
// Free-running counters; a full ring drops the record.
class PolyDecisionRing {
public:
    static constexpr std::uint32_t kCapacity = 65536;
    PolyDecisionRing();
    bool push(const PolyDecisionRecord& record) noexcept;
    // The next record, or false when the ring is empty. Only the one current drain calls it.
    bool take(PolyDecisionRecord& out) noexcept;
    bool empty() const noexcept;
    std::uint32_t size() const noexcept;
    std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

private:
    struct alignas(32) Storage {
        std::array<PolyDecisionRecord, kCapacity> records;
    };
    std::unique_ptr<Storage> storage_;
    std::atomic<std::uint32_t> write_{0};
    std::atomic<std::uint32_t> read_{0};
    std::atomic<std::uint64_t> dropped_{0};
};

// The stats line for the published state at `nowMs` (with its trailing line feed).
std::string formatPolyStatsLine(const PolyphonySettings& settings, std::uint32_t nowMs);
std::string formatPolyDecisionLine(const PolyDecisionRecord& record);

// Writes both logs under "<root>/results/" (OutputLogs: kept open, a slow reader waited for, a
// line not written counted and reported as the run's output that failed). An empty root
// (SONNARIUS_REFERENCE_ROOT unset) writes nothing, while the ring keeps filling until it is full.
class PolyLogs {
public:
    PolyLogs(const PolyphonySettings& settings, PolyDecisionRing& ring, std::string referenceRoot);
    // The decisions still queued go to the log (or are counted as lines not written): called once
    // the engine that pushes them has stopped.
    ~PolyLogs();
    PolyLogs(const PolyLogs&) = delete;
    PolyLogs& operator=(const PolyLogs&) = delete;

    // Drains the decisions (at most every 200 ms), then appends one stats line at most every second
    // while the manager is enabled. Safe from several threads at once.
    void writePolyStats(std::uint64_t nowMs);
    void writePolyDecisionsLog(std::uint64_t nowMs);

    std::string statsPath() const;
    std::string decisionsPath() const;

private:
    static bool claim(std::atomic<std::uint64_t>& last, std::uint64_t nowMs, std::uint64_t interval);
    // Under `draining_`: the queued decisions appended in one go, and the ones the full ring
    // dropped since the last drain counted as lines not written.
    void drain();

    const PolyphonySettings& settings_;
    PolyDecisionRing& ring_;
    std::string root_;
    std::unique_ptr<platform::OutputLog> stats_, decisions_;  // null without a root
    std::atomic<std::uint64_t> lastStatsMs_{0};
    std::atomic<std::uint64_t> lastDecisionsMs_{0};
    std::atomic<bool> draining_{false};
    std::uint64_t droppedCounted_ = 0;  // of the ring's dropped records, those counted as lost
};

}  // namespace sonnarius::engine::polyphony
