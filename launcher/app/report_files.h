#pragma once
#include <chrono>
#include <filesystem>
#include <string>

#include "platform/atomic_file.h"

// The saved result: the text report as UTF-8 with a byte-order mark (its lines already end in CR
// LF), and the JSON payload beside it under the same name with the extension ".json". The two are
// replaced together: both are written to temporary files first and moved over the old pair only
// when both are written, so a failed save (a full disk) leaves the previous pair as it was. The
// pair is always one save's, a launcher killed between its two moves too: a note of the save
// beside the launcher's settings (reportSaveNotePath) lets the next start move the rest in place
// (finishLeftReportSave). Main thread.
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

// The note of a report save under way: "report-save.note" beside the launcher's settings file.
std::filesystem::path reportSaveNotePath(const std::filesystem::path& settingsFile);

// Files that replace earlier ones keep their mode; new ones are made readable by their owner only
// when `holdsTester` (the report names the tester or the address), else as the umask has them.
// `note`: where the save is noted while it moves the pair in place (empty: not noted).
SavedReport writeReportFiles(const std::string& reportPath, const std::string& reportText, const std::string& payload,
                             bool holdsTester, const std::filesystem::path& note = {});
// The same through the given file operations (tests make one of them fail).
SavedReport writeReportFiles(const std::string& reportPath, const std::string& reportText, const std::string& payload,
                             bool holdsTester, platform::FileLayer& files, const std::filesystem::path& note = {});

// At the launcher's start: a report save that a killed launcher left noted at `note` is finished
// (the rest of its pair moved in place, or the temporary files of a save killed before its moves
// removed). The line to say once ("the report saved when the launcher was stopped is complete:
// <files>"), empty when nothing was left.
std::string finishLeftReportSave(const std::filesystem::path& note);

}  // namespace sonnarius::app
