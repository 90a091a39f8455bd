#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "player/designer/live_commands.h"
#include "player/designer/live_ring.h"
#include "player/logic/logic_runtime.h"
#include "player/logic/name_index.h"
#include "player/logic/runtime_change.h"

namespace sonnarius::live {

enum class LivePropertyMode : std::uint8_t { Input = 0, State = 1, Calculated = 2 };

// One logic property as the design tool sees it. Everything but the value is fixed while the
// server runs; the value is written by the engine thread and read by the server thread.
struct LiveProperty {
    LiveProperty(std::string path, bool analog, LivePropertyMode mode, double value);

    std::string path;
    bool analog = false;
    LivePropertyMode mode = LivePropertyMode::Input;
    // The entry's fixed start in the snapshot: {"path":…,"type":…,"mode":…,"value":
    std::string jsonHead;
    std::atomic<double> value{0.0};  // a digital property holds 1.0 or 0.0
    // A write owed to the engine (see LiveLinkState::oweWrite): its latest value, and whether one
    // waits (set by the server thread, cleared by the engine thread when it takes it).
    std::atomic<double> owedValue{0.0};
    std::atomic<std::uint8_t> owed{0};
};

inline constexpr std::size_t kWindRankSlots = 64;

// The wind model's state as WSTAT reports it: percent × 100 and flow × 1000, rounded.
struct LiveWindRank {
    std::int32_t id = 0;
    std::int32_t pressure = 0;
    std::int32_t flow = 0;
};
struct LiveWindStatus {
    std::int32_t reservoirPressure = 10000;
    std::int32_t reservoirFlow = 0;
    std::array<LiveWindRank, kWindRankSlots> ranks{};
};

using LivePropertyRing = LiveRing<LiveSetCommand, 1024>;
using LiveVoicingRing = LiveRing<LiveVoicingCommand, 4096>;
using LiveWindRing = LiveRing<LiveWindCommand, 2048>;

// What the designer link answers from and hands on: the property table with its path index, the
// logic hash and time, the sample-set identity, the wind status and the three command rings.
//
// Threads: the table's structure, the identity and the hash are set while no server thread runs.
// The engine thread then writes values, the logic time and the wind status (single atomic words,
// so a reader never sees a torn one, though a snapshot may mix older and newer words) and consumes
// the property and wind rings; the window thread consumes the voicing ring; the server thread
// produces into all three rings and reads everything else. The engine-side calls never lock,
// allocate or throw.
class LiveLinkState {
public:
    LiveLinkState() = default;
    LiveLinkState(const LiveLinkState&) = delete;
    LiveLinkState& operator=(const LiveLinkState&) = delete;

    // --- Set-up (no server thread running) ---
    void setSampleSetId(std::string identity) { sampleSetId_ = std::move(identity); }
    const std::string& sampleSetId() const { return sampleSetId_; }

    void clearTable();
    // Appends an entry; the path index keeps the first entry of a path named twice.
    void addProperty(std::string path, bool analog, LivePropertyMode mode, double value);
    // The table of every property of the runtime, in entity order and within an entity in
    // property order, with current values; the hash of the logic document text; the logic time.
    void buildTable(const logic::LogicRuntime& runtime, std::string_view logicText);
    void setLogicHash(std::uint64_t hash) { logicHash_ = hash; }

    // --- Reading (any thread) ---
    std::size_t propertyCount() const { return properties_.size(); }
    const LiveProperty& property(std::size_t index) const { return properties_[index]; }
    std::optional<std::uint32_t> findProperty(std::string_view path) const { return index_.find(path); }
    std::uint64_t logicHash() const { return logicHash_; }
    std::uint64_t logicTimeUs() const { return logicTimeUs_.load(std::memory_order_relaxed); }
    LiveWindStatus windStatus() const;

    // --- Engine thread ---
    // The runtime's change callback: the changed property's new value and the change's time.
    void onRuntimeChange(const logic::RuntimeChange& change) noexcept;
    // The runtime's logic time, stored once per block.
    void publishLogicTime(std::uint64_t timeUs) noexcept;
    void publishWindStatus(float percent, float flow) noexcept;
    // A slot above 63 is ignored.
    void publishRankWind(std::uint32_t slot, std::int32_t rankId, float percent, float flow) noexcept;

    LivePropertyRing& propertyRing() { return propertyRing_; }
    LiveVoicingRing& voicingRing() { return voicingRing_; }
    LiveWindRing& windRing() { return windRing_; }

    // Writes that must not be lost when the property ring is full: a key's release, and every
    // later write of a property while one of its writes waits (so one property's writes keep
    // their order). A property keeps its latest owed value; it reaches the engine once the ring's
    // writes from before it was first owed are taken.
    // Server thread: whether a write of the property waits.
    bool writeOwed(std::uint32_t index) const {
        return properties_[index].owed.load(std::memory_order_acquire) != 0;
    }
    // Server thread: the property's latest write, owed.
    void oweWrite(std::uint32_t index, double value) noexcept;
    // Engine thread: the next property write, an owed one when its turn has come, else the ring's.
    bool popPropertySet(LiveSetCommand& out) noexcept;
    // Owed writes waiting (a snapshot; any thread).
    std::uint64_t owedWrites() const {
        return owedWrite_.load(std::memory_order_acquire) - owedRead_.load(std::memory_order_acquire);
    }

private:
    // An owed property, in the order it was first owed, with the ring's write count then.
    struct OwedEntry {
        std::uint32_t index = 0;
        std::uint32_t ringPosition = 0;
    };
    struct AtomicWindRank {
        std::atomic<std::int32_t> id{0};
        std::atomic<std::int32_t> pressure{0};
        std::atomic<std::int32_t> flow{0};
    };

    std::deque<LiveProperty> properties_;  // a deque: entries never move as it grows
    logic::NameIndex index_;
    std::string sampleSetId_;
    std::uint64_t logicHash_ = 0;
    std::atomic<std::uint64_t> logicTimeUs_{0};
    std::atomic<std::int32_t> reservoirPressure_{10000};
    std::atomic<std::int32_t> reservoirFlow_{0};
    std::array<AtomicWindRank, kWindRankSlots> windRanks_{};
    LivePropertyRing propertyRing_;
    LiveVoicingRing voicingRing_;
    LiveWindRing windRing_;
    // One place per property: a property is in it at most once while its write is owed.
    std::vector<OwedEntry> owedOrder_;
    alignas(64) std::atomic<std::uint64_t> owedWrite_{0};
    alignas(64) std::atomic<std::uint64_t> owedRead_{0};
};

// percent × 100 or flow × 1000 as stored: the nearest integer, halves away from zero, limited to
// the 32-bit range; a NaN stores 0.
std::int32_t storedWindNumber(double scaled) noexcept;

}  // namespace sonnarius::live
