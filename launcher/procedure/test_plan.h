#pragma once
#include <cstdint>
#include <string>

#include "launcher/procedure/records.h"
#include "launcher/procedure/system_info.h"

// What a run will test, decided from the probed system before it starts: the worker counts of the
// engine series, the test data size, the host's voice pool, and whether the RAM-resident engine
// tests and the streaming test fit into free memory and onto the free disk space (with the reason
// in the user's language when not). Pure functions; the window thread calls them.
namespace sonnarius::procedure {

struct Requirements {
    double testDataGb = 0.0;
    std::uint32_t poolSlots = 0;
    bool engineTests = false;
    bool streamingTests = false;
    std::string engineSkipReason;
    std::string streamingSkipReason;
};

// Language 0 German, otherwise English.
Requirements checkRequirements(const SystemInfo& system, std::int32_t language, const PlanLimits& limits);

TestPlan planTests(const SystemInfo& system, std::int32_t language, bool hasAudioDevice, const PlanLimits& limits);

// Whether any test of the plan writes to the drive: the engine tests and the streaming test write
// the test data (the disk tests then read it). A plan without them writes nothing at all, not even
// a work folder.
bool planWrites(const TestPlan& plan);

}  // namespace sonnarius::procedure
