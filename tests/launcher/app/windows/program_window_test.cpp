// SonnariusPerfTest started as a user starts it, on the test's display: the automation walks the
// wizard from the first page to the result and closes it.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "launcher/app/report_files.h"
#include "platform/cpu_topology.h"
#include "tests/support/common/blocked_writes.h"
#include "tests/support/common/build_tree.h"
#include "tests/support/common/language_faults.h"
#include "tests/support/common/program_run.h"
#include "tests/support/common/temp_folder.h"
#include "tests/support/gui/screen_windows.h"
#include "tests/support/https/loopback_server.h"
#include "tests/support/polling/child_process.h"
#include "tests/support/polling/poll.h"
#include "tests/support/platform/killed_file_layer.h"

namespace {

using sonnarius::fixtures::ChildProcess;
using sonnarius::fixtures::LoopbackServer;
using sonnarius::fixtures::pollUntil;
using sonnarius::fixtures::readWholeFile;
using sonnarius::fixtures::ScriptedAnswer;
using sonnarius::fixtures::TempFolder;

std::uint32_t u32(const std::string& bytes, std::size_t at) {
    std::uint32_t v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

// How many rows of a BMP shot hold ink (a pixel much darker than the page): a page whose controls
// the screen did not show keeps only its title's and its buttons' few.
int inkRows(const std::string& bmp, std::uint32_t width, std::uint32_t height) {
    int rows = 0;
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::size_t at = 54 + (std::size_t{y} * width + x) * 4;
            const int luminance = (114 * static_cast<unsigned char>(bmp[at]) + 587 * static_cast<unsigned char>(bmp[at + 1]) +
                                   299 * static_cast<unsigned char>(bmp[at + 2])) / 1000;
            if (luminance < 100) {
                ++rows;
                break;
            }
        }
    return rows;
}

void expectScreenshots(const std::filesystem::path& shots, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        ASSERT_TRUE(std::filesystem::exists(shots / name)) << name;
        const std::string bmp = readWholeFile(shots / name);
        ASSERT_GE(bmp.size(), 54u) << name;
        EXPECT_EQ(bmp.substr(0, 2), "BM");
        const std::uint32_t width = u32(bmp, 18), height = u32(bmp, 22);
        EXPECT_EQ(u32(bmp, 2), 54 + width * height * 4) << name;
        EXPECT_EQ(bmp.size(), 54 + std::size_t{width} * height * 4) << name;
        EXPECT_GE(width, 560u) << name;
        // Every page shows its texts: under a window manager the settings and running pages were
        // blank but for their titles (some 20 rows of ink).
        if (bmp.size() == 54 + std::size_t{width} * height * 4) {
            EXPECT_GE(inkRows(bmp, width, height), 60) << name;
        }
    }
}

TEST(LauncherProgramWindow, TheAutomationRunsASimulatedTestToTheResultAndExits) {
    // The one run of the whole program with its window, around a one-second simulated test: the
    // running page's screenshot is taken when its timer fires or, should the test end first, as
    // the test ends, so the test needs no margin of time. The screenshots' folder does not exist
    // yet: the program makes it.
    TempFolder folder;
    const auto shots = folder / "new" / "shots";
    const auto settings = folder / "settings.ini";
    const auto run = sonnarius::fixtures::runProgram(
        sonnarius::build_tree::perfTest, {"--simulate", "--sim-seconds", "1", "--lang", "en", "--settings", settings.string(), "--auto",
                        "--auto-exit", "--auto-shots", shots.string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "");
    expectScreenshots(shots, {"01_welcome.bmp", "02_setup.bmp", "03_running.bmp", "04_result.bmp"});
    EXPECT_FALSE(std::filesystem::exists(shots / "05_result_after.bmp"));
    const std::string saved = readWholeFile(settings);
    EXPECT_NE(saved.find("[PerfTest]"), std::string::npos) << saved;
    EXPECT_NE(saved.find("WindowWidth="), std::string::npos) << saved;
    EXPECT_NE(saved.find("Drive=\""), std::string::npos) << saved;
}

TEST(LauncherProgramWindow, TheAutomationSavesTheReportAndSubmitsItsJsonThenExits) {
    // One run of the program as a results service's operator starts it against a server of their
    // own: report, JSON and five screenshots on disk, the payload at the server.
    LoopbackServer server({{ScriptedAnswer::Kind::Reply, 200, "{\"ok\":true,\"id\":1}"}});
    TempFolder folder;
    const auto shots = folder / "shots";
    std::filesystem::create_directory(shots);
    const auto authority = folder / "authority.pem";
    std::ofstream(authority) << server.certificates().authorityPem;
    const auto report = folder / "report.txt";
    const auto run = sonnarius::fixtures::runProgram(
        sonnarius::build_tree::perfTest,
        {"--simulate", "--sim-seconds", "1", "--lang", "en", "--settings", (folder / "settings.ini").string(), "--auto",
         "--auto-save", report.string(), "--auto-shots", shots.string(), "--auto-submit", "--submit-url",
         server.url("/player_performance_submission.php"), "--submit-ca", authority.string(), "--auto-exit"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "");
    const std::string text = readWholeFile(report);
    EXPECT_EQ(text.rfind("\xEF\xBB\xBFSonnarius load test\r\n", 0), 0u) << text;
    EXPECT_NE(text.find("  Test 9 "), std::string::npos) << text;
    const std::string json = readWholeFile(folder / "report.json");
    EXPECT_EQ(json.rfind("{\n  \"format\": \"sonnarius-perftest/2\",\n", 0), 0u) << json;
    expectScreenshots(shots, {"01_welcome.bmp", "02_setup.bmp", "03_running.bmp", "04_result.bmp",
                              "05_result_after.bmp"});
    const auto requests = server.finish();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].substr(requests[0].find("\r\n\r\n") + 4), json);
}

