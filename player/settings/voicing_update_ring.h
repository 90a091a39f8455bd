#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <span>

#include "player/settings/pipe_params.h"
#include "player/settings/voice_engine_services.h"

namespace sonnarius::settings {

struct LiveVoicingTables;

// One designed pipe record on its way to the output thread.
struct VoicingUpdateSlot {
    std::uint16_t rankIndex = 0;  // loaded rank index in the engine's parameter tables
    std::uint16_t key = 0;        // MIDI note - 36
    std::array<float, PipeParams::kDesignedValues> values{};
};
static_assert(sizeof(VoicingUpdateSlot) == 280);

// Single producer (main thread), single consumer (output thread). The counters run freely; the
// slot of counter value n is n modulo 8192. The producer fills a slot and then publishes it with
// a release store of the write counter; the consumer reads the write counter with acquire, copies
// the slots and hands them back with a release store of the read counter.
class VoicingUpdateRing {
public:
    static constexpr std::uint32_t kSlots = 8192;

    // False when the indices are out of range or the ring is full (counted as an overflow).
    bool push(std::uint32_t rankIndex, std::uint32_t key, const PipeParams& params);

    std::uint64_t overflowCount() const { return overflow_.load(std::memory_order_relaxed); }
    // Slots written and not yet consumed (a snapshot).
    std::uint32_t pending() const {
        return write_.load(std::memory_order_acquire) - read_.load(std::memory_order_acquire);
    }

private:
    friend std::uint32_t applyVoicingUpdates(VoicingUpdateRing&, std::span<PipeParams>, LiveVoicingTables&,
                                             std::uint32_t);
    std::array<VoicingUpdateSlot, kSlots> slots_{};
    alignas(64) std::atomic<std::uint32_t> write_{0};
    alignas(64) std::atomic<std::uint32_t> read_{0};
    std::atomic<std::uint64_t> overflow_{0};
};

// The engine's live side of the pipe tables, as the block coordinator hands it over.
struct LiveVoicingTables {
    std::span<PipeParams> params;                 // live records, indexed rank × 61 + key
    std::span<const std::int32_t> pipeVoiceSlot;  // voice slot playing the pipe, or -1
    VoiceSlotControl* voices = nullptr;
    double sampleRate = 0;  // the engine's: the held voices' glide lasts 40 ms of it
};

// Output thread, once per block: applies at most maxSlots queued records to the designed table
// and the live table. A voice that plays the pipe keeps the relative pitch its live record had
// (a pitch drawn away by the pipe attraction) and ramps to the new values over 40 ms. Returns the
// slots consumed, skipped ones included. No lock, no allocation.
std::uint32_t applyVoicingUpdates(VoicingUpdateRing& ring, std::span<PipeParams> baseTable, LiveVoicingTables& live,
                                  std::uint32_t maxSlots);

}  // namespace sonnarius::settings
