#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/common/blocked_writes.h"
#include "tests/support/common/build_tree.h"
#include "tests/support/common/plan_text.h"
#include "tests/support/common/program_run.h"
#include "tests/support/common/temp_folder.h"
#include "tests/support/polling/child_process.h"
#include "tests/support/demo/demo_organs.h"
#include "tools/demo/demo_organ.h"
#include "tools/demo/demo_piece.h"

// Every sntool command that writes, by what it writes (a file, a folder, a set of files; the
// container with its documents is pack-container's own test's): no output
// takes the place of a file the command reads, named directly or through a link; a run killed while
// it writes over a good earlier output leaves that output whole (or the new one whole, never a mix
// of the two); and the next run removes what the killed one left and says so.
// A namespace of the file's own: the test program is compiled in batches of several files.
namespace command_outputs {

namespace fs = std::filesystem;
using Finished = sonnarius::fixtures::ProgramRun;
using sonnarius::fixtures::readWholeFile;
using sonnarius::fixtures::TempFolder;
using sonnarius::fixtures::writeWholeFile;

bool mentions(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Every file under `folder` with its size and a digest of its bytes: what a folder output holds,
// to compare before and after (a difference names the file).
std::map<std::string, std::string> contentsOf(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        const std::string bytes = readWholeFile(entry.path());
        files[fs::relative(entry.path(), folder).string()] =
            std::to_string(bytes.size()) + " bytes, " + std::to_string(std::hash<std::string>{}(bytes));
    }
    return files;
}

// The files that differ between two contents, each with how: empty when they are alike.
std::string differences(const std::map<std::string, std::string>& now, const std::map<std::string, std::string>& before) {
    std::string text;
    for (const auto& [name, what] : now) {
        const auto was = before.find(name);
        if (was == before.end()) text += name + ": new\n";
        else if (was->second != what) text += name + ": " + was->second + " -> " + what + "\n";
    }
    for (const auto& [name, what] : before)
        if (now.count(name) == 0) text += name + ": gone\n";
    return text;
}

// The temporary file or folder a writer of `target` has beside it now; empty when none.
fs::path growing(const fs::path& target) {
    const std::vector<fs::path> found = sonnarius::fixtures::temporariesOf(target);
    return found.empty() ? fs::path() : found.front();
}

std::uintmax_t sizeOf(const fs::path& file) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(file, ec);
    return ec ? 0 : size;
}

// One small demo organ for the suite, with its settings and cache folders in the suite's folder.
class CommandOutputs : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        suite_ = new TempFolder;
        sonnarius::demo::DemoOrganOptions options;
        options.ranks = 1;
        options.noteStep = 12;
        options.mainSeconds = 0.1;
        options.releaseSeconds = 0.1;
        options.tremulant = false;
        options.glockenspiel = false;
        sonnarius::fixtures::writeDemoOrgan(organ(), options);
        const std::vector<std::uint8_t> piece = sonnarius::demo::demoPieceSmf();
        writeWholeFile(organ() / "demo.mid", std::string(piece.begin(), piece.end()));
    }
    static void TearDownTestSuite() {
        delete suite_;
        suite_ = nullptr;
    }
    static fs::path organ() { return suite_->path() / "organ"; }
    static fs::path organJson() { return organ() / "organ.json"; }
    static fs::path recording() {
        for (const auto& entry : fs::recursive_directory_iterator(organ()))
            if (entry.path().extension() == ".wav" && entry.path().parent_path().filename() == "Main") return entry.path();
        return {};
    }

    std::map<std::string, std::optional<std::string>> environment() const {
        return {{"APPDATA", (tmp_ / "settings").string()}, {"XDG_CACHE_HOME", (tmp_ / "cache").string()},
                {"SONNARIUS_REFERENCE_ROOT", std::nullopt}};
    }
    Finished sntool(const std::vector<std::string>& args) const {
        return sonnarius::fixtures::runProgram(sonnarius::build_tree::sntool, args, environment());
    }
    std::future<Finished> sntoolAside(const std::vector<std::string>& args) const {
        return std::async(std::launch::async, [this, args] { return sntool(args); });
    }
    // Starts sntool in the background; the test kills it once it sees it write.
    sonnarius::fixtures::ChildProcess start(const std::vector<std::string>& args) const {
        return sonnarius::fixtures::ChildProcess(sonnarius::fixtures::startProgram(
            sonnarius::build_tree::sntool, args, environment(), tmp_ / "killed.err", tmp_.path()));
    }
    std::string plan(const fs::path& file, const std::string& midi, const std::string& out, const std::string& extra) const {
        writeWholeFile(file, sonnarius::fixtures::planWith("midi=" + midi + "\nout=" + out +
                                                                "\nworkers=1\nruns=1\nrun_seconds=1\nsettle_seconds=0.1\n"
                                                                "pause_seconds=0.1\n",
                                                            extra));
        return file.string();
    }

    static TempFolder* suite_;
    TempFolder tmp_;
};
TempFolder* CommandOutputs::suite_ = nullptr;

