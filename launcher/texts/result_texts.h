#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "launcher/texts/ui_texts.h"

// What each numbered test measures and in what unit, and the sentences that open the report with
// the answer to "how much organ can this computer play". German and English beside the numbered
// table. Pure: any thread.
namespace sonnarius::texts {

// Test 1 to 10: what it measures ("Polyphony, all threads") and the unit of its figure ("voices");
// the empty text for any other number.
std::string_view testName(Language language, std::int32_t test);
std::string_view testUnit(Language language, std::int32_t test);

enum class ResultText : unsigned {
    whatColumn,  // the report's table heads beside "Test", "Result" and "Status"
    unitColumn,
    // The answer: {0} voices recommended, {1} percent of {2} the value of test {3}, {4} render
    // workers, {5} frames, {6} milliseconds.
    answerAbout,
    answerAtLeast,        // the same for a figure the test piece could not take to its limit
    answerLimitedAtIdle,  // appended: the figure is the machine's idle dropouts' as much as the organ's
    answerNotMeasured,    // {0} why
    atLeastValue,         // {0} the figure: "at least 1,715"
    lowerBoundStatus,     // {0} the load at the fastest speed
    denserOrganStatus,    // {0} how many times each rank of the test organ sounded
    poolCappedStatus,     // {0} the voice pool's slots
    answerPoolCapped,     // appended, {0} the voice pool's slots: the figure is the pool's, not the processor's
    oneRun,               // how many runs a figure rests on: "1 run"
    manyRuns,             // {0} runs, more than one
    oneTestDidNotRun,     // {0} the test's number, {1} why
    testsDidNotRun,       // {0} the tests' numbers ("5–9"), {1} why
    testIncomplete,       // the result page's status: {0} which tests did not run and why
    reportIncomplete,     // the report's line under the answer: {0} as above
    waitingForDrive,      // the running page before anything is written: {0} the other test's process, {1} the wait so far
    processKnown,         // {0} a process id: "process 4711"
    processUnknown,       // a process whose id is not known
    simulatedEngine,      // the report's version line: the engine of a simulated test
    testNumber,           // after "Test 2 of 9" on the running page: {0} the test's number as the report gives it
    count,
};

std::string_view resultText(Language language, ResultText id);

// The status word of a test's row, by its status as the procedure records it (0 done, 1 skipped,
// 2 failed, 3 aborted): "measured" (text 22; "generated", text 140, in a simulated test, which
// measures nothing), "estimated" (text 23, a figure done but not measured), "skipped", "failed",
// "aborted"; the empty text for any other status.
std::string_view statusText(Language language, std::int32_t status, bool measured, bool simulated);

// While another load test holds the drive: "Waiting for the other load test on this drive
// (process 4711) to end, 3 min so far: ..." (`holder` 0: its process is not known).
std::string driveWaitText(std::int32_t holder, double waitedSeconds, Language language);

// What a measured figure rests on, beyond its status.
struct FigureNotes {
    bool lowerBound = false;       // the test piece passed at its fastest speed
    double fastestLoad = 0.0;      // that run's mean load
    std::uint32_t rankCopies = 1;  // copies of each rank of the test organ the figure was measured on
    bool poolCapped = false;       // the player's voice pool ended the search
    std::uint32_t poolSlots = 0;   // its slots
};

// The notes after a measured figure's status, each after "; ": that it is a lower bound (with the
// load of the fastest run), that it was measured on the denser test organ (with its copies) and
// that the voice pool capped it (with its slots); empty when none applies.
std::string figureNotes(Language language, const FigureNotes& notes);

}  // namespace sonnarius::texts