TEST(LauncherProgramWindow, QuickLimitsPlanTheShortTestOfTheAutomaticTests) {
    // --quick as the automatic tests use it: the plan's data size is a few tens of MB, and with 4
    // workers at most the three polyphony tests run wherever 4 or more processors may be used. The
    // worker counts follow the processors the launcher may use, which the players it starts
    // inherit: pinned to one (taskset), it plans one count, the test at all processors (Test 6),
    // where it planned by the machine's processors and asked for workers no player there could run.
    // The simulation's figures are generated: a row with one says so where a real one says "measured".
    struct Case {
        std::vector<std::string> command;
        std::vector<const char*> measured, notMeasured;
    };
    const std::string one = std::to_string(sonnarius::platform::allowedProcessors().back());
    std::vector<Case> cases = {
        {{"/usr/bin/taskset", "-c", one, sonnarius::build_tree::perfTest}, {"  Test 6 "}, {"  Test 4 ", "  Test 5 "}}};
    if (sonnarius::platform::usableProcessorCount() >= 4)
        cases.push_back({{sonnarius::build_tree::perfTest}, {"  Test 4 ", "  Test 5 ", "  Test 6 "}, {}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command.front());
        TempFolder folder;
        const auto report = folder / "report.txt";
        std::vector<std::string> args(c.command.begin() + 1, c.command.end());
        const std::vector<std::string> options = {"--simulate", "--sim-seconds", "1", "--quick", "--lang", "en",
                                                  "--settings", (folder / "settings.ini").string(), "--auto",
                                                  "--auto-save", report.string(), "--auto-exit"};
        args.insert(args.end(), options.begin(), options.end());
        const auto run = sonnarius::fixtures::runProgram(c.command.front(), args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const std::string text = readWholeFile(report);
        EXPECT_NE(text.find("Test data:        0.05 GiB\r\n"), std::string::npos) << text;
        const auto rowSays = [&](const char* row, const char* word) {
            const std::size_t at = text.find(row);
            return at != std::string::npos &&
                   text.substr(at, text.find("\r\n", at) - at).find(word) != std::string::npos;
        };
        for (const char* row : c.measured) EXPECT_TRUE(rowSays(row, "generated")) << row << "\n" << text;
        for (const char* row : c.notMeasured) EXPECT_FALSE(rowSays(row, "generated")) << row << "\n" << text;
        EXPECT_FALSE(rowSays("  Test 1 ", "measured")) << text;
    }
}

TEST(LauncherProgramWindow, ATerminationSignalDuringATestClosesTheWindowAsItsCloseButtonDoes) {
    // SIGTERM, and SIGHUP (its terminal closed), while a (long) simulated test runs: the test is
    // cancelled and joined, which is said, and the settings are saved, where it used to die ("Hangup"
    // for SIGHUP) and leave a real run's work folder behind; an automated run that did not complete
    // ends with 1 and says why. The running page's screenshot says the test has started. The two
    // programs run side by side.
    struct Run {
        int signal;
        const char* said;
        TempFolder folder;
        ChildProcess program{};
    };
    Run runs[] = {{SIGTERM, "signal 15 (Terminated): the running test was cancelled, its player stopped and its "
                            "files removed", {}},
                  {SIGHUP, "signal 1 (Hangup): the running test was cancelled, its player stopped and its files "
                           "removed", {}}};
    for (Run& r : runs) {
        std::filesystem::create_directory(r.folder / "shots");
        r.program = ChildProcess(sonnarius::fixtures::startProgram(
            sonnarius::build_tree::perfTest,
            {"--simulate", "--sim-seconds", "600", "--lang", "en", "--settings", (r.folder / "settings.ini").string(),
             "--auto", "--auto-shots", (r.folder / "shots").string()},
            {}, r.folder / "err.txt", r.folder.path()));
        ASSERT_TRUE(r.program.started());
    }
    for (Run& r : runs) {
        const auto running = r.folder / "shots" / "03_running.bmp";
        ASSERT_TRUE(pollUntil([&] { return std::filesystem::exists(running); }))
            << readWholeFile(r.folder / "err.txt");
        ::kill(r.program.pid(), r.signal);
    }
    for (Run& r : runs) {
        const bool ended = pollUntil([&] { return !r.program.running(); });
        const std::string err = readWholeFile(r.folder / "err.txt");
        ASSERT_TRUE(ended) << "still running after signal " << r.signal << "\n" << err;
        ASSERT_EQ(r.program.endingSignal(), 0) << "ended by the signal itself";
        EXPECT_EQ(r.program.exitCode(), 1) << err;
        EXPECT_NE(err.find("ended by a termination signal before the automated test was complete"), std::string::npos)
            << err;
        EXPECT_NE(err.find(r.said), std::string::npos) << err;
        EXPECT_NE(readWholeFile(r.folder / "settings.ini").find("[PerfTest]"), std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(r.folder / "shots" / "04_result.bmp"));
    }
}

// The program's window, found on the test's display by its process and title; 0 until it is there.
// Both must hold (--all): xdotool takes a window that meets either by default, and the test
// program's own windows share the display.
unsigned long windowOf(pid_t pid) {
    const auto found = sonnarius::fixtures::runProgram(
        "/usr/bin/xdotool", {"search", "--all", "--onlyvisible", "--pid", std::to_string(pid), "--name", "Sonnarius"});
    return found.exitCode == 0 ? std::stoul(found.out) : 0;
}

// How many windows of the program are shown.
std::size_t windowsOf(pid_t pid) {
    const auto found = sonnarius::fixtures::runProgram(
        "/usr/bin/xdotool", {"search", "--all", "--onlyvisible", "--pid", std::to_string(pid), ""});
    return found.exitCode == 0 ? static_cast<std::size_t>(std::count(found.out.begin(), found.out.end(), '\n')) : 0;
}

// The lines a run said on standard error, without what the libraries under it say there on their
// own (GTK's and the X library's warnings, which the program does not word).
std::vector<std::string> programLines(const std::string& err) {
    std::vector<std::string> lines;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("SonnariusPerfTest: ", 0) == 0) lines.push_back(line.substr(19));
    return lines;
}

