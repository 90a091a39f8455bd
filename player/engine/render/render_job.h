#pragma once
#include <cstdint>
#include <memory>
#include <span>

#include "player/engine/living/enclosure_state.h"
#include "player/engine/polyphony/band_profile.h"
#include "player/engine/polyphony/poly_manager.h"
#include "player/engine/render/render_coordinator.h"
#include "player/engine/voice/pipe_record_refresh.h"
#include "player/engine/voice/prefetch_hints.h"
#include "player/engine/voice/voice_pool.h"

namespace sonnarius::engine::render {

// A render job that leaves each worker's sub-block in a bus for the output mix:
// frames × (3 perspectives × left/right), interleaved.
class BusRenderJob : public RenderJob {
public:
    virtual std::span<const float* const> buses(std::uint32_t workers) const = 0;
    // Sample reads that found no page in memory, since the job was made.
    virtual std::uint64_t misses() const { return 0; }

    // The living organ's parts the workers use, before the first pass: the swell boxes a new
    // voice starts in, and where a gathering pass leaves its band levels for the polyphony tick.
    // Null for either leaves it out. A job that cannot gather says so, and the tick then gathers
    // on the output thread.
    virtual void connectLivingOrgan(const living::Enclosures* /*enclosures*/, polyphony::PolyGathering* /*gathering*/,
                                    const polyphony::VoiceBandSource* /*bands*/) {}
    virtual bool gathersBands() const { return false; }
    // Whether the next pass gathers band levels (set between passes).
    virtual void setBandGathering(bool /*on*/) {}

    // What retargets the job's players when a pipe's live record changed (null: nothing does).
    virtual voice::PipeRecordRefresh* recordRefresh() { return nullptr; }
    // Engine thread, before each pass: what the job's players follow between passes.
    virtual void betweenPasses() noexcept {}
    // What answers the block's read-ahead hints for this job's players (null: nothing to read ahead).
    virtual voice::VoicePrefetch* prefetch() { return nullptr; }
    // Where the workers list held slots for the block's prefetch hints; set before the first pass.
    virtual void connectHints(voice::NewSlotLists* lists, const voice::PrefetchSetup* setup,
                              const voice::VoicePrefetch* prefetch) {
        hintLists_ = lists;
        hintSetup_ = setup;
        prefetch_ = prefetch;
    }

protected:
    void listForHints(std::uint32_t worker, std::uint16_t index, const voice::VoiceSlot& slot) const noexcept {
        if (hintLists_ != nullptr)
            engine::voice::listForHints(*hintLists_, worker, index, slot, *hintSetup_, *prefetch_);
    }

private:
    voice::NewSlotLists* hintLists_ = nullptr;
    const voice::PrefetchSetup* hintSetup_ = nullptr;
    const voice::VoicePrefetch* prefetch_ = nullptr;
};

// A job plays at its pool's rate.
struct RenderJobSetup {
    std::uint32_t workers = 1;  // the pool size: one bus per worker
};

// Makes the engine's render job over its pool, so the engine does not care which job plays.
class RenderJobFactory {
public:
    virtual ~RenderJobFactory() = default;
    virtual std::unique_ptr<BusRenderJob> make(voice::VoicePool& pool, const RenderJobSetup& setup) const = 0;
};

}  // namespace sonnarius::engine::render
