#include "player/settings/player_settings.h"

#include "common/installed.h"
#include "player/settings/installed_settings.h"

namespace sonnarius::settings {

PlayerSettings::PlayerSettings()
    : voicingRing(std::make_unique<VoicingUpdateRing>()), organ(preferences, *voicingRing, engineRanks) {}

EngineRankTable& engineRankTable() { return Installed<PlayerSettings>::get().engineRanks; }
OrganSettings& organSettings() { return Installed<PlayerSettings>::get().organ; }
PreferenceStore& preferenceStore() { return Installed<PlayerSettings>::get().preferences; }
VoicingUpdateRing& voicingUpdateRing() { return *Installed<PlayerSettings>::get().voicingRing; }

}  // namespace sonnarius::settings
