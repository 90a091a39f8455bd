/*
 * Gives access to the installed settings' engineRanks member by reference, without a copy.
 */
#include "player/settings/engine_rank_table.h"

#include "common/installed.h"
#include "player/settings/player_settings.h"

namespace sonnarius::settings {

EngineRankTable& engineRankTable() { return Installed<PlayerSettings>::get().engineRanks; }

}  // namespace sonnarius::settings