// Each line the run said is in the run's language, whole, a German one begun as a sentence.
void expectEachLineInItsLanguage(const std::vector<std::string>& lines, bool german) {
    for (const std::string& line : lines) {
        const auto faults = german ? sonnarius::fixtures::germanLineFaults(sonnarius::fixtures::withoutPaths(line))
                                   : sonnarius::fixtures::englishTextFaults(line);
        EXPECT_EQ(faults, std::vector<std::string>{}) << line;
    }
}

// Every way an automated run whose report was asked for (--auto-save) can end while its test runs
// leaves that report, of what the test had finished and marked incomplete, and ends with 1: the
// window's close button, where the launcher ended within a second with no word, no report and 0;
// SIGTERM and SIGINT, which wrote no report though one was asked for. Under a German locale every
// line the launcher says is German, whole: it said them in English, one of them half German. The
// runs go side by side.
TEST(LauncherProgramWindow, EveryEndingOfAnAutomatedRunLeavesTheReportOfWhatItFinished) {
    struct Run {
        const char* name;
        int signal;  // 0: the window's close button
        bool german;
        const char* said;   // a line the ending says, as it begins
        TempFolder folder;
        ChildProcess program{};
    };
    Run runs[] = {
        {"SIGTERM", SIGTERM, false, "signal 15 (Terminated): the running test was cancelled", {}},
        {"SIGINT, German", SIGINT, true, "Signal 2 (Unterbrechung): Der laufende Test wurde abgebrochen", {}},
        {"close button, German", 0, true, "Das Fenster wurde geschlossen: Der laufende Test wurde abgebrochen", {}},
        {"close button", 0, false, "the window was closed: the running test was cancelled", {}},
    };
    for (Run& r : runs) {
        std::filesystem::create_directory(r.folder / "shots");
        std::vector<std::string> args{"--simulate", "--sim-seconds", "600", "--settings",
                                      (r.folder / "settings.ini").string(), "--auto", "--auto-save",
                                      (r.folder / "rep.txt").string(), "--auto-shots", (r.folder / "shots").string()};
        // The language as a German desktop gives it: the locale, not --lang.
        std::map<std::string, std::optional<std::string>> env = {
            {"LC_ALL", std::nullopt}, {"LC_MESSAGES", std::nullopt}, {"LANG", r.german ? "de_DE.UTF-8" : "C.UTF-8"}};
        r.program = ChildProcess(sonnarius::fixtures::startProgram(sonnarius::build_tree::perfTest, args, env,
                                                                   r.folder / "err.txt", r.folder.path()));
        ASSERT_TRUE(r.program.started()) << r.name;
    }
    for (Run& r : runs) {
        const auto running = r.folder / "shots" / "03_running.bmp";
        ASSERT_TRUE(pollUntil([&] { return std::filesystem::exists(running); }))
            << r.name << "\n" << readWholeFile(r.folder / "err.txt");
        if (r.signal != 0) {
            ::kill(r.program.pid(), r.signal);
        } else {
            unsigned long window = 0;
            ASSERT_TRUE(pollUntil([&] { return (window = windowOf(r.program.pid())) != 0; })) << r.name;
            ASSERT_TRUE(sonnarius::gui::testing::askToCloseWindow(window)) << r.name;
        }
    }
    for (Run& r : runs) {
        SCOPED_TRACE(r.name);
        const bool ended = pollUntil([&] { return !r.program.running(); });
        const std::string err = readWholeFile(r.folder / "err.txt");
        ASSERT_TRUE(ended) << "still running\n" << err;
        ASSERT_EQ(r.program.endingSignal(), 0) << "ended by the signal itself\n" << err;
        EXPECT_EQ(r.program.exitCode(), 1) << err;
        const std::vector<std::string> lines = programLines(err);
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(r.said, 0) == 0; }))
            << err;
        const std::string saved = r.german ? "Der Bericht dessen, was der Test abgeschlossen hat, wurde beim Beenden "
                                             "gespeichert: "
                                           : "the report of what the test finished was saved as the run ended: ";
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                [&](const std::string& l) { return l.rfind(saved + (r.folder / "rep.txt").string(), 0) == 0; }))
            << err;
        expectEachLineInItsLanguage(lines, r.german);
        const std::string report = readWholeFile(r.folder / "rep.txt");
        EXPECT_NE(report.find(r.german ? "\r\nUnvollst\u00e4ndig: Tests " : "\r\nIncomplete: tests "), std::string::npos)
            << report;
        EXPECT_NE(report.find(r.german ? "abgebrochen: vom Anwender abgebrochen" : "aborted: cancelled by the user"),
                  std::string::npos)
            << report;
        const std::string json = readWholeFile(r.folder / "rep.json");
        EXPECT_NE(json.find("\"cancelled\": true,"), std::string::npos) << json;
        EXPECT_EQ(json.find("\"incomplete\": null"), std::string::npos) << json;
        EXPECT_FALSE(std::filesystem::exists(r.folder / "shots" / "04_result.bmp"));
    }
}