// The table: each command with an output that is one of its inputs, named directly and through a
// link. Each is refused before anything is written, naming both, and the input keeps its bytes.
TEST_F(CommandOutputs, NoCommandWritesOverAFileItReadsUnderAnyName) {
    const fs::path rec = recording();
    ASSERT_FALSE(rec.empty());
    const fs::path noise = organ() / "noises" / "blower.wav";
    ASSERT_TRUE(fs::is_regular_file(noise));
    fs::create_symlink(organJson(), tmp_ / "organ-link.json");
    fs::create_symlink(noise, tmp_ / "noise-link.wav");
    fs::create_symlink(rec, tmp_ / "pipe-link.wav");
    const fs::path cache = tmp_ / "organ.cache";
    const fs::path secret = tmp_ / "settings" / "Sonnarius" / "startup-cache.secret";
    const std::vector<std::string> load = {"--sample-root", organ().string()};
    // The pack stored under the container's name in DIR, and DIR through a link.
    fs::create_directories(tmp_ / "pc");
    fs::copy_file(sonnarius::build_tree::perftestPack, tmp_ / "pc" / "SonnariusPerfTest.snorg");
    fs::create_directory_symlink(tmp_ / "pc", tmp_ / "pc-link");
    const std::string pack = (tmp_ / "pc" / "SonnariusPerfTest.snorg").string();
    // A series whose piece is its own runs table, or whose trace is a link to its piece, or whose
    // plan is stored as its own summary.
    fs::create_directories(tmp_ / "out");
    fs::permissions(tmp_ / "out", fs::perms::owner_all);
    fs::copy_file(organ() / "demo.mid", tmp_ / "out" / "runs.csv");
    fs::copy_file(organ() / "demo.mid", tmp_ / "piece.mid");
    fs::create_directories(tmp_ / "out2");
    fs::permissions(tmp_ / "out2", fs::perms::owner_all);
    fs::create_symlink(tmp_ / "piece.mid", tmp_ / "out2" / "trace.csv");
    fs::create_directories(tmp_ / "out3");
    fs::permissions(tmp_ / "out3", fs::perms::owner_all);
    const std::string out = (tmp_ / "out").string(), out2 = (tmp_ / "out2").string(), out3 = (tmp_ / "out3").string();
    const std::string piece = (tmp_ / "piece.mid").string();

    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string said;
        fs::path input;  // keeps its bytes
    };
    const std::string table = ": a table the command writes never takes the place of a file it reads";
    const std::string series = ": a file the series writes never takes the place of one it reads";
    const std::string project = "the organ project " + organJson().string();
    std::vector<Case> cases = {
        {{"export", organJson().string(), "--bandsout", organJson().string()}, 2,
         "--bandsout " + organJson().string() + " is " + project + table, organJson()},
        {{"export", organJson().string(), "--derivedout", (tmp_ / "organ-link.json").string()}, 2,
         "--derivedout " + (tmp_ / "organ-link.json").string() + " is " + project + table, organJson()},
        {{"export", organJson().string(), "--qualityout", rec.string()}, 2,
         "--qualityout " + rec.string() + " is the organ's recording " + rec.string() + table, rec},
        {{"export", organJson().string(), "--qualityout", (tmp_ / "noise-link.wav").string()}, 2,
         "--qualityout " + (tmp_ / "noise-link.wav").string() + " is the organ's recording " + noise.string() + table,
         noise},
        {{"export", organJson().string(), "--bandsout", cache.string(), "--startup-cache", cache.string()}, 2,
         "--bandsout " + cache.string() + " is the startup cache " + cache.string() + table, {}},
        {{"export", organJson().string(), "--bandsout", secret.string(), "--startup-cache", cache.string()}, 2,
         "--bandsout " + secret.string() + " is the startup cache secret " + secret.string() + table, {}},
        {{"load-organ", organJson().string(), "--startup-cache", organJson().string()}, 2,
         "--startup-cache " + organJson().string() + " is " + project +
             ": the cache never takes the place of a file the command reads",
         organJson()},
        {{"load-organ", organJson().string(), "--startup-cache", (tmp_ / "pipe-link.wav").string()}, 2,
         "--startup-cache " + (tmp_ / "pipe-link.wav").string() + " is the organ's recording " + rec.string() +
             ": the cache never takes the place of a file the command reads",
         rec},
        {{"pack-container", (tmp_ / "pc").string(), "--size", "0.01", "--pack", pack}, 1,
         "cannot write " + (tmp_ / "pc").string() + ": it holds the data pack of --pack " + pack + ", which this run reads",
         pack},
        {{"pack-container", (tmp_ / "pc-link").string(), "--size", "0.01", "--pack", pack}, 1,
         "cannot write " + (tmp_ / "pc-link").string() + ": it holds the data pack of --pack " + pack +
             ", which this run reads",
         pack},
        {{"host-sim", plan(tmp_ / "own.plan", out + "/runs.csv", out, "")}, 1,
         "the series' runs.csv " + out + "/runs.csv is the plan's piece (midi=) " + out + "/runs.csv" + series,
         tmp_ / "out" / "runs.csv"},
        {{"host-sim", plan(tmp_ / "linked.plan", piece, out2, "")}, 1,
         "the series' trace.csv " + out2 + "/trace.csv is the plan's piece (midi=) " + piece + series, piece},
        {{"host-sim", plan(tmp_ / "out3" / "summary.json", piece, out3, "")}, 1,
         "the series' summary.json " + out3 + "/summary.json is the series plan " + out3 + "/summary.json" + series,
         tmp_ / "out3" / "summary.json"},
    };
    for (Case& c : cases)
        if (c.args[0] == "export" || c.args[0] == "load-organ") c.args.insert(c.args.begin() + 2, load.begin(), load.end());
    std::vector<std::string> before;
    for (const Case& c : cases) before.push_back(c.input.empty() ? std::string() : readWholeFile(c.input));
    // Each sntool start costs most of a second in the sanitizer build: the commands run side by side.
    std::vector<std::future<Finished>> runs;
    for (const Case& c : cases) runs.push_back(sntoolAside(c.args));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        const Finished run = runs[i].get();
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_TRUE(mentions(run.err, c.said)) << run.err;
        if (!c.input.empty()) {
            EXPECT_EQ(readWholeFile(c.input), before[i]);
        }
    }
    // Nothing was written beside the inputs, and no table or cache in their places.
    EXPECT_FALSE(fs::exists(cache));
    EXPECT_TRUE(sonnarius::fixtures::temporariesOf(organJson()).empty());
    EXPECT_FALSE(fs::exists(tmp_ / "out" / "trace.csv"));
    EXPECT_FALSE(fs::exists(tmp_ / "out3" / "runs.csv"));
    EXPECT_TRUE(fs::exists(tmp_ / "pc" / "SonnariusPerfTest.snorg"));
    EXPECT_FALSE(fs::exists(tmp_ / "pc" / "organ.json"));
}

