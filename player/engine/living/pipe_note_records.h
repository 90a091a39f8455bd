#pragma once
#include "player/engine/kernels/pipe_design.h"
#include "player/engine/living/wind_model.h"
#include "player/engine/living/wind_voicing.h"
#include "player/engine/voice/voice_pool.h"

namespace sonnarius::engine::living {

// The live records at note-on and note-off: a new note of a pipe starts from its designed record
// with no pull of the pitch drawing (so a drawn pitch never carries over to the next note), and a
// released pipe lets go of its pull. Engine thread, between passes; allocation-free.
class LivePipeNoteRecords final : public voice::PipeNoteRecords {
public:
    explicit LivePipeNoteRecords(kernels::PipeParamTables& tables) : tables_(tables) {}

    // The drawing's pulls, when the living organ draws pitches (either may be null).
    void setDrawing(PipeVoicingTable* pulls, LivePipeVoicing* voicing) {
        pulls_ = pulls;
        voicing_ = voicing;
    }

    void pipeStarted(std::int32_t rank, std::int32_t pipe) noexcept override;
    void pipeReleased(std::int32_t rank, std::int32_t pipe) noexcept override;

private:
    void clearPull(std::int32_t rank, std::int32_t pipe) noexcept;

    kernels::PipeParamTables& tables_;
    PipeVoicingTable* pulls_ = nullptr;
    LivePipeVoicing* voicing_ = nullptr;
};

}  // namespace sonnarius::engine::living
