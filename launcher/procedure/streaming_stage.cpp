#include <algorithm>
#include <cmath>

#include "launcher/procedure/evaluation.h"
#include "launcher/procedure/procedure.h"
#include "launcher/texts/ui_texts.h"

// The streaming test: the engine streams its samples from the container on the drive under test
// and plays at fixed shares of the RAM-resident limit speed, each run on a freshly loaded engine so
// that no run profits from pages the one before left in memory.
namespace sonnarius::procedure {
namespace {

constexpr std::size_t kMostSeconds = 900;

}  // namespace

void Procedure::streamingStage() {
    // Streaming from test data that lies in memory would measure memory: refused as the disk tests are.
    if (!result_.driveRefusal.empty()) {
        result_.streamStatus = kStatusFailed;
        result_.streamReason = result_.driveRefusal;
        result_.streamIncomplete = true;
        return;
    }
    const TestPlan& plan = config_.plan;
    const std::uint32_t frames = plan.frames;
    std::uint32_t workers = referenceWorkers_;
    if (workers == 0) workers = plan.workerCounts.empty() ? 1 : plan.workerCounts.back();
    result_.streamWorkers = workers;
    result_.streamFrames = frames;

    if (!loadModeStep(kModeStreaming, kQualityA)) return;

    StageRun reference;
    bool calibrated = false;
    if (const StageRun* ramResident = findMeasuredStage(result_.stages, kModeAllRam, workers, frames)) {
        reference = *ramResident;
    } else {
        // Without a RAM-resident result the streaming engine's own limit is the reference.
        std::vector<double> factors(settings_.seriesLoadFactors.begin(), settings_.seriesLoadFactors.end());
        reference = runMeasurement(kModeStreaming, kQualityA, workers, frames, settings_.startSpeed, factors);
        if (reference.status != kStatusMeasured) {
            result_.streamStatus = reference.status;
            result_.streamReason = reference.reason;
            result_.streamIncomplete = reference.incomplete;
            return;
        }
        calibrated = true;
    }

    std::vector<double> shares(settings_.streamingLoadFactors.begin(), settings_.streamingLoadFactors.end());
    const auto extraRuns = static_cast<std::int64_t>(settings_.streamingExtraRuns);
    for (std::int64_t i = 0; i < extraRuns; ++i) shares.push_back(shares.back());

    EngineProgress progress = stageProgress(kStageStreaming, kModeStreaming, kQualityA, workers, frames);
    progress.runCount = static_cast<std::uint32_t>(shares.size());
    const std::int32_t manuals = currentManuals_ >= 1 && currentManuals_ < settings_.manuals ? currentManuals_ : 0;
    StageRequest request = stageRequest(kModeStreaming, kQualityA, workers, frames, plan.stageSeconds, manuals);

    bool allPassed = true;
    // The streaming engine plays the organ as it is: a reference measured on a denser one asks for
    // the piece faster by as much, which the fastest speed may cut short.
    bool cutShort = false;
    double cutShortLoad = 0.0;  // the highest mean load of a passing run cut short
    lastFailure_.clear();
    double sumLoadsPerSecond = 0.0, sumMeanVoices = 0.0, sumLoadMs = 0.0;
    std::uint32_t loadTimes = 0;
    for (std::size_t j = 0; j < shares.size(); ++j) {
        if (cancelled()) {
            result_.streamStatus = kStatusCancelled;
            result_.streamReason = text(texts::kCancelledByUser);
            return;
        }
        if ((j > 0 || calibrated) && !loadModeStep(kModeStreaming, kQualityA)) return;
        progress.runIndex = static_cast<std::uint32_t>(j + 1);
        request.speed = shares[j] * reference.speed * reference.rankCopies;
        cutShort = cutShort || request.speed > kFastestSpeedPercent;
        StreamStats stats;
        const std::optional<StageResult> played = playRun(request, progress, &stats);
        if (!played) return;  // lost or broken off: the test closes so (closeTest)
        const StageResult& result = *played;
        recordRun(request, result, false);

        result_.mainMisses += stats.mainMisses;
        result_.releaseMisses += stats.releaseMisses;
        if (stats.meanLoadMs > 0.0) {
            ++loadTimes;
            sumLoadMs += stats.meanLoadMs;
        }
        result_.peakLoadMs = std::max(result_.peakLoadMs, stats.peakLoadMs);
        for (const std::int32_t loads : stats.perSecond) {
            if (result_.streamPerSecond.size() >= kMostSeconds) break;
            result_.streamPerSecond.push_back(static_cast<std::uint32_t>(std::max(loads, 0)));
        }
        if (result.pass)
            result_.streamMaxPassVoices = std::max(result_.streamMaxPassVoices, result.maxStereo);
        else
            allPassed = false;
        if (result.pass && request.speed >= kFastestSpeedPercent)
            cutShortLoad = std::max(cutShortLoad, meanLoad(result.windows));
        sumLoadsPerSecond += stats.loadsPerSecond;
        sumMeanVoices += stats.meanVoices;
    }

    result_.loadsPerVoice = sumMeanVoices != 0.0 ? sumLoadsPerSecond / sumMeanVoices : 0.0;
    result_.meanLoadMs = loadTimes != 0 ? sumLoadMs / loadTimes : 0.0;
    const double steadyReads = result_.disk.readSmall.steadyReadsPerSecond;
    // The voices that 70 % of the drive's small-block read rate can feed.
    result_.diskBoundVoices =
        steadyReads > 0.0 && result_.loadsPerVoice > 0.0 ? steadyReads * 0.7 / result_.loadsPerVoice : 0.0;
    if (result_.streamMaxPassVoices <= 0.0) {
        // No run passed: there is no figure to give, only the reason (the figures stay in the detail).
        result_.streamStatus = kStatusFailed;
        result_.streamReason = failureReason();
        return;
    }
    result_.streamStatus = kStatusMeasured;

    StageRun summary;  // quality A, as every stage run starts
    summary.mode = kModeStreaming;
    summary.workers = workers;
    summary.frames = frames;
    summary.status = kStatusMeasured;
    // Runs the fastest speed cut short did not reach the reference's voices: they show no more than
    // their own.
    const double limit = allPassed && !cutShort ? reference.value : result_.streamMaxPassVoices;
    summary.value = result_.diskBoundVoices > 0.0 ? std::min(result_.diskBoundVoices, limit) : limit;
    summary.speed =
        reference.value > 0.0 ? summary.value * reference.speed * reference.rankCopies / reference.value : 0.0;
    summary.measured = !allPassed || result_.streamMaxPassVoices >= 0.9 * summary.value;
    // Every run passed and the drive did not hold it lower: the figure is a lower bound where the
    // reference's is, or where the fastest speed cut the runs short.
    if (allPassed && (reference.lowerBound || cutShort) && summary.value >= limit) {
        summary.lowerBound = true;
        summary.fastestLoad = cutShort ? cutShortLoad : reference.fastestLoad;
    }
    result_.stages.push_back(std::move(summary));
}

}  // namespace sonnarius::procedure
