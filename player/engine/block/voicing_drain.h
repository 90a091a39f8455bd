#pragma once
#include <atomic>
#include <cstdint>

#include "player/engine/kernels/pipe_design.h"
#include "player/engine/voice/pipe_record_refresh.h"
#include "player/engine/voice/voice_pool.h"
#include "player/settings/voicing_update_ring.h"

// The block's first modulation step: the designed records that voicing, tuning and temperament
// changes queued (the voicing update ring) reach the designed and live tables, and the held
// voices of those pipes glide to them over 40 ms. Engine thread; allocation-free.
namespace sonnarius::engine::block {

inline constexpr std::uint32_t kVoicingUpdatesPerBlock = 4096;

class VoicingDrain final : public settings::VoiceSlotControl {
public:
    // The held voices glide at the pool's rate.
    VoicingDrain(settings::VoicingUpdateRing& ring, kernels::PipeParamTables& tables, voice::VoicePool& pool)
        : ring_(ring), tables_(tables), pool_(pool) {}

    // What retargets a held slot's players (the render job's); null: the records change, the
    // players keep what they took at their start.
    void setRefresh(voice::PipeRecordRefresh* refresh) { refresh_ = refresh; }

    // Once per block: at most 4096 queued records; returns how many were taken.
    std::uint32_t drain() noexcept;
    std::uint64_t applied() const { return applied_.load(std::memory_order_relaxed); }

    bool isActive(std::int32_t slot) const override;
    void refreshFilters(std::int32_t slot, std::uint32_t rampFrames) override;

private:
    settings::VoicingUpdateRing& ring_;
    kernels::PipeParamTables& tables_;
    voice::VoicePool& pool_;
    voice::PipeRecordRefresh* refresh_ = nullptr;
    std::atomic<std::uint64_t> applied_{0};
};

}  // namespace sonnarius::engine::block
