#include "launcher/procedure/progress_pace.h"

namespace sonnarius::procedure {

bool ProgressPace::due(const EngineProgress& progress, std::string_view head, double nowSeconds) {
    const bool waiting = progress.stage == kStageWaitingForDrive;
    // A wait's line counts its time in its head: what it is about is the wait and for whom.
    // Otherwise a run is news (its configuration, its place in the series, the idle baseline): only
    // the share and the time left count on.
    const std::string topic =
        waiting ? "waiting for the drive of process " + std::to_string(progress.driveHolder)
                : std::string(head) + "|" + progress.mode + "|" + progress.quality + "|" +
                      std::to_string(progress.workers) + "|" + std::to_string(progress.frames) + "|" +
                      std::to_string(progress.runIndex) + "/" + std::to_string(progress.runCount) +
                      (progress.baselineRun ? "|idle" : "");
    const double interval = waiting ? kDriveWaitRepeatSeconds : kProgressRepeatSeconds;
    const bool news = !said_ || topic != lastTopic_ || !progress.lastFailure.empty() ||
                      progress.stage == kStageFinished;
    if (!news && nowSeconds - lastSeconds_ < interval) return false;
    said_ = true;
    lastTopic_ = topic;
    lastSeconds_ = nowSeconds;
    return true;
}

}  // namespace sonnarius::procedure
