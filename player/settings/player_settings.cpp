#include "player/settings/player_settings.h"

namespace sonnarius::settings {

PlayerSettings::PlayerSettings()
    : voicingRing(std::make_unique<VoicingUpdateRing>()), organ(preferences, *voicingRing, engineRanks) {}

}  // namespace sonnarius::settings
