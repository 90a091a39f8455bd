// SonnariusPerfHost as a load-test host, started as the launcher starts it: a series plan with
// control=1 in SONNARIUS_REFERENCE_IXTAL, the driver output on a JACK dummy server, and the
// launcher's requests answered through files.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/audio/jack_dummy_server.h"
#include "tests/support/audio/jack_required.h"
#include "tests/support/common/build_tree.h"
#include "tests/support/common/plan_text.h"
#include "tests/support/common/program_run.h"
#include "tests/support/common/temp_folder.h"
#include "tests/support/polling/child_process.h"
#include "tests/support/demo/demo_organs.h"
#include "tools/demo/demo_organ.h"
#include "tools/demo/demo_piece.h"

extern char** environ;

namespace {

using sonnarius::fixtures::readWholeFile;
using sonnarius::fixtures::TempFolder;
using sonnarius::fixtures::writeWholeFile;

std::string value(const std::string& text, const std::string& key) {
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    return "<missing>";
}

// Whether a failed run's reason names only what a busy machine causes (the callback waited for a
// processor: dropouts, over-budget callbacks, DSP load), never what the engine or the telemetry
// counted (steals, misses, failed callbacks, gaps).
bool onlyLoadCaused(const std::string& reason) {
    if (reason.empty()) return false;
    std::istringstream items(reason);
    for (std::string item; std::getline(items, item, ';');) {
        while (!item.empty() && item.front() == ' ') item.erase(0, 1);
        bool known = false;
        for (const char* cause :
             {"output_dropouts=", "over-budget callbacks", "more than ", "DSP peak ", "DSP window mean ",
              "causes: "})  // the slow-cause part of an over-budget text
            known = known || item.rfind(cause, 0) == 0;
        if (!known) return false;
    }
    return true;
}

// The fields of one CSV row; a quoted field may hold commas and doubled quotes.
std::vector<std::string> csvFields(const std::string& row) {
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (std::size_t i = 0; i < row.size(); ++i) {
        const char c = row[i];
        if (quoted && c == '"' && i + 1 < row.size() && row[i + 1] == '"') {
            fields.back() += '"';
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

// One column of every row of runs.csv.
std::vector<std::string> runsColumn(const std::string& table, const std::string& name) {
    std::istringstream in(table);
    std::string line;
    std::getline(in, line);
    const std::vector<std::string> header = csvFields(line);
    const auto column = static_cast<std::size_t>(std::find(header.begin(), header.end(), name) - header.begin());
    std::vector<std::string> values;
    while (std::getline(in, line)) {
        const std::vector<std::string> fields = csvFields(line);
        values.push_back(column < fields.size() ? fields[column] : "<missing>");
    }
    return values;
}

class HostMode : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        organ_ = new TempFolder;
        sonnarius::demo::DemoOrganOptions options;
        options.noises = false;
        options.wind = false;  // identical requests must play identical output
        options.ranks = 2;
        options.sampleRate = 48000;
        options.mainSeconds = 0.12;
        options.releaseSeconds = 0.05;
        sonnarius::fixtures::writeDemoOrgan(organ_->path(), options);
        const auto piece = sonnarius::demo::demoPieceSmf();
        writeWholeFile(organ_->path() / "demo.mid", std::string(piece.begin(), piece.end()));
    }
    static void TearDownTestSuite() {
        delete organ_;
        organ_ = nullptr;
    }
    ~HostMode() override { stop(); }

    // Starts the player with the plan; false when it could not be started.
    bool start(const std::string& planExtra) {
        const auto out = work_.path() / "series";
        writeWholeFile(work_.path() / "host.plan",
                       sonnarius::fixtures::planWith("mode=allram\nmidi=" + (organ_->path() / "demo.mid").string() +
                                                         "\nout=" + out.string() +
                                                         "\ncontrol=1\nworkers=1\nbuffers=1024\nmanuals=2\n"
                                                         "settle_seconds=0.2\nmin_drain_seconds=1.1\n",
                                                     planExtra));
        const auto& root = organ_->path();
        // As the launcher starts it: a results root (every stop drawn); the suite's, so that the
        // second start finds the startup cache the first one saved.
        player_ = sonnarius::fixtures::ChildProcess(sonnarius::fixtures::startProgram(
            sonnarius::build_tree::perfHost,
            {root.string(), "-1", "asio", "0", "play", "1", "mainstream", "organjson=" + (root / "organ.json").string(),
             "logicjson=" + (root / "logic.json").string(), "asiodriver=JACK", "asiowarmup=0", "asioframes=1024",
             "refstops=100"},
            {{"SONNARIUS_REFERENCE_IXTAL", (work_.path() / "host.plan").string()},
             {"SONNARIUS_REFERENCE_ROOT", root.string()}},
            work_.path() / "stderr.txt", work_.path()));
        return player_.started();
    }
    // Waits for a file the player writes, as long as the player runs (at most five minutes).
    bool waitFor(const std::string& name) {
        const auto file = work_.path() / "series" / name;
        return waitUntil([&file] { return std::filesystem::exists(file); });
    }
    // Waits until `holds` is true, as long as the player runs (at most five minutes); what it says last.
    template <typename Holds>
    bool waitUntil(Holds holds) {
        return player_.pollWhileRunning(holds);
    }
    std::string ask(const std::string& request, const std::string& seq) {
        const auto folder = work_.path() / "series";
        writeWholeFile(folder / "request.part", request);
        std::filesystem::rename(folder / "request.part", folder / "request.txt");
        if (!waitFor("result-" + seq + ".txt")) return {};
        return readWholeFile(folder / ("result-" + seq + ".txt"));
    }
    int stop() { return player_.stop(); }
    // Waits until state.json holds `text`, as long as the player runs (at most five minutes).
    bool waitForState(const std::string& text) {
        const auto file = work_.path() / "series" / "state.json";
        return waitUntil([&] {
            std::error_code ec;
            return std::filesystem::exists(file, ec) && readWholeFile(file).find(text) != std::string::npos;
        });
    }
    // Waits until the player ends by itself (at most five minutes); its exit code, -1 when it did not.
    int exitCode() { return player_.wait(); }
    // Waits until the player's standard error holds `text`, as long as it runs (at most five minutes).
    bool waitForOutput(const std::string& text) {
        return waitUntil([&] { return readWholeFile(work_.path() / "stderr.txt").find(text) != std::string::npos; });
    }
    std::string diagnostics() const {
        return readWholeFile(work_.path() / "stderr.txt") + readWholeFile(work_.path() / "SonnariusStart_v140.log");
    }

    static TempFolder* organ_;
    TempFolder work_;
    sonnarius::fixtures::ChildProcess player_;
};
TempFolder* HostMode::organ_ = nullptr;

TEST_F(HostMode, AnswersTheLaunchersRequestsOnJack) {
    // Periods of 1024 frames (21 ms) leave a busy machine's scheduler room before it is late.
    sonnarius::audio::testing::JackDummyServer server(48000, 1024);
    SONNARIUS_REQUIRE_JACK_SERVER(server);
    // A run that fails plays on to its end, as the launcher's setting for it asks (below).
    ASSERT_TRUE(start("min_drain_seconds=3\nno_abort=1\n"));
    ASSERT_TRUE(waitFor("ready.txt")) << diagnostics();
    const std::string ready = readWholeFile(work_.path() / "series" / "ready.txt");
    EXPECT_EQ(ready, "workers=1\nbuffer=1024\nok=1\nmessage=JACK / 48000 Hz / 1024 frames\n");

    // The same request until two runs hashed their whole output: each plays the first chord of the piece in 0.2 s at
    // 400 % and drains at least 3 s, and the hash covers the run's blocks and 50 more (1.3 s of 1024-frame periods).
    // On a busy machine the dummy server's thread can wake late, which the server reports as an xrun and the host,
    // rightly, as a failed run; the plan's no_abort=1 (the launcher's setting for it) plays such a run to its end, so
    // that every run plays its piece and answers with it, passed or failed for what the load caused, however fast
    // the machine is. The hash of a run whose drain ended before its last hashed period is 0.
    std::vector<std::string> hashes;
    int seq = 0;
    const auto askOnce = [&] {
        ++seq;
        const std::string answer =
            ask("seq=" + std::to_string(seq) + "\nspeed=400\nseconds=0.2\n", std::to_string(seq));
        ASSERT_FALSE(answer.empty()) << diagnostics();
        EXPECT_EQ(value(answer, "seq"), std::to_string(seq)) << answer;
        EXPECT_EQ(value(answer, "workers"), "1") << answer;
        EXPECT_TRUE(value(answer, "pass") == "1" || onlyLoadCaused(value(answer, "reason"))) << answer;
        EXPECT_NE(value(answer, "max_stereo"), "0") << answer;
        EXPECT_NE(value(answer, "d_info_reference_note_ons"), "0") << answer;
        // runs.csv has the run's row before its answer is written.
        const std::string runs = readWholeFile(work_.path() / "series" / "runs.csv");
        const auto triples = runsColumn(runs, "triple");
        const auto at = std::find(triples.begin(), triples.end(), std::to_string(seq));
        ASSERT_NE(at, triples.end()) << runs;
        const std::string hash = runsColumn(runs, "output_hash")[static_cast<std::size_t>(at - triples.begin())];
        if (hash != "0") hashes.push_back(hash);
    };
    sonnarius::fixtures::pollUntil(
        [&] {
            askOnce();
            return HasFatalFailure() || hashes.size() >= 2;
        },
        std::chrono::minutes(10));
    if (HasFatalFailure()) return;
    // Identical requests on an organ without noises play identical output.
    ASSERT_EQ(hashes.size(), 2u) << readWholeFile(work_.path() / "series" / "runs.csv");
    EXPECT_EQ(hashes[0], hashes[1]) << readWholeFile(work_.path() / "series" / "runs.csv");
    // What the host cannot run is refused, and it answers on: a buffer beyond any output's, and more
    // render workers than it has (its plan's largest count, 1), which it once ran with 1 and
    // answered as 8.
    EXPECT_EQ(value(ask("seq=100\nbuffer=100000\nspeed=100\nseconds=0.2\n", "100"), "reason"),
              "invalid request: buffer=100000 (line 2 of request.txt): must be 0 or from 16 to 8192");
    const std::string refused = ask("seq=101\nworkers=8\nspeed=100\nseconds=0.2\n", "101");
    EXPECT_EQ(value(refused, "pass"), "0");
    EXPECT_EQ(value(refused, "reason"),
              "configuration failed: render workers: 8 asked, the host has 1 (the largest of its plan's workers= and "
              "its command line)")
        << refused;
    // A refused request changes nothing: the next one that names no workers plays on the host's
    // one, which state.json names.
    ASSERT_TRUE(waitForState("\"message\":\"ready\",\"workers\":1,")) << diagnostics();
    const std::string next = ask("seq=22\nspeed=400\nseconds=0.2\n", "22");
    EXPECT_EQ(value(next, "workers"), "1") << next;
    EXPECT_TRUE(value(next, "pass") == "1" || onlyLoadCaused(value(next, "reason"))) << next;
    // The series ends when the launcher says so; a host whose series finished ends with 0.
    writeWholeFile(work_.path() / "series" / "request.part", "quit=1\n");
    std::filesystem::rename(work_.path() / "series" / "request.part", work_.path() / "series" / "request.txt");
    ASSERT_TRUE(waitForState("\"phase\":\"finished\"")) << diagnostics();
    EXPECT_EQ(stop(), 0) << diagnostics();
    // A plan lets the driver output run at a size other than 256 frames.
    EXPECT_NE(readWholeFile(organ_->path() / "results" / "effective.txt").find("\nasio_frames=1024\n"),
              std::string::npos);
}

// A stand-alone series (no control=1) plays its runs by itself and leaves its files; the search
// itself is the simulator's to show, so this plan fixes one speed.
TEST_F(HostMode, PlaysAStandAloneSeries) {
    sonnarius::audio::testing::JackDummyServer server(48000, 1024);
    SONNARIUS_REQUIRE_JACK_SERVER(server);
    // no_abort: on a busy machine a dropout before the piece's first chord would end a run that
    // then recorded no note start.
    ASSERT_TRUE(
        start("control=0\nfixed_speed=1\nstart_percent=400\nruns=2\nrun_seconds=0.2\npause_seconds=0.1\nmin_drain_"
              "seconds=0.3\nvariants=4817\nprofile_note_start=1\nno_abort=1\nrun_second=9\n"));
    const auto out = work_.path() / "series";
    // The finished series says so and how the player that plays on is ended; it ends with 0.
    ASSERT_TRUE(waitForOutput("load-test host: the series is finished; its files are in " + out.string() +
                              ". The player plays on without sound until it is ended: Ctrl-C or SIGTERM ends it "
                              "(exit code 0)"))
        << diagnostics();
    EXPECT_EQ(stop(), 0) << diagnostics();
    // A misspelt key is named with its line, not passed over in silence, as soon as the plan is
    // read: it was said only once every rank had loaded.
    const std::string said = readWholeFile(work_.path() / "stderr.txt");
    const std::size_t unknown = said.find("load-test host: unknown plan key \"run_second\" (line 20 of " +
                                          (work_.path() / "host.plan").string() + "): ignored");
    const std::size_t loading = said.find("Loading rank ");
    EXPECT_NE(unknown, std::string::npos) << diagnostics();
    ASSERT_NE(loading, std::string::npos) << diagnostics();
    EXPECT_LT(unknown, loading) << diagnostics();
    const std::string summary = readWholeFile(out / "summary.json");
    EXPECT_EQ(summary.rfind("{\"midi\":\"demo.mid\",\"runs_per_speed\":2,\"configs\":[\n {\"mode\":\"allram\",", 0), 0u)
        << summary;
    EXPECT_NE(readWholeFile(out / "state.json").find("\"message\":\"series finished\""), std::string::npos);
    const auto speeds = runsColumn(readWholeFile(out / "runs.csv"), "speed_percent");
    EXPECT_FALSE(speeds.empty());
    for (const std::string& s : speeds) EXPECT_EQ(s, "400");
    // Every callback record carries what the driver and the engine know of its block: the driver's
    // time-info flags and position, the workers' processor figures, the note-start sections.
    const std::string callbacks = readWholeFile(out / "cb-1-1-1.csv");
    const auto column = [&callbacks](const std::string& name) {
        std::vector<double> values;
        for (const std::string& v : runsColumn(callbacks, name)) values.push_back(std::stod(v));
        return values;
    };
    const auto flags = column("driver_flags");
    ASSERT_FALSE(flags.empty()) << callbacks;
    for (const double f : flags) EXPECT_EQ(f, 3.0);  // system time and sample position valid
    const auto steps = column("sample_position_step");
    for (std::size_t i = 1; i < steps.size(); ++i) EXPECT_EQ(steps[i], 1024.0) << i;
    const auto any = [&column](std::initializer_list<const char*> names) {
        for (const char* name : names)
            for (const double v : column(name))
                if (v > 0.0) return true;
        return false;
    };
    // The processor figures: every pass's longest run was measured in processor time too. Which
    // thread ran it is the scheduler's choice (the dispatching thread renders a pass alone when the
    // workers wake late), so the check holds for whichever did: a run of a millisecond or more
    // shows a share unless its thread had less than a thousandth of a processor all that time.
    const auto runMax = column("worker_run_max_us");
    const auto cpuMin = column("worker_cpu_min_permille");
    const auto cpuMax = column("worker_cpu_max_permille");
    ASSERT_EQ(runMax.size(), flags.size()) << callbacks;
    ASSERT_EQ(cpuMax.size(), flags.size()) << callbacks;
    ASSERT_EQ(cpuMin.size(), flags.size()) << callbacks;
    for (std::size_t i = 0; i < flags.size(); ++i) {
        EXPECT_LE(cpuMin[i], cpuMax[i]) << "record " << i << "\n" << callbacks;
        if (runMax[i] >= 1000.0) {
            EXPECT_GT(cpuMax[i], 0.0) << "record " << i << "\n" << callbacks;
        }
    }
    EXPECT_TRUE(any({"p_logic_batch"})) << callbacks;
    EXPECT_TRUE(any({"p_startnote", "p_voice_create", "p_destroy_noteon", "p_voice_construct", "p_dsp_config_keydown"}))
        << callbacks;
    EXPECT_NE(readWholeFile(out / "profile.txt").find("block decode verification: "), std::string::npos);
    const std::string startLog = readWholeFile(work_.path() / "SonnariusStart_v140.log");
    EXPECT_NE(startLog.find("load-test host: series finished"), std::string::npos);
    // The plan's variant (the engine's usual flags but bit 2) reached the engine.
    EXPECT_NE(startLog.find("load-test host: render variant 4817 (the engine's DSP flag word)"), std::string::npos)
        << startLog;
    // The host stays hidden even where the launcher's session has a display.
    EXPECT_NE(startLog.find("main window: none (load-test host)"), std::string::npos) << startLog;
}

// A hold request presses its keys 30 ms apart, holds them steady and releases them; the callbacks
// of the pressing and of the release are recorded apart. With profile_note_start the series'
// profile names where the render threads spent their time.
TEST_F(HostMode, HoldsKeysAndProfilesTheRenderThreads) {
    sonnarius::audio::testing::JackDummyServer server(48000, 1024);
    SONNARIUS_REQUIRE_JACK_SERVER(server);
    // Without a real-time allowance the render worker waits for a processor behind whatever else
    // runs, and on two busy cores the callback then overruns its period about once a second. With
    // no_abort such a dropout neither stops the hold nor hides its phases: the run plays through
    // and still names every failure at its end.
    ASSERT_TRUE(start("workers=2\nprofile_note_start=1\ntrace_callbacks=1\nno_abort=1\n"));
    ASSERT_TRUE(waitFor("ready.txt")) << diagnostics();
    // 10 keys on manual 2: pressed over 0.3 s, steady a second later, held 0.3 s.
    const std::string answer = ask("seq=1\nhold=10\nspeed=100\nseconds=0.3\n", "1");
    ASSERT_FALSE(answer.empty()) << diagnostics();
    // Only a busy machine may fail the run: anything else the engine or the telemetry counted
    // (steals, misses, failed callbacks, gaps, a hold that was never judged) is a fault.
    const std::string reason = value(answer, "reason");
    EXPECT_EQ(value(answer, "pass"), reason.empty() ? "1" : "0") << answer;
    if (!reason.empty()) {
        EXPECT_TRUE(onlyLoadCaused(reason)) << answer;
    }
    EXPECT_NE(value(answer, "callbacks"), "0") << answer;
    EXPECT_GE(std::stoul(value(answer, "max_stereo")), 10u) << answer;
    EXPECT_EQ(value(answer, "d_info_reference_note_ons"), "10") << answer;
    // The steady hold was judged and traced; the pressing (phase 0) and the release (phase 1)
    // went to their own file instead.
    const auto series = work_.path() / "series";
    const std::string steady = readWholeFile(series / "cb-1-1.csv");
    EXPECT_GT(std::count(steady.begin(), steady.end(), '\n'), 1) << steady;
    std::istringstream released(readWholeFile(series / "rel-1-1.csv"));
    std::size_t rows[2] = {0, 0};
    std::string row;
    std::getline(released, row);
    EXPECT_EQ(row.rfind("phase,", 0), 0u) << row;
    while (std::getline(released, row)) {
        if (row.rfind("0,", 0) == 0) ++rows[0];
        if (row.rfind("1,", 0) == 0) ++rows[1];
    }
    EXPECT_GT(rows[0], 0u);
    EXPECT_GT(rows[1], 0u);
    // The series ends when the launcher says so; then the profile is written.
    writeWholeFile(work_.path() / "series" / "request.part", "seq=9\nquit=1\n");
    std::filesystem::rename(work_.path() / "series" / "request.part", work_.path() / "series" / "request.txt");
    ASSERT_TRUE(waitFor("profile.txt")) << diagnostics();
    EXPECT_EQ(stop(), 0) << diagnostics();
    const std::string profile = readWholeFile(work_.path() / "series" / "profile.txt");
    const auto workers = profile.find("=== render worker threads: ");
    const auto callback = profile.find("=== audio callback / coordinator thread: ");
    ASSERT_NE(workers, std::string::npos) << profile;
    ASSERT_NE(callback, std::string::npos) << profile;
    EXPECT_NE(profile.find("block decode verification: "), std::string::npos);
    // The workers' samples are resolved to function names. A light hold can leave them with none:
    // the dispatching thread may render every share of a pass before a worker's wake-up comes,
    // and a worker that finds its pass closed renders nothing. The dispatching thread renders in
    // every block, so its list names the render functions.
    const std::string workerSection = profile.substr(workers, callback - workers);
    bool named = workerSection.find(": 0 samples") != std::string::npos;
    for (auto at = workerSection.find("%  "); at != std::string::npos && !named;
         at = workerSection.find("%  ", at + 1)) {
        const char first = at + 3 < workerSection.size() ? workerSection[at + 3] : ' ';
        named = std::isalpha(static_cast<unsigned char>(first)) != 0 || first == '_';
    }
    EXPECT_TRUE(named) << profile;
    EXPECT_NE(profile.find("%  sonnarius::engine::", callback), std::string::npos) << profile;
    EXPECT_NE(readWholeFile(work_.path() / "SonnariusStart_v140.log").find("load-test host: profiling 1 render worker"),
              std::string::npos);
}

// A host stopped while a run plays says so in its files and in its exit code: the run is in
// runs.csv with the signal as its reason, the state and FAILED.txt name it, summary.json exists.
TEST_F(HostMode, ASignalDuringARunIsRecordedAndEndsWithAFailure) {
    sonnarius::audio::testing::JackDummyServer server(48000, 1024);
    SONNARIUS_REQUIRE_JACK_SERVER(server);
    // no_abort: a dropout of a busy machine neither ends the run nor the series before the signal.
    ASSERT_TRUE(start("control=0\nfixed_speed=1\nstart_percent=100\nruns=1\nrun_seconds=600\nno_abort=1\n"));
    ASSERT_TRUE(waitForState("\"phase\":\"play\"")) << diagnostics();
    EXPECT_EQ(stop(), 1) << diagnostics();
    const auto out = work_.path() / "series";
    const std::string reason = "ended by signal 15 (Terminated)";
    EXPECT_EQ(readWholeFile(out / "FAILED.txt"), reason + "\n");
    EXPECT_EQ(readWholeFile(out / "state.json").rfind("{\"phase\":\"failed\",\"message\":\"FAILED: " + reason + "\"", 0),
              0u)
        << readWholeFile(out / "state.json");
    // The run so far, its reason first (what the run counted follows it).
    const auto reasons = runsColumn(readWholeFile(out / "runs.csv"), "reason");
    ASSERT_EQ(reasons.size(), 1u);
    EXPECT_EQ(reasons[0].rfind(reason, 0), 0u) << reasons[0];
    EXPECT_TRUE(std::filesystem::exists(out / "summary.json"));
    EXPECT_NE(readWholeFile(work_.path() / "stderr.txt").find("load-test host: series FAILED: " + reason),
              std::string::npos)
        << diagnostics();
    // The player that a signal ends does not play on.
    EXPECT_EQ(readWholeFile(work_.path() / "stderr.txt").find("The player plays on"), std::string::npos);
}

// Two signals together end the host at once, inside its play: each run it finished had its tables
// under their names as it ended, and the ending writes what the series kept ready (FAILED.txt,
// state.json, summary.json) and says so, in the start log too. Such an ending used to leave every
// file of the series under a temporary name, which the next series' start removed.
TEST_F(HostMode, ASecondSignalKeepsTheRunsTheSeriesFinished) {
    sonnarius::audio::testing::JackDummyServer server(48000, 1024);
    SONNARIUS_REQUIRE_JACK_SERVER(server);
    // A list of speeds plays each of them whether the run before passed or not: a run that a busy
    // machine fails ends a search or a fixed speed's runs, and with them the series.
    std::string speeds = "400";
    for (int more = 1; more < 200; ++more) speeds += ",400";
    ASSERT_TRUE(start("control=0\nspeeds=" + speeds + "\nruns=1\nrun_seconds=0.2\npause_seconds=0.1\n"
                      "min_drain_seconds=0.3\nno_abort=1\n"));
    const auto out = work_.path() / "series";
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(out / "cb-1-2-1.csv"); })) << diagnostics();
    ASSERT_TRUE(player_.sendTogether({SIGINT, SIGTERM}));
    EXPECT_EQ(exitCode(), 1) << diagnostics();
    const std::string atOnce = "ended at once by a second termination signal";
    EXPECT_EQ(readWholeFile(out / "FAILED.txt"), atOnce + "\n") << diagnostics();
    EXPECT_EQ(readWholeFile(out / "state.json").rfind("{\"phase\":\"failed\",\"message\":\"FAILED: " + atOnce + "\"", 0),
              0u)
        << readWholeFile(out / "state.json") << diagnostics();
    ASSERT_TRUE(std::filesystem::exists(out / "summary.json")) << diagnostics();
    EXPECT_EQ(readWholeFile(out / "summary.json").rfind("{\"midi\":\"demo.mid\",\"runs_per_speed\":1,", 0), 0u);
    const auto table = readWholeFile(out / "runs.csv");
    const auto triples = runsColumn(table, "triple"), runs = runsColumn(table, "run");
    ASSERT_GE(runs.size(), 2u);
    ASSERT_EQ(triples.size(), runs.size());
    for (std::size_t row = 0; row < runs.size(); ++row) {
        const std::string numbers = "-1-" + triples[row] + "-" + runs[row] + ".csv";
        EXPECT_TRUE(std::filesystem::exists(out / ("cb" + numbers))) << numbers;
        EXPECT_TRUE(std::filesystem::exists(out / ("rel" + numbers))) << numbers;
    }
    const std::string said = "the series' files of the " + std::to_string(runs.size()) +
                             " runs it had finished were kept as the process ended: " + out.string() +
                             " (FAILED.txt says why it is incomplete)";
    EXPECT_NE(readWholeFile(work_.path() / "stderr.txt").find("signal 15 again: the process ends at once\n" + said),
              std::string::npos)
        << diagnostics();
    EXPECT_NE(readWholeFile(work_.path() / "SonnariusStart_v140.log").find(said), std::string::npos) << diagnostics();
}

