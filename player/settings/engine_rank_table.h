#pragma once
#include <map>

#include "common/mutex.h"

namespace sonnarius::settings {

// What the audio worker publishes about the running engine under organMutex: the loaded rank
// index of every rank id and whether the engine runs. The voicing code looks ranks up here.
struct EngineRankTable {
    Mutex organMutex;
    std::map<int, int> rankIndex;  // rank id → loaded rank index
    bool engineRunning = false;
};

}  // namespace sonnarius::settings
