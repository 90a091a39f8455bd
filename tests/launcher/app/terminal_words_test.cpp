// Every line of the lower layers that a launcher run says on its terminal is, under a German
// window, German and whole: what the start cleans up after a stopped test, the settings file's
// warnings, the output layer's notes and failures, the library waits and an ending at once with the
// report it still writes. They were English on a German launcher's terminal, one of them half
// German. The lines are made by the code that says them wherever it can be called here; the few
// composed inline stand as their code writes them.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "launcher/app/launcher_settings.h"
#include "launcher/app/ready_report.h"
#include "launcher/app/report_files.h"
#include "launcher/app/submission.h"
#include "launcher/app/terminal.h"
#include "launcher/procedure/drive_lock.h"
#include "launcher/procedure/self_check_report.h"
#include "launcher/procedure/stopped_tests.h"
#include "launcher/procedure/work_folder.h"
#include "platform/atomic_file.h"
#include "platform/ending_at_once.h"
#include "platform/library_wait.h"
#include "platform/output_failures.h"
#include "platform/output_target.h"
#include "platform/stream_or_file.h"
#include "platform/run_files.h"
#include "platform/termination_signals.h"
#include "player/base/window_words.h"
#include "tests/launcher/app/result_record.h"
#include "tests/support/common/language_faults.h"
#include "tests/support/common/temp_folder.h"
#include "tests/support/platform/scoped_run_files.h"

