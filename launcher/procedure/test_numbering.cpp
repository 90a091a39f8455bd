#include "launcher/procedure/test_numbering.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "common/shown_text.h"
#include "launcher/procedure/audio_baseline.h"
#include "launcher/procedure/run_failure.h"
#include "launcher/texts/reason_texts.h"
#include "launcher/texts/result_texts.h"
#include "launcher/texts/text_format.h"
#include "launcher/texts/timing_texts.h"
#include "launcher/texts/ui_texts.h"

namespace sonnarius::procedure {

std::uint32_t numberingReference(std::uint32_t logicalProcessors, const std::vector<std::uint32_t>& workerCounts) {
    if (workerCounts.empty()) return logicalProcessors;
    return *std::max_element(workerCounts.begin(), workerCounts.end());
}

std::int32_t testForWorkerRatio(std::uint32_t workers, std::uint32_t reference) {
    // Without a reference the workers are their own reference (and 0 of 0 counts as all).
    const double ratio = reference == 0 ? 1.0 : static_cast<double>(workers) / reference;
    const double toHalf = std::fabs(ratio - 0.5), toFourFifths = std::fabs(ratio - 0.8), toAll = std::fabs(ratio - 1.0);
    if (toAll <= toFourFifths && toAll <= toHalf) return 6;
    return toFourFifths <= toHalf ? 5 : 4;
}

std::int32_t testForRun(const std::string& mode, const std::string& quality, std::uint32_t workers,
                        std::uint32_t frames, std::uint32_t doubledFrames, std::uint32_t reference) {
    if (mode == kModeStreaming) return 8;
    if (mode == kModeHold) return 9;
    if (mode != kModeAllRam || quality == kQualityB) return 0;
    if (doubledFrames != 0 && frames == doubledFrames) return 7;
    return testForWorkerRatio(workers, reference);
}

std::int32_t testForProgress(const EngineProgress& progress, const TestPlan& plan, std::uint32_t reference) {
    switch (progress.stage) {
        case kStageWaitingForDrive:
        case kStageWriting: return 1;
        case kStageReadSmall: return 2;
        case kStageReadLarge: return 3;
        case kStageLoading:
            if (progress.mode == kModeStreaming) return 8;
            if (progress.mode == kModeHold) return 9;
            return plan.workerCounts.empty() ? 4 : testForWorkerRatio(plan.workerCounts.front(), reference);
        case kStageSearch:
        case kStageConfirm:
        case kStageStreaming:
        case kStageHold:
            return testForRun(progress.mode, progress.quality, progress.workers, progress.frames, plan.doubledFrames,
                              reference);
        case kStageFinished: return 9;
        default: return 0;
    }
}

std::string runningTestText(const EngineProgress& progress, const TestPlan& plan, std::uint32_t logicalProcessors,
                            std::int32_t language) {
    if (progress.stage == kStageFinished) return std::string(texts::tr(language, texts::kTestComplete));
    if (progress.stage == kStageWaitingForDrive)
        return texts::driveWaitText(progress.driveHolder, progress.driveWaitSeconds, language);
    const std::int32_t test =
        std::max(testForProgress(progress, plan, numberingReference(logicalProcessors, plan.workerCounts)), 1);
    return texts::formatText(texts::tr(language, texts::kTestOfCount),
                             {std::to_string(testRunningPosition(test)), std::to_string(kRunningTestCount)}) +
           " " + texts::formatText(texts::resultText(language, texts::ResultText::testNumber), {std::to_string(test)});
}

std::int32_t testRunningPosition(std::int32_t test) {
    switch (test) {
        case 1: return 1;
        case 4: return 2;
        case 5: return 3;
        case 6: return 4;
        case 7: return 5;
        case 9: return 6;
        case 2: return 7;
        case 3: return 8;
        case 8: return 9;
        default: return test < 9 ? 1 : 9;
    }
}

namespace {

// What the figure rests on: a lower bound, the organ it was measured on, the voice pool that capped it.
void noteFigureBasis(NumberedResult& row, const StageRun& stage) {
    row.lowerBound = stage.status == kStatusMeasured && stage.lowerBound;
    row.fastestLoad = row.lowerBound ? stage.fastestLoad : 0.0;
    row.rankCopies = stage.rankCopies;
    row.poolCapped = stage.status == kStatusMeasured && stage.poolCapped;
}

}  // namespace

std::array<NumberedResult, kTestCount> numberResults(const EngineResult& result, bool cancelled,
                                                     std::uint32_t doubledFrames, std::uint32_t reference,
                                                     std::int32_t language,
                                                     const std::vector<std::uint32_t>& workerCounts) {
    // A test that ended early (the user's cancel, or an error that stopped the procedure) leaves
    // every row it did not reach at why it ended; a row it finished keeps its figure below.
    const bool stopped = !cancelled && !result.stoppedReason.empty();
    const bool endedEarly = cancelled || stopped;
    // The polyphony tests the plan has a count for (a plan of one or two counts has no test 5, or
    // none but test 6).
    const auto planned = [&](std::int32_t t) {
        return t > 6 || workerCounts.empty() ||
               std::any_of(workerCounts.begin(), workerCounts.end(),
                           [&](std::uint32_t w) { return testForWorkerRatio(w, reference) == t; });
    };
    std::array<NumberedResult, kTestCount> rows{};
    for (std::int32_t i = 0; i < kTestCount; ++i) {
        rows[i].test = i + 1;
        rows[i].status = cancelled ? kStatusCancelled : stopped ? kStatusFailed : kStatusSkipped;
        rows[i].reason = stopped ? result.stoppedReason
                                 : std::string(texts::tr(language, cancelled ? texts::kCancelledByUser
                                                                             : texts::kNotApplicable));
        rows[i].incomplete = stopped && i < kRunningTestCount;
    }
    // What a row is now; whether it ran to its end is said after it where it did not.
    auto take = [](NumberedResult& row, std::int32_t status, const std::string& reason) {
        row.status = status;
        row.reason = status == kStatusMeasured ? std::string() : reason;
        row.incomplete = false;
    };
    if (result.disk.writeMBps > 0.0) {
        take(rows[0], kStatusMeasured, {});
        rows[0].value = result.disk.writeMBps;
    }
    if (!result.disk.readSmall.perSecond.empty()) {
        take(rows[1], kStatusMeasured, {});
        rows[1].value = result.disk.readSmall.steadyReadsPerSecond;
    }
    if (!result.disk.readLarge.perSecond.empty()) {
        take(rows[2], kStatusMeasured, {});
        rows[2].value = result.disk.readLarge.meanMiBps;
    }
    // A disk test that failed (or test data that could not be written) failed: it is no test that
    // does not apply to this computer, and it did not run to its end.
    if (!result.disk.error.empty()) {
        for (int t = 0; t < 3; ++t) {
            if (rows[t].status != kStatusMeasured && !cancelled) {
                take(rows[t], kStatusFailed, result.disk.error);
                rows[t].incomplete = true;
            }
        }
    } else if (!result.diskSkipReason.empty() && !cancelled) {
        for (int t = 0; t < 3; ++t)
            if (rows[t].status != kStatusMeasured) take(rows[t], kStatusSkipped, result.diskSkipReason);
    }
    for (const StageRun& stage : result.stages) {
        if (stage.workers == 0) {
            // A skip or failure marker: of the streaming test, or of every RAM-resident engine test.
            if (stage.mode == kModeStreaming) {
                take(rows[7], stage.status, stage.reason);
                rows[7].incomplete = stage.incomplete;
            } else {
                for (int t = 4; t <= 7; ++t) {
                    if (!planned(t)) continue;
                    take(rows[t - 1], stage.status, stage.reason);
                    rows[t - 1].incomplete = stage.incomplete;
                }
            }
            continue;
        }
        const std::int32_t t =
            testForRun(stage.mode, stage.quality, stage.workers, stage.frames, doubledFrames, reference);
        if (t == 0 || t == 8) continue;
        take(rows[t - 1], stage.status, stage.reason);
        rows[t - 1].incomplete = stage.incomplete;
        rows[t - 1].measured = stage.measured;
        if (stage.status == kStatusMeasured) rows[t - 1].value = stage.value;
        noteFigureBasis(rows[t - 1], stage);
    }
    for (const RunPoint& run : result.runs) {
        const std::int32_t t = testForRun(run.mode, run.quality, run.workers, run.frames, doubledFrames, reference);
        if (t >= 4 && t <= 9) ++rows[t - 1].runs;
    }
    NumberedResult& streaming = rows[7];
    // A test ended early that never reached the streaming stage left its status at "skipped"
    // without a reason: that row ended with the rest of those not reached.
    if (!(endedEarly && result.streamStatus == kStatusSkipped && result.streamReason.empty())) {
        take(streaming, result.streamStatus, result.streamReason);
        streaming.incomplete = result.streamIncomplete;
    }
    for (const StageRun& stage : result.stages) {
        if (stage.mode == kModeStreaming && stage.workers != 0 && stage.status == kStatusMeasured) {
            streaming.measured = stage.measured;
            streaming.value = result.streamStatus == kStatusMeasured && std::isfinite(stage.value)
                                  ? std::optional<double>(stage.value)
                                  : std::nullopt;
            if (streaming.value) noteFigureBasis(streaming, stage);
        }
    }
    // Test data on no drive: every test that measures the drive refuses it alike, whatever else
    // ended the test.
    if (!result.driveRefusal.empty()) {
        for (const std::int32_t t : kDriveTests) {
            NumberedResult& row = rows[static_cast<std::size_t>(t - 1)];
            take(row, kStatusFailed, result.driveRefusal);
            row.value.reset();
            row.incomplete = true;
        }
    }
    NumberedResult& hold = rows[8];
    if (result.holdStatus != kStatusSkipped || !result.holdReason.empty()) {
        take(hold, result.holdStatus, result.holdReason);
        hold.incomplete = result.holdIncomplete;
    }
    if (result.holdStatus == kStatusMeasured) hold.value = result.holdMedian;
    NumberedResult& recommendation = rows[9];
    // The recommendation stands wherever the tests it rests on were finished, however the test
    // ended after them (a cancel during test 7, 8 or 9 keeps the answer test 6 gave); it has a
    // figure only then (recommend).
    if (result.recValue > 0.0 && result.recWorkers != 0) {
        take(recommendation, kStatusMeasured, {});
    } else if (cancelled) {
        take(recommendation, kStatusCancelled, std::string(texts::tr(language, texts::kCancelledByUser)));
    } else {
        // No test measured the figure a recommendation rests on: it says why, as that test does.
        take(recommendation, kStatusFailed, "no test measured a figure to recommend from");
        for (std::int32_t t = 4; t <= 9; ++t) {
            const NumberedResult& row = rows[static_cast<std::size_t>(t - 1)];
            if (row.status != kStatusMeasured && !row.reason.empty()) {
                take(recommendation, row.status, row.reason);
                break;
            }
        }
    }
    recommendation.lowerBound = result.recLowerBound && result.recValue > 0.0;
    recommendation.poolCapped = result.recPoolCapped && result.recValue > 0.0;
    // A test the end broke off, or never reached, did not run to its end, whoever ended it.
    for (std::int32_t i = 0; i < kRunningTestCount; ++i)
        if (rows[i].status == kStatusCancelled) rows[i].incomplete = true;
    noteIdleDropouts(result.baseline, rows, language);
    return rows;
}

namespace {

// "5", "5–9": the tests of one reason as ranges of consecutive numbers.
std::string testRanges(const std::vector<std::int32_t>& tests) {
    std::string out;
    for (std::size_t i = 0; i < tests.size();) {
        std::size_t j = i;
        while (j + 1 < tests.size() && tests[j + 1] == tests[j] + 1) ++j;
        if (!out.empty()) out += ", ";
        out += j > i ? rangeText(std::to_string(tests[i]), std::to_string(tests[j])) : std::to_string(tests[i]);
        i = j + 1;
    }
    return out;
}

}  // namespace

std::string incompleteTestsText(const std::array<NumberedResult, kTestCount>& rows, std::int32_t language) {
    // The reasons in the order of their first test, each with its tests.
    std::vector<std::pair<std::string, std::vector<std::int32_t>>> parts;
    for (const NumberedResult& row : rows) {
        if (!row.incomplete) continue;
        auto part = std::find_if(parts.begin(), parts.end(), [&](const auto& p) { return p.first == row.reason; });
        if (part == parts.end()) part = parts.insert(parts.end(), {row.reason, {}});
        part->second.push_back(row.test);
    }
    if (parts.empty()) return {};
    std::string text;
    for (const auto& [reason, tests] : parts) {
        if (!text.empty()) text += "; ";
        const auto id = tests.size() == 1 ? texts::ResultText::oneTestDidNotRun : texts::ResultText::testsDidNotRun;
        text +=
            texts::formatText(texts::resultText(language, id),
                              {testRanges(tests), texts::localizeReason(reason, language)});
    }
    return text;
}

void noteIdleDropouts(const AudioBaseline& baseline, std::array<NumberedResult, kTestCount>& rows,
                      std::int32_t language) {
    if (!baselineLimits(baseline)) return;
    const std::string limited(texts::timingText(language, texts::TimingText::limitedAtIdle));
    for (std::int32_t t = 4; t <= 9; ++t) {
        NumberedResult& row = rows[static_cast<std::size_t>(t - 1)];
        if (row.status == kStatusMeasured) {
            row.limitedAtIdle = true;
            row.reason = limited;
        } else if (row.status == kStatusFailed && row.reason.rfind(kAudioDropoutsReason, 0) == 0) {
            // Dropouts the machine makes with nothing playing are not the organ's limit either.
            row.reason += "; " + limited;
        }
    }
}

}  // namespace sonnarius::procedure
