// The report --auto-save asked for, kept ready for an ending at once (a second termination signal),
// which once wrote nothing: every finished figure was lost.
#include "launcher/app/ready_report.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/launcher/app/result_record.h"
#include "tests/support/common/temp_folder.h"

namespace {

namespace app = sonnarius::app;
namespace fs = std::filesystem;
using sonnarius::fixtures::readWholeFile;
using sonnarius::fixtures::TempFolder;
using sonnarius::fixtures::writeWholeFile;

// What a running test had finished: its test data written (test 1) and nothing more.
sonnarius::procedure::EngineResult writingFinished() {
    sonnarius::procedure::EngineResult soFar;
    soFar.disk.writeMBps = 1812.0;
    soFar.disk.writeSeconds = 4.69;
    soFar.disk.writeBytes = 8913551360;
    return soFar;
}

// The report of a running test keeps what it finished and says of every other test that the
// launcher was ended at once, in the report's language; the pair is written whole, readable by its
// owner alone where it names the tester, and once.
TEST(ReadyReport, ARunningTestsReportKeepsWhatItFinishedAndSaysWhyTheRestIsMissing) {
    for (const std::int32_t language : {1, 0}) {
        SCOPED_TRACE(language);
        TempFolder folder;
        const fs::path target = folder / "rep.txt";
        app::ReadyReport ready;
        ready.aim(target.string(), {});
        app::offerRunningReport(ready, app::testing::finishedRecord(language), writingFinished(), true);
        EXPECT_EQ(ready.writeAtEnding(),
                  std::vector<std::string>{"the report of what the test had finished was saved as the process ended: " +
                                           target.string() + " and " + (folder / "rep.json").string()});
        const std::string report = readWholeFile(target);
        const std::string why = language == 0 ? "durch ein zweites Beenden-Signal sofort beendet"
                                              : "ended at once by a second termination signal";
        EXPECT_NE(report.find((language == 0 ? "Unvollst\u00e4ndig: Tests 2\u20139 liefen nicht: "
                                             : "Incomplete: tests 2\u20139 did not run: ") +
                              why),
                  std::string::npos)
            << report;
        EXPECT_NE(report.find(language == 0 ? "1.812  MiB/s" : "1,812  MiB/s"), std::string::npos) << report;
        // The JSON says it in the report's language as the report does.
        const std::string json = readWholeFile(folder / "rep.json");
        EXPECT_NE(json.find(": " + why + "\""), std::string::npos) << json;
        EXPECT_NE(json.find("\"cancelled\": false"), std::string::npos) << json;
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << "it names the tester";
        writeWholeFile(target, "earlier");
        EXPECT_EQ(ready.writeAtEnding(), std::vector<std::string>{}) << "written twice";
        EXPECT_EQ(readWholeFile(target), "earlier");
    }
}

// Each state the ending can meet: the window's own save began (its report stands), no report was
// asked for, no test had started (the earlier report at that place stays), and a report that
// cannot be written (said, nothing left behind). And the other way round: once the ending has
// written the report, the window's save (the first signal's ending, still under way) does not run,
// where it wrote the pair again as the process ended and left its note half done.
TEST(ReadyReport, TheEndingWritesOnlyWhatNoOtherSaveWrote) {
    TempFolder folder;
    const fs::path target = folder / "rep.txt";
    const app::TestRecord record = app::testing::finishedRecord();
    {
        app::ReadyReport ready;
        ready.aim(target.string(), {});
        app::offerRunningReport(ready, record, writingFinished(), true);
        const app::SavedReport saved = ready.save([&] {
            writeWholeFile(target, "the window's");
            return app::SavedReport{};
        });
        EXPECT_EQ(saved.error, "");
        app::offerRunningReport(ready, record, writingFinished(), false);
        EXPECT_EQ(ready.writeAtEnding(), std::vector<std::string>{});
        EXPECT_EQ(readWholeFile(target), "the window's");
    }
    {
        app::ReadyReport ready;
        ready.aim((folder / "ended.txt").string(), {});
        app::offerRunningReport(ready, record, writingFinished(), true);
        EXPECT_EQ(ready.writeAtEnding().size(), 1u);
        bool ran = false;
        EXPECT_EQ(ready.save([&] {
                           ran = true;
                           return app::SavedReport{};
                       }).error,
                  "");
        EXPECT_FALSE(ran) << "saved again after the ending wrote it";
    }
    {
        app::ReadyReport notAsked;
        EXPECT_FALSE(notAsked.aimed());
        app::offerRunningReport(notAsked, record, writingFinished(), true);
        EXPECT_EQ(notAsked.writeAtEnding(), std::vector<std::string>{});
        EXPECT_EQ(readWholeFile(target), "the window's");
    }
    for (const bool began : {false, true}) {
        // (A test that began but could not start is none.)
        app::ReadyReport beforeAnyTest;
        beforeAnyTest.aim(target.string(), {});
        if (began) {
            app::offerRunningReport(beforeAnyTest, record, {}, true);
            beforeAnyTest.withdraw();
            app::offerRunningReport(beforeAnyTest, record, writingFinished(), false);
        }
        EXPECT_EQ(beforeAnyTest.writeAtEnding(),
                  std::vector<std::string>{"no test had started: no report was written to " + target.string()});
        EXPECT_EQ(readWholeFile(target), "the window's");
    }
    {
        const fs::path nowhere = folder / "missing" / "rep.txt";
        app::ReadyReport ready;
        ready.aim(nowhere.string(), {});
        app::offerRunningReport(ready, record, writingFinished(), true);
        const std::vector<std::string> said = ready.writeAtEnding();
        ASSERT_EQ(said.size(), 1u);
        EXPECT_EQ(said[0].rfind("not written: report " + nowhere.string() + ": ", 0), 0u) << said[0];
        EXPECT_FALSE(fs::exists(folder / "missing"));
    }
}

}  // namespace
