#include <algorithm>
#include <cmath>

#include "launcher/procedure/evaluation.h"
#include "launcher/procedure/procedure.h"
#include "launcher/texts/ui_texts.h"

// The hold test: an organ whose keys stay down, searched for the most held keys the engine
// sustains, in several sweeps (the first grows in 10 % steps, then closes in by small steps).
namespace sonnarius::procedure {
namespace {

constexpr std::int32_t kMostHeldKeys = 183;

std::int32_t roundHalfAway(double value) { return static_cast<std::int32_t>(std::round(value)); }

}  // namespace

void Procedure::holdStage() {
    const std::uint32_t workers = referenceWorkers_;
    const std::uint32_t frames = config_.plan.frames;
    result_.holdWorkers = workers;
    result_.holdFrames = frames;

    if (const std::string gone = executor_.audioServerLost(); !gone.empty() && workers != 0) {
        result_.holdStatus = kStatusFailed;
        result_.holdReason = gone;
        result_.holdIncomplete = true;
        return;
    }
    const StageRun* reference = findMeasuredStage(result_.stages, kModeAllRam, workers, frames);
    if (workers == 0) {
        result_.holdStatus = kStatusSkipped;
        result_.holdReason = text(texts::kNotApplicable);
        return;
    }
    // The held keys start from the polyphony of the searches at these workers and this buffer;
    // where those measured nothing (their runs failed on dropouts, say), from the doubled buffer's
    // figure at the same workers (test 7): the first sweep only starts there, and the test finds
    // its own limit at its own buffer. Only a figure of this buffer gives the ratio to it.
    const bool sameBuffer = reference != nullptr && reference->value > 0.0;
    if (!sameBuffer) reference = findMeasuredStage(result_.stages, kModeAllRam, workers, config_.plan.doubledFrames);
    if (reference == nullptr || reference->value <= 0.0) {
        // The held keys start from the polyphony the searches found; without one they cannot. Where
        // a search did not run to its end, neither does this test.
        result_.holdStatus = kStatusSkipped;
        result_.holdReason = "no polyphony test measured a value to start from";
        result_.holdIncomplete =
            std::any_of(result_.stages.begin(), result_.stages.end(), [](const StageRun& s) { return s.incomplete; });
        return;
    }
    const double referenceValue = reference->value;  // the stages list does not change below

    std::string error;
    if (!loadEngine(kModeHold, kQualityA, error)) {
        // A start the cancel flag broke off is the user's, no failure of the engine.
        const bool broken = cancelled();
        result_.holdStatus = broken ? kStatusCancelled : kStatusFailed;
        result_.holdReason = broken ? text(texts::kCancelledByUser) : error;
        result_.holdIncomplete = !broken;
        return;
    }

    EngineProgress progress = stageProgress(kStageHold, kModeHold, kQualityA, workers, frames);
    StageRequest request = stageRequest(kModeHold, kQualityA, workers, frames, settings_.holdSeconds, 0);
    request.speed = 100.0;

    lastFailure_.clear();
    double voicesPerKey = 120.0;
    std::int32_t firstSweepBest = 0;
    std::uint32_t runsSoFar = 0;
    for (std::int32_t sweep = 0; sweep < settings_.holdSweepCount && !cancelled(); ++sweep) {
        std::int32_t sweepBest = 0;
        double bestVoices = 0.0;
        std::int32_t upper = kMostHeldKeys + 1;
        bool growing = sweep == 0;
        std::int32_t keys =
            sweep == 0
                ? std::clamp(roundHalfAway(referenceValue / settings_.holdStartDivisor / voicesPerKey), 1,
                             kMostHeldKeys)
                : std::max(static_cast<std::int32_t>(std::floor(firstSweepBest * settings_.holdRestartFactor)), 1);
        for (std::int32_t run = 0; run < settings_.holdRunsPerSweep && !cancelled(); ++run) {
            request.heldKeys = keys;
            ++runsSoFar;
            progress.runIndex = runsSoFar;
            progress.runCount = runsSoFar;
            const std::optional<StageResult> played = playRun(request, progress, nullptr);
            if (!played) return;  // lost or broken off: the test closes so (closeTest)
            const StageResult& result = *played;
            recordRun(request, result, run == 0);
            if (result.maxStereo > 0.0 && keys > 0) voicesPerKey = result.maxStereo / keys;
            if (result.pass && keys > sweepBest) {
                sweepBest = keys;
                bestVoices = result.maxStereo;
            }
            if (result.pass) {
                if (keys >= kMostHeldKeys) break;
                if (growing) {
                    keys =
                        std::max(keys + 1, static_cast<std::int32_t>(std::ceil(keys * (1.0 + settings_.holdGrowth))));
                } else {
                    const std::int32_t base = upper <= kMostHeldKeys ? upper : keys;
                    keys += std::max(roundHalfAway(base * settings_.holdFineStep), 1);
                    if (keys >= upper) break;
                }
                keys = std::min(keys, kMostHeldKeys);
            } else {
                upper = std::min(upper, keys);
                if (sweepBest == 0) {
                    if (keys <= 1) break;
                    keys = std::max(static_cast<std::int32_t>(std::floor(keys * settings_.holdShrink)), 1);
                } else {
                    if (!growing) break;
                    keys = std::max(
                        {static_cast<std::int32_t>(std::floor(upper * settings_.holdShrink)), 1, sweepBest + 1});
                    if (keys >= upper) break;
                    growing = false;
                }
            }
        }
        if (sweepBest > 0) result_.holdSweeps.push_back(bestVoices);
        if (sweep == 0) firstSweepBest = sweepBest;
    }

    if (cancelled()) {
        result_.holdStatus = kStatusCancelled;
        result_.holdReason = text(texts::kCancelledByUser);
        return;
    }
    if (result_.holdSweeps.empty()) {
        result_.holdStatus = kStatusFailed;
        result_.holdReason = failureReason();
        return;
    }
    std::vector<double> sorted = result_.holdSweeps;
    std::sort(sorted.begin(), sorted.end());
    result_.holdMedian = sorted[sorted.size() / 2];
    result_.holdMin = sorted.front();
    result_.holdMax = sorted.back();
    result_.holdRatio = sameBuffer && result_.holdMedian > 0.0 ? referenceValue / result_.holdMedian : 0.0;
    result_.voicesPerHeldKey = voicesPerKey;
    result_.holdStatus = kStatusMeasured;
}

}  // namespace sonnarius::procedure