// A host that cannot write its ready.txt (a full exchange folder; here a folder in its place) can do
// nothing for the launcher: it ends by itself with exit code 1 and says why on its terminal, which
// the launcher reads, instead of playing on while the launcher waits for the file.
TEST_F(HostMode, AHostThatCannotSayItIsReadyEndsWithWhy) {
    sonnarius::audio::testing::JackDummyServer server(48000, 1024);
    SONNARIUS_REQUIRE_JACK_SERVER(server);
    const auto out = work_.path() / "series";
    ASSERT_TRUE(std::filesystem::create_directory(out));
    std::filesystem::permissions(out, std::filesystem::perms::owner_all);
    std::filesystem::create_directory(out / "ready.txt");
    writeWholeFile(out / "ready.txt" / "inside", "x");
    ASSERT_TRUE(start(""));
    EXPECT_EQ(exitCode(), 1) << diagnostics();
    const std::string why = "the exchange with the launcher failed: cannot replace " + (out / "ready.txt").string();
    EXPECT_NE(readWholeFile(work_.path() / "stderr.txt").find("load-test host: series FAILED: " + why),
              std::string::npos)
        << diagnostics();
    EXPECT_EQ(readWholeFile(out / "FAILED.txt").rfind(why, 0), 0u) << readWholeFile(out / "FAILED.txt");
}