// The table of outputs each command's write would refuse at its end for another reason than an
// input (a folder or a FIFO without a reader in its place, a folder that is not there, cannot be
// made or takes no new file): each is refused at the start, before a sample loads or a test runs,
// in one line naming the option, said once, in the words the write would have said. A render, an
// export and a real disk test used to do all their work first.
TEST_F(CommandOutputs, EveryOutputItsWriteWouldRefuseIsRefusedBeforeTheWork) {
    fs::create_directory(tmp_ / "adir");
    fs::create_directory(tmp_ / "readonly");
    fs::permissions(tmp_ / "readonly", fs::perms::owner_read | fs::perms::owner_exec);
    ASSERT_EQ(::mkfifo((tmp_ / "fifo").c_str(), 0600), 0);
    writeWholeFile(tmp_ / "a-file", "x");
    writeWholeFile(tmp_ / "keys.txt", "on 60 @0ms\noff 60 @50ms\n");
    writeWholeFile(tmp_ / "save.txt", "setter save " + (tmp_ / "a-file" / "x" / "p.json").string() + " @20ms\n");
    const std::string t = tmp_.path().string(), organ = organJson().string(), root = this->organ().string();
    const std::vector<std::string> render = {"render", organ, "--sample-root", root, "--logic",
                                             (this->organ() / "logic.json").string(), "--seconds", "0.1", "--script"};
    const auto with = [](std::vector<std::string> args, const std::vector<std::string>& more) {
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    struct Case {
        std::vector<std::string> args;
        std::string said;
        bool asAUser = false;  // without root's power over a folder's mode
    };
    const std::string keys = t + "/keys.txt";
    const std::vector<Case> cases = {
        {with(render, {keys, "--out", t + "/adir"}),
         "--out " + t + "/adir: cannot replace " + t + "/adir: it is a folder, not a regular file"},
        {with(render, {keys, "--out", t + "/missing/r.wav"}),
         "--out " + t + "/missing/r.wav: cannot create a temporary file beside " + t + "/missing/r.wav: the folder " + t +
             "/missing does not exist"},
        {with(render, {keys, "--out", t + "/fifo"}), "--out " + t + "/fifo: cannot write " + t + "/fifo: no program reads this FIFO"},
        {with(render, {keys, "--out", t + "/readonly/r.wav"}),
         "--out " + t + "/readonly/r.wav: cannot create a temporary file beside " + t +
             "/readonly/r.wav: system error 13 (Permission denied)",
         true},
        {with(render, {t + "/save.txt", "--out", t + "/r.wav"}),
         t + "/save.txt:1: setter save: cannot create the folder " + t + "/a-file/x: Not a directory"},
        {{"export", organ, "--sample-root", root, "--bandsout", t + "/adir"},
         "--bandsout " + t + "/adir: cannot replace " + t + "/adir: it is a folder, not a regular file"},
        {{"export", organ, "--sample-root", root, "--qualityout", t + "/missing/q.tbl"},
         "--qualityout " + t + "/missing/q.tbl: cannot create a temporary file beside " + t +
             "/missing/q.tbl: the folder " + t + "/missing does not exist"},
        {{"perftest-run", "--sim-seconds", "60", "--real-disk", "--work-folder", t + "/a-file"},
         "--work-folder " + t + "/a-file: cannot write into " + t + "/a-file: it is a regular file, not a folder"},
        {{"perftest-run", "--sim-seconds", "60", "--real-disk", "--work-folder", t + "/readonly"},
         "--work-folder " + t + "/readonly: cannot write into " + t + "/readonly: system error 13 (Permission denied)",
         true},
        {{"perftest-engine", "--host", organ, "--work-folder", t + "/missing"},
         "--work-folder " + t + "/missing: cannot write into " + t + "/missing: the folder does not exist"},
    };
    std::vector<std::future<Finished>> runs;
    for (const Case& c : cases) {
        if (!c.asAUser) {
            runs.push_back(sntoolAside(c.args));
            continue;
        }
        // As root the folder's mode alone would not stop a write: the command runs without the
        // power to override it, as any other user does.
        std::vector<std::string> args = {"--bounding-set", "-dac_override,-dac_read_search,-fowner",
                                         sonnarius::build_tree::sntool};
        args.insert(args.end(), c.args.begin(), c.args.end());
        runs.push_back(std::async(std::launch::async, [this, args] {
            return sonnarius::fixtures::runProgram("/usr/bin/setpriv", args, environment());
        }));
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.said);
        const Finished run = runs[i].get();
        EXPECT_EQ(run.exitCode, 1) << run.err;
        EXPECT_EQ(run.err, c.said + "\n");
        EXPECT_EQ(run.out, "");
    }
    EXPECT_TRUE(fs::is_empty(tmp_ / "adir"));
    EXPECT_TRUE(fs::is_empty(tmp_ / "readonly"));
    EXPECT_FALSE(fs::exists(tmp_ / "missing"));
    EXPECT_FALSE(fs::exists(tmp_ / "r.wav"));
    EXPECT_EQ(readWholeFile(tmp_ / "a-file"), "x");
}

