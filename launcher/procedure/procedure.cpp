#include "launcher/procedure/procedure.h"

#include <algorithm>
#include <cmath>

#include "launcher/procedure/disk_tests.h"
#include "launcher/procedure/evaluation.h"
#include "launcher/procedure/test_plan.h"
#include "launcher/texts/ui_texts.h"

namespace sonnarius::procedure {

EngineResult runProcedure(RunExecutor& executor, const RunConfig& config, const ProgressCallback& progress,
                          const CancelFlag& cancel, const ProcedureSettings& settings) {
    try {
        Procedure procedure(executor, config, progress, cancel, settings);
        return procedure.run();
    } catch (const std::exception& e) {
        // Only the end itself can get here (run catches what its tests throw): nothing is left to keep.
        EngineResult stopped;
        stopped.stoppedReason = std::string("the test stopped: ") + e.what();
        return stopped;
    }
}

Procedure::Procedure(RunExecutor& executor, const RunConfig& config, const ProgressCallback& progress,
                     const CancelFlag& cancel, const ProcedureSettings& settings)
    : executor_(executor), config_(config), progress_(progress), cancel_(cancel), settings_(settings) {}

std::string Procedure::text(unsigned id) const { return std::string(texts::tr(config_.language, id)); }

bool Procedure::cancelled() const { return cancel_.load(); }

double Procedure::prepareSeconds() const { return std::max(config_.plan.testDataGb * 1024.0 / 800.0, 5.0); }

// A run's playing time and the host's work around it (applying, settling, draining, answering).
double Procedure::runSeconds(double playing) { return playing + 7.5; }

double Procedure::runSeconds() const { return runSeconds(config_.plan.stageSeconds); }

// A machine that drops a period every few seconds at idle passes a baseline of a short stage about
// half the time; ten seconds see it.
double Procedure::baselineSeconds() const { return std::max(config_.plan.stageSeconds, 10.0); }

double Procedure::modeLoadSeconds(const std::string& mode, const std::string& quality) const {
    // A mode with its own container writes the test data again.
    return 45.0 + (mode == kModeStreaming || quality == kQualityB ? prepareSeconds() : 0.0);
}

double Procedure::streamingEstimate() const {
    const TestPlan& plan = config_.plan;
    const double calibration = plan.engineTests ? 0.0 : 4.0 * runSeconds() + prepareSeconds() + 45.0;
    return calibration + (prepareSeconds() + 45.0 + runSeconds()) * (settings_.streamingExtraRuns + 3.0);
}

void Procedure::estimateTotal() {
    const TestPlan& plan = config_.plan;
    const double n = static_cast<double>(plan.workerCounts.size());
    const double laterSweeps = std::max(settings_.holdSweepCount - 1, 0);
    double total = 0.0;
    if (plan.engineTests || plan.streamingTests) total = prepareSeconds() + 60.0 + 20.0;
    if (plan.engineTests) {
        // Engine mode load, the idle baseline, five runs per worker count and four for the doubled
        // buffer, the hold runs and the hold mode load.
        total += 45.0 + runSeconds(baselineSeconds()) + (5.0 * n + 4.0) * runSeconds() +
                 (3.0 * laterSweeps + 6.0) * runSeconds() + 45.0;
    }
    if (plan.streamingTests) total += streamingEstimate();
    totalSeconds_ = std::max(total, 1.0);
}

void Procedure::reportProgress(EngineProgress progress, double seconds) {
    progress.baseline = result_.baseline;
    progress.fraction =
        progress.stage == kStageFinished ? 1.0 : std::clamp((seconds + doneSeconds_) / totalSeconds_, 0.0, 0.995);
    progress.remainingSeconds = std::max(totalSeconds_ - doneSeconds_ - seconds, 0.0) * executor_.timeScale();
    if (progress_) progress_(progress);
}

void Procedure::advance(double seconds) {
    doneSeconds_ += seconds;
    // A stage that runs longer than estimated pushes the total up instead of letting the fraction
    // run ahead of the work.
    if (stageActive_ && doneSeconds_ > stageEndSeconds_) {
        totalSeconds_ += doneSeconds_ - stageEndSeconds_;
        stageEndSeconds_ = doneSeconds_;
    }
    totalSeconds_ = std::max(totalSeconds_, doneSeconds_);
}

void Procedure::beginStage(double estimate) {
    stageEndSeconds_ = doneSeconds_ + estimate;
    stageActive_ = true;
}

void Procedure::endStage() {
    doneSeconds_ = std::max(doneSeconds_, stageEndSeconds_);
    stageActive_ = false;
    noteFinished();
}

void Procedure::noteFinished() const {
    if (!config_.finishedSoFar) return;
    // A copy kept aside for an ending that cannot wait for the test: no test stops for it.
    try {
        EngineResult soFar = result_;
        soFar.manualsUsed = currentManuals_ != 0 ? currentManuals_ : settings_.manuals;
        recommend(soFar, referenceWorkers_, config_.plan, settings_);
        config_.finishedSoFar(soFar);
    } catch (...) {
        // Out of memory: the copy given before stays.
    }
}

EngineResult Procedure::run() {
    estimateTotal();
    notePlannedSkips();
    // An error of the procedure's own (memory ran out, a thread could not start) ends the test as a
    // failed stage does: what was finished keeps its figures, the rest says why, and the executor
    // still cleans up.
    try {
        runTests();
    } catch (const std::exception& e) {
        result_.stoppedReason = std::string("the test stopped: ") + e.what();
    } catch (...) {
        result_.stoppedReason = "the test stopped: an unknown error";
    }
    return finish();
}

void Procedure::notePlannedSkips() {
    // Said from the start, so that a test ended early still says why these were never to run.
    const TestPlan& plan = config_.plan;
    if (!plan.engineTests) {
        StageRun skipped;
        skipped.reason = plan.engineSkipReason;
        result_.stages.push_back(std::move(skipped));
        result_.holdStatus = kStatusSkipped;
        result_.holdReason = plan.engineSkipReason;
    }
    if (!plan.streamingTests) {
        result_.streamStatus = kStatusSkipped;
        result_.streamReason = plan.streamingSkipReason;
    }
}

void Procedure::runTests() {
    const TestPlan& plan = config_.plan;
    auto stopHere = [this] { result_.cancelled = true; };

    if (!planWrites(plan)) {
        // The disk tests did not run for the engine tests' reason: they read the test data, which
        // only the engine tests have written.
        result_.diskSkipReason = plan.engineSkipReason;
        return;
    }
    if (!awaitDrive()) return;
    if (!prepare()) return;
    noteFinished();
    if (cancelled()) return stopHere();
    if (!plan.engineTests) {
        diskStage();
        if (cancelled()) return stopHere();
    } else {
        firstEngine();
        noteFinished();
        if (cancelled()) return stopHere();
        engineSeries();
        if (cancelled()) return stopHere();
        result_.scaling = scalingFit(series_, plan.workerCounts.empty() ? 1 : plan.workerCounts.back());
        chooseReferenceWorkers();
        // The answer rests on the series: the result given from here on has it.
        noteFinished();
        doubledBuffer();
        if (cancelled()) return stopHere();
        const double laterSweeps = std::max(settings_.holdSweepCount - 1, 0);
        beginStage((3.0 * laterSweeps + 6.0) * runSeconds() + 45.0);
        beginTest();
        holdStage();
        closeTest(result_.holdStatus, result_.holdReason, result_.holdIncomplete);
        endStage();
        if (cancelled()) return stopHere();
        diskStage();
        if (cancelled()) return stopHere();
    }
    if (plan.streamingTests) {
        beginStage(streamingEstimate());
        beginTest();
        streamingStage();
        closeTest(result_.streamStatus, result_.streamReason, result_.streamIncomplete);
        endStage();
        if (cancelled()) return stopHere();
    }
}

bool Procedure::awaitDrive() {
    EngineProgress progress;
    progress.stage = kStageWaitingForDrive;
    const DriveWait onWait = [&](int holder, double waited) {
        progress.driveHolder = holder;
        progress.driveWaitSeconds = waited;
        reportProgress(progress, 0.0);
    };
    std::string error;
    if (executor_.awaitDrive(config_, cancel_, onWait, error)) return true;
    if (cancelled()) {
        result_.cancelled = true;
        return false;
    }
    failPlannedTests(error);
    return false;
}

void Procedure::failPlannedTests(const std::string& why) {
    // Those the plan skipped keep their own reasons (notePlannedSkips).
    const TestPlan& plan = config_.plan;
    result_.disk.error = why;
    if (plan.streamingTests) {
        result_.streamStatus = kStatusFailed;
        result_.streamReason = why;
        result_.streamIncomplete = true;
    }
    if (plan.engineTests) {
        result_.holdStatus = kStatusFailed;
        result_.holdReason = why;
        result_.holdIncomplete = true;
        StageRun engine;
        engine.status = kStatusFailed;
        engine.reason = why;
        engine.incomplete = true;
        result_.stages.push_back(std::move(engine));
    }
}

bool Procedure::prepare() {
    EngineProgress progress;
    progress.stage = kStageWriting;
    reportProgress(progress, 0.0);
    const double estimate = prepareSeconds();
    const PhaseProgress onPhase = [&](const std::string&, double fraction) {
        reportProgress(progress, estimate * fraction);
    };
    double seconds = 0.0;
    std::string error;
    if (!executor_.prepareData(config_, cancel_, onPhase, seconds, error)) {
        if (cancelled()) {
            result_.cancelled = true;
            return false;
        }
        // Every test reads the test data: none of those planned can run, and each says why.
        failPlannedTests(error);
        return false;
    }
    advance(estimate);
    writeSeconds_ = seconds;
    writeBytes_ = executor_.preparedBytes();
    // Test data in memory gives no test that measures the drive a figure: the writing (test 1) as
    // little as the reads and the streaming after it.
    result_.driveRefusal = driveRefusal(executor_.testDataFile(config_));
    // Test 1 is finished here: what was written and its speed stand from now on, whatever ends
    // the test later.
    noteWriting(0);
    return true;
}

void Procedure::noteWriting(std::uint64_t fileBytes) {
    DiskResult& disk = result_.disk;
    // Nothing when nothing was written (a given container).
    disk.writeBytes = writtenBytes(fileBytes);
    disk.writeSeconds = 0.0;
    disk.writeMBps = 0.0;
    if (writeSeconds_ > 0.0 && result_.driveRefusal.empty()) {
        disk.writeSeconds = writeSeconds_;
        disk.writeMBps = static_cast<double>(disk.writeBytes) / 1048576.0 / writeSeconds_;  // MiB/s, as every disk figure
    }
}

StageRequest Procedure::stageRequest(const std::string& mode, const std::string& quality, std::uint32_t workers,
                                     std::uint32_t frames, double seconds, std::int32_t manuals) {
    StageRequest request;
    request.mode = mode;
    request.quality = quality;
    request.workers = workers;
    request.frames = frames;
    request.seconds = seconds;
    request.manuals = manuals;
    return request;
}

EngineProgress Procedure::stageProgress(std::int32_t stage, const std::string& mode, const std::string& quality,
                                        std::uint32_t workers, std::uint32_t frames) {
    EngineProgress progress;
    progress.stage = stage;
    progress.mode = mode;
    progress.quality = quality;
    progress.workers = workers;
    progress.frames = frames;
    return progress;
}

bool Procedure::loadEngine(const std::string& mode, const std::string& quality, std::string& error,
                           std::uint32_t copies) {
    reportProgress(stageProgress(kStageLoading, mode, quality, 0, 0), 0.0);
    const bool loaded = copies > 1 ? executor_.loadModeWithCopies(config_, mode, quality, copies, error)
                                   : executor_.loadMode(config_, mode, quality, error);
    advance(modeLoadSeconds(mode, quality));
    return loaded;
}

bool Procedure::loadModeStep(const std::string& mode, const std::string& quality) {
    std::string error;
    const bool loaded = loadEngine(mode, quality, error);
    // A start broken off by the cancel flag is no failure: the rows say the user cancelled.
    if (!loaded && !cancelled()) {
        if (mode == kModeStreaming) {
            result_.streamStatus = kStatusFailed;
            result_.streamReason = error;
            result_.streamIncomplete = true;
        } else {
            StageRun failed;
            failed.mode = mode;
            failed.quality = quality;
            failed.status = kStatusFailed;
            failed.reason = error;
            failed.incomplete = true;
            result_.stages.push_back(std::move(failed));
        }
    }
    return loaded;
}

void Procedure::firstEngine() {
    // The idle run and the first test play on this engine. One that does not start (its host
    // killed or crashed as it loaded, or refusing its organ) costs that test alone, as a host lost
    // later costs only the test it played: the next test starts an engine afresh, and the idle
    // run, which had nothing to play on, says why it measured nothing.
    beginTest();
    std::string why;
    if (loadEngine(kModeAllRam, kQualityA, why)) {
        baselineStage();
        return;
    }
    if (cancelled()) return;
    lostRun_ = why.empty() ? std::string("engine not running") : why;
    AudioBaseline& baseline = result_.baseline;
    baseline.frames = config_.plan.frames;
    baseline.askedSeconds = baselineSeconds();
    baseline.reason = lostRun_;
    baseline.notStarted = true;
}

bool Procedure::engineForNextTest(std::string& why) {
    why = executor_.audioServerLost();
    if (!why.empty()) return false;
    if (executor_.engineReady()) return true;
    // The organ the tests before played, so that the figures stay comparable.
    return loadEngine(kModeAllRam, kQualityA, why, rankCopies_);
}

StageRun Procedure::notRunStage(std::uint32_t workers, std::uint32_t frames, const std::string& why) const {
    StageRun stage;
    stage.workers = workers;
    stage.frames = frames;
    stage.status = kStatusFailed;
    stage.reason = why;
    stage.incomplete = true;
    stage.rankCopies = rankCopies_;
    return stage;
}

void Procedure::engineSeries() {
    const TestPlan& plan = config_.plan;
    bool anySucceeded = false;
    std::uint32_t lastWorkers = 0;
    double lastSpeed = 0.0;
    bool first = true;
    for (const std::uint32_t workers : plan.workerCounts) {
        // The idle run before the series belongs to its first test (baselineStage began it).
        if (!first) beginTest();
        first = false;
        // Later counts start where the last successful search's speed, scaled by the workers,
        // should land well below the limit.
        const double target = anySucceeded
                                  ? std::max(lastSpeed * 0.35 * workers / lastWorkers * 0.8, settings_.startSpeed)
                                  : settings_.startSpeed;
        beginStage(5.0 * runSeconds());
        // The first test's engine did not start, or its idle run lost it: the test ends with it,
        // its search not played; the next test starts an engine afresh.
        if (!lostRun_.empty()) {
            result_.stages.push_back(notRunStage(workers, plan.frames, lostRun_));
            endStage();
            continue;
        }
        // A test whose engine cannot be had did not run; the next one tries again.
        if (std::string why; !engineForNextTest(why)) {
            if (cancelled()) return;
            result_.stages.push_back(notRunStage(workers, plan.frames, why));
            endStage();
            continue;
        }
        const std::vector<double> factors(settings_.seriesLoadFactors.begin(), settings_.seriesLoadFactors.end());
        StageRun search = closeTest(searchEngine(workers, plan.frames, target, factors));
        const bool succeeded = search.status == kStatusMeasured;
        if (succeeded) {
            series_.emplace_back(workers, search.value);
            anySucceeded = true;
            lastWorkers = workers;
            lastSpeed = search.speed;
        }
        result_.stages.push_back(std::move(search));
        endStage();
        if (cancelled()) return;
    }
}

void Procedure::chooseReferenceWorkers() {
    const TestPlan& plan = config_.plan;
    if (series_.empty()) {
        referenceWorkers_ = plan.workerCounts.empty() ? 0 : plan.workerCounts.front();
        return;
    }
    double best = 0.0;
    for (const auto& [workers, value] : series_) best = std::max(best, value);
    // The fewest workers that come within 5 % of the best value.
    referenceWorkers_ = 0;
    for (const auto& [workers, value] : series_) {
        if (value >= 0.95 * best && (referenceWorkers_ == 0 || workers < referenceWorkers_))
            referenceWorkers_ = workers;
    }
}

void Procedure::doubledBuffer() {
    const TestPlan& plan = config_.plan;
    beginStage(4.0 * runSeconds());
    beginTest();
    const StageRun* reference = findMeasuredStage(result_.stages, kModeAllRam, referenceWorkers_, plan.frames);
    // The speed on the organ loaded now, which a later search may have made denser than the reference's.
    const double referenceSpeed =
        reference != nullptr ? reference->speed * reference->rankCopies / rankCopies_ : 4.0 * settings_.startSpeed;
    if (referenceWorkers_ != 0 && executor_.hasFixedBuffer()) {
        StageRun notApplicable;
        notApplicable.workers = referenceWorkers_;
        notApplicable.frames = plan.doubledFrames;
        notApplicable.reason = text(texts::kNotApplicable);
        result_.stages.push_back(std::move(notApplicable));
        advance(3.0 * runSeconds());
    } else if (referenceWorkers_ != 0) {
        std::string why;
        if (!engineForNextTest(why)) {
            if (!cancelled()) result_.stages.push_back(notRunStage(referenceWorkers_, plan.doubledFrames, why));
        } else {
            const std::vector<double> factors{settings_.seriesLoadFactors[1], settings_.seriesLoadFactors[2]};
            result_.stages.push_back(
                closeTest(searchEngine(referenceWorkers_, plan.doubledFrames, 0.55 * referenceSpeed, factors)));
        }
    }
    endStage();
}

void Procedure::diskStage() {
    executor_.stopEngine(config_);
    if (!result_.driveRefusal.empty()) {
        // Their reads would come from memory: refused as the writing was (numberResults says so).
        advance(80.0);
        return;
    }
    EngineProgress small, large;
    small.stage = kStageReadSmall;
    large.stage = kStageReadLarge;
    const PhaseProgress onPhase = [&](const std::string& phase, double fraction) {
        if (phase == "read-large")
            reportProgress(large, 60.0 + fraction * 20.0);
        else
            reportProgress(small, fraction * 60.0);
    };
    result_.disk = executor_.runDiskTests(config_, cancel_, onPhase);
    // The file's size, where the writer could not tell what it wrote.
    noteWriting(result_.disk.fileBytes);
    advance(80.0);
    noteFinished();
}

std::uint64_t Procedure::writtenBytes(std::uint64_t fileBytes) const {
    if (writeSeconds_ <= 0.0) return 0;
    // What was really written (a real test file may be smaller than the planned data), as the
    // writer counted it, else as the disk tests found the file; the planned data only where
    // neither can tell (the simulation writes nothing real).
    if (writeBytes_ > 0) return writeBytes_;
    if (fileBytes > 0) return fileBytes;
    return static_cast<std::uint64_t>(config_.plan.testDataGb * 1073741824.0);
}

EngineResult Procedure::finish() {
    result_.manualsUsed = currentManuals_ != 0 ? currentManuals_ : settings_.manuals;
    recommend(result_, referenceWorkers_, config_.plan, settings_);
    executor_.cleanup(config_);
    doneSeconds_ = totalSeconds_;
    EngineProgress done;
    done.stage = kStageFinished;
    reportProgress(done, 0.0);
    return std::move(result_);
}

}  // namespace sonnarius::procedure