// A plan that names manuals the organ lacks is refused by its line; the default list keeps the
// manuals the organ has and says which it dropped.
TEST_F(HostMode, ManualsAreCheckedAgainstTheOrgan) {
    sonnarius::audio::testing::JackDummyServer server(48000, 1024);
    SONNARIUS_REQUIRE_JACK_SERVER(server);
    ASSERT_TRUE(start("manuals=2,9\n"));
    EXPECT_EQ(exitCode(), 1);
    const std::string said = diagnostics();
    EXPECT_NE(said.find("plan manuals=2,9 (line 10 of " + (work_.path() / "host.plan").string() +
                        "): the organ has no manual 9"),
              std::string::npos)
        << said;
    EXPECT_FALSE(std::filesystem::exists(work_.path() / "series" / "ready.txt"));
}

// The plan is read and checked whole before the organ loads: a pipe in its place (opened without
// blocking) and a line that is no key=value line (once passed over without a word) are refused by
// name, and the host ends.
TEST(HostModePlan, APlanThatCannotBeReadWholeIsRefusedBeforeTheOrganLoads) {
    TempFolder work;
    sonnarius::demo::DemoOrganOptions options;
    options.noises = false;
    options.ranks = 1;
    options.mainSeconds = 0.05;
    options.releaseSeconds = 0.05;
    sonnarius::fixtures::writeDemoOrgan(work.path() / "organ", options);
    const auto root = work.path() / "organ";
    const auto fifo = work.path() / "fifo.plan";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto garbage = work.path() / "garbage.plan";
    writeWholeFile(garbage, "midi=" + (root / "demo.mid").string() + "\nout=" + (work.path() / "series").string() +
                                "\ngarbage line without equals\n");
    const std::pair<std::filesystem::path, std::string> cases[] = {
        {fifo, "plan " + fifo.string() + " is not a regular file"},
        {garbage, "invalid plan line \"garbage line without equals\" (line 3 of " + garbage.string() +
                      "): not key=value (a comment line begins with #)"},
    };
    for (const auto& [plan, said] : cases) {
        const pid_t pid = sonnarius::fixtures::startProgram(
            sonnarius::build_tree::perfHost,
            {root.string(), "-1", "null", "0", "play", "1", "mainstream", "organjson=" + (root / "organ.json").string(),
             "logicjson=" + (root / "logic.json").string(), "audiodevice=null"},  // an output that is there
            {{"SONNARIUS_REFERENCE_IXTAL", plan.string()}}, work.path() / "stderr.txt", work.path());
        ASSERT_GT(pid, 0);
        // Loading a one-rank organ takes seconds; a host held up by the pipe would never end.
        sonnarius::fixtures::ChildProcess host(pid);
        const int code = host.wait();
        const std::string err = readWholeFile(work.path() / "stderr.txt");
        EXPECT_EQ(code, 1) << "the host did not end as it should: " << err;
        EXPECT_NE(err.find(said), std::string::npos) << err;
        EXPECT_EQ(err.find("Loading rank"), std::string::npos) << "refused before the organ loads: " << err;
        EXPECT_FALSE(std::filesystem::exists(work.path() / "series")) << plan;
    }
}

