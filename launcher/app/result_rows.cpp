/*
 * Turns a test record into ten rows. The numbering step gives each row its status, value and
 * reason; the blocks after it add details, series and runs from the engine's result, placing test
 * t at index t - 1. Stages and runs are matched to their test by testForRun, which gets the same
 * reference worker count as the numbering so that both agree on which run belongs to which test.
 * Readers find the figures in `detail` by position, so entries must keep their order, and a
 * missing one is filled with not-a-number rather than left out.
 */
#include "launcher/app/result_rows.h"

#include <limits>

#include "launcher/procedure/records.h"

namespace sonnarius::app {
namespace {

constexpr double kMissing = std::numeric_limits<double>::quiet_NaN();

double flag(bool value) { return value ? 1.0 : 0.0; }

// Counts and the collapse flag are turned into doubles so that all figures fit one list.
std::vector<double> readDetail(const procedure::ReadStats& s) {
    return {static_cast<double>(s.blockKiB),
            static_cast<double>(s.threads),
            s.peakReadsPerSecond,
            s.steadyReadsPerSecond,
            s.medianReadsPerSecond,
            s.meanMiBps,
            s.p99LatencyMs,
            s.maxLatencyMs,
            static_cast<double>(s.collapseSecond),
            flag(s.collapsed),
            static_cast<double>(s.slowSeconds),
            static_cast<double>(s.longestSlowRun)};
}

// Zero frames give 0 microseconds per voice. At a rate of 48000, for example, 480 frames last
// 10000 microseconds, so a load of 0.002 per voice gives 20. The stage's value is not-a-number
// unless its status is measured, while its other figures are passed on as recorded.
std::vector<double> stageDetail(const procedure::StageRun& run) {
    // The load of one voice as microseconds of a buffer at the test's rate, comparable across buffer sizes.
    const double usPerVoice =
        run.frames == 0 ? 0.0 : run.loadPerVoice * run.frames * 1000000.0 / procedure::kTestSampleRate;
    return {static_cast<double>(run.workers),
            static_cast<double>(run.frames),
            run.status == procedure::kStatusMeasured ? run.value : kMissing,
            run.speed,
            flag(run.measured),
            run.baseLoad,
            usPerVoice,
            run.residualP95,
            run.r2,
            run.valueRatio};
}

}  // namespace

std::string incompleteTests(const TestRecord& record) {
    // Worked out as in buildResultRows, so the tests named here are the ones whose rows are marked
    // incomplete.
    const std::uint32_t reference = procedure::numberingReference(record.system.coresLogical, record.workerCounts);
    return procedure::incompleteTestsText(
        procedure::numberResults(record.result, record.cancelled, record.doubledFrames, reference, record.lang,
                                 record.workerCounts),
        record.lang);
}

std::array<ResultRow, procedure::kTestCount> buildResultRows(const TestRecord& record) {
    const procedure::EngineResult& result = record.result;
    const std::uint32_t reference = procedure::numberingReference(record.system.coresLogical, record.workerCounts);
    const auto numbered =
        procedure::numberResults(result, record.cancelled, record.doubledFrames, reference, record.lang,
                                 record.workerCounts);

    // Details, series and runs start empty and stay so for a test whose block below finds nothing
    // to add.
    std::array<ResultRow, procedure::kTestCount> rows{};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        rows[i].test = numbered[i].test;
        rows[i].status = numbered[i].status;
        rows[i].measured = numbered[i].measured;
        rows[i].reason = numbered[i].reason;
        rows[i].limitedAtIdle = numbered[i].limitedAtIdle;
        rows[i].lowerBound = numbered[i].lowerBound;
        rows[i].fastestLoad = numbered[i].fastestLoad;
        rows[i].rankCopies = numbered[i].rankCopies;
        rows[i].poolCapped = numbered[i].poolCapped;
        rows[i].incomplete = numbered[i].incomplete;
        rows[i].value = numbered[i].value;
    }

