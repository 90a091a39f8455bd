/*
 * Builds the run configuration the procedure tests start from and plays a whole procedure against
 * an executor the caller supplies, keeping its result, its total time and the progress it
 * reported.
 */
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "launcher/procedure/procedure.h"
#include "launcher/procedure/records.h"

namespace sonnarius::fixtures {

// A run configuration whose plan has the given worker counts and tests, 20-s stages and 4 GB of data.
inline procedure::RunConfig runConfig(std::vector<std::uint32_t> workers, bool engineTests, bool streamingTests) {
    procedure::RunConfig config;
    config.plan.workerCounts = std::move(workers);
    config.plan.testDataGb = 4.0;
    config.plan.engineTests = engineTests;
    config.plan.streamingTests = streamingTests;
    // A skip reason is filled in only for a group that is switched off; with both groups on, both
    // reasons stay as the plan had them.
    if (!engineTests) config.plan.engineSkipReason = "not enough free memory (3.0 GB free, 7.1 GB needed)";
    if (!streamingTests) config.plan.streamingSkipReason = "not enough free space on / (1 GB free, 6 GB needed)";
    config.system.coresPhysical = 4;
    config.system.coresLogical = 8;
    config.language = 1;
    return config;
}

struct ProcedureRun {
    procedure::EngineResult result;
    std::vector<procedure::EngineProgress> progress;
    double totalSeconds = 0.0;
};

inline ProcedureRun runWith(procedure::RunExecutor& executor, const procedure::RunConfig& config,
                            std::atomic<bool>& cancel, const procedure::ProcedureSettings& settings = {}) {
    ProcedureRun run;
    const procedure::ProgressCallback onProgress = [&](const procedure::EngineProgress& p) {
        // Each report is copied in the order it arrives, so a test can look back over the whole
        // sequence, such as the last run count, once the procedure has ended.
        run.progress.push_back(p);
    };
    procedure::Procedure procedure(executor, config, onProgress, cancel, settings);
    run.result = procedure.run();
    run.totalSeconds = procedure.totalSeconds();
    return run;
}

}  // namespace sonnarius::fixtures
