/*
 * Resets a pipe's live record when a note starts and clears its pitch pull both at the start and
 * at the release. The pull is held in two places, the drawing's table and the live voicing, and
 * clearPull zeroes whichever of them is set so that they agree.
 */
#include "player/engine/living/pipe_note_records.h"

#include "common/realtime.h"
#include "player/engine/living/wind_voicing.h"

namespace sonnarius::engine::living {

void LivePipeNoteRecords::pipeStarted(std::int32_t rank, std::int32_t pipe) noexcept {
    SONNARIUS_REALTIME_FUNCTION();
    clearPull(rank, pipe);
    if (rank < 0 || pipe < 0 || static_cast<std::size_t>(rank) >= tables_.ranks ||
        static_cast<std::size_t>(pipe) >= settings::kKeysPerRank)
        return;
    const std::size_t i = static_cast<std::size_t>(rank) * settings::kKeysPerRank + static_cast<std::size_t>(pipe);
    settings::PipeParams& live = tables_.live[i];
    // The generation is counted up rather than copied, so a start shows as a change even when the
    // values are the same.
    live.values = tables_.designed[i].values;
    ++live.generation;
}

void LivePipeNoteRecords::pipeReleased(std::int32_t rank, std::int32_t pipe) noexcept {
    SONNARIUS_REALTIME_FUNCTION();
    clearPull(rank, pipe);
}

void LivePipeNoteRecords::clearPull(std::int32_t rank, std::int32_t pipe) noexcept {
    if (pulls_ != nullptr) {
        if (float* pull = pulls_->pull(rank, pipe)) *pull = 0.0f;
    }
    if (voicing_ != nullptr) voicing_->applyPull(rank, pipe, 0.0f);
}

}  // namespace sonnarius::engine::living
