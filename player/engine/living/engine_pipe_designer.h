#pragma once
#include "player/engine/living/wind_model.h"
#include "player/settings/engine_rank_table.h"
#include "player/settings/voice_engine_services.h"

// The voicing code's pipe designer over the engine: it designs records at the output rate, and
// its wind step (the last step of composing a pipe's voicing) adds the wind where the designed
// record is what the pipe plays. Where a live writer follows the wind on the sounding pipes
// (LivePipeVoicing), the designed record must stay wind-free: that writer adds the wind to it on
// every tick, and a designed record that carried the wind as well would sound it twice.
namespace sonnarius::engine::living {

class EnginePipeDesigner final : public settings::PipeDesigner {
public:
    // `liveWind`: whether the engine's live records follow the wind (a LivePipeVoicing runs over
    // the tables the designed records go to). `ranks` maps rank ids to loaded indices; `sampleRate`
    // is the engine's.
    EnginePipeDesigner(const WindModel& wind, const WindVoicingOptions& options, settings::EngineRankTable& ranks,
                       bool liveWind, float sampleRate)
        : wind_(wind), options_(options), ranks_(ranks), liveWind_(liveWind), sampleRate_(sampleRate) {}

    settings::PipeParams designPipeParams(const settings::PipeVoicingInput& input) const override;
    // Nothing when the live records carry the wind, or for a rank the engine has not loaded.
    void applyWindToVoicing(int rankId, int note, settings::PipeVoicingInput& input) const override;

private:
    const WindModel& wind_;
    WindVoicingOptions options_;
    settings::EngineRankTable& ranks_;
    bool liveWind_;
    const float sampleRate_;
};

}  // namespace sonnarius::engine::living