namespace {

namespace app = sonnarius::app;
namespace fs = std::filesystem;
namespace platform = sonnarius::platform;
namespace procedure = sonnarius::procedure;
using sonnarius::fixtures::TempFolder;
using sonnarius::fixtures::writeWholeFile;

void append(std::vector<std::string>& to, const std::vector<std::string>& lines) {
    to.insert(to.end(), lines.begin(), lines.end());
}

// The settings files a person can leave: each way a value is not taken, and files not read at all.
std::vector<std::string> settingsWarnings(const TempFolder& folder) {
    std::vector<std::string> lines;
    const auto warnings = [&](const std::string& name, const std::string& bytes) {
        writeWholeFile(folder / name, bytes);
        append(lines, app::loadLauncherSettings(folder / name).warnings);
    };
    warnings("values.ini", "[PerfTest]\nLatencyMs=abc\nAsioBuffer=300\nTesterName=\xff\xfe\n[broken\nno value here\n");
    warnings("range.ini", "[PerfTest]\nLatencyMs=500\nSubmitUrl=http://example.org/results\n");
    warnings("account.ini", "[PerfTest]\nSubmitUrl=https://user:secret@example.org/results\n");
    warnings("scheme.ini", "[PerfTest]\nSubmitUrl=ftp://example.org/results\n");
    warnings("nohost.ini", "[PerfTest]\nSubmitUrl=https:///results\n");
    warnings("nul.ini", std::string("[PerfTest]\nTesterName=Probe\0nul\n", 31));
    warnings("utf16.ini", std::string("\xFF\xFE[\0P\0", 6));
    warnings("zeros.ini", std::string("[\0P\0e\0r\0f\0", 10));
    fs::create_directory(folder / "folder.ini");
    append(lines, app::loadLauncherSettings(folder / "folder.ini").warnings);
    return lines;
}

// What the start says as it cleans up after stopped tests, and what the output layer says of
// what a stopped run left and of an output it could not write.
std::vector<std::string> cleanupAndOutputLines(const TempFolder& folder) {
    std::vector<std::string> lines;
    const fs::path drive = folder / "drive";
    fs::create_directory(drive);
    writeWholeFile(drive / procedure::kDriveLockFile, "pid=4242\n");
    append(lines, procedure::cleanUpStoppedTests(drive));
    writeWholeFile(drive / procedure::kDriveLockFile, "");
    append(lines, procedure::cleanUpStoppedTests(drive));
    procedure::StaleFolder stale;
    stale.path = drive / "SonnariusPerfTest.work-Ab12Cd";
    stale.bytes = 66060288;
    lines.push_back(procedure::staleFolderText(stale));
    stale.error = "it holds " + platform::inputWords({"the launcher's settings ", drive / "s.ini", ""}) + ", " +
                  platform::inputRole({"the launcher's settings ", drive / "s.ini", ""});
    lines.push_back(procedure::staleFolderText(stale));
    stale.error = std::error_code(EACCES, std::generic_category()).message();
    lines.push_back(procedure::staleFolderText(stale));
    {
        const sonnarius::fixtures::ScopedRunFiles run;
        writeWholeFile(folder / "rep.txt.sn-Ab12Cd.tmp", "half");
        platform::removeLeftovers(folder / "rep.txt");
        append(lines, run.lines());
    }
    // An output that failed, as the run's failures say it: "not written: <output>: <why>".
    platform::OutputFailures outputs([&lines](const std::string& line) { lines.push_back(line); });
    const fs::path nowhere = folder / "missing" / "rep.txt";
    const app::SavedReport failed = app::writeReportFiles(nowhere.string(), "text", "{}", false);
    outputs.report(platform::outputName("report", nowhere), failed.error);
    outputs.report(platform::outputName("settings", nowhere), app::saveLauncherSettings(nowhere, app::LauncherSettings{}));
    fs::create_directory(folder / "folder.txt");
    outputs.report(platform::outputName("report", folder / "folder.txt"),
                   app::writeReportFiles((folder / "folder.txt").string(), "text", "{}", false).error);
    // A device list named as a FIFO nobody reads: its reason was English inside the German line.
    const fs::path fifo = folder / "list.fifo";
    if (::mkfifo(fifo.c_str(), 0600) == 0)
        outputs.report(platform::outputName("device list", fifo), platform::writeFileOrStream(fifo, "x"));
    return lines;
}

// What the start's check of the outputs the command line names says of each, as the check words it.
std::vector<std::string> outputCheckLines(const TempFolder& folder) {
    std::vector<std::string> lines;
    const sonnarius::fixtures::ScopedRunFiles run;
    fs::create_directory(folder / "adir");
    ::mkfifo((folder / "fifo").c_str(), 0600);
    writeWholeFile(folder / "a-file", "x");
    const auto refusal = [&](const fs::path& target, platform::OutputTarget how) {
        lines.push_back(platform::outputRefusal(target, how));
    };
    refusal(folder / "adir", {platform::OutputWay::file});
    refusal(folder / "fifo", {platform::OutputWay::file});
    refusal(folder / "fifo", {platform::OutputWay::fileOrStream});
    refusal(folder / "missing" / "r.txt", {platform::OutputWay::file});
    refusal(folder / "adir" / "", {platform::OutputWay::file});
    refusal(folder / std::string(300, 'n'), {platform::OutputWay::file});
    refusal(folder / "a-file", {platform::OutputWay::filesInFolder, {}, true});
    refusal(folder / "missing", {platform::OutputWay::filesInFolder});
    refusal(folder / "a-file" / "shots", {platform::OutputWay::filesInFolder, {}, true});
    return lines;
}

// The refusals of a --submit-ca file, as the start says them.
std::vector<std::string> authoritiesLines(const TempFolder& folder) {
    std::vector<std::string> lines;
    const auto refusal = [&lines](const fs::path& file) {
        std::string pem;
        lines.push_back("--submit-ca " + app::readSubmitAuthorities(file, pem));
    };
    refusal(folder / "missing.pem");
    fs::create_directory(folder / "folder.pem");
    refusal(folder / "folder.pem");
    writeWholeFile(folder / "none.txt", "no certificate here\n");
    refusal(folder / "none.txt");
    writeWholeFile(folder / "open.pem", "\n-----BEGIN CERTIFICATE-----\nMIIB\n");
    refusal(folder / "open.pem");
    writeWholeFile(folder / "bad.pem", "-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n");
    refusal(folder / "bad.pem");
    return lines;
}

// The library waits, an ending at once and the report it writes.
std::vector<std::string> waitAndEndingLines(const TempFolder& folder) {
    std::vector<std::string> lines;
    const std::vector<std::string> waits = {platform::jackServerWait("default"), platform::alsaDeviceWait("hw:0"),
                                            platform::alsaDeviceListWait(),        platform::alsaSequencerWait(),
                                            platform::displayWait(":0"),           platform::resultsServerWait("example.org")};
    for (const std::string& what : waits) lines.push_back(platform::libraryWaitNote(what));
    // Still under way when the first signal came.
    for (const std::string& what : waits) lines.push_back(platform::libraryWaitNote(what, SIGTERM));
    {
        std::vector<std::unique_ptr<platform::LibraryWait>> held;
        for (const std::string& what : waits) held.push_back(std::make_unique<platform::LibraryWait>(what));
        append(lines, platform::library_waits::endingLines(std::chrono::steady_clock::now() + std::chrono::seconds(12)));
    }
    lines.push_back(platform::signalAgainText(SIGTERM));
    lines.push_back(platform::signalAgainText(SIGINT));
    lines.push_back(platform::endedBySignalText(SIGKILL));
    lines.push_back("the report " + (folder / "rep.txt").string() + " could not be written within 3 s: the process "
                    "ends without it");
    app::ReadyReport ready;
    ready.aim((folder / "rep.txt").string(), {});
    append(lines, ready.writeAtEnding());
    app::ReadyReport written;
    written.aim((folder / "rep.txt").string(), {});
    app::offerRunningReport(written, app::testing::finishedRecord(), {}, true);
    append(lines, written.writeAtEnding());
    app::ReadyReport failed;
    failed.aim((folder / "missing" / "rep.txt").string(), {});
    app::offerRunningReport(failed, app::testing::finishedRecord(), {}, true);
    append(lines, failed.writeAtEnding());
    lines.push_back("the self-check report " + (folder / "check.txt").string() +
                    " could not be written within 3 s: the process ends without it");
    procedure::SelfCheckReport check(folder / "check.txt");
    check.line("embedded", "1");
    append(lines, check.writeAtEnding());
    procedure::SelfCheckReport unwritten(folder / "missing" / "check.txt");
    append(lines, unwritten.writeAtEnding());
    return lines;
}

// Lines their code composes where it says them.
const std::vector<std::string> kComposedInline = {
    // platform/program_ending: a reader of standard output that stopped reading.
    "waiting for the program that reads /tmp/list.fifo: it took nothing for 10 s; a signal to end this program (Ctrl+C) "
    "ends the wait",
    // platform/standard_output.
    "the result could not be written to standard output (it is closed)",
    "the result could not be written to standard output (its reader took nothing once the program was asked to "
    "end; 120 bytes were not written)",
    // launcher/app/launcher_entry: a settings file that is another run's input or kept file.
    "the settings file /h/.config/SonnariusPerfTest/settings.ini is the authorities of --submit-ca "
    "/h/.config/SonnariusPerfTest/settings.ini: the launcher never writes over a file it reads",
    "--settings /h/p.ini is the organ's preferences /h/p.ini, kept for the user and written only by the player's "
    "preference save",
    // launcher/procedure/server_period.
    "set the JACK server 'default' back to its period of 1024 frames: a test that ended without putting it back "
    "had left it at 256 frames",
    "cannot set the JACK server 'default' back to its period of 1024 frames: it refused (a test that ended without "
    "putting it back had left it at 256 frames)",
    "kept the JACK server 'default''s own period of 1024 frames in /d/SonnariusPerfTest.period: another load test "
    "holds the server now (process 4242); a start after that test has ended puts it back",
    // launcher/procedure/drive_lock (RunConfig::notice).
    "a second test on this drive is not kept off: cannot lock /d/SonnariusPerfTest.drive.lock: system error 37 (No "
    "locks available)",
    "a second test on this drive is not kept off: cannot open the lock /d/SonnariusPerfTest.drive.lock: system "
    "error 40 (Too many levels of symbolic links)",
    "the JACK server's period is not recorded: cannot replace /d/w/SonnariusPerfTest.period: system error 28 (No "
    "space left on device)",
    "the work folder /d/SonnariusPerfTest.work-Ab12Cd could not be removed: Directory not empty",
    // launcher/procedure/embedded_artifacts: the self-check's failures.
    "this build lacks its embedded player, test piece or data pack",
    "the embedded data pack: truncated data pack",
    // gui/toolkit: why the window did not open.
    "no display: DISPLAY and WAYLAND_DISPLAY are not set",
    "the display :9 cannot be opened",
    // The sweeps of the JACK client names' locks and of the self-check's scratch folder.
    "removed the lock of a JACK client name that stopped programs left in /dev/shm (process 4242)",
    "removed the locks of 3 JACK client names that stopped programs left in /dev/shm (processes 4242, 4243)",
    "cannot remove /dev/shm/x: system error 1 (Operation not permitted), the lock of a JACK client name that "
    "stopped programs left in /dev/shm",
    "removed /d/SonnariusPerfTest.check-Ab12Cd (52 MB), the scratch folder of an earlier self-check whose launcher "
    "ended without removing it",
    "waiting for the drive holding '/mnt/share' to answer \u2026",
};

TEST(TerminalWords, EveryLineOfTheLowerLayersIsGermanWholeUnderAGermanWindow) {
    TempFolder folder;
    std::vector<std::string> lines = settingsWarnings(folder);
    append(lines, cleanupAndOutputLines(folder));
    append(lines, waitAndEndingLines(folder));
    append(lines, authoritiesLines(folder));
    append(lines, outputCheckLines(folder));
    append(lines, kComposedInline);
    const app::Terminal german(nullptr, sonnarius::texts::kGerman);
    const app::Terminal englishTerminal(nullptr, sonnarius::texts::kEnglish);
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        // As the terminal says it: a German sentence from its first word to its last.
        const std::string said = german.composedLine(line).substr(std::string_view("SonnariusPerfTest: ").size());
        EXPECT_EQ(said.find(sonnarius::base::kWithoutGermanWords), std::string::npos) << said;
        EXPECT_EQ(sonnarius::fixtures::germanLineFaults(sonnarius::fixtures::withoutPaths(said)),
                  std::vector<std::string>{})
            << said;
        // In English the lower layer's words, their figures grouped as English writes them.
        const std::string english = englishTerminal.words(line);
        std::string ungrouped = english;
        for (std::size_t at = ungrouped.find(','); at != std::string::npos; at = ungrouped.find(',', at))
            if (at > 0 && at + 1 < ungrouped.size() && std::isdigit(static_cast<unsigned char>(ungrouped[at - 1])) != 0 &&
                std::isdigit(static_cast<unsigned char>(ungrouped[at + 1])) != 0)
                ungrouped.erase(at, 1);
            else
                ++at;
        EXPECT_EQ(ungrouped, line);
        EXPECT_EQ(sonnarius::fixtures::englishTextFaults(sonnarius::fixtures::withoutPaths(english)),
                  std::vector<std::string>{})
            << english;
    }
}

