#pragma once
#include <atomic>
#include <optional>
#include <set>

#include "player/settings/engine_rank_table.h"
#include "player/settings/organ_voicing.h"
#include "player/settings/pipe_tuning.h"
#include "player/settings/voice_engine_services.h"
#include "player/settings/voicing_update_ring.h"

namespace sonnarius::settings {

// Forced filter defaults of the option "forcefilter=".
enum ForcedFilter : int { kForceLowpass = 1, kForceTone = 2, kForcePresence = 4, kForceBandpass = 8 };

// The defaults of the filters that forcefilter= forces (its flags): the tone low-pass at 2600 Hz
// half mixed, tone and presence gains that are not numbers at 3 and 2 dB, the band at 120..6500 Hz.
void fillForcedFilterDefaults(PipeVoicingInput& input, int forcedFilterFlags);

// Turns voicing and tuning changes on the main thread into designed pipe records in the ring.
// When the ring is full, the pipes not yet queued are kept (a cursor over the organ's pipes
// for a full requeue, a set for single pipes) and pumpPendingUpdates, called on the main
// window's timer, queues them once the output thread has made room, so no pipe's update is lost.
class VoicingUpdater {
public:
    VoicingUpdater(const OrganVoicing& voicing, PipeTuning& tuning, VoicingUpdateRing& ring, EngineRankTable& engine)
        : voicing_(voicing), tuning_(tuning), ring_(ring), engine_(engine) {}

    // Set before the engine runs.
    void setDesigner(const PipeDesigner* designer) { designer_ = designer; }
    int forcedFilterFlags = 0;

    PipeVoicingInput buildPipeVoicing(int rankId, int note);
    void fillVoicingDefaults(PipeVoicingInput& input) const;

    // Note -1: every pipe of the rank.
    void queueVoicingUpdate(int rankId, int note);
    // Every pipe of the organ layer.
    void queueAllVoicingUpdates();
    // Queues what a full ring held back; true when nothing is left.
    bool pumpPendingUpdates();
    bool hasPendingUpdates() const { return requeueCursor_.has_value() || !retryPipes_.empty(); }

private:
    enum class Push { Done, Ignored, RingFull };
    Push queuePipe(int rankId, int note);
    void reportFull();

    const OrganVoicing& voicing_;
    PipeTuning& tuning_;
    VoicingUpdateRing& ring_;
    EngineRankTable& engine_;
    const PipeDesigner* designer_ = nullptr;
    std::optional<PipeKey> requeueCursor_;  // next organ-layer key of a full requeue
    std::set<PipeKey> retryPipes_;
    bool fullReported_ = false;  // one message per episode of a full ring
};

}  // namespace sonnarius::settings