// A second termination signal ends the launcher at once, wherever its threads are: where it wrote
// no report though --auto-save asked for one (every finished figure lost, as a first signal alone
// once lost them), the report kept ready from what the test had finished is written then, marked
// incomplete, and named in the last words, which are in the window's language like every line;
// exit code 1. Both signals are pending together as the launcher goes on (it is stopped while they
// come), so that they are taken together whatever its threads do. The runs go side by side.
TEST(LauncherProgramWindow, ASecondSignalStillWritesTheReportOfWhatWasFinished) {
    struct Run {
        bool german;
        TempFolder folder;
        ChildProcess program{};
    };
    Run runs[] = {{false, {}}, {true, {}}};
    for (Run& r : runs) {
        std::filesystem::create_directory(r.folder / "shots");
        const std::vector<std::string> args{"--simulate", "--sim-seconds", "600", "--settings",
                                            (r.folder / "settings.ini").string(), "--auto", "--auto-save",
                                            (r.folder / "rep.txt").string(), "--auto-shots", (r.folder / "shots").string()};
        const std::map<std::string, std::optional<std::string>> env = {
            {"LC_ALL", std::nullopt}, {"LC_MESSAGES", std::nullopt}, {"LANG", r.german ? "de_DE.UTF-8" : "C.UTF-8"}};
        r.program = ChildProcess(sonnarius::fixtures::startProgram(sonnarius::build_tree::perfTest, args, env,
                                                                   r.folder / "err.txt", r.folder.path()));
        ASSERT_TRUE(r.program.started());
    }
    for (Run& r : runs) {
        const auto running = r.folder / "shots" / "03_running.bmp";
        ASSERT_TRUE(pollUntil([&] { return std::filesystem::exists(running); })) << readWholeFile(r.folder / "err.txt");
        ASSERT_TRUE(r.program.sendTogether({SIGTERM, SIGINT}));
    }
    for (Run& r : runs) {
        SCOPED_TRACE(r.german ? "German" : "English");
        const bool ended = pollUntil([&] { return !r.program.running(); });
        const std::string err = readWholeFile(r.folder / "err.txt");
        ASSERT_TRUE(ended) << "still running\n" << err;
        ASSERT_EQ(r.program.endingSignal(), 0) << "ended by the signal itself\n" << err;
        EXPECT_EQ(r.program.exitCode(), 1) << err;
        const std::vector<std::string> lines = programLines(err);
        const std::string again = r.german ? "Signal 15 erneut: das Programm endet sofort"
                                           : "signal 15 again: the process ends at once";
        EXPECT_NE(std::find(lines.begin(), lines.end(), again), lines.end()) << err;
        const std::string saved =
            (r.german ? "Der Bericht dessen, was der Test abgeschlossen hatte, wurde beim sofortigen Ende gespeichert: "
                      : "the report of what the test had finished was saved as the process ended: ") +
            (r.folder / "rep.txt").string() + (r.german ? " und " : " and ") + (r.folder / "rep.json").string();
        EXPECT_NE(std::find(lines.begin(), lines.end(), saved), lines.end()) << err;
        expectEachLineInItsLanguage(lines, r.german);
        const std::string report = readWholeFile(r.folder / "rep.txt");
        EXPECT_NE(report.find(r.german ? "\r\nUnvollst\u00e4ndig: Tests " : "\r\nIncomplete: tests "), std::string::npos)
            << report;
        EXPECT_NE(report.find(r.german ? "durch ein zweites Beenden-Signal sofort beendet"
                                       : "ended at once by a second termination signal"),
                  std::string::npos)
            << report;
        // The JSON's texts are the report's, in its language: they were English beside a German report.
        const std::string json = readWholeFile(r.folder / "rep.json");
        EXPECT_NE(json.find(r.german ? ": durch ein zweites Beenden-Signal sofort beendet\",\n"
                                     : ": ended at once by a second termination signal\",\n"),
                  std::string::npos)
            << json;
        EXPECT_NE(json.find(r.german ? "\"lang\": \"de\"" : "\"lang\": \"en\""), std::string::npos) << json;
        if (r.german) {
            EXPECT_EQ(json.find("termination signal"), std::string::npos) << json;
        }
        // Nothing of the save is left to finish or remove at the next start.
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(r.folder.path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"err.txt", "rep.json", "rep.txt", "shots"}));
    }
}