// The table of the files the programs keep for the user (the startup cache's secret, a startup
// cache, an organ's preferences, the launcher's settings, a profile): each command and option that
// writes, given one of them directly, through a link or as another (hard) link, is refused before
// anything is written, naming what the file is and whose it is, whatever the command reads; the
// file keeps its bytes. The cache's own command still writes the cache. (A folder output that
// holds one is refused by the output layer's own test: make-organ and pack-container refuse a
// folder that holds no organ or container before that.)
TEST_F(CommandOutputs, NoCommandWritesOverAFileKeptForTheUser) {
    const fs::path settings = tmp_ / "settings" / "Sonnarius";
    const fs::path secret = settings / "startup-cache.secret";
    const fs::path cache = tmp_ / "cache" / "Sonnarius" / "SonnariusStartup-wav.cache";
    // Another organ's (a render reads this organ's, and every profile where custom temperaments
    // were kept once: they are its inputs then).
    const fs::path preferences = settings / "organ-preferences-other-0badcafe.json";
    const fs::path launcher = settings / "PerfTest" / "settings.ini";
    const fs::path profile = settings / "crescendo.profile.json";
    fs::create_directories(settings / "PerfTest");
    fs::create_directories(cache.parent_path());
    const std::vector<fs::path> kept = {secret, cache, preferences, launcher, profile};
    // The secret as a start made it: 32 bytes, the owner's only.
    const auto bytesOf = [](const fs::path& file) { return "kept: " + std::string(26, file.filename().string()[0]); };
    for (const fs::path& file : kept) writeWholeFile(file, bytesOf(file));
    fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
    fs::create_symlink(secret, tmp_ / "secret-link");
    fs::create_hard_link(preferences, tmp_ / "preferences-hard");
    writeWholeFile(tmp_ / "save-secret.txt", "setter save " + secret.string() + " @20ms\n");
    fs::create_hard_link(launcher, tmp_ / "launcher-hard");
    writeWholeFile(tmp_ / "save-launcher.txt", "setter save " + (tmp_ / "launcher-hard").string() + " @20ms\n");
    writeWholeFile(tmp_ / "keys.txt", "on 60 @0ms\noff 60 @50ms\n");
    const std::string keptFor = ", kept for the user and written only by ";
    const std::string secretIs = "the startup cache secret " + secret.string() + keptFor + "the player's startup cache";
    const std::string preferencesIs =
        "the organ's preferences " + preferences.string() + keptFor + "the player's preference save";

    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string said;
    };
    const std::string organ = organJson().string(), root = this->organ().string();
    const std::vector<std::string> render = {"render", organ, "--sample-root", root, "--logic",
                                             (this->organ() / "logic.json").string(), "--seconds", "0.1"};
    const std::string keys = (tmp_ / "keys.txt").string();
    const auto with = [](std::vector<std::string> args, const std::vector<std::string>& more) {
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    const std::vector<Case> cases = {
        {{"export", organ, "--sample-root", root, "--bandsout", secret.string()}, 2,
         "--bandsout " + secret.string() + " is " + secretIs},
        {{"export", organ, "--sample-root", root, "--qualityout", (tmp_ / "secret-link").string()}, 2,
         "--qualityout " + (tmp_ / "secret-link").string() + " is " + secretIs},
        {{"export", organ, "--sample-root", root, "--derivedout", (tmp_ / "preferences-hard").string()}, 2,
         "--derivedout " + (tmp_ / "preferences-hard").string() + " is " + preferencesIs},
        {{"export", organ, "--sample-root", root, "--bandsout", profile.string()}, 2,
         "--bandsout " + profile.string() + " is the profile " + profile.string() + keptFor +
             "the player's profile saves"},
        {{"load-organ", organ, "--sample-root", root, "--startup-cache", launcher.string()}, 2,
         "--startup-cache " + launcher.string() + " is the launcher's settings " + launcher.string() + keptFor +
             "the launcher's settings save"},
        {with(render, {"--script", (tmp_ / "save-secret.txt").string(), "--out", (tmp_ / "x.wav").string()}), 2,
         "save-secret.txt:1: setter save " + secret.string() + " is " + secretIs},
        {with(render, {"--script", (tmp_ / "save-launcher.txt").string(), "--out", (tmp_ / "x.wav").string()}), 2,
         "save-launcher.txt:1: setter save " + (tmp_ / "launcher-hard").string() + " is the launcher's settings " +
             launcher.string() + keptFor + "the launcher's settings save"},
        {with(render, {"--fake-job", "tone", "--script", keys, "--out", (tmp_ / "secret-link").string()}), 2,
         "--out " + (tmp_ / "secret-link").string() + " is " + secretIs},
        {with(render, {"--fake-job", "tone", "--script", keys, "--out", cache.string()}), 2,
         "--out " + cache.string() + " is the startup cache " + cache.string() + keptFor + "the player's startup cache"},
        {with(render, {"--fake-job", "tone", "--script", keys, "--out", launcher.string()}), 2,
         "--out " + launcher.string() + " is the launcher's settings " + launcher.string() + keptFor},
        {{"host-sim", plan(tmp_ / "kept.plan", (this->organ() / "demo.mid").string(), settings.string(), "")}, 1,
         "the out folder " + settings.string() + " is the settings folder " + settings.string() + keptFor},
    };
    std::vector<std::future<Finished>> runs;
    for (const Case& c : cases) runs.push_back(sntoolAside(c.args));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        const Finished run = runs[i].get();
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_TRUE(mentions(run.err, c.said)) << run.err;
    }
    for (const fs::path& file : kept) {
        EXPECT_EQ(readWholeFile(file), bytesOf(file)) << file;
        EXPECT_TRUE(sonnarius::fixtures::temporariesOf(file).empty()) << file;
    }
    EXPECT_FALSE(fs::exists(tmp_ / "x.wav"));
    EXPECT_EQ(contentsOf(settings).size(), kept.size() - 1);

    // The startup cache's own command writes it.
    const Finished owner = sntool({"load-organ", organ, "--sample-root", root, "--startup-cache", cache.string()});
    EXPECT_EQ(owner.exitCode, 0) << owner.err;
    EXPECT_TRUE(mentions(owner.out, "cache=rebuilt")) << owner.out;
    EXPECT_NE(readWholeFile(cache), bytesOf(cache));
    EXPECT_EQ(readWholeFile(secret), bytesOf(secret));
}

