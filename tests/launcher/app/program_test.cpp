// SonnariusPerfTest started as a user starts it, in the modes that need no window.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <optional>

#include "launcher/app/report_files.h"
#include "launcher/procedure/work_folder.h"
#include "platform/file_lock.h"
#include "tests/support/audio/hanging_jack.h"
#include "tests/support/audio/jack_dummy_server.h"
#include "tests/support/audio/jack_required.h"
#include "tests/support/common/build_tree.h"
#include "tests/support/common/program_run.h"
#include "tests/support/common/temp_folder.h"
#include "tests/support/platform/killed_file_layer.h"
#include "tests/support/polling/child_process.h"

namespace {

using sonnarius::fixtures::ProgramRun;
using sonnarius::fixtures::readWholeFile;
using sonnarius::fixtures::runProgram;
using sonnarius::fixtures::TempFolder;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

ProgramRun launcher(const std::vector<std::string>& args, std::map<std::string, std::optional<std::string>> env = {}) {
    return runProgram(sonnarius::build_tree::perfTest, args, env);
}

TEST(LauncherProgram, HelpAndMalformedLines) {
    const ProgramRun help = launcher({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(has(help.out, "usage: SonnariusPerfTest [options]"));
    EXPECT_TRUE(has(help.out, "--list-devices FILE"));
    const std::pair<std::vector<std::string>, std::string> refused[] = {
        {{"--sim-seconds", "soon"}, "--sim-seconds needs seconds from 1 to 10,000,000, not 'soon'"},
        // The usage says at least 1: 0 and -5 were taken as 1 and ran.
        {{"--simulate", "--sim-seconds", "0"}, "--sim-seconds needs seconds from 1 to 10,000,000, not '0'"},
        {{"--simulate", "--sim-seconds", "-5"}, "--sim-seconds needs seconds from 1 to 10,000,000, not '-5'"},
        {{"--simulate", "--real-disk-gb", "100"}, "--real-disk-gb needs GiB from 0.25 to 64, not '100'"},
        {{"--simulate", "--lang", "fr"}, "--lang needs de or en, not 'fr'"},
        {{"--auto-shots"}, "--auto-shots needs a value"},
        {{"--simulate", "--auto-save", ""}, "--auto-save needs a file or folder name, not an empty text"},
        // Only the automation saves, submits and closes: without it the report asked for was never
        // written and the run ended with 0.
        {{"--simulate", "--auto-save", "r.txt"}, "--auto-save needs --auto: the automation saves the report"},
        {{"--simulate", "--auto-submit"}, "--auto-submit needs --auto: the automation submits the results"},
        {{"--simulate", "--auto-exit"}, "--auto-exit needs --auto: the automation closes the window when it is done"},
        {{"--autoexit"}, "unknown option '--autoexit'"},
        {{"--submit-url", "http://results.example.org/p"}, "--submit-url: 'http://results.example.org/p': plain http"},
    };
    // Each start costs about half a second in the sanitizer build: the refusals run side by side.
    const std::map<std::string, std::optional<std::string>> english = {
        {"LC_ALL", std::nullopt}, {"LC_MESSAGES", std::nullopt}, {"LANG", "C.UTF-8"}};
    std::vector<std::future<ProgramRun>> runs;
    for (const auto& entry : refused)
        runs.push_back(std::async(std::launch::async, [&] { return launcher(entry.first, english); }));
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const std::string& message = refused[i].second;
        const ProgramRun run = runs[i].get();
        EXPECT_EQ(run.exitCode, 2) << message;
        EXPECT_EQ(run.out, "") << message;
        EXPECT_TRUE(has(run.err, "SonnariusPerfTest: " + message)) << run.err;
        EXPECT_TRUE(has(run.err, "usage: SonnariusPerfTest")) << message;
    }
}

// Under a German desktop, or with --lang de anywhere on the line, the refusal and the usage are
// German as every other line: they were English ("--sim-seconds needs seconds from 1 to 10000000,
// not 'abc'", "--auto-save needs --auto: …", "--lang needs de or en, not 'fr'").
TEST(LauncherProgram, ARefusalAndTheUsageAreInTheWindowsLanguage) {
    const std::map<std::string, std::optional<std::string>> german = {
        {"LC_ALL", std::nullopt}, {"LC_MESSAGES", std::nullopt}, {"LANG", "de_DE.UTF-8"}};
    const std::map<std::string, std::optional<std::string>> english = {
        {"LC_ALL", std::nullopt}, {"LC_MESSAGES", std::nullopt}, {"LANG", "C.UTF-8"}};
    const struct {
        std::vector<std::string> args;
        bool germanDesktop;
        const char* said;  // empty: --help, on standard output
    } cases[] = {
        {{"--sim-seconds", "abc"}, true, "--sim-seconds braucht Sekunden von 1 bis 10.000.000, nicht \u201eabc\u201c"},
        {{"--simulate", "--auto-save", "r.txt"}, true, "--auto-save braucht --auto: Die Automatik speichert den Bericht"},
        {{"--lang", "fr"}, true, "--lang braucht de oder en, nicht \u201efr\u201c"},
        {{"--autoexit", "--lang", "de"}, false, "Unbekannte Option \u201e--autoexit\u201c"},
        {{"--lang", "de", "--help"}, false, ""},
        {{"--help"}, true, ""},
    };
    std::vector<std::future<ProgramRun>> runs;
    for (const auto& c : cases)
        runs.push_back(std::async(std::launch::async, [&] { return launcher(c.args, c.germanDesktop ? german : english); }));
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const auto& c = cases[i];
        const ProgramRun run = runs[i].get();
        const bool help = *c.said == '\0';
        EXPECT_EQ(run.exitCode, help ? 0 : 2) << run.err;
        const std::string& usage = help ? run.out : run.err;
        EXPECT_TRUE(has(usage, "Aufruf: SonnariusPerfTest [Optionen]\n")) << usage;
        EXPECT_TRUE(has(usage, "  --list-devices DATEI  die Audiogeräte in DATEI schreiben und beenden\n")) << usage;
        EXPECT_FALSE(has(usage, "usage:")) << usage;
        if (!help) {
            EXPECT_TRUE(has(run.err, "SonnariusPerfTest: " + std::string(c.said) + "\n")) << run.err;
        }
    }
}

TEST(LauncherProgram, AnAuthorityFileThatCannotBeReadFailsTheStartBeforeAnyWindow) {
    TempFolder folder;
    const auto missing = (folder / "no-ca.pem").string();
    const ProgramRun run = launcher({"--simulate", "--submit-ca", missing, "--settings", (folder / "s.ini").string()},
                                    {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(has(run.err, "--submit-ca " + missing + ": No such file or directory")) << run.err;
    EXPECT_FALSE(has(run.err, "display")) << run.err;
    EXPECT_EQ(run.out, "");
}

TEST(LauncherProgram, WithoutADisplayTheStartFailsAndSaysWhy) {
    TempFolder folder;
    const ProgramRun run = launcher({"--simulate", "--settings", (folder / "settings.ini").string()},
                                    {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(has(run.err, "cannot open the window: no display")) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(std::filesystem::exists(folder / "settings.ini"));
}

// The device list is written through a link to its target; a device named as its file is refused
// by name and stays what it was (run as root, /dev/full became a 151-byte file), and so is a FIFO
// no program reads; the program ends with 1.
TEST(LauncherProgram, TheDeviceListGoesThroughALinkAndNeverOverAFifoOrDevice) {
    TempFolder folder;
    std::filesystem::create_directory(folder / "kept");
    std::filesystem::create_symlink("kept/devices.txt", folder / "link.txt");
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
    const bool device = ::mknod((folder / "device").c_str(), S_IFCHR | 0600, makedev(1, 7)) == 0;  // as /dev/full
    const std::map<std::string, std::optional<std::string>> env = {{"DISPLAY", std::nullopt},
                                                                   {"JACK_DEFAULT_SERVER", "sonnarius-none"}};
    const ProgramRun linked = launcher({"--list-devices", (folder / "link.txt").string()}, env);
    EXPECT_EQ(linked.exitCode, 0) << linked.err;
    EXPECT_TRUE(std::filesystem::is_symlink(folder / "link.txt"));
    EXPECT_TRUE(std::filesystem::is_regular_file(folder / "kept" / "devices.txt"));
    const std::pair<const char*, std::string> refused[] = {
        {"fifo", "cannot write " + (folder / "fifo").string() + ": no program reads this FIFO"},
        {"device", "cannot replace " + (folder / "device").string() + ": it is a character device, not a regular file"}};
    for (const auto& [name, message] : refused) {
        if (std::string(name) == "device" && !device) continue;
        const auto path = folder / name;
        const auto type = std::filesystem::status(path).type();
        const ProgramRun run = launcher({"--list-devices", path.string()}, env);
        EXPECT_EQ(run.exitCode, 1) << name;
        EXPECT_TRUE(has(run.err, message)) << run.err;
        EXPECT_EQ(std::filesystem::status(path).type(), type) << name;
    }
}

// Another program reading the list through a pipe gets it as it is, from "/dev/stdout" or a FIFO
// it reads: a pipe cannot be replaced by a file ("cannot create /proc/self/fd/pipe:[...].tmp").
TEST(LauncherProgram, TheDeviceListGoesIntoAPipeAsItIs) {
    TempFolder folder;
    const std::map<std::string, std::optional<std::string>> env = {{"DISPLAY", std::nullopt},
                                                                   {"JACK_DEFAULT_SERVER", "sonnarius-none"}};
    const ProgramRun file = launcher({"--list-devices", (folder / "devices.txt").string()}, env);
    ASSERT_EQ(file.exitCode, 0) << file.err;
    const std::string list = readWholeFile(folder / "devices.txt");

    const ProgramRun piped = launcher({"--list-devices", "/dev/stdout"}, env);
    EXPECT_EQ(piped.exitCode, 0) << piped.err;
    EXPECT_EQ(piped.out, list);

    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
    const int reader = ::open((folder / "fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const ProgramRun fifo = launcher({"--list-devices", (folder / "fifo").string()}, env);
    EXPECT_EQ(fifo.exitCode, 0) << fifo.err;
    std::string read;
    char buffer[4096];
    for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) > 0;) read.append(buffer, static_cast<std::size_t>(n));
    ::close(reader);
    EXPECT_EQ(read, list);
}

// Every output the command line names is refused at the start, before any window or probe, for
// every reason its write would refuse it at the end (a folder or a FIFO without a reader in its
// place, a folder that is not there or takes no new file, the report's JSON file beside it), in
// one line said once, in either language: the report was refused only once the whole test had
// run (59 s of a simulated one, 20 to 40 minutes of a real one), and then said twice.
TEST(LauncherProgram, EveryOutputItNamesIsRefusedAtTheStartInOneLine) {
    namespace fs = std::filesystem;
    TempFolder folder;
    fs::create_directory(folder / "adir");
    fs::create_directory(folder / "r.json");
    fs::create_directory(folder / "readonly");
    fs::permissions(folder / "readonly", fs::perms::owner_read | fs::perms::owner_exec);
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
    sonnarius::fixtures::writeWholeFile(folder / "a-file", "x");
    const std::string f = folder.path().string();
    struct Case {
        std::vector<std::string> args;
        std::string said;  // the one line, English
    };
    const std::vector<std::string> automated = {"--simulate", "--auto", "--auto-exit"};
    const auto with = [&](std::vector<std::string> more) {
        more.insert(more.begin(), automated.begin(), automated.end());
        return more;
    };
    const std::vector<Case> cases = {
        {with({"--auto-save", f + "/adir"}), "--auto-save: cannot replace " + f + "/adir: it is a folder, not a regular file"},
        {with({"--auto-save", f + "/fifo"}), "--auto-save: cannot replace " + f + "/fifo: it is a FIFO, not a regular file"},
        {with({"--auto-save", f + "/missing/r.txt"}),
         "--auto-save: cannot create a temporary file beside " + f + "/missing/r.txt: the folder " + f +
             "/missing does not exist"},
        {with({"--auto-save", f + "/readonly/r.txt"}),
         "--auto-save: cannot create a temporary file beside " + f + "/readonly/r.txt: system error 13 (Permission "
         "denied)"},
        {with({"--auto-save", f + "/r.txt"}),
         "the report's JSON file: cannot replace " + f + "/r.json: it is a folder, not a regular file"},
        {with({"--auto-shots", f + "/a-file"}), "--auto-shots: cannot write into " + f + "/a-file: it is a regular file, "
                                                                                           "not a folder"},
        {{"--list-devices", f + "/adir"}, "--list-devices: cannot replace " + f + "/adir: it is a folder, not a regular file"},
        {{"--list-devices", f + "/fifo"}, "--list-devices: cannot write " + f + "/fifo: no program reads this FIFO"},
        {{"--check-embedded", f + "/missing/check.txt"},
         "--check-embedded: cannot create a temporary file beside " + f + "/missing/check.txt: the folder " + f +
             "/missing does not exist"},
    };
    // As root the folder's mode alone would not stop a write: the launcher runs without the power
    // to override it, as any other user does.
    const std::vector<std::string> asAUser = {"--bounding-set", "-dac_override,-dac_read_search,-fowner",
                                              sonnarius::build_tree::perfTest};
    const std::map<std::string, std::optional<std::string>> env = {
        {"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}, {"JACK_DEFAULT_SERVER", "sonnarius-none"}};
    std::vector<std::future<ProgramRun>> runs;
    for (const char* language : {"en", "de"})
        for (const Case& c : cases)
            runs.push_back(std::async(std::launch::async, [&, language] {
                std::vector<std::string> args = asAUser;
                args.insert(args.end(), {"--lang", language});
                args.insert(args.end(), c.args.begin(), c.args.end());
                return runProgram("/usr/bin/setpriv", args, env);
            }));
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const Case& c = cases[i % cases.size()];
        const bool german = i >= cases.size();
        SCOPED_TRACE((german ? "de: " : "en: ") + c.said);
        const ProgramRun run = runs[i].get();
        EXPECT_EQ(run.exitCode, 1) << run.err;
        EXPECT_EQ(run.out, "");
        // One line, said once; nothing of the window, the test or the report's end.
        if (!german) EXPECT_EQ(run.err, "SonnariusPerfTest: " + c.said + "\n");
        else EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
    EXPECT_TRUE(fs::is_empty(folder / "adir"));
    EXPECT_TRUE(fs::is_empty(folder / "readonly"));
    EXPECT_FALSE(fs::exists(folder / "r.txt"));
    EXPECT_FALSE(fs::exists(folder / "missing"));
    EXPECT_EQ(readWholeFile(folder / "a-file"), "x");
}

// A report pair a killed launcher was moving in place is completed before the start checks the
// outputs, whose check sweeps what stopped runs left beside the report: the rest of the pair would
// be lost with it, and a run refused at its start (here for its screenshots' folder) left the new
// report beside the earlier data for good.
TEST(LauncherProgram, AReportPairAKilledSaveLeftIsCompletedBeforeTheOutputsAreChecked) {
    namespace app = sonnarius::app;
    TempFolder folder;
    const auto settings = folder / "settings.ini";
    const std::string report = (folder / "rep.txt").string();
    const auto note = app::reportSaveNotePath(settings);
    ASSERT_EQ(app::writeReportFiles(report, "old report", "{\"old\": 1}\n", false, note).error, "");
    ASSERT_TRUE(sonnarius::fixtures::saveKilled("", "rep.json", [&](sonnarius::platform::FileLayer& files) {
        app::writeReportFiles(report, "new report", "{\"new\": 1}\n", false, files, note);
    }));
    sonnarius::fixtures::writeWholeFile(folder / "a-file", "x");
    const ProgramRun run = launcher({"--simulate", "--lang", "en", "--settings", settings.string(), "--auto",
                                     "--auto-save", report, "--auto-shots", (folder / "a-file").string()},
                                    {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_TRUE(has(run.err, "the report saved when the launcher was stopped is complete now: " +
                                 (folder / "rep.json").string()))
        << run.err;
    EXPECT_TRUE(has(run.err, "--auto-shots: cannot write into ")) << run.err;
    EXPECT_EQ(readWholeFile(report), "\xEF\xBB\xBFnew report");
    EXPECT_EQ(readWholeFile(folder / "rep.json"), "{\"new\": 1}\n");
    EXPECT_FALSE(std::filesystem::exists(note));
}

// The settings are saved when the window closes: a file named in a folder that is not there is
// refused at the start, by name, before anything opens (it was found out only at the end).
TEST(LauncherProgram, SettingsInAFolderThatIsNotThereFailTheStartByName) {
    TempFolder folder;
    const auto missing = folder / "nowhere" / "s.ini";
    const ProgramRun run = launcher({"--simulate", "--settings", missing.string()},
                                    {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(has(run.err, "--settings " + missing.string() + ": the folder " + (folder / "nowhere").string() +
                                 " does not exist"))
        << run.err;
    EXPECT_FALSE(has(run.err, "display")) << run.err;
    EXPECT_EQ(run.out, "");
}

// A folder named as the settings file could never be saved (the run once ended with 0 and saved
// nothing): the start is refused, naming it.
TEST(LauncherProgram, SettingsThatNameAFolderFailTheStartByName) {
    TempFolder folder;
    const ProgramRun run = launcher({"--simulate", "--settings", folder.path().string()},
                                    {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(has(run.err, "--settings " + folder.path().string() + " is a folder, not a regular file: name a "
                                                                        "settings file"))
        << run.err;
    EXPECT_FALSE(has(run.err, "display")) << run.err;
}

// Every output the command line names (the device list, the self-check report, the report and its
// JSON file) in the place of a file the programs keep for the user (the startup cache's secret,
// the per-user settings, the settings file --settings names, also through a link) is refused
// before anything is written or any window opens, naming what the file is: the file keeps its
// bytes (a device list once replaced the user's settings, and the secret, with exit code 0). So is
// a settings file, which the window's close writes, that another program keeps or the run reads as
// something else (it was refused only once the whole test had run).
TEST(LauncherProgram, NoOutputTakesThePlaceOfAFileKeptForTheUser) {
    namespace fs = std::filesystem;
    TempFolder folder;
    const fs::path settings = folder / "appdata" / "Sonnarius";
    const fs::path secret = settings / "startup-cache.secret", perUser = settings / "PerfTest" / "settings.ini";
    const fs::path own = folder / "s.ini", link = folder / "link.ini", report = folder / "r.json";
    const fs::path secretLink = folder / "secret.ini", authorities = folder / "ca.pem";
    fs::create_directories(perUser.parent_path());
    const std::vector<fs::path> kept = {secret, perUser, own, report, authorities};
    for (const fs::path& file : kept) sonnarius::fixtures::writeWholeFile(file, "kept " + file.filename().string());
    fs::create_symlink(own, link);
    fs::create_symlink(secret, secretLink);
    const std::string keptFor = ", kept for the user and written only by ";
    const std::string secretIs = "the startup cache secret " + secret.string() + keptFor + "the player's startup cache";
    const std::string ownIs = "the launcher's settings " + own.string() + keptFor + "the launcher's settings save";
    const std::string perUserIs =
        "the launcher's settings " + perUser.string() + keptFor + "the launcher's settings save";
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--list-devices", secret.string()}, "--list-devices " + secret.string() + " is " + secretIs},
        {{"--check-embedded", secret.string()}, "--check-embedded " + secret.string() + " is " + secretIs},
        {{"--simulate", "--auto", "--auto-save", secret.string()}, "--auto-save " + secret.string() + " is " + secretIs},
        {{"--list-devices", perUser.string()}, "--list-devices " + perUser.string() + " is " + perUserIs},
        {{"--check-embedded", perUser.string()}, "--check-embedded " + perUser.string() + " is " + perUserIs},
        {{"--settings", own.string(), "--list-devices", own.string()}, "--list-devices " + own.string() + " is " + ownIs},
        {{"--settings", own.string(), "--check-embedded", link.string()},
         "--check-embedded " + link.string() + " is " + ownIs},
        {{"--simulate", "--settings", report.string(), "--auto", "--auto-save", (folder / "r.txt").string()},
         "the report's JSON file " + report.string() + " is the launcher's settings " + report.string() + keptFor},
        {{"--simulate", "--settings", secret.string()}, "--settings " + secret.string() + " is " + secretIs},
        {{"--simulate", "--settings", secretLink.string()}, "--settings " + secretLink.string() + " is " + secretIs},
        {{"--simulate", "--submit-ca", authorities.string(), "--settings", authorities.string()},
         "--settings " + authorities.string() + " is the authorities of --submit-ca " + authorities.string() +
             ": the launcher never writes over a file it reads"},
    };
    const std::map<std::string, std::optional<std::string>> env = {
        {"APPDATA", (folder / "appdata").string()}, {"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}};
    std::vector<std::future<ProgramRun>> runs;
    for (const auto& entry : cases) runs.push_back(std::async(std::launch::async, [&] { return launcher(entry.first, env); }));
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const ProgramRun run = runs[i].get();
        EXPECT_EQ(run.exitCode, 1) << cases[i].second;
        EXPECT_TRUE(has(run.err, "SonnariusPerfTest: " + cases[i].second)) << run.err;
        EXPECT_FALSE(has(run.err, "display")) << run.err;
        EXPECT_EQ(run.out, "");
    }
    for (const fs::path& file : kept) EXPECT_EQ(readWholeFile(file), "kept " + file.filename().string()) << file;
    EXPECT_FALSE(fs::exists(folder / "r.txt"));
}

TEST(LauncherProgram, TheSelfCheckSaysWhatTheBuildEmbeds) {
    TempFolder folder;
    // The self-check wins over the device list, and needs no display.
    const ProgramRun run = launcher({"--list-devices", (folder / "devices.txt").string(), "--check-embedded",
                                     (folder / "check.txt").string()},
                                    {{"DISPLAY", std::nullopt}});
    const std::string report = readWholeFile(folder / "check.txt");
    if (SONNARIUS_LAUNCHER_EMBEDS_PLAYER) {
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(report.rfind("embedded=1\r\n", 0), 0u) << report;
        EXPECT_TRUE(has(report, "\r\nremoved=1\r\nok=1\r\n")) << report;
    } else {
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(report, "embedded=0\r\nok=0\r\n");
        EXPECT_TRUE(has(run.err, "embeds no player")) << run.err;
    }
    EXPECT_FALSE(std::filesystem::exists(folder / "devices.txt"));
}

// A write past the file-size limit (ulimit -f) fails as a write, with its reason: the device list,
// and the self-check's test copy of the player it embeds (said on the terminal and in the report). SIGXFSZ ended the launcher without a word
// (exit code 153); the program starts here with the signal at its default action, as a shell
// starts it.
TEST(LauncherProgram, AWritePastTheFileSizeLimitFailsAsAWrite) {
    TempFolder folder;
    const std::map<std::string, std::optional<std::string>> env = {{"DISPLAY", std::nullopt},
                                                                   {"JACK_DEFAULT_SERVER", "sonnarius-none"}};
    sonnarius::fixtures::StartConditions limited;
    limited.fileSizeLimit = 8;  // less than the list's first line
    const ProgramRun list = sonnarius::fixtures::runProgramUnder(
        limited, sonnarius::build_tree::perfTest, {"--list-devices", (folder / "devices.txt").string()}, env, folder.path());
    EXPECT_EQ(list.signal, 0) << list.err;
    EXPECT_EQ(list.exitCode, 1) << list.err;
    EXPECT_TRUE(has(list.err, "File too large")) << list.err;
    EXPECT_FALSE(std::filesystem::exists(folder / "devices.txt"));
    if (!SONNARIUS_LAUNCHER_EMBEDS_PLAYER) return;
    limited.fileSizeLimit = 65536;  // room for the report, not for the player
    const ProgramRun check = sonnarius::fixtures::runProgramUnder(
        limited, sonnarius::build_tree::perfTest, {"--check-embedded", (folder / "check.txt").string()}, env,
        folder.path());
    EXPECT_EQ(check.signal, 0) << check.err;
    EXPECT_EQ(check.exitCode, 1) << check.err;
    // Why is said on the terminal, not only in the report.
    EXPECT_TRUE(has(check.err, "the self-check failed: the embedded player and piece could not be written out: ")) << check.err;
    EXPECT_TRUE(has(check.err, "File too large")) << check.err;
    EXPECT_TRUE(has(check.err, "(its report: ")) << check.err;
    EXPECT_TRUE(has(readWholeFile(folder / "check.txt"), "File too large")) << readWholeFile(folder / "check.txt");
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
        EXPECT_EQ(entry.path().filename().string().find("SonnariusPerfTest.check-"), std::string::npos) << entry.path();
}

// A self-check killed outright left its scratch folder beside its report (a test copy of the
// player, tens of MB), with no mark nor lock, for good. The next self-check there removes what a
// killed one left, said as what it is, before it makes its own, which it removes too.
TEST(LauncherProgram, ASelfCheckRemovesTheScratchFolderAKilledOneLeftBesideItsReport) {
    TempFolder folder;
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::string error;
        sonnarius::platform::FileLock lock;
        if (sonnarius::procedure::makeWorkFolder(folder.path(), lock, error,
                                                 sonnarius::procedure::WorkFolderKind::selfCheck)
                .empty())
            ::_exit(1);
        ::kill(::getpid(), SIGKILL);
    }
    sonnarius::fixtures::ChildProcess killed(pid);
    killed.wait();
    ASSERT_EQ(killed.endingSignal(), SIGKILL) << "exit code " << killed.exitCode();
    std::filesystem::path left;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) left = entry.path();
    ASSERT_FALSE(left.empty());

    const ProgramRun run = launcher({"--check-embedded", (folder / "check.txt").string()},
                                    {{"DISPLAY", std::nullopt}, {"JACK_DEFAULT_SERVER", "sonnarius-none"}});
    EXPECT_EQ(run.exitCode, SONNARIUS_LAUNCHER_EMBEDS_PLAYER ? 0 : 1) << run.err;
    EXPECT_TRUE(has(run.err, "SonnariusPerfTest: removed " + left.string() +
                                 " (0 MB), the scratch folder of an earlier self-check whose launcher ended without "
                                 "removing it\n"))
        << run.err;
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"check.txt"});
}

// The device list held inside JACK's client open, which never returns: the launcher took no signal
// there (its signals were taken only once its window was to open, so Ctrl-C met its default), said
// nothing and wrote nothing. Now it says after a few seconds what it waits for, and a second Ctrl-C
// ends it at once, naming the wait.
TEST(LauncherProgram, CtrlCTwiceEndsADeviceListHeldInsideJacksClientOpen) {
    TempFolder folder;
    auto environment =
        sonnarius::audio::testing::hangingJackEnvironment(sonnarius::build_tree::hangingJack, folder.path());
    environment["DISPLAY"] = std::nullopt;
    sonnarius::fixtures::ChildProcess listing(sonnarius::fixtures::startProgram(
        sonnarius::build_tree::perfTest, {"--list-devices", (folder / "devices.txt").string()}, environment,
        folder / "err.txt", folder.path()));
    ASSERT_TRUE(listing.started());
    const auto end = sonnarius::audio::testing::endWithTwoInterrupts(listing, folder / "err.txt");
    EXPECT_EQ(sonnarius::audio::testing::endedAtOnceNamingTheWait(end), "");
    EXPECT_FALSE(std::filesystem::exists(folder / "devices.txt"));
}

// Under a German window the wait and the last words of a second signal are German, each line whole
// (they were English, without the launcher's name). Both signals come while the launcher is
// stopped, so that they are taken together.
TEST(LauncherProgram, TheLastWordsOfAListHeldInsideJacksClientOpenAreInTheWindowsLanguage) {
    TempFolder folder;
    auto environment =
        sonnarius::audio::testing::hangingJackEnvironment(sonnarius::build_tree::hangingJack, folder.path());
    environment["DISPLAY"] = std::nullopt;
    environment["LC_ALL"] = std::nullopt;
    environment["LC_MESSAGES"] = std::nullopt;
    environment["LANG"] = "de_DE.UTF-8";
    sonnarius::fixtures::ChildProcess listing(sonnarius::fixtures::startProgram(
        sonnarius::build_tree::perfTest, {"--list-devices", (folder / "devices.txt").string()}, environment,
        folder / "err.txt", folder.path()));
    ASSERT_TRUE(listing.started());
    const std::string server = std::string("\u201e") + sonnarius::audio::testing::kHangingServer + "\u201c";
    const std::string wait = "SonnariusPerfTest: Warte auf die Antwort des JACK-Servers " + server + " \u2026\n";
    ASSERT_TRUE(listing.pollWhileRunning([&] { return has(readWholeFile(folder / "err.txt"), wait); }))
        << readWholeFile(folder / "err.txt");
    ASSERT_TRUE(listing.sendTogether({SIGINT, SIGTERM}));
    EXPECT_EQ(listing.wait(), 1);
    const std::string err = readWholeFile(folder / "err.txt");
    EXPECT_TRUE(has(err, "SonnariusPerfTest: Signal 15 erneut: das Programm endet sofort\n"
                         "SonnariusPerfTest: Es hatte "))
        << err;
    EXPECT_TRUE(has(err, " s auf die Antwort des JACK-Servers " + server + " gewartet\n")) << err;
    EXPECT_FALSE(std::filesystem::exists(folder / "devices.txt"));
}

// A signal from the launcher's first moment on ends it as asked, never by its default action (exit
// code -15 and no word, seen 3 s into a start on a loaded machine), nor left unread: one that comes
// while the devices are listed leaves the list unwritten, one that comes while the self-check runs
// makes it fail, each said (exit code 1). The launcher took its signals only once its window was to
// open: before, the list was written and the check passed as if nothing had been asked.
TEST(LauncherProgram, ASignalFromTheFirstMomentEndsTheRunsWithoutAWindow) {
    TempFolder folder;
    const struct {
        std::vector<std::string> args;
        std::string said;
        bool written;  // the file it names is there afterwards
    } cases[] = {
        {{"--list-devices", (folder / "devices.txt").string()},
         "SonnariusPerfTest: ended by signal 15 (Terminated); " + (folder / "devices.txt").string() + " was not written",
         false},
        {{"--check-embedded", (folder / "check.txt").string()},
         "SonnariusPerfTest: ended by signal 15 (Terminated) while the self-check ran (its report: " +
             (folder / "check.txt").string() + ")",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        // A build without the player fails its self-check before it checks anything.
        if (c.args[0] == "--check-embedded" && !SONNARIUS_LAUNCHER_EMBEDS_PLAYER) continue;
        sonnarius::fixtures::StartConditions signalled;
        signalled.pendingSignal = SIGTERM;
        const ProgramRun run = sonnarius::fixtures::runProgramUnder(
            signalled, sonnarius::build_tree::perfTest, c.args,
            {{"DISPLAY", std::nullopt}, {"JACK_DEFAULT_SERVER", "sonnarius-none"}}, folder.path());
        EXPECT_EQ(run.signal, 0) << run.err;
        EXPECT_EQ(run.exitCode, 1) << run.err;
        EXPECT_TRUE(has(run.err, c.said)) << run.err;
        EXPECT_EQ(std::filesystem::exists(c.args[1]), c.written);
    }
}

TEST(LauncherProgram, TheDeviceListWithAndWithoutARunningServer) {
    TempFolder folder;
    const auto file = folder / "devices.txt";
    const auto unwritable = folder / "missing" / "devices.txt";
    auto failing = std::async(std::launch::async, [&] { return launcher({"--list-devices", unwritable.string()}); });
    const ProgramRun without = launcher({"--list-devices", file.string()},
                                        {{"DISPLAY", std::nullopt}, {"JACK_DEFAULT_SERVER", "sonnarius-none"}});
    EXPECT_EQ(without.exitCode, 0) << without.err;
    // The JACK library's own complaints stay quiet (its database's, which bypass it, aside).
    EXPECT_EQ(sonnarius::audio::testing::withoutDatabaseLines(without.err), "") << without.err;
    EXPECT_FALSE(has(readWholeFile(file), "JACK: "));

    const ProgramRun failed = failing.get();
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_TRUE(has(failed.err, unwritable.string())) << failed.err;
    EXPECT_TRUE(has(failed.err, "the folder " + (folder / "missing").string() + " does not exist")) << failed.err;

    sonnarius::audio::testing::JackDummyServer server(48000, 256);
    SONNARIUS_REQUIRE_JACK_SERVER(server);
    const ProgramRun with = launcher({"--list-devices", file.string()}, {{"DISPLAY", std::nullopt}});
    EXPECT_EQ(with.exitCode, 0) << with.err;
    const std::string text = readWholeFile(file);
    EXPECT_EQ(text.rfind("JACK: " + server.name() + " (", 0), 0u) << text;
    EXPECT_TRUE(has(text, ")  | id JACK\r\n")) << text;
}

}  // namespace
