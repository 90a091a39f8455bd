#include "launcher/app/report_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/launcher/app/result_record.h"
#include "tests/support/common/program_run.h"
#include "tests/support/common/blocked_writes.h"
#include "tests/support/common/temp_folder.h"
#include "tests/support/platform/killed_file_layer.h"

namespace {

namespace app = sonnarius::app;
using sonnarius::fixtures::readWholeFile;
using sonnarius::fixtures::TempFolder;

TEST(ReportFiles, TheJsonNameReplacesTheExtensionOfTheFileNotOfItsFolder) {
    const struct {
        const char* report;
        const char* json;
    } cases[] = {
        {"report.txt", "report.json"},
        {"/home/o/results/report.txt", "/home/o/results/report.json"},
        {"/home/o/run.2024/report", "/home/o/run.2024/report.json"},
        {"report", "report.json"},
        {"a.b.txt", "a.b.json"},
        {".hidden", ".json"},
        {"/tmp/x.json", "/tmp/x.json.json"},  // the payload never replaces the report
        {"dir.d/", "dir.d/.json"},
    };
    for (const auto& c : cases) EXPECT_EQ(app::reportJsonPath(c.report), c.json) << c.report;
}

TEST(ReportFiles, TheProposedNameCarriesTheLocalMinute) {
    sonnarius::app::testing::OneHourEast zone;
    EXPECT_EQ(app::proposedReportName(std::chrono::system_clock::time_point(std::chrono::seconds(1795361347))),
              "Sonnarius_PerfTest_20261122_1629.txt");
}

TEST(ReportFiles, TheReportGetsAByteOrderMarkAndThePayloadNone) {
    TempFolder folder;
    const auto path = (folder / "run.1" / "report").string();
    std::filesystem::create_directory(folder / "run.1");
    const std::string report = "Sonnarius load test\r\n\r\nTester:           M\u00fcller\r\n";
    const app::SavedReport saved = app::writeReportFiles(path, report, "{\n}\n", true);
    ASSERT_EQ(saved.error, "");
    EXPECT_EQ(saved.jsonPath, path + ".json");
    EXPECT_EQ(readWholeFile(path), "\xEF\xBB\xBF" + report);  // byte for byte: CR LF stays
    EXPECT_EQ(readWholeFile(saved.jsonPath), "{\n}\n");

    // Saving again replaces both whole; the payload may have changed meanwhile.
    ASSERT_EQ(app::writeReportFiles(path, report, "{\"second\": 1}\n", true).error, "");
    EXPECT_EQ(readWholeFile(path), "\xEF\xBB\xBF" + report);
    EXPECT_EQ(readWholeFile(saved.jsonPath), "{\"second\": 1}\n");
}

// A report that names the tester is made readable by its owner alone; a report replaced keeps the
// mode its file had, whoever it names.
TEST(ReportFiles, NewFilesNamingTheTesterArePrivateAndReplacedOnesKeepTheirMode) {
    const mode_t saved = ::umask(022);
    const struct {
        bool holdsTester;
        int before;  // -1: no files yet
        int after;
    } cases[] = {{true, -1, 0600}, {false, -1, 0644}, {true, 0644, 0644}, {true, 0640, 0640}, {false, 0600, 0600}};
    for (const auto& c : cases) {
        TempFolder folder;
        const std::string report = (folder / "r.txt").string();
        if (c.before >= 0) {
            ASSERT_EQ(app::writeReportFiles(report, "old", "{}", false).error, "");
            for (const char* name : {"r.txt", "r.json"})
                ASSERT_EQ(::chmod((folder / name).c_str(), static_cast<mode_t>(c.before)), 0);
        }
        ASSERT_EQ(app::writeReportFiles(report, "Tester: J. M\u00fcller", "{}", c.holdsTester).error, "");
        for (const char* name : {"r.txt", "r.json"}) {
            struct stat st {};
            ASSERT_EQ(::stat((folder / name).c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, static_cast<mode_t>(c.after))
                << name << " " << c.holdsTester << " " << std::oct << c.before;
        }
    }
    ::umask(saved);
}

TEST(ReportFiles, AFailedSaveNamesTheFileAndLeavesWhatWasThere) {
    TempFolder folder;
    const auto missing = (folder / "no-such-folder" / "report.txt").string();
    const app::SavedReport noFolder = app::writeReportFiles(missing, "r", "{}", false);
    EXPECT_NE(noFolder.error.find(missing), std::string::npos) << noFolder.error;
    EXPECT_FALSE(std::filesystem::exists(folder / "no-such-folder"));

    // The report is written, the JSON cannot be: an earlier JSON stays whole.
    const auto report = (folder / "r.txt").string();
    ASSERT_EQ(app::writeReportFiles(report, "first", "{\"first\": 1}\n", false).error, "");
    std::filesystem::remove(folder / "r.json");
    std::filesystem::create_directory(folder / "r.json");  // a folder where the JSON would go
    const app::SavedReport blocked = app::writeReportFiles(report, "second", "{}", false);
    EXPECT_NE(blocked.error.find("r.json"), std::string::npos) << blocked.error;
    EXPECT_TRUE(std::filesystem::is_directory(folder / "r.json"));
    EXPECT_EQ(readWholeFile(report), "\xEF\xBB\xBF" "first") << "the report stays with its pair";
}

// A saved report whose name is a link (to a report kept elsewhere) writes the link's target and
// keeps the link (the link was replaced and its target never written); a FIFO in the report's
// place is refused by name, and neither file of the pair is written.
TEST(ReportFiles, ASaveGoesThroughALinkAndNeverOverAFifo) {
    TempFolder folder;
    std::filesystem::create_directory(folder / "kept");
    std::filesystem::create_symlink("kept/report.txt", folder / "report.txt");
    ASSERT_EQ(app::writeReportFiles((folder / "report.txt").string(), "r", "{}", false).error, "");
    EXPECT_TRUE(std::filesystem::is_symlink(folder / "report.txt"));
    EXPECT_EQ(readWholeFile(folder / "kept" / "report.txt"), "\xEF\xBB\xBF" "r");
    EXPECT_EQ(readWholeFile(folder / "report.json"), "{}");

    ASSERT_EQ(::mkfifo((folder / "fifo.txt").c_str(), 0600), 0);
    const app::SavedReport refused = app::writeReportFiles((folder / "fifo.txt").string(), "r", "{}", false);
    EXPECT_EQ(refused.error, "cannot replace " + (folder / "fifo.txt").string() + ": it is a FIFO, not a regular file");
    EXPECT_TRUE(std::filesystem::is_fifo(folder / "fifo.txt"));
    EXPECT_FALSE(std::filesystem::exists(folder / "fifo.json"));
}

// File operations that fail as a full disk does, at the write of one file or at one move.
class FullDisk final : public sonnarius::platform::FileLayer {
public:
    std::string failingWrite;  // the target whose temporary file's write fails
    std::string failingMove;   // the target whose move fails
    std::string writeFlushed(const std::filesystem::path& target, std::string_view bytes,
                             sonnarius::platform::NewFileAccess access, std::filesystem::path& temporary) override {
        if (target.filename() == failingWrite) {
            // as far as the space went
            FileLayer::writeFlushed(target, bytes.substr(0, bytes.size() / 2), access, temporary);
            return "cannot write " + temporary.string() + ": system error 28 (No space left on device)";
        }
        return FileLayer::writeFlushed(target, bytes, access, temporary);
    }
    std::string replace(const std::filesystem::path& from, const std::filesystem::path& to) override {
        if (to.filename() == failingMove) return "cannot replace " + to.string() + ": system error 28";
        return FileLayer::replace(from, to);
    }
};

TEST(ReportFiles, AWriteThatFailsLeavesThePreviousPairWhole) {
    const struct {
        const char* failingWrite;
        const char* failingMove;
        const char* named;  // the file the error names
    } cases[] = {
        {"rep.json", "", "rep.json."},  // the report is written, its JSON is not
        {"rep.txt", "", "rep.txt."},
        {"", "rep.txt", "rep.txt"},  // both written, the first move refused
    };
    for (const auto& c : cases) {
        TempFolder folder;
        const std::string report = (folder / "rep.txt").string();
        ASSERT_EQ(app::writeReportFiles(report, "old report", "{\"old\": 1}\n", false).error, "");
        FullDisk disk;
        disk.failingWrite = c.failingWrite;
        disk.failingMove = c.failingMove;
        const app::SavedReport saved = app::writeReportFiles(report, "new report", "{\"new\": 1}\n", false, disk);
        EXPECT_NE(saved.error.find(c.named), std::string::npos) << saved.error;
        EXPECT_EQ(readWholeFile(report), "\xEF\xBB\xBF" "old report") << c.named;
        EXPECT_EQ(readWholeFile(folder / "rep.json"), "{\"old\": 1}\n") << c.named;
        // No temporary file is left behind.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 2) << c.named;
    }
}

// The report and its data are always one save's, whatever stops the launcher: killed before the
// moves, the earlier pair stays and the next start removes the temporary files; killed between
// the two moves (which used to leave the new report beside the earlier data for good), the next
// start moves the data in place too and says so.
TEST(ReportFiles, ThePairIsOneSavesWhereverAKillComes) {
    const struct {
        const char* name;
        const char* killedWriting;
        const char* killedMoving;
        std::vector<std::string> completed;  // what the next start moves in place; none: the earlier pair stays
    } cases[] = {
        {"while the report is written", "rep.txt", "", {}},
        {"while the data is written", "rep.json", "", {}},
        {"before the first move", "", "rep.txt", {"rep.txt", "rep.json"}},
        {"between the two moves", "", "rep.json", {"rep.json"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const std::string report = (folder / "rep.txt").string();
        std::filesystem::create_directory(folder / "settings");
        const auto note = app::reportSaveNotePath(folder / "settings" / "settings.ini");
        ASSERT_EQ(app::writeReportFiles(report, "old report", "{\"old\": 1}\n", false, note).error, "");
        EXPECT_FALSE(std::filesystem::exists(note));
        ASSERT_TRUE(sonnarius::fixtures::saveKilled(c.killedWriting, c.killedMoving, [&](sonnarius::platform::FileLayer& files) {
            app::writeReportFiles(report, "new report", "{\"new\": 1}\n", false, files, note);
        }));
        const std::string said = app::finishLeftReportSave(note);
        const bool completed = !c.completed.empty();
        EXPECT_EQ(readWholeFile(report), completed ? "\xEF\xBB\xBF" "new report" : "\xEF\xBB\xBF" "old report");
        EXPECT_EQ(readWholeFile(folder / "rep.json"), completed ? "{\"new\": 1}\n" : "{\"old\": 1}\n");
        std::string named;
        for (const std::string& file : c.completed) named += (named.empty() ? "" : ", ") + (folder / file).string();
        EXPECT_EQ(said, completed ? "the report saved when the launcher was stopped is complete now: " + named : "");
        // Nothing of the killed save is left: no note, no temporary file.
        EXPECT_FALSE(std::filesystem::exists(note));
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
            left.push_back(entry.path().filename().string());
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, (std::vector<std::string>{"rep.json", "rep.txt", "settings"}));
    }
}

}  // namespace
