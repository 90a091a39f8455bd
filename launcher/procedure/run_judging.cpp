#include <algorithm>

#include "launcher/procedure/evaluation.h"
#include "launcher/procedure/procedure.h"
#include "launcher/procedure/run_failure.h"
#include "launcher/texts/ui_texts.h"

// How the procedure takes what a run gave: the one judgement every run of every stage passes, and
// the test it belongs to, which a run the host did not finish leaves incomplete.
namespace sonnarius::procedure {

Procedure::RunVerdict Procedure::judgeRun(bool engineLost, const std::string& reason) {
    // A run broken off by the user measured nothing whole, whatever it returned; the user's cancel
    // is the reason, also where the engine went with it.
    if (cancelled()) {
        runBrokenOff_ = true;
        return RunVerdict::cancelled;
    }
    if (!engineLost) return RunVerdict::figure;
    // The engine ended, froze or showed a box: nothing was measured, and no later run of that
    // engine can measure. The first loss of a test is its reason.
    if (lostRun_.empty()) lostRun_ = reason.empty() ? std::string("engine not running") : reason;
    return RunVerdict::lost;
}

std::optional<StageResult> Procedure::playRun(StageRequest& request, EngineProgress& progress, StreamStats* stats) {
    request.speed = std::clamp(request.speed, kSlowestSpeedPercent, kFastestSpeedPercent);
    progress.speed = request.speed;
    reportProgress(progress, 0.0);
    StageResult result = executor_.runStage(request, cancel_, stats);
    advance(runSeconds());
    if (!result.pass) lastFailure_ = failedRunReason(result);
    progress.lastFailure = result.pass ? std::string() : lastFailure_;
    progress.lastVoices = result.maxStereo;
    progress.lastMeanLoad = meanLoad(result.windows);
    reportProgress(progress, 0.0);
    if (judgeRun(result.engineLost, result.reason) != RunVerdict::figure) return std::nullopt;
    return result;
}

AudioBaseline Procedure::playIdleRun(const StageRequest& request) {
    AudioBaseline baseline = executor_.runBaseline(request, cancel_);
    judgeRun(baseline.lost, baseline.reason);
    return baseline;
}

void Procedure::beginTest() {
    lostRun_.clear();
    runBrokenOff_ = false;
}

void Procedure::closeTest(std::int32_t& status, std::string& reason, bool& incomplete) const {
    if (runBrokenOff_) {
        status = kStatusCancelled;
        reason = text(texts::kCancelledByUser);
        incomplete = false;
    } else if (!lostRun_.empty()) {
        status = kStatusFailed;
        reason = lostRun_;
        incomplete = true;
    }
}

StageRun Procedure::closeTest(StageRun stage) const {
    if (runBrokenOff_ || !lostRun_.empty()) {
        closeTest(stage.status, stage.reason, stage.incomplete);
        // No figure of the test stands, not even a lower bound its runs before the loss gave.
        stage.value = 0.0;
        stage.speed = 0.0;
        stage.measured = false;
        stage.lowerBound = false;
        stage.poolCapped = false;
    }
    return stage;
}

}  // namespace sonnarius::procedure
