#pragma once
#include <filesystem>
#include <memory>
#include <string>

#include "launcher/procedure/audio_device.h"
#include "launcher/procedure/quick_limits.h"
#include "launcher/procedure/run_executor.h"
#include "launcher/procedure/self_check_report.h"

// What a launcher that carries the player needs beyond the simulation: whether the player, the
// test piece and the data pack are embedded, their self-check, and the executor that drives the
// player as a load-test host. A build without them passes none: every test then runs over the
// simulation, and the window and the start say so.
namespace sonnarius::app {

class EngineSupport {
public:
    virtual ~EngineSupport() = default;
    // Main thread, at start.
    virtual bool resourcesPresent() = 0;
    // Main thread, before any window: writes the self-check report, each line put in `report` as
    // it is checked; the process's exit code, with why it failed in `failure` (empty when only the
    // report could not be written, which was said).
    virtual int checkEmbedded(procedure::SelfCheckReport& report, std::string& failure) = 0;
    // Main thread, at test start: the embedded data pack loaded (once); false with what is wrong
    // with it ("embedded test data damaged", "truncated data pack", ...).
    virtual bool loadTestData(std::string& error) = 0;
    // Main thread, at test start: the executor for a real test on the drive's folder (making
    // nothing there when no test of the plan writes: `testsWrite`, planWrites) with the
    // settings' output latency and the run's limits (the executor's waits and the held-keys organ's
    // size), or none with `error` set; it may replace `containerPath`.
    virtual std::unique_ptr<procedure::RunExecutor> createEngineExecutor(const std::string& driveRoot, bool testsWrite,
                                                                         const procedure::AudioDevice* device,
                                                                         std::int32_t latencyMs,
                                                                         std::string& containerPath,
                                                                         const procedure::RunLimits& limits,
                                                                         std::string& error) = 0;
};

}  // namespace sonnarius::app
