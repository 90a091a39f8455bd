// The failure path of every output: a failure said once when it happens and kept for the run's
// end; a log that never drops a line without a word.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/output_failures.h"
#include "platform/output_log.h"
#include "tests/support/common/blocked_writes.h"
#include "tests/support/common/slow_fifo_reader.h"
#include "tests/support/common/temp_folder.h"
#include "tests/support/platform/collected_output_failures.h"

namespace sonnarius {
namespace {

using fixtures::CollectedOutputFailures;
using fixtures::readWholeFile;
using fixtures::TempFolder;

TEST(OutputFailures, EachFailureIsSaidOnceWhenItHappensAndFailsTheRun) {
    CollectedOutputFailures outputs;
    EXPECT_EQ(outputs.failures().exitCode(0), 0);
    platform::reportOutputFailure("poly stats log /r/polystats.log", "system error 28 (No space left on device)");
    // A full disk fails every later write the same way: said once.
    platform::reportOutputFailure("poly stats log /r/polystats.log", "system error 28 (No space left on device)");
    platform::reportOutputFailure("recording /r/take.wav", "WAV recording write failed: Broken pipe");
    // A count kept for the summary is not said again.
    platform::recountOutputFailure("poly stats log /r/polystats.log", "system error 28 (No space left on device); 3 of 9 lines not written");
    EXPECT_EQ(outputs.said(),
              (std::vector<std::string>{
                  "not written: poly stats log /r/polystats.log: system error 28 (No space left on device)",
                  "not written: recording /r/take.wav: WAV recording write failed: Broken pipe"}));
    EXPECT_EQ(outputs.failures().lines(),
              (std::vector<std::string>{
                  "poly stats log /r/polystats.log: system error 28 (No space left on device); 3 of 9 lines not written",
                  "recording /r/take.wav: WAV recording write failed: Broken pipe"}));
    EXPECT_EQ(outputs.failures().exitCode(0), 1);
    EXPECT_EQ(outputs.failures().exitCode(3), 3);  // a code of its own stays
}

// A file the run was asked for that cannot be written is named with its path made absolute.
TEST(OutputFailures, AFileThatCannotBeWrittenIsReportedByItsWriter) {
    TempFolder folder;
    CollectedOutputFailures outputs;
    const auto missing = folder / "gone" / "table.csv";
    EXPECT_NE(platform::writeOutputFile("startup table", missing, "a,b\n"), "");
    EXPECT_EQ(platform::writeOutputFile("startup table", folder / "table.csv", "a,b\n"), "");
    const std::vector<std::string> said = outputs.said();
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0].rfind("not written: startup table " + missing.string() + ": cannot create a temporary file", 0), 0u)
        << said[0];
}

// A log's lines in each way a log fails: a FIFO nobody reads (its lines were lost without a word),
// a reader slower than the lines (lines were dropped at the first full pipe: 13 of 38 arrived) and
// a full disk (the log was cut in a line and the rest lost without a word). Lines are never dropped
// silently: a slow reader gets them all, the others are counted, their first failure said at once.
TEST(OutputLog, EveryLineArrivesOrIsCountedAndSaid) {
    const std::string line(100, 'x');
    const auto lines = [&line](int n) {
        std::string text;
        for (int i = 0; i < n; ++i) text += line + "\n";
        return text;
    };
    constexpr int kLines = 200;  // 20 KB: five times a pipe's buffer made small
    enum class Kind { noReader, slowReader, fullDisk };
    const struct {
        const char* name;
        Kind kind;
        int arrived;           // lines the reader or the file got
        const char* firstWhy;  // the words said at once; empty: nothing said
    } cases[] = {
        {"no reader", Kind::noReader, 0, "no program reads this FIFO"},
        {"slow reader", Kind::slowReader, kLines, ""},
        {"full disk", Kind::fullDisk, 40, "system error 27 (File too large)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const auto path = folder / "polystats.log";
        CollectedOutputFailures outputs;
        if (c.kind != Kind::fullDisk) {
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        }
        std::optional<fixtures::SlowFifoReader> reader;
        if (c.kind == Kind::slowReader) {
            reader.emplace(path);
            ASSERT_TRUE(reader->opened());
        }
        {
            std::optional<fixtures::FileSizeLimit> full;
            if (c.kind == Kind::fullDisk) full.emplace(40 * 101 + 50);  // forty lines and half of one
            platform::OutputLog log("poly stats log", path);
            for (int i = 0; i < kLines; ++i) log.append(line + "\n");
            EXPECT_EQ(log.lostLines(), static_cast<std::uint64_t>(kLines - c.arrived));
        }
        std::string got;
        if (reader) {
            reader->stop();
            got = reader->got();
        }
        if (c.kind == Kind::fullDisk) got = readWholeFile(path);
        EXPECT_EQ(got, lines(c.arrived));  // whole lines only
        const std::vector<std::string> said = outputs.said();
        if (*c.firstWhy == '\0') {
            EXPECT_EQ(said, std::vector<std::string>{});
            EXPECT_EQ(outputs.failures().exitCode(0), 0);
            continue;
        }
        EXPECT_EQ(said, std::vector<std::string>{"not written: poly stats log " + path.string() + ": " + c.firstWhy});
        EXPECT_EQ(outputs.failures().lines(),
                  std::vector<std::string>{"poly stats log " + path.string() + ": " + c.firstWhy + "; " +
                                           std::to_string(kLines - c.arrived) + " of " + std::to_string(kLines) +
                                           " lines not written"});
        EXPECT_EQ(outputs.failures().exitCode(0), 1);
    }
}

// The temporary files of a program's own names in a folder (its screenshots) that a killed run
// left are removed; another program's, and a file that only looks like one, stay.
TEST(LeftTemporaries, AreRemovedByTheNamesTheProgramWritesInAFolder) {
    TempFolder folder;
    fixtures::writeWholeFile(folder / "03_running.bmp.sn-Ab12Cd.tmp", "half a screenshot");
    fixtures::writeWholeFile(folder / "notes.txt.sn-Xy98Zz.tmp", "another program's");
    fixtures::writeWholeFile(folder / "04_result.bmp", "a screenshot");
    const auto removed = platform::removeLeftoversIn(
        folder.path(), [](const std::string& name) { return name.ends_with(".bmp") && name[2] == '_'; });
    EXPECT_EQ(removed, std::vector<std::filesystem::path>{folder / "03_running.bmp.sn-Ab12Cd.tmp"});
    EXPECT_FALSE(std::filesystem::exists(folder / "03_running.bmp.sn-Ab12Cd.tmp"));
    EXPECT_TRUE(std::filesystem::exists(folder / "notes.txt.sn-Xy98Zz.tmp"));
    EXPECT_TRUE(std::filesystem::exists(folder / "04_result.bmp"));
}

}  // namespace
}  // namespace sonnarius
