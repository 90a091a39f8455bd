#pragma once
#include <cstdint>

#include "launcher/procedure/engine_executor.h"
#include "launcher/procedure/records.h"

// The limits of a whole load test: the plan's, the procedure's, the engine executor's waits and
// the size of the held-keys organ. Pure values: any thread.
namespace sonnarius::procedure {

struct RunLimits {
    PlanLimits plan;
    ProcedureSettings procedure;
    EngineTimings timings;
    std::int32_t holdRanksPerManual = 40;
};

// The limits of an ordinary test.
RunLimits standardRunLimits();
// Short stages, a few tens of MB of test data, 2 s and 1 s disk tests, few repeats and a held-keys
// organ of 4 rank copies per manual: a whole run with the real player in a few minutes, for
// developers and the automatic tests. Its figures are rough. At most 4 workers, so that on any
// machine of 4 or more processors the plan tests 2, 3 and 4 workers (tests 4, 5 and 6).
RunLimits quickRunLimits();

}  // namespace sonnarius::procedure
