/*
 * Carries designed pipe parameters from the main thread to the output thread without a lock. The
 * producer fills a slot and publishes it through the write counter; the consumer copies slots into
 * the designed table and the live table, then frees them through the read counter. Each counter is
 * stored by one side only, which is why each side may load its own relaxed.
 */
#include "player/settings/voicing_update_ring.h"

#include <algorithm>
#include "common/realtime.h"

namespace sonnarius::settings {

bool VoicingUpdateRing::push(std::uint32_t rankIndex, std::uint32_t key, const PipeParams& params) {
    // Checked before the casts below, which would otherwise cut a large index down to another
    // pipe's.
    if (rankIndex > 65535 || key > kKeysPerRank - 1) return false;
    const std::uint32_t write = write_.load(std::memory_order_relaxed);
    const std::uint32_t read = read_.load(std::memory_order_acquire);
    // Unsigned subtraction stays right when the counters wrap: write 3 and read 4294967290 give 9
    // waiting slots. Because 8192 divides 2^32, the slot order carries on across the wrap too.
    if (write - read > kSlots - 1) {
        overflow_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    VoicingUpdateSlot& slot = slots_[write % kSlots];
    slot.rankIndex = static_cast<std::uint16_t>(rankIndex);
    slot.key = static_cast<std::uint16_t>(key);
    slot.values = params.values;
    // Must stay after the slot is filled: the release store is what makes its contents visible to
    // the consumer's acquire load.
    write_.store(write + 1, std::memory_order_release);
    return true;
}

std::uint32_t applyVoicingUpdates(VoicingUpdateRing& ring, std::span<PipeParams> baseTable, LiveVoicingTables& live,
                                  std::uint32_t maxSlots) {
    SONNARIUS_REALTIME_FUNCTION();
    std::uint32_t read = ring.read_.load(std::memory_order_relaxed);
    const std::uint32_t write = ring.write_.load(std::memory_order_acquire);
    if (read == write) return 0;
    const std::size_t rankCount = baseTable.size() / kKeysPerRank;
    // One twenty-fifth of a second, so 48000 Hz gives 1920 frames; the lower limit keeps the ramp
    // from being zero frames long.
    const std::uint32_t rampFrames = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(live.sampleRate / 25.0));
    std::uint32_t taken = 0;
    while (read != write && taken < maxSlots) {
        const VoicingUpdateSlot& slot = ring.slots_[read % VoicingUpdateRing::kSlots];
        ++read;
        ++taken;
        // A skipped slot is already counted in `read` and `taken`, so it is still handed back and
        // cannot block the ring.
        if (slot.rankIndex >= rankCount || slot.key >= kKeysPerRank) continue;
        const std::size_t index = slot.rankIndex * kKeysPerRank + slot.key;
        PipeParams& base = baseTable[index];
        // Read before the overwrite, because the ratio below needs the pitch the live record was
        // derived from.
        const float oldBasePitch = base.values[0];
        base.values = slot.values;
        ++base.generation;

        const std::int32_t voice = index < live.pipeVoiceSlot.size() ? live.pipeVoiceSlot[index] : -1;
        const bool playing = voice >= 0 && live.voices != nullptr && live.voices->isActive(voice);
        if (index >= live.params.size()) continue;
        PipeParams& liveRecord = live.params[index];
        float ratio = 1.0f;
        // With an old base of 2.0 and a live value of 2.1 the ratio is 1.05, so a new base of 3.0
        // gives a live value of 3.15. A silent pipe takes the base unchanged.
        if (playing && oldBasePitch > 0) ratio = liveRecord.values[0] / oldBasePitch;
        liveRecord.values = base.values;
        ++liveRecord.generation;
        liveRecord.values[0] *= ratio;
        if (playing) live.voices->refreshFilters(voice, rampFrames);
    }
    // Stored once all copies are done; an earlier store would let the producer overwrite a slot
    // still being read.
    ring.read_.store(read, std::memory_order_release);
    return taken;
}

}  // namespace sonnarius::settings
