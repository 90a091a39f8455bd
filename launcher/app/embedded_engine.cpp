/*
 * Joins the embedded artifacts and the data pack store, both held by the object, with the settings
 * of one test to make the executor that measures with the real player.
 */
#include "launcher/app/embedded_engine.h"

#include "launcher/procedure/engine_executor.h"

namespace sonnarius::app {

std::unique_ptr<procedure::RunExecutor> EmbeddedEngine::createEngineExecutor(const std::string& driveRoot, bool testsWrite,
                                                                             const procedure::AudioDevice* device,
                                                                             std::int32_t latencyMs,
                                                                             std::string& containerPath,
                                                                             const procedure::RunLimits& limits,
                                                                             std::string& error) {
    // Just two parts of the limits are passed on, the timings and the ranks per manual; a new
    // limit must be added here to reach a real test.
    return procedure::createEngineExecutor(store_, artifacts_, driveRoot, testsWrite, device, latencyMs, containerPath, error,
                                           limits.timings, limits.holdRanksPerManual);
}

}  // namespace sonnarius::app