// An automated run without --auto-exit stays on the result page once its test has ended (and its
// report is saved): the test is complete, and every ending there ends the program with the result's
// own code, 0, as the window's close does: a signal, where it said "ended by a termination signal
// before the automated test was complete" and ended with 1; and the window destroyed by another
// program or its display connection killed, which ended with 1 though nothing asked for was left
// undone. The runs go side by side.
TEST(LauncherProgramWindow, EveryEndingOnTheResultPageOfADoneAutomatedRunEndsWithTheResultsCode) {
    enum class How { signal, closeButton, destroyed, displayKilled };
    struct Run {
        const char* name;
        How how;
        int signal;
        bool save;
        const char* said;  // a line the ending says, or nothing
        TempFolder folder;
        ChildProcess program{};
    };
    Run runs[] = {
        {"SIGTERM", How::signal, SIGTERM, false, nullptr, {}},
        {"SIGTERM, saved", How::signal, SIGTERM, true, nullptr, {}},
        {"SIGINT, saved", How::signal, SIGINT, true, nullptr, {}},
        {"close button, saved", How::closeButton, 0, true, nullptr, {}},
        {"destroyed, saved", How::destroyed, 0, true,
         "the window was destroyed by another program; the settings were not saved", {}},
        {"display killed, saved", How::displayKilled, 0, true, "the display was lost", {}},
    };
    for (Run& r : runs) {
        std::vector<std::string> args{"--simulate", "--sim-seconds", "1", "--lang", "en", "--settings",
                                      (r.folder / "settings.ini").string(), "--auto", "--auto-shots",
                                      (r.folder / "shots").string()};
        if (r.save) {
            args.push_back("--auto-save");
            args.push_back((r.folder / "report.txt").string());
        }
        r.program = ChildProcess(sonnarius::fixtures::startProgram(sonnarius::build_tree::perfTest, args, {},
                                                                   r.folder / "err.txt", r.folder.path()));
        ASSERT_TRUE(r.program.started()) << r.name;
    }
    for (Run& r : runs) {
        // The screenshot taken once the result page's work is done.
        const auto shot = r.folder / "shots" / (r.save ? "05_result_after.bmp" : "04_result.bmp");
        ASSERT_TRUE(pollUntil([&] { return std::filesystem::exists(shot); }, std::chrono::seconds(240)))
            << r.name << "\n" << readWholeFile(r.folder / "err.txt");
        if (r.how == How::signal) {
            ::kill(r.program.pid(), r.signal);
            continue;
        }
        unsigned long window = 0;
        ASSERT_TRUE(pollUntil([&] { return (window = windowOf(r.program.pid())) != 0; })) << r.name;
        if (r.how == How::closeButton) {
            ASSERT_TRUE(sonnarius::gui::testing::askToCloseWindow(window)) << r.name;
        } else {
            sonnarius::fixtures::runProgram("/usr/bin/xdotool", {r.how == How::destroyed ? "windowclose" : "windowkill",
                                                                 std::to_string(window)});
        }
    }
    for (Run& r : runs) {
        SCOPED_TRACE(r.name);
        const bool ended = pollUntil([&] { return !r.program.running(); });
        if (!ended) r.program.stop(SIGKILL);
        const std::string err = readWholeFile(r.folder / "err.txt");
        ASSERT_TRUE(ended) << "still running\n" << err;
        ASSERT_EQ(r.program.endingSignal(), 0) << "ended by the signal itself\n" << err;
        EXPECT_EQ(r.program.exitCode(), 0) << err;
        EXPECT_EQ(err.find("before the automated test was complete"), std::string::npos) << err;
        if (r.said != nullptr) {
            const std::vector<std::string> lines = programLines(err);
            EXPECT_TRUE(std::find(lines.begin(), lines.end(), r.said) != lines.end()) << err;
        }
        if (r.save) {
            EXPECT_NE(readWholeFile(r.folder / "report.txt").find("Test 1 "), std::string::npos);
        }
    }
}

