#pragma once
#include <chrono>
#include <string>

// The saved result: the text report as UTF-8 with a byte-order mark (its lines already end in CR
// LF), and the JSON payload beside it under the same name with the extension ".json". Each file
// is replaced whole, so a failed save leaves the previous file as it was. Main thread.
namespace sonnarius::app {

// "report.txt" gives "report.json", a name without a dot gets ".json" added (a dot in a folder's
// name does not count), and a report that is itself named ".json" keeps its name and gets
// ".json" added, so that the payload never overwrites the report.
std::string reportJsonPath(const std::string& reportPath);

// "Sonnarius_PerfTest_20261122_1629.txt" at the local time given.
std::string proposedReportName(std::chrono::system_clock::time_point now);

struct SavedReport {
    std::string jsonPath;
    std::string error;  // empty when both files were written; else what failed, naming the file
};

SavedReport writeReportFiles(const std::string& reportPath, const std::string& reportText, const std::string& payload);

}  // namespace sonnarius::app