// A host the launcher started shows no message box (nobody would see it, and it would stall the
// test): it notes the box in its working folder, where the launcher looks, and in its start log.
TEST(HostModeBoxes, ARefusalIsNotedInTheWorkingFolderInsteadOfShown) {
    TempFolder work;
    writeWholeFile(work.path() / "host.plan", "mode=allram\nout=" + (work.path() / "series").string() + "\ncontrol=1\n");
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
        if (std::string(*e).rfind("SONNARIUS_", 0) != 0) env.emplace_back(*e);
    env.push_back("SONNARIUS_REFERENCE_IXTAL=" + (work.path() / "host.plan").string());
    env.push_back("SONNARIUS_SAMPLE_KEY=" + std::string(64, '1'));
    std::vector<std::string> args = {sonnarius::build_tree::perfHost, work.path().string(), "-1", "asio", "0", "play", "1",
                                     "mainstream", "organjson=" + (work.path() / "organ.json").string(),
                                     "container=" + (work.path() / "missing.snorg").string()};
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, work.path().c_str());
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(sonnarius::fixtures::ChildProcess(pid).wait(), 1);
    const std::string boxes = readWholeFile(work.path() / "SonnariusMessageBoxes.log");
    EXPECT_EQ(boxes.rfind("Sonnarius: cannot open container: ", 0), 0u)
        << boxes;
    EXPECT_EQ(std::count(boxes.begin(), boxes.end(), '\n'), 1) << "one line per box";
    EXPECT_NE(readWholeFile(work.path() / "SonnariusStart_v140.log").find(" ms | MESSAGEBOX: Sonnarius: cannot open container"),
              std::string::npos);
}

}  // namespace