// A person presses Next with a malformed address saved from last time: the box that says so is
// open when SIGTERM comes. The box ends first, then the window, as on its close button: the
// program exits (it used to crash, or keep running with the box), and the settings are saved.
TEST(LauncherProgramWindow, ATerminationSignalWithABoxOpenEndsTheBoxThenTheProgram) {
    TempFolder folder;
    const auto settings = folder / "settings.ini";
    sonnarius::fixtures::writeWholeFile(settings, "[PerfTest]\nTesterEmail=\"organist@example\"\n");
    ChildProcess program(sonnarius::fixtures::startProgram(
        sonnarius::build_tree::perfTest, {"--simulate", "--lang", "en", "--settings", settings.string()}, {},
        folder / "err.txt", folder.path()));
    ASSERT_TRUE(program.started());
    const pid_t pid = program.pid();
    unsigned long window = 0;
    ASSERT_TRUE(pollUntil([&] { return (window = windowOf(pid)) != 0; }))
        << readWholeFile(folder / "err.txt");
    // Next is the default button: Return in the name field presses it. Return is pressed once, when
    // the window has the keyboard: pressed again, it would answer the box the first one opened.
    ASSERT_TRUE(pollUntil(
        [&] {
            sonnarius::fixtures::runProgram("/usr/bin/xdotool", {"windowfocus", std::to_string(window)});
            const auto focus = sonnarius::fixtures::runProgram("/usr/bin/xdotool", {"getwindowfocus"});
            return focus.exitCode == 0 && std::stoul(focus.out) == window;
        },
        std::chrono::minutes(5)))
        << "the program's window did not get the keyboard";
    sonnarius::fixtures::runProgram("/usr/bin/xdotool", {"key", "Return"});
    ASSERT_TRUE(pollUntil([&] { return windowsOf(pid) >= 2; }))
        << "the box about the address did not open";
    ::kill(pid, SIGTERM);
    ASSERT_TRUE(pollUntil([&] { return !program.running(); })) << "still running with the box open";
    ASSERT_EQ(program.endingSignal(), 0) << "ended by a signal\n" << readWholeFile(folder / "err.txt");
    EXPECT_EQ(program.exitCode(), 0) << readWholeFile(folder / "err.txt");
    // The window closed on the welcome page: the malformed address is not taken, the old one stays.
    EXPECT_NE(readWholeFile(settings).find("TesterEmail=\"organist@example\""), std::string::npos)
        << readWholeFile(settings);
    EXPECT_NE(readWholeFile(settings).find("WindowWidth="), std::string::npos);
}

// Another program destroys the launcher's window (`xdotool windowclose`, as a window manager's
// kill does): the launcher ends by itself with 1 and says why, and settings.ini stays as it was. It
// used to run on without a window, and a later SIGTERM wrote the name and e-mail address empty.
TEST(LauncherProgramWindow, AWindowDestroyedByAnotherProgramEndsTheLauncherAndStoresNothing) {
    TempFolder folder;
    const auto settings = folder / "settings.ini";
    const std::string saved = "[PerfTest]\nTesterName=\"Anna\"\nTesterEmail=\"anna@example.org\"\n";
    sonnarius::fixtures::writeWholeFile(settings, saved);
    ChildProcess program(sonnarius::fixtures::startProgram(
        sonnarius::build_tree::perfTest, {"--simulate", "--lang", "en", "--settings", settings.string()}, {},
        folder / "err.txt", folder.path()));
    ASSERT_TRUE(program.started());
    const pid_t pid = program.pid();
    unsigned long window = 0;
    ASSERT_TRUE(pollUntil([&] { return (window = windowOf(pid)) != 0; }))
        << readWholeFile(folder / "err.txt");
    sonnarius::fixtures::runProgram("/usr/bin/xdotool", {"windowclose", std::to_string(window)});
    const bool ended = pollUntil([&] { return !program.running(); });
    if (!ended) program.stop(SIGTERM);  // what found the window gone and wrote the emptied fields
    const std::string err = readWholeFile(folder / "err.txt");
    EXPECT_TRUE(ended) << "still running without its window\n" << err;
    ASSERT_EQ(program.endingSignal(), 0) << err;
    EXPECT_EQ(program.exitCode(), 1) << err;
    EXPECT_NE(err.find("SonnariusPerfTest: the window was destroyed by another program; the settings were not saved"),
              std::string::npos)
        << err;
    EXPECT_EQ(readWholeFile(settings), saved);
}

// The X server the window is on ends while a test runs (a desktop session closed, a test's X server
// stopped): the program cancels and joins the test (which stops a real run's player and removes
// its work folder), says so and ends with 1, where it used to vanish without a word and leave the
// work folder behind. The test runs its own X server so that it can stop it.
TEST(LauncherProgramWindow, ALostDisplayCancelsTheRunningTestAndEndsWithOne) {
    TempFolder folder;
    // Xvfb names the display it took on standard error (-displayfd 2), a line of digits.
    ChildProcess server(sonnarius::fixtures::startProgram(
        "/usr/bin/Xvfb", {"-displayfd", "2", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"}, {},
        folder / "xvfb.txt", folder.path()));
    ASSERT_TRUE(server.started());
    std::string display;
    const bool named = pollUntil(
        [&] {
            std::istringstream lines(readWholeFile(folder / "xvfb.txt"));
            for (std::string line; std::getline(lines, line);)
                if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) display = ":" + line;
            return !display.empty();
        });
    ASSERT_TRUE(named) << readWholeFile(folder / "xvfb.txt");

    const auto shots = folder / "shots";
    ChildProcess program(sonnarius::fixtures::startProgram(
        sonnarius::build_tree::perfTest,
        {"--simulate", "--sim-seconds", "600", "--lang", "en", "--settings", (folder / "settings.ini").string(),
         "--auto", "--auto-shots", shots.string()},
        {{"DISPLAY", display}, {"WAYLAND_DISPLAY", std::nullopt}}, folder / "err.txt", folder.path()));
    const bool running =
        program.started() && pollUntil([&] { return std::filesystem::exists(shots / "03_running.bmp"); });
    server.stop(SIGKILL);
    ASSERT_TRUE(program.started());
    const bool ended = pollUntil([&] { return !program.running(); });
    if (!ended) program.stop(SIGKILL);
    const std::string err = readWholeFile(folder / "err.txt");
    ASSERT_TRUE(running) << "the test did not start\n" << err;
    ASSERT_TRUE(ended) << "still running without its display\n" << err;
    ASSERT_EQ(program.endingSignal(), 0) << "ended by a signal\n" << err;
    EXPECT_EQ(program.exitCode(), 1) << err;
    EXPECT_NE(err.find("SonnariusPerfTest: the display was lost: the test was cancelled and its files removed"),
              std::string::npos)
        << err;
}

