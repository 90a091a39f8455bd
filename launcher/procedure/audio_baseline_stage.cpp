#include "launcher/procedure/procedure.h"

// The audio baseline stage: before the engine series, the first configuration it plays runs with
// nothing playing for as long as a stage, and at least ten seconds, through the same host and
// judging. Its dropouts are the computer's own; the result, the progress display and the report
// carry them beside the figures.
namespace sonnarius::procedure {

void Procedure::baselineStage() {
    const TestPlan& plan = config_.plan;
    const std::uint32_t workers = plan.workerCounts.empty() ? 1 : plan.workerCounts.front();
    EngineProgress progress = stageProgress(kStageSearch, kModeAllRam, kQualityA, workers, plan.frames);
    progress.baselineRun = true;
    reportProgress(progress, 0.0);
    StageRequest request = stageRequest(kModeAllRam, kQualityA, workers, plan.frames, baselineSeconds(), 0);
    request.idle = true;
    request.speed = 100.0;
    // The idle run belongs to the series' first test, and is judged as every run is: an idle run
    // whose engine was lost leaves that test incomplete (engineSeries).
    beginTest();
    result_.baseline = playIdleRun(request);
    advance(runSeconds(baselineSeconds()));
    progress.baselineRun = false;
    reportProgress(progress, 0.0);
}

}  // namespace sonnarius::procedure
