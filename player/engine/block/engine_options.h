#pragma once
#include <cstdint>

#include "player/engine/block/voice_engine.h"
#include "player/engine/living/living_organ_setup.h"

namespace sonnarius::engine::block {

// The engine's share of the player's options ("poly=60", "renderpath=copy", …), as the player's
// command line reads and clamps them (player/program's run options hand them down). Set-up only.
struct EngineOptions {
    std::uint32_t poolSlots = 16384;   // poolslots= 512..16384
    bool polySet = false;              // poly= or stereopoly= given
    std::uint32_t polyLimit = 0;       // 3..3 × poolslots (the value when read)
    std::uint32_t fadeAtPercent = 85;  // fadeat= 1..99
    std::uint32_t tailsPerPipe = 0;    // tails= 0..16
    std::uint32_t tailFadeMs = 250;    // tailfade= 50..2000
    std::uint32_t workerSpinUs = 0;    // workerspin=, at most 20000
    bool pinWorkers = false;           // pinworkers=1
    bool threadCycles = false;         // threadcycles=1
    bool prefetchList = true;          // prefetchlist=0 turns it off
    std::uint8_t r2Prefetch = 1;       // r2prefetch=noteon|0, delayed|1, resident|2
    std::uint8_t polyManager = 0;      // polymgr= 0..2 (lenient)
    std::uint8_t renderPath = 1;       // renderpath=direct|borrow|copy
    std::uint32_t warmupMs = 0;        // asiowarmup= 0..5000 (frames at the rate the recordings fix)
    bool fadeAtSet = false;            // fadeat= given (the staged manager then takes it too)
    living::LivingOrganOptions living;  // polydebug=, polystages=, polyfloor=, polymargin=,
                                        // polysilence=, polygather=0, windpercent=, windlp=,
                                        // attractionpercent= (poly=, fadeat= and polymgr= copied in)
};

// The living organ's options of these options.
living::LivingOrganOptions livingOrganOptions(const EngineOptions& options);

// The options applied to an engine setup (the pool, its classic limit, the workers and hints).
void applyEngineOptions(const EngineOptions& options, VoiceEngineSetup& setup);

}  // namespace sonnarius::engine::block