// A settings file the launcher cannot read (a NUL byte in a value) is named once, as the start
// finds it, in a German line from its first word to its last: it was named three times, the last
// "Nicht geschrieben: Einstellungen …/nul.ini: not saved, since it could not be read at start". The
// run's choices are not saved in it, which fails the run; the file stays as it was.
TEST(LauncherProgramWindow, ASettingsFileThatCannotBeReadIsNamedOnceInTheWindowsLanguage) {
    TempFolder folder;
    const auto settings = folder / "nul.ini";
    const std::string bytes("[PerfTest]\nTesterName=Probe\0nul\n", 31);
    sonnarius::fixtures::writeWholeFile(settings, bytes);
    const auto run = sonnarius::fixtures::runProgram(
        sonnarius::build_tree::perfTest,
        {"--simulate", "--sim-seconds", "1", "--settings", settings.string(), "--auto", "--auto-exit"},
        {{"LC_ALL", std::nullopt}, {"LC_MESSAGES", std::nullopt}, {"LANG", "de_DE.UTF-8"}});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    const std::vector<std::string> lines = programLines(run.err);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& l) { return l.find("nul.ini") != std::string::npos; }),
              1)
        << run.err;
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.ends_with("Was dieser Lauf w\u00e4hlt, wird nicht gespeichert");
    })) << run.err;
    expectEachLineInItsLanguage(lines, true);
    EXPECT_TRUE(readWholeFile(settings) == bytes);
}

TEST(LauncherProgramWindow, AScreenshotFolderThatCannotBeMadeIsRefusedAtStart) {
    TempFolder folder;
    sonnarius::fixtures::writeWholeFile(folder / "file", "x");
    const auto shots = folder / "file" / "shots";
    const auto run = sonnarius::fixtures::runProgram(
        sonnarius::build_tree::perfTest, {"--simulate", "--sim-seconds", "1", "--settings",
                                          (folder / "settings.ini").string(), "--auto", "--auto-exit", "--auto-shots",
                                          shots.string()});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find("--auto-shots: cannot create the folder " + shots.string() + ": Not a directory"),
              std::string::npos)
        << run.err;
    EXPECT_FALSE(std::filesystem::exists(folder / "settings.ini")) << "refused before the window";
}

// A copy of the launcher whose embedded data pack has one byte flipped in its compressed block,
// run unattended: it says on standard error what is damaged and ends with 1, where it used to
// show a box nobody would close, with advice about free disk space.
TEST(LauncherProgramWindow, ADamagedDataPackEndsAnUnattendedRunWithItsReason) {
    const std::string pack = readWholeFile(sonnarius::build_tree::perftestPack);
    std::string program = readWholeFile(sonnarius::build_tree::perfTest);
    const std::size_t at = program.find(pack.substr(0, 256));
    if (at == std::string::npos) GTEST_SKIP() << "this build embeds no data pack";
    program[at + 48 + (pack.size() - 48) / 2] ^= 0x10;
    TempFolder folder;
    const auto copy = folder / "SonnariusPerfTest";
    sonnarius::fixtures::writeWholeFile(copy, program);
    std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
    program.clear();
    ChildProcess launcher(sonnarius::fixtures::startProgram(
        copy.string(), {"--quick", "--lang", "en", "--settings", (folder / "settings.ini").string(), "--auto",
                        "--auto-exit"},
        {}, folder / "err.txt", folder.path()));
    ASSERT_TRUE(launcher.started());
    const bool ended = pollUntil([&] { return !launcher.running(); });
    if (!ended) launcher.stop(SIGKILL);
    const std::string err = readWholeFile(folder / "err.txt");
    ASSERT_TRUE(ended) << "the unattended run did not end\n" << err;
    ASSERT_EQ(launcher.endingSignal(), 0) << err;
    EXPECT_EQ(launcher.exitCode(), 1) << err;
    EXPECT_NE(err.find("SonnariusPerfTest: the test cannot start: The test data built into this program is damaged "
                       "(embedded test data damaged)."),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("free space"), std::string::npos) << err;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
        EXPECT_EQ(entry.path().filename().string().rfind("SonnariusPerfTest.work-", 0), std::string::npos);
}

