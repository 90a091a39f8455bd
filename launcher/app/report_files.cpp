/*
 * Names, writes and completes the pair of report files. writeReportFiles derives the JSON path
 * from the report's, puts the byte-order mark before the text and hands both files to the platform
 * layer as one replacement. With a note path that replacement is noted on disk, and
 * finishLeftReportSave later reads the same note to complete it, so both need the path
 * reportSaveNotePath gives.
 */
#include "launcher/app/report_files.h"

#include <cstdio>
#include <ctime>

#include "common/shown_name.h"
#include "platform/atomic_file.h"

namespace sonnarius::app {

std::string reportJsonPath(const std::string& reportPath) {
    const std::size_t slash = reportPath.find_last_of('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    // The dot counts from nameStart on: in "/a.b/report" the name starts at 5 and the dot is at 2,
    // so the result is "/a.b/report.json".
    const std::size_t dot = reportPath.rfind('.');
    std::string json = dot != std::string::npos && dot >= nameStart ? reportPath.substr(0, dot) : reportPath;
    json += ".json";
    // "x.json" is cut to "x" and becomes "x.json" again, so it ends as "x.json.json".
    if (json == reportPath) json += ".json";
    return json;
}

std::string proposedReportName(std::chrono::system_clock::time_point now) {
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm parts{};
    // Falls back to UTC when the local time cannot be worked out.
    if (localtime_r(&t, &parts) == nullptr) gmtime_r(&t, &parts);
    char name[64];
    std::snprintf(name, sizeof name, "Sonnarius_PerfTest_%04d%02d%02d_%02d%02d.txt", parts.tm_year + 1900,
                  parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min);
    return name;
}

std::filesystem::path reportSaveNotePath(const std::filesystem::path& settingsFile) {
    return settingsFile.parent_path() / "report-save.note";
}

SavedReport writeReportFiles(const std::string& reportPath, const std::string& reportText, const std::string& payload,
                             bool holdsTester, platform::FileLayer& files, const std::filesystem::path& note) {
    SavedReport saved;
    saved.jsonPath = reportJsonPath(reportPath);
    std::string bytes = "\xEF\xBB\xBF";
    bytes += reportText;
    const platform::NewFileAccess access =
        holdsTester ? platform::NewFileAccess::OwnerOnly : platform::NewFileAccess::Shared;
    // Both files get the same access, since the payload can name the tester as well as the text
    // does.
    const std::vector<platform::FileReplacement> pair = {{reportPath, bytes, access}, {saved.jsonPath, payload, access}};
    saved.error =
        note.empty() ? platform::replaceFilesTogether(pair, files) : platform::replaceFilesTogether(pair, files, note);
    return saved;
}

SavedReport writeReportFiles(const std::string& reportPath, const std::string& reportText, const std::string& payload,
                             bool holdsTester, const std::filesystem::path& note) {
    platform::FileLayer files;
    return writeReportFiles(reportPath, reportText, payload, holdsTester, files, note);
}

std::string finishLeftReportSave(const std::filesystem::path& note) {
    const platform::FinishedTogether left = platform::finishFilesTogether(note);
    std::string said;
    // Files are joined by ", " and an error follows after "; "; an error alone is returned without
    // the lead-in sentence.
    for (const std::filesystem::path& file : left.completed) said += (said.empty() ? "" : ", ") + shownName(file);
    if (!said.empty()) said = "the report saved when the launcher was stopped is complete now: " + said;
    if (!left.error.empty()) said += (said.empty() ? "" : "; ") + left.error;
    return said;
}

}  // namespace sonnarius::app
