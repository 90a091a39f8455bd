#include "player/settings/engine_rank_table.h"

namespace sonnarius {

EngineRankTable& engineRankTable() {
    static EngineRankTable table;
    return table;
}

}  // namespace sonnarius
