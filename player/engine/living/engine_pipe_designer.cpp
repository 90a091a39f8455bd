/*
 * Designs pipe records at the engine's rate and adds the wind to a voicing only when no live
 * writer does so.
 */
#include "player/engine/living/engine_pipe_designer.h"

#include "common/mutex.h"
#include "player/engine/kernels/pipe_design.h"

namespace sonnarius::engine::living {

settings::PipeParams EnginePipeDesigner::designPipeParams(const settings::PipeVoicingInput& input) const {
    settings::PipeParams record;
    engine::kernels::designPipeParams(record, input, sampleRate_);
    return record;
}

void EnginePipeDesigner::applyWindToVoicing(int rankId, int /*note*/, settings::PipeVoicingInput& input) const {
    if (liveWind_) return;
    int index = -1;
    {
        // The lock covers just the id lookup; the index is copied out so that the wind calculation
        // runs without holding it.
        LockGuard lock(ranks_.organMutex);
        const auto it = ranks_.rankIndex.find(rankId);
        if (it == ranks_.rankIndex.end()) return;
        index = it->second;
    }
    wind_.applyToVoicing(index, input, options_);
}

}  // namespace sonnarius::engine::living
