/*
 * Both presets start from the RunLimits member defaults; the quick one overwrites selected fields,
 * so a changed default reaches both elsewhere.
 */
#include "launcher/procedure/quick_limits.h"

namespace sonnarius::procedure {

RunLimits standardRunLimits() { return RunLimits{}; }

RunLimits quickRunLimits() {
    RunLimits limits;
    limits.plan.minDataGb = 0.02;
    limits.plan.maxDataGb = 0.05;
    limits.plan.maxWorkers = 4;
    limits.plan.stageSeconds = 1.5;
    // With the largest data: 0.05 + 0.5 + 0.25 = 0.8 GiB of drive space, against 13.3 by default.
    limits.plan.diskHeadroomGb = 0.5;
    limits.plan.workFilesGb = 0.25;
    limits.procedure.refineRuns = 1;
    limits.procedure.firstRunRetries = 2;
    limits.procedure.streamingExtraRuns = 1.0;
    limits.procedure.holdSeconds = 1.5;
    limits.procedure.holdSweepCount = 1;
    limits.procedure.holdRunsPerSweep = 4;
    limits.timings.diskSmallSeconds = 2.0;
    limits.timings.diskLargeSeconds = 1.0;
    // EngineSettings keeps its own copy, also 40 by default; setting this one alone does not
    // change it.
    limits.holdRanksPerManual = 4;
    return limits;
}

}  // namespace sonnarius::procedure