// A series whose piece, or plan, lies in its out folder under a name the series makes while it
// runs (a per-callback file), named directly or through a link and "..": refused before anything
// is written, naming both; the piece keeps its bytes and the earlier series in the folder stays
// as it was, every file of it. It used to play the whole series, fail at its end and lose the
// piece with the earlier series.
TEST_F(CommandOutputs, ASeriesNeverTakesItsOwnPieceUnderANameItMakesWhileItRuns) {
    const fs::path out = tmp_ / "out";
    fs::create_directories(out);
    fs::permissions(out, fs::perms::owner_all);
    fs::create_directories(tmp_ / "lk");
    fs::create_directory_symlink(out, tmp_ / "lk" / "o");
    const std::string piece = (organ() / "demo.mid").string();
    const std::string good = plan(tmp_ / "good.plan", piece, out.string(), "workers=1,2\nruns=2\n");
    ASSERT_EQ(sntool({"host-sim", good}).exitCode, 0);
    ASSERT_TRUE(fs::exists(out / "cb-1-1-1.csv"));
    ASSERT_TRUE(fs::exists(out / "cb-2-1-2.csv"));
    // The piece stored over one per-callback file of the earlier series, the plan over another.
    fs::copy_file(piece, out / "cb-1-1-1.csv", fs::copy_options::overwrite_existing);
    fs::copy_file(piece, out / "cb-2-1-2.csv", fs::copy_options::overwrite_existing);
    const std::string ownPlan = plan(out / "rel-9-9-9.csv", piece, out.string(), "workers=1,2\nruns=2\n");
    const auto earlier = contentsOf(out);
    const std::string never = ": a file the series writes never takes the place of one it reads";
    struct Case {
        std::string plan;
        std::string said;
    };
    const std::vector<Case> cases = {
        {plan(tmp_ / "own-piece.plan", (out / "cb-1-1-1.csv").string(), out.string(), "workers=1,2\nruns=2\n"),
         "the series' cb-1-1-1.csv " + (out / "cb-1-1-1.csv").string() + " is the plan's piece (midi=) " +
             (out / "cb-1-1-1.csv").string() + never},
        {plan(tmp_ / "linked-piece.plan", (tmp_ / "lk" / "o" / ".." / "out" / "cb-2-1-2.csv").string(), out.string(),
              "workers=1,2\nruns=2\n"),
         "the series' cb-2-1-2.csv " + (out / "cb-2-1-2.csv").string() + " is the plan's piece (midi=) " +
             (tmp_ / "lk" / "o" / ".." / "out" / "cb-2-1-2.csv").string() + never},
        {ownPlan,
         "the series' rel-9-9-9.csv " + (out / "rel-9-9-9.csv").string() + " is the series plan " + ownPlan + never},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plan);
        const Finished run = sntool({"host-sim", c.plan});
        EXPECT_EQ(run.exitCode, 1) << run.err;
        EXPECT_TRUE(mentions(run.err, c.said)) << run.err;
        EXPECT_EQ(differences(contentsOf(out), earlier), "");
    }
    EXPECT_EQ(readWholeFile(out / "cb-1-1-1.csv"), readWholeFile(piece));
}

