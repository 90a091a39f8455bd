#include <algorithm>

#include "launcher/procedure/evaluation.h"
#include "launcher/procedure/procedure.h"
#include "launcher/procedure/run_failure.h"
#include "launcher/texts/ui_texts.h"

// The polyphony search: the procedure cannot ask for voices, only for the playback speed of the
// test piece, so it plays a few runs at speeds its load model predicts, fits the model, confirms the
// fitted limit just below it and refines by bisection.
namespace sonnarius::procedure {

void Procedure::recordRun(const StageRequest& request, const StageResult& result, bool anchor) {
    RunPoint point;
    point.mode = request.mode;
    point.quality = request.quality;
    point.workers = request.workers;
    point.frames = request.frames;
    point.speed = request.heldKeys > 0 ? request.heldKeys : request.speed;
    point.maxStereo = result.maxStereo;
    point.meanLoad = meanLoad(result.windows);
    point.maxLoad = maxLoad(result.windows);
    point.pass = result.pass;
    point.anchor = anchor;
    point.manuals = request.manuals;
    result_.runs.push_back(std::move(point));
}

std::string Procedure::failureReason() const {
    return lastFailure_.empty() ? std::string("no run passed") : lastFailure_;
}

std::int32_t Procedure::searchManuals() {
    if (currentManuals_ == 0) currentManuals_ = settings_.manuals;
    return currentManuals_ < settings_.manuals ? currentManuals_ : 0;
}

StageRun Procedure::runMeasurement(const std::string& mode, const std::string& quality, std::uint32_t workers,
                                   std::uint32_t frames, double target, std::vector<double>& factors) {
    StageRun stage;
    stage.mode = mode;
    stage.quality = quality;
    stage.workers = workers;
    stage.frames = frames;

    StageRequest request = stageRequest(mode, quality, workers, frames, config_.plan.stageSeconds, searchManuals());
    EngineProgress progress = stageProgress(kStageSearch, mode, quality, workers, frames);
    progress.runCount = static_cast<std::uint32_t>(factors.size() + 1);
    progress.rankCopies = mode == kModeAllRam ? rankCopies_ : 1;

    SearchState state;
    int extensions = 0;
    lastFailure_.clear();
    auto asPoint = [this](const StageResult& r) {
        return SearchPoint{r.speed, r.maxStereo, r.windows, r.pass, filledVoicePool(r, config_.plan.poolSlots)};
    };
    auto cancelledStage = [&] {
        stage.status = kStatusCancelled;
        stage.reason = text(texts::kCancelledByUser);
        return stage;
    };
    // A run that gave no figure ends the search there: the user broke it off, or its engine was
    // lost, which no later run of that engine can measure (the test did not run to its end).
    auto unfinished = [&] { return closeTest(stage); };

    for (std::size_t i = 0; i < factors.size(); ++i) {
        if (cancelled()) break;
        progress.runIndex = static_cast<std::uint32_t>(i + 1);
        request.speed = state.points.empty() ? target : nextSpeed(state, factors[i], target);
        std::optional<StageResult> played = playRun(request, progress, nullptr);
        if (!played) return unfinished();
        StageResult result = std::move(*played);

        // A first run that fails says only that the start was too fast: halve the speed, or, when
        // halving hardly lowered the voices (the piece's chords, not its pace, overload the engine),
        // play fewer manuals.
        int retries = 0;
        bool dropDue = false;
        while (!result.pass && state.points.empty() && retries < settings_.firstRunRetries && !cancelled()) {
            recordRun(request, result, false);
            const double previousVoices = result.maxStereo;
            bool halved = false;
            if (dropDue && currentManuals_ > 1) {
                --currentManuals_;
                request.manuals = currentManuals_;
            } else {
                request.speed /= 2.0;
                target = request.speed;
                halved = true;
            }
            ++retries;
            played = playRun(request, progress, nullptr);
            if (!played) return unfinished();
            result = std::move(*played);
            if (halved && !result.pass && previousVoices > 0.0 &&
                result.maxStereo > settings_.voicesDropFactor * previousVoices)
                dropDue = true;
        }
        recordRun(request, result, false);
        if (!result.pass) {
            if (!state.points.empty()) state.points.push_back(asPoint(result));
            break;
        }
        state.points.push_back(asPoint(result));
        // The piece plays no faster: another planned run would only play the fastest speed again.
        if (request.speed >= kFastestSpeedPercent) break;
        // Light runs at the last factor leave the model short of the limit: play the last factor again.
        if (i + 1 == factors.size() && extensions < 2 && meanLoad(result.windows) < settings_.extendBelowLoad) {
            factors.push_back(factors.back());
            ++extensions;
            progress.runCount = static_cast<std::uint32_t>(factors.size() + 1);
        }
    }
    if (cancelled()) return cancelledStage();

    LimitEstimate estimate = finalEstimate(state);
    if (!estimate.valid || estimate.speed <= 0.0) {
        stage.status = kStatusFailed;
        stage.reason = failureReason();
        return stage;
    }
    // A model that wants the piece faster than it plays has nothing to confirm: the fastest speed
    // passed already.
    if (fastestPassOnly(state.points) != nullptr &&
        estimate.speed * settings_.confirmSpeedFactor >= kFastestSpeedPercent)
        return measuredStage(stage, state);

    progress.stage = kStageConfirm;
    progress.runIndex = progress.runCount;
    request.speed = estimate.speed * settings_.confirmSpeedFactor;
    std::optional<StageResult> confirmation = playRun(request, progress, nullptr);
    if (!confirmation) return unfinished();
    recordRun(request, *confirmation, true);
    for (int repeats = 0; !confirmation->pass && repeats < settings_.confirmRepeats && !cancelled(); ++repeats) {
        confirmation = playRun(request, progress, nullptr);
        if (!confirmation) return unfinished();
        recordRun(request, *confirmation, true);
    }
    if (cancelled()) return cancelledStage();
    state.points.push_back(asPoint(*confirmation));

    for (int refinement = 0; refinement < settings_.refineRuns && !cancelled(); ++refinement) {
        const Bracket b = bracket(state.points);
        if (b.passVoices <= 0.0 || b.failVoices <= 0.0 || b.passSpeed >= b.failSpeed ||
            b.failVoices - b.passVoices <= settings_.refineTolerance * b.failVoices)
            break;
        ++progress.runCount;
        progress.runIndex = progress.runCount;
        request.speed = (b.passSpeed + b.failSpeed) / 2.0;
        const std::optional<StageResult> result = playRun(request, progress, nullptr);
        if (!result) return unfinished();
        recordRun(request, *result, false);
        state.points.push_back(asPoint(*result));
    }
    if (cancelled()) return cancelledStage();

    return measuredStage(stage, state);
}

StageRun Procedure::searchEngine(std::uint32_t workers, std::uint32_t frames, double target,
                                 const std::vector<double>& factors) {
    std::vector<double> planned = factors;
    StageRun search = runMeasurement(kModeAllRam, kQualityA, workers, frames, target, planned);
    search.rankCopies = rankCopies_;
    for (std::uint32_t copies = denserCopies(search); copies != 0 && !cancelled(); copies = denserCopies(search)) {
        std::string error;
        if (!loadEngine(kModeAllRam, kQualityA, error, copies)) {
            // The lower bound stands; the organ it was measured on is loaded again for what follows.
            if (!cancelled() && !loadEngine(kModeAllRam, kQualityA, error, rankCopies_)) search.reason = error;
            break;
        }
        // The same voices need the piece slower by as much as the organ grew.
        const double denser = std::max(target * rankCopies_ / copies, settings_.startSpeed);
        rankCopies_ = copies;
        planned = factors;
        StageRun again = runMeasurement(kModeAllRam, kQualityA, workers, frames, denser, planned);
        again.rankCopies = rankCopies_;
        // A denser organ whose figure falls short of the voices the organ as it was passed with (its
        // runs failed where the other's passed: a busy machine) does not replace that proof. One
        // whose run was lost ends the search too: the test closes incomplete (closeTest), and the
        // lower bound of the organ as it was is no figure of a test that did not run to its end.
        if (cancelled() || again.status != kStatusMeasured || again.value < search.value) break;
        search = std::move(again);
    }
    return search;
}

std::uint32_t Procedure::denserCopies(const StageRun& search) const {
    if (search.status != kStatusMeasured || !search.lowerBound || search.value <= 0.0) return 0;
    const std::uint32_t most = executor_.mostRankCopies();
    if (rankCopies_ >= most) return 0;
    // How many times the voices of the fastest run the period would hold, by the load of that run,
    // and enough copies that the limit then lies at about two thirds of the fastest speed: the
    // search finds it with runs on both sides.
    const double base = std::clamp(search.baseLoad, 0.0, 0.5);
    const double room = search.fastestLoad > base + 0.01 ? (1.0 - base) / (search.fastestLoad - base) : 4.0;
    double copies = std::ceil(rankCopies_ * std::min(room, 16.0) * 1.5);
    // Beyond twice the voice pool at the fastest speed the pool, not the machine, ends the runs.
    const double poolCopies = std::floor(2.0 * config_.plan.poolSlots * rankCopies_ / search.value);
    copies = std::min({copies, std::max(poolCopies, rankCopies_ + 1.0), static_cast<double>(most)});
    return copies > rankCopies_ ? static_cast<std::uint32_t>(copies) : 0;
}

const SearchPoint* Procedure::fastestPassOnly(const std::vector<SearchPoint>& points) {
    const SearchPoint* best = nullptr;
    for (const SearchPoint& p : points) {
        if (!p.pass && p.voices > 0.0) return nullptr;  // a failure bounds the figure
        if (p.pass && p.speed >= kFastestSpeedPercent && (best == nullptr || p.voices > best->voices)) best = &p;
    }
    return best;
}

StageRun Procedure::measuredStage(StageRun stage, const SearchState& state) const {
    const LimitEstimate estimate = finalEstimate(state);
    stage.status = estimate.voices > 0.0 ? kStatusMeasured : kStatusFailed;
    if (stage.status == kStatusFailed) stage.reason = failureReason();
    stage.value = estimate.voices;
    stage.speed = estimate.speed;
    stage.measured = state.points.back().pass;
    stage.baseLoad = estimate.fit.intercept;
    // An invalid fit keeps its slope, which may be negative: a voice then has no known cost.
    stage.loadPerVoice = estimate.fit.valid ? estimate.fit.slope : 0.0;
    stage.residualP95 = estimate.fit.residualP95;
    stage.r2 = estimate.fit.r2;
    stage.valueRatio = estimate.voicesRatio;
    // Where the piece ran out before the machine did, the model's limit is an extrapolation past
    // every run: the figure is the voices the fastest run reached, and only a lower bound.
    if (const SearchPoint* fastest = fastestPassOnly(state.points);
        fastest != nullptr && stage.status == kStatusMeasured) {
        stage.value = fastest->voices;
        stage.speed = fastest->speed;
        stage.measured = true;
        stage.lowerBound = true;
        stage.fastestLoad = meanLoad(fastest->windows);
    }
    stage.poolCapped =
        stage.status == kStatusMeasured && !stage.lowerBound && poolCapsFigure(state.points, stage.value);
    return stage;
}

}  // namespace sonnarius::procedure
