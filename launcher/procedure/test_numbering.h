#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "launcher/procedure/records.h"

// The numbering of results as tests 1 to 10: 1 writing the test data, 2 and 3 the small- and
// large-block reads, 4 to 6 polyphony at about half, four fifths and all of the logical processors,
// 7 the doubled buffer, 8 streaming, 9 held keys, 10 the summary and recommendation. Pure functions.
namespace sonnarius::procedure {

inline constexpr std::int32_t kTestCount = 10;
// The tests a progress display counts ("Test 3 of 9"): the summary is not one of them.
inline constexpr std::int32_t kRunningTestCount = 9;
// The tests that measure the drive the test data lies on: its writing, the small- and large-block
// reads and the streaming. Test data on no drive (a memory file system) gives none of them a figure.
inline constexpr std::array<std::int32_t, 4> kDriveTests{1, 2, 3, 8};

// The count a run's workers are measured against: the most workers the plan tests (all logical
// processors, at most the plan's limit of 64), else the logical processor count. Against the bare
// processor count, a machine beyond the limit (or a plan held to fewer workers) would number all
// of its searches as test 4.
std::uint32_t numberingReference(std::uint32_t logicalProcessors, const std::vector<std::uint32_t>& workerCounts);
// 6 when workers / reference is nearest 1.0, else 5 when nearest 0.8, else 4; ties go to 1.0, then
// 0.8. Without a reference (0) the ratio is 1.
std::int32_t testForWorkerRatio(std::uint32_t workers, std::uint32_t reference);
// The test a stage run belongs to; 0 for configurations no test shows (quality B, unknown modes).
std::int32_t testForRun(const std::string& mode, const std::string& quality, std::uint32_t workers,
                        std::uint32_t frames, std::uint32_t doubledFrames, std::uint32_t reference);
std::int32_t testForProgress(const EngineProgress& progress, const TestPlan& plan, std::uint32_t reference);
// The place of a test in the order the procedure runs them: 1, 4, 5, 6, 7, 9, 2, 3, 8.
std::int32_t testRunningPosition(std::int32_t test);
// What a running test is doing, as the running page and sntool's progress say it: "Test 2 of 9
// (test 4)", its place in the order the procedure runs them and its number as the report gives it;
// the wait for the drive and the end in their own words.
std::string runningTestText(const EngineProgress& progress, const TestPlan& plan, std::uint32_t logicalProcessors,
                            std::int32_t language);

// One numbered result, as far as the procedure's result tells it.
struct NumberedResult {
    std::int32_t test = 0;
    std::int32_t status = kStatusSkipped;
    bool measured = true;  // with status 0: false when the value is extrapolated
    std::string reason;
    std::optional<double> value;  // the test's headline figure
    std::uint32_t runs = 0;       // engine runs that belong to the test
    // With status 0: the figure is limited by the computer's audio dropouts at idle (the reason
    // says so), not the computer's capacity.
    bool limitedAtIdle = false;
    // With status 0: the test piece passed at its fastest speed, so the figure is only a lower
    // bound; `fastestLoad` is that run's mean load.
    bool lowerBound = false;
    double fastestLoad = 0.0;
    // Copies of each rank of the test organ the figure was measured on (StageRun::rankCopies).
    std::uint32_t rankCopies = 1;
    // With status 0: the player's voice pool, not the processor, capped the figure
    // (StageRun::poolCapped).
    bool poolCapped = false;
    // The test did not run to its end (its engine was lost or did not start, its audio server went
    // away, its test data could not be written or read); `reason` says why.
    bool incomplete = false;
};

// Tests 1 to 10 from a procedure's result: status, reason and headline figure of each. `cancelled`
// is the procedure's own flag or the user's cancel; `reference` as `numberingReference` gives it.
// Test 10, the recommendation, is measured when the tests it rests on measured its figure, also
// in a test cancelled after them; else it is aborted by a cancel, or takes the status and reason
// of the first engine test that did not measure. Every test a cancel broke off or never reached
// did not run to its end (`incomplete`). `workerCounts`
// (the plan's): a failure of every RAM-resident engine test marks the polyphony tests of its counts
// and the doubled buffer, the others staying not applicable; empty: tests 4 to 7.
std::array<NumberedResult, kTestCount> numberResults(const EngineResult& result, bool cancelled,
                                                     std::uint32_t doubledFrames, std::uint32_t reference,
                                                     std::int32_t language,
                                                     const std::vector<std::uint32_t>& workerCounts);

// The engine tests' figures (4 to 9, where measured) of a run whose audio baseline dropped periods
// or failed: marked as limited by it, with its note as their reason. `numberResults` applies it.
void noteIdleDropouts(const AudioBaseline& baseline, std::array<NumberedResult, kTestCount>& rows,
                      std::int32_t language);

// Which tests did not run to their end and why, for the result page, the report and the JSON
// ("tests 5–9 did not run: <reason>", one part per reason with "; " between them: "test 1 did not
// run: …; tests 2–3 did not run: …"; a cancel's "tests 7–9 did not run: cancelled by the user"), in
// `language`, the reasons in it too; empty when every test ran to its end.
std::string incompleteTestsText(const std::array<NumberedResult, kTestCount>& rows, std::int32_t language);

}  // namespace sonnarius::procedure
