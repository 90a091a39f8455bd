#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "launcher/app/test_record.h"
#include "launcher/procedure/test_numbering.h"

// The ten numbered results of a finished test with every figure behind them: the common ground of
// the text report (tests 1 to 9) and the JSON payload (all ten, with details, series and runs).
// Built anew whenever needed. Pure: any thread.
namespace sonnarius::app {

struct ResultRow {
    std::int32_t test = 0;
    std::int32_t status = procedure::kStatusSkipped;  // 0 done, 1 skipped, 2 failed, 3 aborted
    bool measured = true;  // with status 0: the value rests on a passing run, else it is estimated
    std::string reason;    // empty when done, unless limited at idle
    // With status 0: the figure is limited by the computer's audio dropouts at idle (the reason
    // says so) rather than the computer's capacity.
    bool limitedAtIdle = false;
    // With status 0: the test piece passed at its fastest speed, so the value is a lower bound;
    // `fastestLoad` is that run's mean load.
    bool lowerBound = false;
    double fastestLoad = 0.0;
    std::uint32_t rankCopies = 1;  // copies of each rank of the test organ the figure was measured on
    bool poolCapped = false;       // with status 0: the player's voice pool capped the figure
    bool incomplete = false;       // the test did not run to its end; `reason` says why
    std::optional<double> value;
    // Further figures in a fixed order per test; a figure that does not exist is not-a-number.
    std::vector<double> detail;
    std::vector<std::uint32_t> series;  // per-second figures
    // Per engine run of the test: speed, highest stereo voices, mean and highest load, passed (1/0),
    // anchor run (1/0).
    std::vector<std::array<double, 6>> runs;
};

// Row i holds test i + 1. Reasons as recorded: the launcher's own in the record's language, the
// player's and the procedure's in their English (reportReason says them in the record's language).
std::array<ResultRow, procedure::kTestCount> buildResultRows(const TestRecord& record);

// Which tests of the record did not run to their end and why ("tests 5–9 did not run: …"), in the
// record's language, its reasons too (the report, the window, the terminal and the JSON say it
// alike); empty when every test ran to its end. A cancelled test names the tests the cancel broke
// off or kept from running.
std::string incompleteTests(const TestRecord& record);

}  // namespace sonnarius::app
