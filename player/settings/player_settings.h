#pragma once
#include <memory>

#include "player/settings/engine_rank_table.h"
#include "player/settings/organ_settings.h"
#include "player/settings/preference_store.h"
#include "player/settings/voicing_update_ring.h"

// The settings layer's process-wide state: the per-organ preference document, what the audio
// worker publishes about its ranks, the ring of designed pipe records to the output thread and the
// organ's settings built on them. The player's entry makes one after the LoadedOrgan, installs it
// (sonnarius::Installed) and stops the audio worker and the output thread before it goes away.
namespace sonnarius::settings {

class PlayerSettings {
public:
    PlayerSettings();
    PlayerSettings(const PlayerSettings&) = delete;
    PlayerSettings& operator=(const PlayerSettings&) = delete;

    // In construction order: the organ's settings refer to the three before them.
    PreferenceStore preferences;
    EngineRankTable engineRanks;
    const std::unique_ptr<VoicingUpdateRing> voicingRing;  // 2.2 MiB: on the heap, made before the engine runs
    OrganSettings organ;
};

}  // namespace sonnarius::settings