    // What was written (GiB) over its seconds: the figure's own bytes, not the plan's size, which a
    // test file of another size or a shorter writing does not reach.
    if (result.disk.writeMBps > 0.0) {
        // 2147483648 bytes give 2.0 GiB. Without a byte count the size comes from the rate: 512 a
        // second over 4 seconds, divided by 1024, is 2.0 as well.
        const double written = result.disk.writeBytes > 0 ? static_cast<double>(result.disk.writeBytes) / 1073741824.0
                                                          : result.disk.writeMBps * result.disk.writeSeconds / 1024.0;
        rows[0].detail = {written, result.disk.writeSeconds};
    }
    const procedure::ReadStats* reads[] = {&result.disk.readSmall, &result.disk.readLarge};
    // The small reads go to row 1 (test 2) and the large ones to row 2 (test 3); reads without
    // per-second figures leave their row without details.
    for (int k = 0; k < 2; ++k) {
        if (reads[k]->perSecond.empty()) continue;
        ResultRow& row = rows[static_cast<std::size_t>(k + 1)];
        row.detail = readDetail(*reads[k]);
        for (const procedure::ReadSecond& second : reads[k]->perSecond) row.series.push_back(second.reads);
    }

    for (const procedure::StageRun& stage : result.stages) {
        if (stage.workers == 0) continue;  // skip markers carry no figures
        const std::int32_t t = procedure::testForRun(stage.mode, stage.quality, stage.workers, stage.frames,
                                                     record.doubledFrames, reference);
        // 0 has no row, and test 8 takes its details from the stream figures below. When several
        // stages belong to one test, the last one's details stand.
        if (t != 0 && t != 8) rows[static_cast<std::size_t>(t - 1)].detail = stageDetail(stage);
    }
    for (const procedure::RunPoint& run : result.runs) {
        const std::int32_t t =
            procedure::testForRun(run.mode, run.quality, run.workers, run.frames, record.doubledFrames, reference);
        // Unlike the stage details, runs are appended, so a test keeps all of its runs in the
        // order recorded, test 8 included.
        if (t >= 4 && t <= 9)
            rows[static_cast<std::size_t>(t - 1)].runs.push_back(
                {run.speed, run.maxStereo, run.meanLoad, run.maxLoad, flag(run.pass), flag(run.anchor)});
    }

    // Zero workers mean there are no stream figures, and row 7 (test 8) keeps empty details.
    if (result.streamWorkers != 0) {
        rows[7].detail = {static_cast<double>(result.streamWorkers),
                          static_cast<double>(result.streamFrames),
                          result.streamMaxPassVoices,
                          result.diskBoundVoices,
                          result.loadsPerVoice,
                          static_cast<double>(result.mainMisses),
                          static_cast<double>(result.releaseMisses),
                          result.meanLoadMs,
                          result.peakLoadMs};
        rows[7].series = result.streamPerSecond;
    }

    // Also decides the last figure of test 10 below, so a median that was not measured is
    // not-a-number in both places.
    const bool holdMeasured = result.holdStatus == procedure::kStatusMeasured;
    // Replaces whatever details a stage gave test 9 above. The lowest and highest figures are
    // passed on even when the median is missing, and a ratio of zero or less counts as missing.
    if (result.holdWorkers != 0) {
        rows[8].detail = {static_cast<double>(result.holdWorkers),
                          static_cast<double>(result.holdFrames),
                          holdMeasured ? result.holdMedian : kMissing,
                          result.holdMin,
                          result.holdMax,
                          result.holdRatio > 0.0 ? result.holdRatio : kMissing,
                          result.voicesPerHeldKey,
                          static_cast<double>(result.holdSweeps.size())};
    }

    // "pin0" becomes 2, "pin1" becomes 1 and any other mode 0, as the details hold numbers only.
    const double pinCode = result.pinMode == "pin0" ? 2.0 : result.pinMode == "pin1" ? 1.0 : 0.0;
    // The record may list fewer than three worker counts; those absent become not-a-number, which
    // keeps the median after them in its place.
    const auto workerCount = [&](std::size_t i) {
        return i < record.workerCounts.size() ? static_cast<double>(record.workerCounts[i]) : kMissing;
    };
    // Test 10 gets its sixteen figures without a condition, whatever its status.
    rows[9].detail = {static_cast<double>(result.recWorkers),
                      static_cast<double>(result.recFrames),
                      result.recSerialFraction,
                      result.recValue,
                      result.recVoices,
                      result.usPerVoice,
                      result.recBaseLoad,
                      pinCode,
                      result.streamValue,
                      flag(result.smallSystem),
                      record.testDataGb,
                      static_cast<double>(record.poolSlots),
                      workerCount(0),
                      workerCount(1),
                      workerCount(2),
                      holdMeasured ? result.holdMedian : kMissing};
    return rows;
}

}  // namespace sonnarius::app
