#include "player/settings/engine_rank_table.h"

namespace sonnarius::settings {

EngineRankTable& engineRankTable() {
    static EngineRankTable table;
    return table;
}

}  // namespace sonnarius::settings