TEST(LauncherProgramWindow, AnUnattendedSaveOrSubmissionThatFailsEndsWithExitCodeOne) {
    // The save fails at the end (a drive that filled: a file size limit the report passes, the
    // start's check of it and the settings not), the submission still goes out and is refused: both
    // are told, the run fails.
    LoopbackServer server({{ScriptedAnswer::Kind::Reply, 503, ""}});
    TempFolder folder;
    const auto authority = folder / "authority.pem";
    std::ofstream(authority) << server.certificates().authorityPem;
    const auto report = folder / "report.txt";
    sonnarius::fixtures::ProgramRun run;
    {
        const sonnarius::fixtures::FileSizeLimit full(1 << 10);
        run = sonnarius::fixtures::runProgram(
            sonnarius::build_tree::perfTest, {"--simulate", "--sim-seconds", "1", "--lang", "en", "--settings",
                            (folder / "settings.ini").string(), "--auto", "--auto-save", report.string(), "--auto-submit",
                            "--submit-url", server.url("/p"), "--submit-ca", authority.string(), "--auto-exit"});
    }
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find("not written: report " + report.string() + ": "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("File too large"), std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists(report));
    EXPECT_NE(run.err.find("The server could not store the data"), std::string::npos) << run.err;
    EXPECT_EQ(server.finish().size(), 1u);
}

// Screenshots that a full drive refuses (a file size limit in its place: the settings fit, no
// screenshot does) are each said once, when they fail, and the run ends with 1: it said "screenshot
// not saved: ..." four times and ended with 0, no screenshot written, and later said each twice.
TEST(LauncherProgramWindow, ScreenshotsAFullDriveRefusesAreSaidAndFailTheRun) {
    TempFolder folder;
    const auto shots = folder / "shots";
    std::filesystem::create_directory(shots);
    sonnarius::fixtures::ProgramRun run;
    {
        const sonnarius::fixtures::FileSizeLimit full(16 << 10);
        run = sonnarius::fixtures::runProgram(
            sonnarius::build_tree::perfTest, {"--simulate", "--sim-seconds", "1", "--lang", "en", "--settings",
                                              (folder / "settings.ini").string(), "--auto", "--auto-exit",
                                              "--auto-shots", shots.string()});
    }
    EXPECT_EQ(run.exitCode, 1) << run.err;
    for (const char* name : {"01_welcome.bmp", "02_setup.bmp", "03_running.bmp", "04_result.bmp"}) {
        const std::string line = "SonnariusPerfTest: not written: screenshot " + (shots / name).string() + ": ";
        const std::size_t said = run.err.find(line);
        ASSERT_NE(said, std::string::npos) << name << "\n" << run.err;
        EXPECT_NE(run.err.find("File too large", said), std::string::npos) << run.err;
        EXPECT_EQ(run.err.rfind(line), said) << "said twice\n" << run.err;
    }
    // Nothing half written is left in the folder.
    EXPECT_TRUE(std::filesystem::is_empty(shots));
    EXPECT_TRUE(std::filesystem::exists(folder / "settings.ini"));
}

// What a killed launcher left goes at its next start, each said: a report pair killed between its
// two moves is completed (it stayed the new report beside the earlier data), and the temporary
// files of its settings, its report and data and its screenshots are removed (they stayed for good).
TEST(LauncherProgramWindow, WhatAKilledLauncherLeftIsCompletedOrRemovedAtItsNextStart) {
    namespace app = sonnarius::app;
    TempFolder folder;
    const auto settings = folder / "settings.ini";
    const auto shots = folder / "shots";
    std::filesystem::create_directory(shots);
    std::filesystem::create_directory(folder / "earlier");
    const std::string earlier = (folder / "earlier" / "rep.txt").string();
    const auto note = app::reportSaveNotePath(settings);
    ASSERT_EQ(app::writeReportFiles(earlier, "old report", "{\"old\": 1}\n", false, note).error, "");
    ASSERT_TRUE(sonnarius::fixtures::saveKilled("", "rep.json", [&](sonnarius::platform::FileLayer& files) {
        app::writeReportFiles(earlier, "new report", "{\"new\": 1}\n", false, files, note);
    }));
    const auto report = folder / "report.txt";
    const std::filesystem::path left[] = {folder / "settings.ini.sn-Ab12Cd.tmp", folder / "report.txt.sn-Ef34Gh.tmp",
                                          folder / "report.json.sn-Ij56Kl.tmp", shots / "03_running.bmp.sn-Mn78Op.tmp"};
    for (const auto& file : left) sonnarius::fixtures::writeWholeFile(file, "half written");
    const auto run = sonnarius::fixtures::runProgram(
        sonnarius::build_tree::perfTest,
        {"--simulate", "--sim-seconds", "1", "--lang", "en", "--settings", settings.string(), "--auto", "--auto-save",
         report.string(), "--auto-shots", shots.string(), "--auto-exit"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("the report saved when the launcher was stopped is complete now: " + earlier.substr(0, earlier.size() - 3) + "json"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(readWholeFile(earlier), "\xEF\xBB\xBFnew report");
    EXPECT_EQ(readWholeFile(folder / "earlier" / "rep.json"), "{\"new\": 1}\n");
    EXPECT_FALSE(std::filesystem::exists(note));
    for (const auto& file : left) {
        EXPECT_FALSE(std::filesystem::exists(file)) << file;
        EXPECT_NE(run.err.find(file.filename().string()), std::string::npos) << file << " said\n" << run.err;
    }
    EXPECT_TRUE(std::filesystem::exists(report));
    expectScreenshots(shots, {"01_welcome.bmp", "02_setup.bmp", "03_running.bmp", "04_result.bmp",
                              "05_result_after.bmp"});
}


}  // namespace