// A sentence that no table knows is said in German words around it, quoted, as the player's
// windows say one, never in English alone; a part the tables know keeps its German, and a name is
// a name.
TEST(TerminalWords, ASentenceNoTableKnowsIsQuotedInGermanWords) {
    const app::Terminal german(nullptr, sonnarius::texts::kGerman);
    const std::string unknown =
        std::string(sonnarius::base::kWithoutGermanWords) + ": \u201ethe frobnicator stalled\u201c";
    EXPECT_EQ(german.words("the frobnicator stalled"), unknown);
    EXPECT_EQ(german.composedLine("the frobnicator stalled; not a folder"),
              "SonnariusPerfTest: " + unknown + "; kein Ordner");
    EXPECT_EQ(german.words("/tmp/a"), "/tmp/a");
    // Inside a line the tables know, too: a German line holds no English sentence anywhere, and a
    // name with a blank in it is a name.
    EXPECT_EQ(german.words("cannot write /x/list.fifo: the frobnicator stalled"),
              "/x/list.fifo kann nicht geschrieben werden: " + unknown);
    EXPECT_EQ(german.words("cannot write /home/My Folder/list.txt: it is closed"),
              "/home/My Folder/list.txt kann nicht geschrieben werden: sie ist geschlossen");
}

}  // namespace
