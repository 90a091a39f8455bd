/*
 * Copies the read options into the two structures the engine is built from. Nothing is clamped
 * here, so the values must already be in range.
 */
#include "player/engine/block/engine_options.h"

namespace sonnarius::engine::block {

living::LivingOrganOptions livingOrganOptions(const EngineOptions& options) {
    living::LivingOrganOptions out = options.living;
    out.polyManager = options.polyManager;
    // Without poly= or fadeat= given, the values already in `options.living` stand; the manager
    // choice is copied regardless.
    if (options.polySet) out.polyLimit = options.polyLimit;
    if (options.fadeAtSet) out.fadeAtPercent = options.fadeAtPercent;
    return out;
}

void applyEngineOptions(const EngineOptions& options, VoiceEngineSetup& setup) {
    setup.pool.slotCount = options.poolSlots;
    // With no limit given, the pool size sets it: 16384 slots allow 49152.
    setup.pool.classic.limit = options.polySet ? options.polyLimit : 3 * options.poolSlots;
    setup.pool.classic.fadeAtPercent = options.fadeAtPercent;
    setup.pool.classic.tailsPerPipe = options.tailsPerPipe;
    setup.pool.classic.tailFadeMs = options.tailFadeMs;
    setup.workers.workerSpinUs = options.workerSpinUs;
    setup.workers.pinWorkers = options.pinWorkers;
    setup.workers.threadCycles = options.threadCycles;
    setup.prefetch.perWorkerLists = options.prefetchList;
    setup.prefetch.r2Prefetch = options.r2Prefetch;
    setup.polyGather = options.living.polyGather;
}

}  // namespace sonnarius::engine::block