// A folder: make-organ killed while it builds over an earlier organ leaves that organ whole (the
// new one grows beside it); the next build removes what the killed one left, says so, and swaps
// its organ in whole. It used to leave new files beside old ones, and load-organ loaded the mix.
TEST_F(CommandOutputs, AKilledMakeOrganLeavesTheEarlierOrganWhole) {
    // The earlier organ as make-organ writes it, written here (a start of the sanitizer build's
    // sntool costs seconds more).
    const fs::path dir = tmp_ / "demo";
    sonnarius::demo::DemoOrganOptions options;
    options.ranks = 1;
    options.noteStep = 12;
    sonnarius::fixtures::writeDemoOrgan(dir, options);
    const auto earlier = contentsOf(dir);
    const std::vector<std::string> larger = {"make-organ", dir.string(), "--ranks", "1", "--seconds", "0.1",
                                             "--release", "0.1"};
    sonnarius::fixtures::ChildProcess program = start(larger);
    ASSERT_TRUE(program.started());
    // Killed once the new organ has files of its own.
    ASSERT_TRUE(program.pollWhileRunning([&] {
        const fs::path building = growing(dir);
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(building, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            if (it->is_regular_file(ec)) return true;
        return false;
    })) << readWholeFile(tmp_ / "killed.err");
    program.stop(SIGKILL);
    EXPECT_EQ(differences(contentsOf(dir), earlier), "");
    const fs::path left = growing(dir);
    ASSERT_FALSE(left.empty());

    const Finished again = sntool(larger);
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_TRUE(mentions(again.err, "sntool: removed what a stopped run left while writing " + dir.string() + ": " +
                                   left.filename().string() + "/ ("))
        << again.err;
    EXPECT_TRUE(growing(dir).empty());
    EXPECT_NE(contentsOf(dir), earlier);
}

// A series: host-sim killed while a series runs over an earlier one leaves the earlier series
// whole (its tables and its summary, no file of the new one); it used to truncate the earlier
// tables as the series began. The next series removes what the killed one left and says so.
TEST_F(CommandOutputs, AKilledSeriesLeavesTheEarlierSeriesWhole) {
    fs::create_directories(tmp_ / "out");
    fs::permissions(tmp_ / "out", fs::perms::owner_all);
    const std::string piece = (organ() / "demo.mid").string(), out = (tmp_ / "out").string();
    const std::string quick = plan(tmp_ / "quick.plan", piece, out, "");
    ASSERT_EQ(sntool({"host-sim", quick}).exitCode, 0);
    auto earlier = contentsOf(tmp_ / "out");
    // The series' live state and its lock (the host's process id), not its tables.
    earlier.erase("state.json");
    earlier.erase("series.lock");
    ASSERT_TRUE(earlier.count("summary.json"));
    const std::string endless = plan(tmp_ / "endless.plan", piece, out, "runs=1000\nrun_seconds=5\n");
    sonnarius::fixtures::ChildProcess program = start({"host-sim", endless});
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(program.pollWhileRunning([&] { return sizeOf(growing(tmp_ / "out" / "runs.csv")) > 0; }))
        << readWholeFile(tmp_ / "killed.err");
    program.stop(SIGKILL);
    // The earlier tables and summary as they were; beside them only the killed run's temporaries.
    auto after = contentsOf(tmp_ / "out");
    after.erase("state.json");
    after.erase("series.lock");
    std::erase_if(after, [](const auto& file) { return mentions(file.first, ".sn-"); });
    EXPECT_EQ(differences(after, earlier), "");

    const Finished again = sntool({"host-sim", quick});
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_TRUE(mentions(again.err, "sntool: removed what a stopped run left in " + out + ": ")) << again.err;
    EXPECT_TRUE(mentions(again.err, "runs.csv.sn-")) << again.err;
    for (const auto& entry : fs::directory_iterator(tmp_ / "out"))
        EXPECT_FALSE(mentions(entry.path().filename().string(), ".sn-")) << entry.path();
}

// A file: perftest-disk --write killed while it writes leaves no file in its path (the file grows
// under a temporary name); the next run removes that, says so, and measures. A killed write used to
// leave the path taken, and the next run failed with "File exists".
TEST_F(CommandOutputs, AKilledDiskWriteLeavesNothingInTheNextRunsWay) {
    // On the build tree's drive: a memory file system refuses direct I/O.
    const char* build = std::getenv("SONNARIUS_TEST_BINARY_DIR");
    const fs::path folder = fs::path(build != nullptr ? build : tmp_.path().string()) /
                            ("outputs-disk-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    const fs::path file = folder / "data.bin";
    const std::vector<std::string> args = {"perftest-disk", file.string(), "--write", "1", "--small-seconds", "1",
                                           "--large-seconds", "1"};
    sonnarius::fixtures::ChildProcess program = start(args);
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(program.pollWhileRunning([&] { return sizeOf(growing(file)) > 0; })) << readWholeFile(tmp_ / "killed.err");
    program.stop(SIGKILL);
    EXPECT_FALSE(fs::exists(file));
    const fs::path left = growing(file);
    ASSERT_FALSE(left.empty());
    const Finished again = sntool(args);
    fs::remove_all(folder);
    if (mentions(again.err, "memory file system")) GTEST_SKIP() << again.err;
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_TRUE(mentions(again.err, "sntool: removed what a stopped run left while writing " + file.string() + ": " +
                                   left.filename().string() + " ("))
        << again.err;
    EXPECT_TRUE(mentions(again.out, "complete=1")) << again.out;
}

// The same killed while it reads the file it wrote (the 16 KiB reads, which last their seconds):
// the file was named once whole, so the kill left a file of GiBs in FILE's place, which every later
// run refused ("File exists") and nothing removed. It is read under its temporary name now, and the
// next run removes it, says so, and measures.
TEST_F(CommandOutputs, AKilledDiskReadLeavesNothingInTheNextRunsWay) {
    // On the build tree's drive: a memory file system refuses direct I/O.
    const char* build = std::getenv("SONNARIUS_TEST_BINARY_DIR");
    const fs::path folder = fs::path(build != nullptr ? build : tmp_.path().string()) /
                            ("outputs-read-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    const fs::path file = folder / "data.bin";
    sonnarius::fixtures::ChildProcess program =
        start({"perftest-disk", file.string(), "--write", "0.01", "--small-seconds", "600", "--large-seconds", "1"});
    ASSERT_TRUE(program.started());
    const bool reading = program.pollWhileRunning([&] { return mentions(readWholeFile(tmp_ / "killed.err"), "read-small"); });
    program.stop(SIGKILL);
    const std::string said = readWholeFile(tmp_ / "killed.err");
    if (mentions(said, "memory file system")) {
        fs::remove_all(folder);
        GTEST_SKIP() << said;
    }
    ASSERT_TRUE(reading) << said;
    EXPECT_FALSE(fs::exists(file));
    const fs::path left = growing(file);
    ASSERT_FALSE(left.empty());
    const Finished again =
        sntool({"perftest-disk", file.string(), "--write", "0.01", "--small-seconds", "1", "--large-seconds", "1"});
    std::vector<std::string> after;
    for (const auto& entry : fs::directory_iterator(folder)) after.push_back(entry.path().filename().string());
    fs::remove_all(folder);
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_TRUE(mentions(again.err, "sntool: removed what a stopped run left while writing " + file.string() + ": " +
                                   left.filename().string() + " ("))
        << again.err;
    EXPECT_TRUE(mentions(again.out, "complete=1")) << again.out;
    EXPECT_EQ(after, std::vector<std::string>{}) << "the test file goes after the test";
}

}  // namespace command_outputs
