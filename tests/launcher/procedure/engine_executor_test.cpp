// The engine executor against a stand-in host program: the start (arguments, private environment,
// working folder), its failures as the procedure reads them, the stage exchange, the stop, the
// container rebuild rules and the removal of the work folder; and a launcher killed outright
// takes its host with it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "launcher/pack/data_pack.h"
#include "launcher/pack/launcher_json.h"
#include "launcher/pack/rank_copies.h"
#include "launcher/procedure/audio_baseline.h"
#include "launcher/procedure/engine_executor.h"
#include "platform/atomic_file.h"
#include "launcher/procedure/host_text.h"
#include "launcher/procedure/procedure.h"
#include "launcher/procedure/server_period.h"
#include "launcher/procedure/stopped_tests.h"
#include "launcher/procedure/test_plan.h"
#include "launcher/procedure/work_folder.h"
#include "tests/launcher/procedure/small_pack.h"
#include "tests/support/audio/jack_dummy_server.h"
#include "tests/support/audio/jack_required.h"
#include "tests/support/common/build_tree.h"
#include "tests/support/common/temp_folder.h"
#include "tests/support/platform/scoped_run_files.h"
#include "tests/support/polling/child_process.h"
#include "tests/support/polling/pipe_reading.h"
#include "tests/support/polling/poll.h"

namespace sonnarius::procedure {
namespace {

namespace fs = std::filesystem;

// A process that has ended and been reaped (or never was) no longer answers signal 0. A zombie
// of the guard's host is reaped by init, which a loaded machine may take a while to schedule.
bool gone(pid_t pid) {
    return sonnarius::fixtures::pollUntil([pid] { return ::kill(pid, 0) != 0; });
}

using fixtures::smallPackEnvelope;

class EngineExecutorTest : public ::testing::Test {
protected:
    EngineExecutorTest() {
        const std::string host = fixtures::readWholeFile(sonnarius::build_tree::fakeHost);
        hostBytes_.assign(host.begin(), host.end());
        artifacts_.pack = [] { return std::optional<std::span<const std::uint8_t>>(smallPackEnvelope()); };
        artifacts_.host = [this] { return std::optional<std::span<const std::uint8_t>>(hostBytes_); };
        artifacts_.piece = [this] { return std::optional<std::span<const std::uint8_t>>(piece_); };
    }

    // An executor on the JACK-like driver with short waits; the config's container in its folder.
    // `clock` null: the steady clock.
    std::unique_ptr<EngineExecutor> make(const std::string& script, const fs::path& drive = {},
                                         procedure::Clock* clock = nullptr) {
        AudioDevice device;
        device.id = "JACK";
        std::string error;
        EngineTimings timings;
        timings.readyDeadlineSeconds = 20.0;
        timings.readyPollSeconds = 0.01;
        timings.stagePollSeconds = 0.01;
        timings.quitWaitSeconds = 0.3;
        timings.serverGoneGraceSeconds = 0.5;
        timings.drivePollSeconds = 0.01;
        timings.driveWaitSeconds = 0.3;
        auto executor = createEngineExecutor(store_, artifacts_, drive.empty() ? tmp_.path() : drive, true, &device, 20,
                                             config_.containerPath, error, timings, 40, clock);
        EXPECT_TRUE(executor) << error;
        if (!executor) return executor;
        this->script(*executor, script);
        config_.plan.workerCounts = {1, 2};
        config_.plan.testDataGb = 0.0005;
        config_.plan.poolSlots = 512;
        return executor;
    }

    bool prepare(EngineExecutor& e) {
        double seconds = 0;
        std::string error;
        const bool ok = e.prepareData(config_, cancel_, {}, seconds, error);
        EXPECT_TRUE(ok) << error;
        return ok;
    }

    // An executor whose host, scripted by `script`, has started in the RAM-resident mode; null
    // (with the failure reported) when it did not.
    std::unique_ptr<EngineExecutor> started(const std::string& script) {
        auto e = make(script);
        std::string error;
        if (e && prepare(*e) && e->loadMode(config_, kModeAllRam, kQualityA, error)) return e;
        ADD_FAILURE() << error;
        return nullptr;
    }
    // A run of the piece at its own speed.
    static StageRequest stage(double seconds) {
        StageRequest request;
        request.speed = 100.0;
        request.seconds = seconds;
        return request;
    }

    std::string runFile(EngineExecutor& e, const std::string& name) {
        return fixtures::readWholeFile(e.runFolder() / name);
    }

    // One pack for the suite: loading it is the slow part.
    static pack::DataPackStore& sharedStore() {
        static pack::DataPackStore store(
            [] { return std::optional<std::span<const std::uint8_t>>(smallPackEnvelope()); });
        return store;
    }
    void script(EngineExecutor& e, const std::string& text) {
        fixtures::writeWholeFile(fs::path(e.settings().workFolder) / "fake-host.script", text);
    }

    fixtures::TempFolder tmp_;
    pack::DataPackStore& store_ = sharedStore();
    EmbeddedArtifacts artifacts_;
    std::vector<std::uint8_t> hostBytes_;
    std::vector<std::uint8_t> piece_{'M', 'T', 'h', 'd'};
    RunConfig config_;
    CancelFlag cancel_{false};
};

TEST_F(EngineExecutorTest, StartsTheHostPrivatelyAndExchangesStages) {
    auto e = make("stage2=fail\n");
    ASSERT_TRUE(e);
    const fs::path work = e->settings().workFolder;
    EXPECT_EQ(work.parent_path(), tmp_.path());
    EXPECT_EQ(fs::status(work).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(config_.containerPath, (work / "SonnariusPerfTest.snorg").string());
    ASSERT_TRUE(prepare(*e));
    EXPECT_EQ(e->builtGroup(), 0);

    std::string error;
    ASSERT_TRUE(e->loadMode(config_, kModeAllRam, kQualityA, error)) << error;
    EXPECT_EQ(e->audioApi(), "asio");
    EXPECT_EQ(e->bufferFrames(), 256u);
    EXPECT_FALSE(e->hasFixedBuffer());
    EXPECT_EQ(e->runFolder(), work / "run1");
    EXPECT_EQ(runFile(*e, "cwd.txt"), work.string());
    const std::string args = runFile(*e, "args.txt");
    EXPECT_NE(args.find("asiodriver=JACK\n"), std::string::npos) << args;
    EXPECT_NE(args.find("organjson=" + (work / "organ" / "organ.json").string() + "\n"), std::string::npos);
    EXPECT_EQ(args.find("samplekey"), std::string::npos) << "the key never reaches the command line";
    const std::string env = runFile(*e, "env.txt");
    EXPECT_NE(env.find("\nAPPDATA=" + (work / "settings").string() + "\n"), std::string::npos);
    EXPECT_NE(env.find("\nXDG_CONFIG_HOME=" + (work / "settings").string() + "\n"), std::string::npos);
    EXPECT_NE(env.find("\nSONNARIUS_REFERENCE_IXTAL=" + (work / "plan1.txt").string() + "\n"), std::string::npos);
    const auto keyAt = env.find("SONNARIUS_SAMPLE_KEY=");
    ASSERT_NE(keyAt, std::string::npos);
    EXPECT_EQ(env.substr(keyAt + 21, 65).find_first_not_of("0123456789abcdef"), 64u);
    EXPECT_TRUE(fs::exists(work / "organ" / "logic.json"));

    StageRequest request;
    request.speed = 37.5;
    request.seconds = 2.0;
    request.manuals = 2;
    StreamStats stats;
    StageResult r = e->runStage(request, cancel_, &stats);
    EXPECT_TRUE(r.pass);
    EXPECT_EQ(r.speed, 37.5);
    EXPECT_EQ(r.maxStereo, 42.0);
    ASSERT_EQ(r.windows.size(), 2u);
    EXPECT_EQ(stats.perSecond, (std::vector<std::int32_t>{100, 60}));
    EXPECT_EQ(stats.loadsPerSecond, 15.0);
    EXPECT_EQ(r.reason, "");
    r = e->runStage(request, cancel_, nullptr);
    EXPECT_FALSE(r.pass);
    EXPECT_EQ(r.windows.size(), 2u);
    EXPECT_EQ(r.reason, "output_dropouts=2");  // the host's own words for the procedure
    EXPECT_EQ(runFile(*e, "requests.log"),
              "seq=1\nworkers=1\nbuffer=256\nspeed=37.5\nseconds=2\nmanuals=2\n--\n"
              "seq=2\nworkers=1\nbuffer=256\nspeed=37.5\nseconds=2\nmanuals=2\n--\n");

    // The host ends on "quit=1"; the work folder, container and all, goes at the end.
    const pid_t host = e->hostPid();
    e->stopEngine(config_);
    EXPECT_TRUE(gone(host));
    e->cleanup(config_);
    EXPECT_FALSE(fs::exists(work));
}

TEST_F(EngineExecutorTest, StartFailuresBecomeTheProceduresTexts) {
    struct Case {
        const char* start;
        const char* error;
    };
    auto e = make("");
    ASSERT_TRUE(e);
    ASSERT_TRUE(prepare(*e));
    for (const Case c : {Case{"refuse", "audio configuration failed: engine device busy"},
                         Case{"refuse-quiet", "audio configuration failed: audio device"},
                         Case{"exit3", "engine stopped while loading (exit code 3)"},
                         // The host's last words, not the sound library's warning after them.
                         Case{"said-exit", "engine stopped while loading (exit code 3): engine: cannot open the organ"},
                         // A signal's end is the reason; the output before it is not.
                         Case{"killed", "engine stopped while loading (exit code 137, ended by signal 9)"},
                         // Seen before or after the host ended: the box's words either way.
                         Case{"refuse-box", ": WAX: A malformed engine key"},
                         Case{"loader-stopped", "engine: Loader stopped after sample error: engine cannot read x "},
                         Case{"sample-error", "engine: SAMPLE ERROR: pipe 36 "},
                         Case{"box", "engine: Sonnarius: The engine "},
                         // A host whose terminal said nothing: the last error of its start log.
                         Case{"log-error-exit", "engine stopped while loading (exit code 1): ERROR: cannot replace "}}) {
        script(*e, std::string("start=") + c.start + "\n");
        std::string error;
        EXPECT_FALSE(e->loadMode(config_, kModeAllRam, kQualityA, error)) << c.start;
        if (c.error[0] == ':') EXPECT_TRUE(error.ends_with(c.error) && error.rfind("engine", 0) == 0) << error;
        else if (std::string(c.start) == "log-error-exit") EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
        else EXPECT_EQ(error, c.error) << c.start;
        EXPECT_EQ(e->hostPid(), -1) << c.start;
        // A stage without a host returns at once and fails, and says so.
        const StageResult r = e->runStage(StageRequest{}, cancel_, nullptr);
        EXPECT_FALSE(r.pass) << c.start;
        EXPECT_EQ(r.reason, "engine not running") << c.start;
    }
    e->cleanup(config_);
}

// The executor's clock in a test whose deadlines must not run out before the host has done what
// the test waits for: its time passes only once `timePasses` holds; until then each of the
// executor's sleeps is the poll helper's pause between the executor's looks. It holds the time for
// the poll helper's patience at most: a host that never does it lets the executor's deadlines run
// out, and the test fails on them instead of waiting without end.
class ClockAfter : public procedure::Clock {
public:
    double nowSeconds() override { return now_; }
    void sleepFor(double seconds) override {
        if (timePasses() || held_.passed())
            now_ += seconds;
        else
            fixtures::pauseBetweenLooks();
    }

private:
    virtual bool timePasses() const = 0;
    double now_ = 0.0;
    const fixtures::Deadline held_;
};

// The ready deadline's clock for a host that says something and hangs: its time passes only once
// the host's output holds `words` (any output when empty), so the deadline never runs out before
// the host could say them, however slowly it starts.
class ClockAfterWords final : public ClockAfter {
public:
    explicit ClockAfterWords(std::filesystem::path folder) : folder_(std::move(folder)) {}
    void expect(std::string words) { words_ = std::move(words); }

private:
    bool timePasses() const override {
        if (words_.empty()) return true;
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(folder_, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            if (it->path().filename() == "host-output.txt" &&
                fixtures::readWholeFile(it->path()).find(words_) != std::string::npos)
                return true;
        return false;
    }
    std::filesystem::path folder_;
    std::string words_;
};

TEST_F(EngineExecutorTest, AHostThatNeverGetsReadyIsKilledWhenItIgnoresTheQuit) {
    auto e = make("start=hang\n");
    ASSERT_TRUE(e);
    ASSERT_TRUE(prepare(*e));
    EngineTimings t;
    // The deadline is the executor's; shorten it for this one through a fresh executor.
    t.readyDeadlineSeconds = 0.3;
    t.readyPollSeconds = 0.01;
    t.quitWaitSeconds = 0.2;
    ClockAfterWords clock(e->settings().workFolder);
    EngineExecutor shortWait(store_.pack(), e->settings(), t, &clock);
    double seconds = 0;
    std::string error;
    ASSERT_TRUE(shortWait.prepareData(config_, cancel_, {}, seconds, error)) << error;
    EXPECT_FALSE(shortWait.loadMode(config_, kModeAllRam, kQualityA, error));
    EXPECT_EQ(error, "engine did not get ready");
    EXPECT_EQ(shortWait.hostPid(), -1);
    // One that said where it stands carries its words into the reason.
    script(*e, "start=said-hang\n");
    clock.expect("waiting for the audio device");
    EXPECT_FALSE(shortWait.loadMode(config_, kModeAllRam, kQualityA, error));
    EXPECT_EQ(error, "engine did not get ready: engine: waiting for the audio device");
    // A folder where ready.txt goes is no word of the host's (it was read as a refused device).
    script(*e, "start=ready-folder\n");
    clock.expect("cannot write ready.txt");
    EXPECT_FALSE(shortWait.loadMode(config_, kModeAllRam, kQualityA, error));
    EXPECT_EQ(error, "engine did not get ready: engine: cannot write ready.txt");
    e->cleanup(config_);
}

// A host that cannot be started at all says which step failed with the system's reason, not a bare
// number.
TEST_F(EngineExecutorTest, AHostThatCannotBeStartedIsNamedWithTheSystemsReason) {
    auto e = make("");
    ASSERT_TRUE(e);
    ASSERT_TRUE(prepare(*e));
    fs::remove(e->settings().hostProgram);
    std::string error;
    EXPECT_FALSE(e->loadMode(config_, kModeAllRam, kQualityA, error));
    EXPECT_EQ(error, "cannot start the engine: cannot run " + e->settings().hostProgram +
                         ": system error 2 (No such file or directory)");
    EXPECT_EQ(e->hostPid(), -1);
    e->cleanup(config_);
}

// The launcher's own request that cannot be written ends the run at once with why, instead of a
// wait for an answer to a request the host never got; the work folder still goes at the end.
TEST_F(EngineExecutorTest, ARequestThatCannotBeWrittenEndsTheRunAtOnce) {
    auto e = started("requests=ignore\n");
    ASSERT_TRUE(e);
    const fs::path work = e->settings().workFolder;
    const fs::path request = e->runFolder() / "request.txt";
    // A folder in the request's place (a full or read-only run folder fails the same way, but not
    // for a privileged user, for whom modes are no bar).
    fs::create_directory(request);
    fixtures::writeWholeFile(request / "inside", "x");
    const pid_t host = e->hostPid();
    // A run so long that a wait for its answer would outlast the test.
    const StageResult r = e->runStage(stage(3000.0), cancel_, nullptr);
    EXPECT_FALSE(r.pass);
    EXPECT_TRUE(r.engineLost);
    EXPECT_EQ(r.reason.rfind("the run's request could not be written: cannot replace " + request.string(), 0), 0u)
        << r.reason;
    EXPECT_EQ(e->hostPid(), -1);
    EXPECT_TRUE(gone(host));
    e->cleanup(config_);
    EXPECT_FALSE(fs::exists(work)) << "the run folders go with the work folder";
}

TEST_F(EngineExecutorTest, StageFailuresStopTheHost) {
    struct Case {
        const char* script;
        bool cancel;
        const char* error;
    };
    auto e = make("");
    ASSERT_TRUE(e);
    ASSERT_TRUE(prepare(*e));
    for (const Case c : {Case{"stage1=die\n", false, "engine stopped during the run (exit code 4)"},
                         // A host that answered the run as a signal ended it.
                         Case{"stage1=ended\n", false, "engine: ended by signal 15 (Terminated)"},
                         // A host that said why it ended: its last words.
                         Case{"stage1=said-die\n", false,
                              "engine stopped during the run (exit code 4): engine: the output thread ended: device lost"},
                         Case{"stage1=box\n", false, "engine: Sonnarius: out of memory in the engine"},
                         // Played, but its answer could not be written: the host's reason, at once.
                         Case{"stage1=unanswered\n", false,
                              "engine could not answer: cannot write result-1.txt: No space left on device"},
                         Case{"stage1=hang\n", true, ""}}) {
        script(*e, c.script);
        std::string error;
        ASSERT_TRUE(e->loadMode(config_, kModeAllRam, kQualityA, error)) << error;
        const pid_t host = e->hostPid();
        CancelFlag cancel{c.cancel};
        StageRequest request;
        request.speed = 12.0;
        const StageResult r = e->runStage(request, cancel, nullptr);
        EXPECT_FALSE(r.pass) << c.script;
        EXPECT_EQ(r.speed, 12.0);
        EXPECT_TRUE(r.windows.empty());
        EXPECT_EQ(e->lastError(), c.error) << c.script;
        EXPECT_EQ(r.reason, c.error) << c.script;
        EXPECT_EQ(e->hostPid(), -1);
        EXPECT_TRUE(gone(host));
        // No host until the next mode; the runs meanwhile fail for the same reason.
        const StageResult next = e->runStage(request, cancel_, nullptr);
        EXPECT_FALSE(next.pass);
        EXPECT_EQ(next.reason, c.cancel ? "engine not running" : c.error) << c.script;
    }
    e->cleanup(config_);
}

// An answer of the host the launcher cannot take is the engine's failure, named by its file and
// line with what was found shown printable: a ready file whose period is no number (it was named
// "ready.txt" without its folder or line), a result whose figure is no number (taken as 0 voices
// without a word), a result with a NUL byte, and the tables a played run's figures rest on that
// cannot be read or fall short of the answer. Nothing of such a run is measured, and the host goes.
TEST_F(EngineExecutorTest, AnAnswerTheLauncherCannotTakeIsNamedByFileAndLine) {
    auto e = make("start=ready-malformed\n");
    ASSERT_TRUE(e);
    ASSERT_TRUE(prepare(*e));
    std::string error;
    EXPECT_FALSE(e->loadMode(config_, kModeAllRam, kQualityA, error));
    EXPECT_EQ(error, "engine: " + (e->runFolder() / "ready.txt").string() + ":4: malformed frames \"m\\u0001ny\"");
    EXPECT_EQ(e->hostPid(), -1);
    // The tables a played run's figures rest on were read as empty when they could not be read.
    // "{run}": the run folder.
    const std::pair<std::string, std::string> cases[] = {
        {"malformed", "{run}/result-1.txt:5: max_pipes holds no number: \"lots\""},
        {"nul", "{run}/result-1.txt holds a NUL byte on line 2 (\"pass=1\\u0000\"): a text document has none"},
        {"windows-folder", "cannot read {run}/windows-1.csv: Is a directory"},
        {"windows-short", "{run}/result-1.txt:3: windows=3, but {run}/windows-1.csv holds 2 readable rows"},
        {"trace-folder", "cannot read {run}/trace.csv: Is a directory"},
    };
    for (const auto& [kind, said] : cases) {
        SCOPED_TRACE(kind);
        script(*e, "stage1=" + kind + "\n");
        ASSERT_TRUE(e->loadMode(config_, kModeAllRam, kQualityA, error)) << error;
        const pid_t host = e->hostPid();
        StreamStats stats;
        StageResult r = e->runStage(stage(2.0), cancel_, &stats);
        std::string expected = "engine: " + said;
        for (std::size_t at; (at = expected.find("{run}")) != std::string::npos;)
            expected.replace(at, 5, e->runFolder().string());
        EXPECT_EQ(r.reason, expected);
        EXPECT_EQ(e->lastError(), expected);
        EXPECT_TRUE(r.engineLost);
        EXPECT_FALSE(r.pass);
        EXPECT_EQ(r.maxSlots, 0u);
        EXPECT_TRUE(r.windows.empty());
        EXPECT_TRUE(gone(host));
    }
    e->cleanup(config_);
}

// A run whose buffer length the host's output refused fails, and says why, where an overloaded run
// only fails; the host stays for the next run.
TEST_F(EngineExecutorTest, ARefusedBufferLengthIsNamedNotTakenForAnOverload) {
    auto e = make("");
    ASSERT_TRUE(e);
    ASSERT_TRUE(prepare(*e));
    script(*e, "stage1=refuse\n");
    std::string error;
    ASSERT_TRUE(e->loadMode(config_, kModeAllRam, kQualityA, error)) << error;
    StageRequest request;
    request.frames = 512;
    const StageResult r = e->runStage(request, cancel_, nullptr);
    EXPECT_FALSE(r.pass);
    EXPECT_EQ(e->lastError(),
              "engine: configuration failed: driver did not provide the requested buffer size (512 frames asked)");
    EXPECT_EQ(r.reason, e->lastError());
    EXPECT_NE(e->hostPid(), -1);
    e->cleanup(config_);
}

// The idle baseline is a run the host answers as any other, asked with "idle=1"; its dropouts,
// callbacks and verdict come from the host's answer. A run the host could not play measured
// nothing.
TEST_F(EngineExecutorTest, TheIdleBaselineIsARunOfTheHostWithItsDropouts) {
    auto e = started("stage1=idle-drops\nstage2=idle-clean\nstage3=refuse\n");
    ASSERT_TRUE(e);
    const StageRequest request = stage(20.0);
    const AudioBaseline dropping = e->runBaseline(request, cancel_);
    EXPECT_TRUE(dropping.measured);
    EXPECT_EQ(dropping.frames, 256u);
    EXPECT_EQ(dropping.seconds, 20.0);
    EXPECT_EQ(dropping.callbacks, 3750u);
    EXPECT_EQ(dropping.dropouts, 7u);
    EXPECT_EQ(dropping.overBudget, 2u);
    EXPECT_EQ(dropping.peakPermille, 310.5);
    EXPECT_FALSE(dropping.pass);
    EXPECT_EQ(dropping.reason, "output_dropouts=7 at 3.5 s, stereo 0");
    EXPECT_EQ(runFile(*e, "requests.log").rfind("seq=1\nworkers=1\nbuffer=256\nspeed=100\nseconds=20\nidle=1\n", 0),
              0u);

    const AudioBaseline clean = e->runBaseline(request, cancel_);
    EXPECT_TRUE(clean.measured);
    EXPECT_TRUE(clean.pass);
    EXPECT_EQ(clean.dropouts, 0u);
    EXPECT_FALSE(e->runBaseline(request, cancel_).measured);
    e->cleanup(config_);
}

// A host lost during the idle run measured nothing, and the report says why in the words a lost
// test has: how it ended and its last words. A later run meets the same reason.
TEST_F(EngineExecutorTest, AHostLostInTheIdleRunLeavesItsLastWordsInTheReport) {
    struct Case {
        const char* script;
        const char* reason;
    };
    for (const Case c :
         {Case{"stage1=said-die\n",
               "engine stopped during the run (exit code 4): engine: the output thread ended: device lost"},
          Case{"stage1=die\n", "engine stopped during the run (exit code 4)"},
          // Answered as it ended: its end, not the computer's dropouts.
          Case{"stage1=ended\n", "engine: ended by signal 15 (Terminated)"},
          Case{"stage1=box\n", "engine: Sonnarius: out of memory in the engine"}}) {
        auto e = started(c.script);
        ASSERT_TRUE(e);
        StageRequest request = stage(20.0);
        request.frames = 256;
        const AudioBaseline lost = e->runBaseline(request, cancel_);
        EXPECT_FALSE(lost.measured) << c.script;
        EXPECT_EQ(lost.reason, c.reason);
        EXPECT_EQ(baselineReportValue(lost, 1),
                  std::string("not measured: the engine ended during the idle run at 256 frames (") + c.reason + ")");
        EXPECT_EQ(baselineReportValue(lost, 0).rfind("nicht gemessen: die Engine endete im Leerlauf bei 256 Frames (", 0),
                  0u);
        EXPECT_FALSE(baselineLimits(lost));
        EXPECT_EQ(e->runStage(request, cancel_, nullptr).reason, c.reason) << "a later run carries the same";
        e->cleanup(config_);
    }
    // A cancelled idle run gives no reason: nothing was lost.
    auto e = started("stage1=hang\n");
    ASSERT_TRUE(e);
    CancelFlag cancel{true};
    const AudioBaseline cancelled = e->runBaseline(stage(20.0), cancel);
    EXPECT_FALSE(cancelled.measured);
    EXPECT_EQ(cancelled.reason, "");
    EXPECT_EQ(baselineReportValue(cancelled, 1), "");
    e->cleanup(config_);
}

// A player that was stopped (SIGSTOP) through most of the idle run played far fewer callbacks than
// the output had periods: its dropouts are its own, not the computer's, and limit no engine figure.
TEST_F(EngineExecutorTest, AStalledPlayerIsNotTakenForTheMachinesDropouts) {
    auto e = started("stage1=idle-stalled\nstage2=idle-drops\n");
    ASSERT_TRUE(e);
    const StageRequest request = stage(20.0);
    const AudioBaseline stalled = e->runBaseline(request, cancel_);
    EXPECT_TRUE(stalled.measured);
    EXPECT_EQ(stalled.callbacks, 1182u);
    EXPECT_EQ(stalled.periods, 5812u);  // 31 s at 48 kHz in periods of 256 frames
    EXPECT_TRUE(baselineStalled(stalled));
    EXPECT_FALSE(baselineLimits(stalled));
    EXPECT_EQ(baselineProgressNote(stalled, 1), "");
    EXPECT_EQ(baselineReportValue(stalled, 1),
              "not measured: the engine played only 1,182 of about 5,812 periods in 31 s at 256 frames \u2013 it was "
              "stopped or got no processor time, so its dropouts are not the computer's");
    // A machine that drops periods loses a callback per dropout, no more: its baseline limits.
    const AudioBaseline dropping = e->runBaseline(request, cancel_);
    EXPECT_FALSE(baselineStalled(dropping));
    EXPECT_TRUE(baselineLimits(dropping));
    e->cleanup(config_);
}

// The audio server going away ends the run that plays with the host's own reason, and every later
// run and mode at once with it: no host is started to find no server. A JACK server that still
// answers only dropped that host, and the next one may play.
TEST_F(EngineExecutorTest, ALostAudioServerEndsTheRemainingTestsAtOnce) {
    struct Case {
        const char* stage;
        const char* reason;
    };
    const Case cases[] = {
        // The run that played is answered, then the host ends.
        {"server-lost", "engine: ended by an error: the audio server stopped; output_dropouts=1"},
        // The host ended between runs: its series said why in FAILED.txt.
        {"server-gone", "engine stopped during the run (exit code 1): ended by an error: the audio server stopped"},
    };
    const fixtures::ScopedEnv noServer("JACK_DEFAULT_SERVER", ("sonnarius-none-" + std::to_string(::getpid())).c_str());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stage);
        auto e = started(std::string("stage1=") + c.stage + "\n");
        ASSERT_TRUE(e);
        const StageRequest request = stage(2.0);
        const StageResult lost = e->runStage(request, cancel_, nullptr);
        EXPECT_FALSE(lost.pass);
        EXPECT_EQ(lost.reason, c.reason);
        EXPECT_EQ(e->hostPid(), -1);
        const StageResult next = e->runStage(request, cancel_, nullptr);
        EXPECT_EQ(next.reason, c.reason);
        EXPECT_EQ(runFile(*e, "requests.log").find("seq=2"), std::string::npos) << "no request written";
        std::string error;
        EXPECT_FALSE(e->loadMode(config_, kModeHold, kQualityA, error));
        EXPECT_EQ(error, c.reason);
        EXPECT_EQ(e->runFolder().filename(), "run1") << "no host started";
        e->cleanup(config_);
    }
}

// The executor's clock for a host that ends by itself: its time passes only once the host has
// ended, so neither the ready deadline nor the server's grace runs out while a loaded machine is
// still stopping the server (the JACK library can stall a server's requests for many seconds) or
// the host is still on its way to its end. It follows the executor's host, on the executor's thread.
class ClockAfterTheHostEnds final : public ClockAfter {
public:
    void follow(const EngineExecutor& executor) { executor_ = &executor; }

private:
    // Gone, or a zombie its parent (this process) has not reaped yet.
    bool timePasses() const override {
        const pid_t pid = executor_ != nullptr ? executor_->hostPid() : -1;
        if (pid <= 0) return true;
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto state = stat.rfind(") ");
        return stat.empty() || (state != std::string::npos && stat.compare(state + 2, 1, "Z") == 0);
    }
    const EngineExecutor* executor_ = nullptr;
};

// A host that says nothing of its server's end (it crashed on its way out, or hangs) leaves the
// launcher to find it: whether the JACK server still answers, or the test's claim on it heard it
// shut down. Once gone, every later run and host start ends at once, however the server went,
// while the host loaded or while it played; no host is started to find no server.
TEST_F(EngineExecutorTest, AServerThatWentWithoutTheHostsWordEndsTheRemainingTestsAtOnce) {
    struct Case {
        const char* script;
        bool loads;  // the host gets ready before the server goes
        const char* reason;
    };
    const Case cases[] = {
        {"start=server-crash\n", false,
         "engine stopped while loading (exit code 139, ended by signal 11); the audio server stopped"},
        {"stage1=server-crash\n", true,
         "engine stopped during the run (exit code 139, ended by signal 11); the audio server stopped"},
        {"stage1=server-hang\n", true, "the audio server stopped during the run"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        audio::testing::JackDummyServer server(48000, 1024);
        SONNARIUS_REQUIRE_JACK_SERVER(server);
        const fixtures::ScopedEnv stop("FAKE_HOST_SERVER_PID", std::to_string(server.pid()).c_str());
        // A crashing host is awaited whatever the time: its end is the outcome. A hanging one
        // has only the server's grace, on the steady clock.
        ClockAfterTheHostEnds afterTheHost;
        const bool crashes = std::string(c.script).find("server-crash") != std::string::npos;
        auto e = make(c.script, {}, crashes ? &afterTheHost : nullptr);
        ASSERT_TRUE(e);
        afterTheHost.follow(*e);
        ASSERT_TRUE(prepare(*e));
        std::string error;
        ASSERT_EQ(e->loadMode(config_, kModeAllRam, kQualityA, error), c.loads) << error;
        if (c.loads) {
            const StageResult lost = e->runStage(stage(2.0), cancel_, nullptr);
            EXPECT_TRUE(lost.engineLost);
            error = lost.reason;
        }
        EXPECT_EQ(error, c.reason);
        EXPECT_EQ(e->audioServerLost(), c.reason);
        EXPECT_FALSE(e->engineReady());
        const StageResult next = e->runStage(stage(2.0), cancel_, nullptr);
        EXPECT_EQ(next.reason, c.reason);
        EXPECT_TRUE(next.engineLost);
        EXPECT_FALSE(e->loadMode(config_, kModeHold, kQualityA, error));
        EXPECT_EQ(error, c.reason);
        EXPECT_EQ(e->runFolder().filename(), "run1") << "no host started";
        e->cleanup(config_);
    }
}

TEST_F(EngineExecutorTest, AClientTheServerDroppedLeavesTheServerToTheNextHost) {
    audio::testing::JackDummyServer server(48000, 1024);
    SONNARIUS_REQUIRE_JACK_SERVER(server);
    auto e = started("stage1=server-lost\n");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->runStage(stage(2.0), cancel_, nullptr).reason,
              "engine: ended by an error: the audio server stopped; output_dropouts=1");
    std::string error;
    ASSERT_TRUE(e->loadMode(config_, kModeAllRam, kQualityA, error)) << error;
    EXPECT_EQ(e->runFolder().filename(), "run2");
    e->cleanup(config_);
}

// A host that set the JACK server's period for a run and was killed before it could put it back
// leaves the server as the launcher found it all the same (here the period is changed behind the
// stand-in host, which never puts anything back).
TEST_F(EngineExecutorTest, TheServersPeriodIsPutBackAfterEveryHost) {
    audio::testing::JackDummyServer server(48000, 1024);
    SONNARIUS_REQUIRE_JACK_SERVER(server);
    auto e = started("");
    ASSERT_TRUE(e);
    const auto probe = platform::JackClient::open("period-probe");
    ASSERT_NE(probe.client, nullptr) << probe.error;
    ASSERT_TRUE(probe.client->setBufferSize(256));
    e->stopEngine(config_);
    EXPECT_EQ(probe.client->bufferSize(), 1024u);
    e->cleanup(config_);
}

// A launcher killed outright during a test leaves the JACK server at the test's period, which the
// next setup page would call the server's own: the work folder records the period the test found,
// and the next start, as it removes that folder, puts it back and says so. A period the test never
// sets (someone else's) is left alone. While another test holds the server, the record is kept
// beside the work folders and said, and the first start after that test has ended puts the period
// back: the server's own period was lost with the folder, without a word.
TEST_F(EngineExecutorTest, TheNextStartPutsBackThePeriodOfATestKilledOutright) {
    audio::testing::JackDummyServer server(48000, 1024);
    SONNARIUS_REQUIRE_JACK_SERVER(server);
    auto e = started("");
    ASSERT_TRUE(e);
    const auto record = readServerPeriodRecord(e->settings().workFolder);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->server, server.name());
    EXPECT_EQ(record->period, 1024u);
    EXPECT_EQ(record->testPeriods, (std::vector<std::uint32_t>{256, 512}));
    e->cleanup(config_);

    const auto probe = platform::JackClient::open("period-probe");
    ASSERT_NE(probe.client, nullptr) << probe.error;
    const std::string setBack = "set the JACK server '" + server.name() +
                                "' back to its period of 1024 frames: a test that ended without putting it back had "
                                "left it at ";
    struct Case {
        std::uint32_t leftAt;  // where the killed test left the period
        bool anotherTest;      // another test holds the server at the first start
        std::uint32_t after;   // the period after the first start
        std::string said;      // its line on the period
    };
    const std::string kept = "kept the JACK server '" + server.name() + "''s own period of 1024 frames in ";
    const Case cases[] = {
        {256, false, 1024, setBack + "256 frames"},
        {1024, false, 1024, ""},
        {2048, false, 2048, ""},
        {512, true, 512, kept},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.leftAt);
        const fs::path drive = tmp_ / ("drive" + std::to_string(c.leftAt));
        fs::create_directory(drive);
        // A launcher that made its work folder and recorded the period, then was killed outright.
        const pid_t pid = ::fork();
        if (pid == 0) {
            std::string error;
            platform::FileLock lock;
            const fs::path work = makeWorkFolder(drive, lock, error);
            ::_exit(!work.empty() && writeServerPeriodRecord(work, *record).empty() ? 0 : 1);
        }
        fixtures::ChildProcess launcher(pid);
        ASSERT_TRUE(fixtures::pollUntil([&] { return !launcher.running(); })) << "the launcher did not end";
        ASSERT_EQ(launcher.exitCode(), 0) << "ended by signal " << launcher.endingSignal();
        ASSERT_TRUE(probe.client->setBufferSize(c.leftAt));
        platform::JackClaim other;
        if (c.anotherTest) other = platform::JackClient::claim(kServerClaimName);

        // As the launcher's start and sntool's do it, with the output layer every program has.
        std::vector<std::string> said;
        {
            fixtures::ScopedRunFiles run;
            said = cleanUpStoppedTests(drive);
        }
        ASSERT_FALSE(said.empty());
        EXPECT_EQ(said[0].rfind("removed " + (drive / kWorkFolderPrefix).string(), 0), 0u) << said[0];
        EXPECT_EQ(said.size(), c.said.empty() ? 1u : 2u);
        EXPECT_EQ(said.size() > 1 ? said[1].substr(0, c.said.size()) : std::string(), c.said);
        EXPECT_EQ(probe.client->bufferSize(), c.after);
        if (c.anotherTest) {
            EXPECT_EQ(said[1], kept + (drive / kServerPeriodFile).string() +
                                   ": another load test holds the server now (process " + std::to_string(::getpid()) +
                                   "); a start after that test has ended puts it back");
            // The other test ends, putting back the period it found: the stopped test's.
            other.client.reset();
            std::vector<std::string> later;
            {
                fixtures::ScopedRunFiles run;
                later = cleanUpStoppedTests(drive);
            }
            EXPECT_EQ(later, std::vector<std::string>{setBack + "512 frames"});
            EXPECT_EQ(probe.client->bufferSize(), 1024u);
        }
        EXPECT_TRUE(fs::is_empty(drive));
        other.client.reset();
        ASSERT_TRUE(probe.client->setBufferSize(1024));
    }
}

// Two tests on one JACK server set its period for each other and spoil each other's figures
// without a word: the second is refused before it makes anything, naming the server and the
// first test's process, and the server is free again once the first has cleaned up.
TEST_F(EngineExecutorTest, ASecondTestOnTheSameJackServerIsRefused) {
    audio::testing::JackDummyServer server(48000, 256);
    SONNARIUS_REQUIRE_JACK_SERVER(server);
    auto first = make("");
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->holdsServerClaim());
    AudioDevice device;
    device.id = "JACK";
    std::string error, container;
    const fs::path other = tmp_ / "other";
    fs::create_directory(other);
    EXPECT_EQ(createEngineExecutor(store_, artifacts_, other, true, &device, 20, container, error), nullptr);
    EXPECT_EQ(error, "another load test runs on the JACK server '" + server.name() + "' (process " +
                         std::to_string(::getpid()) +
                         "): two tests on one server set its period for each other and spoil each other's figures; "
                         "start this test once that one has ended");
    EXPECT_TRUE(fs::is_empty(other)) << "nothing made for the refused test";
    first->cleanup(config_);
    auto third = createEngineExecutor(store_, artifacts_, other, true, &device, 20, container, error);
    ASSERT_TRUE(third) << error;
    third->cleanup(config_);
}

// A claim names its holder on its own server, whatever runs on another: with a test of another
// process on a second server at the same time, whose claim the library numbers as this one's,
// the refusal here named that process, or no process once it had closed.
TEST(JackServerClaim, NamesTheHolderOfThisServerWhileAnotherServerHasAClaimOfItsOwn) {
    // Close-on-exec: the servers started below must not hold the pipes open.
    int go[2], done[2];
    ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(done, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The other process: its own server and claim, taken once this one holds its claim, and
        // held until this one closes the pipe.
        ::close(go[1]);
        ::close(done[0]);
        char byte = 0;
        if (::read(go[0], &byte, 1) != 1) ::_exit(2);
        int code = 3;
        {
            audio::testing::JackDummyServer other(48000, 256);
            platform::JackClaim claim;
            if (other.unavailable().empty()) claim = platform::JackClient::claim(kServerClaimName);
            code = claim.client ? 0 : 4;
            byte = static_cast<char>(code);
            if (::write(done[1], &byte, 1) != 1) ::_exit(5);
            while (::read(go[0], &byte, 1) > 0) {
            }
        }
        ::_exit(code);
    }
    ::close(go[0]);
    ::close(done[1]);
    fixtures::ChildProcess otherProcess(child);
    // True once the other process has ended (closing the pipe lets it go).
    const auto endChild = [&] {
        ::close(go[1]);
        return fixtures::pollUntil([&] { return !otherProcess.running(); });
    };
    audio::testing::JackDummyServer server(48000, 256);
    if (!server.unavailable().empty()) endChild();
    SONNARIUS_REQUIRE_JACK_SERVER(server);
    platform::JackClaim mine = platform::JackClient::claim(kServerClaimName);
    ASSERT_TRUE(mine.client) << mine.error;
    char byte = 1;
    ASSERT_EQ(::write(go[1], &byte, 1), 1);
    std::string claimed;
    const bool said = fixtures::readBytesWithin(done[0], claimed, 1);
    ::close(done[0]);
    ASSERT_TRUE(said) << (otherProcess.running() ? "the other process did not say within " +
                                                       std::to_string(fixtures::kPatience.count()) +
                                                       " minutes whether it claimed its server"
                                                 : "the other process ended before it claimed its server");
    ASSERT_EQ(claimed[0], 0) << "the other process could not claim its server";
    const platform::JackClaim second = platform::JackClient::claim(kServerClaimName);
    EXPECT_TRUE(second.taken);
    EXPECT_EQ(second.holder, ::getpid());
    ASSERT_TRUE(endChild()) << "the other process did not end";
    EXPECT_EQ(otherProcess.exitCode(), 0) << "ended by signal " << otherProcess.endingSignal();
}

TEST_F(EngineExecutorTest, RebuildsTheContainerOnlyForAnotherGroupOrStreaming) {
    auto e = make("start=ready-api\n");
    ASSERT_TRUE(e);
    ASSERT_TRUE(prepare(*e));
    std::string error;
    const auto keyOf = [&] {
        const std::string env = runFile(*e, "env.txt");
        return env.substr(env.find("SONNARIUS_SAMPLE_KEY=") + 21, 64);
    };
    ASSERT_TRUE(e->loadMode(config_, kModeAllRam, kQualityA, error)) << error;
    EXPECT_EQ(e->audioApi(), "wasapi-shared");
    EXPECT_EQ(e->bufferFrames(), 480u);
    EXPECT_EQ(e->latencyMs(), 12);
    EXPECT_TRUE(e->hasFixedBuffer());
    const std::string first = keyOf();
    ASSERT_TRUE(e->loadMode(config_, kModeAllRam, kQualityA, error)) << error;
    EXPECT_EQ(e->runFolder().filename(), "run2");
    EXPECT_EQ(keyOf(), first) << "the same group keeps its container";
    ASSERT_TRUE(e->loadMode(config_, kModeStreaming, kQualityA, error)) << error;
    EXPECT_NE(keyOf(), first) << "streaming always runs on a container written just before";
    EXPECT_NE(runFile(*e, "args.txt").find("\nstreambudget=1024\n"), std::string::npos);
    // The small pack's manuals have no complete rank: the hold test says so and starts nothing.
    EXPECT_FALSE(e->loadMode(config_, kModeHold, kQualityA, error));
    EXPECT_EQ(error, "hold organ: manual 2 has no complete rank");
    EXPECT_EQ(e->hostPid(), -1);
    e->cleanup(config_);
}

// A machine beyond the test piece is measured on a denser organ: the host gets the pack's organ with
// every rank sounding as often as asked, and a logic that wires the copies as the ranks.
TEST_F(EngineExecutorTest, ADenserOrganIsThePacksWithItsRanksCopied) {
    auto e = make("");
    ASSERT_TRUE(e);
    ASSERT_TRUE(prepare(*e));
    EXPECT_EQ(e->mostRankCopies(), pack::kMostRankCopies);
    std::string error;
    ASSERT_TRUE(e->loadModeWithCopies(config_, kModeAllRam, kQualityA, 3, error)) << error;
    const fs::path organ = fs::path(e->settings().workFolder) / "organ";
    const std::string args = runFile(*e, "args.txt");
    EXPECT_NE(args.find("organjson=" + (organ / "dense.organ.json").string() + "\n"), std::string::npos) << args;
    EXPECT_NE(args.find("logicjson=" + (organ / "dense.logic.json").string() + "\n"), std::string::npos) << args;
    const JsonValue plain = pack::parseJsonText(fixtures::readWholeFile(organ / "organ.json"));
    const JsonValue dense = pack::parseJsonText(fixtures::readWholeFile(organ / "dense.organ.json"));
    EXPECT_EQ(dense.members.at("ranks").elements.size(), 3 * plain.members.at("ranks").elements.size());
    EXPECT_NE(fixtures::readWholeFile(organ / "dense.logic.json").find("\"pipe_"), std::string::npos);
    // The held-keys organ has copies of its own; more than the most is refused before a host starts.
    EXPECT_FALSE(e->loadModeWithCopies(config_, kModeHold, kQualityA, 2, error));
    EXPECT_EQ(error, "no denser test organ for allram-hold: 2 rank copies asked");
    EXPECT_FALSE(e->loadModeWithCopies(config_, kModeAllRam, kQualityA, pack::kMostRankCopies + 1, error));
    EXPECT_EQ(e->hostPid(), -1);
    e->cleanup(config_);
}

// Nothing large is written without room for it beside the test's reserve, asked right before the
// writing (another program may have filled the drive since the plan): the player is written only
// when first needed, and neither it nor the test data is begun on a drive that cannot take it.
TEST_F(EngineExecutorTest, NothingLargeIsWrittenWithoutRoomForIt) {
    auto e = make("");
    ASSERT_TRUE(e);
    const fs::path work = e->settings().workFolder;
    EXPECT_FALSE(fs::exists(e->settings().hostProgram)) << "a test that never runs writes no player";
    const std::uint64_t gib = 1073741824;
    std::uint64_t free = 10 << 20;  // 10 MiB
    e->setFreeSpaceProbe([&free](const fs::path&) { return std::optional<std::uint64_t>(free); });
    double seconds = 0;
    std::string error;
    EXPECT_FALSE(e->prepareData(config_, cancel_, {}, seconds, error));
    EXPECT_EQ(error.rfind("not enough free space on " + work.string() + " for the player: 0.0 GiB free, 2.1 GiB needed", 0),
              0u)
        << error;
    EXPECT_FALSE(fs::exists(e->settings().hostProgram));
    // Room for the player, not for 100 MiB of test data beside the reserve of 2 GiB.
    free = 2 * gib + (50 << 20);
    config_.plan.testDataGb = 0.1;
    EXPECT_FALSE(e->prepareData(config_, cancel_, {}, seconds, error));
    EXPECT_EQ(error, "not enough free space on " + work.string() +
                         " for the test data: 2.0 GiB free, 2.2 GiB needed (0.2 GiB and a reserve of 2.0 GiB)");
    EXPECT_TRUE(fs::exists(e->settings().hostProgram));
    EXPECT_FALSE(fs::exists(config_.containerPath));
    // With room, the same test writes its data.
    free = 4 * gib;
    EXPECT_TRUE(e->prepareData(config_, cancel_, {}, seconds, error)) << error;
    EXPECT_TRUE(fs::exists(config_.containerPath));
    e->cleanup(config_);
    EXPECT_FALSE(fs::exists(work));
}

// Another program writes beside the test data while it is written (the drive had room when the
// writing began): the room is watched while writing, and the data stops where its rest would leave
// less than the reserve free, saying so and removing what it wrote; nothing counts as written.
TEST_F(EngineExecutorTest, TheTestDataStopsAtTheReserveWhenAnotherProgramFillsTheDrive) {
    auto e = make("");
    ASSERT_TRUE(e);
    const fs::path work = e->settings().workFolder;
    const std::uint64_t gib = 1073741824;
    config_.plan.testDataGb = 0.1;
    int looks = 0;
    std::uint64_t containerSeen = 0;
    // Room for the player and the data beside the 2 GiB reserve at first; from the third look on
    // (the first two are the player's and the data's before they are written), the other program
    // has taken 200 MiB.
    e->setFreeSpaceProbe([&](const fs::path&) {
        ++looks;
        std::error_code ec;
        // The data grows under a temporary name of its own beside its path.
        const fs::path data = config_.containerPath;
        for (const auto& entry : fs::directory_iterator(data.parent_path(), ec))
            if (platform::isTemporaryNameOf(data, entry.path().filename().string()))
                containerSeen = std::max<std::uint64_t>(containerSeen, 1);
        return std::optional<std::uint64_t>(2 * gib + (300 << 20) - (looks >= 3 ? 200 << 20 : 0));
    });
    double seconds = 0;
    std::string error;
    EXPECT_FALSE(e->prepareData(config_, cancel_, {}, seconds, error));
    EXPECT_EQ(error.rfind("the test file " + config_.containerPath + " was not finished: not enough free space on " +
                              work.string() + " for the rest of the test data: 2.0 GiB free, 2.2 GiB needed (",
                          0),
              0u)
        << error;
    EXPECT_NE(error.find("; what was written is removed"), std::string::npos) << error;
    EXPECT_EQ(containerSeen, 1u) << "the writing had begun";
    EXPECT_FALSE(fs::exists(config_.containerPath));
    EXPECT_EQ(e->preparedBytes(), 0u);
    e->cleanup(config_);
}

// Two tests on one drive (two launchers, or a launcher and sntool) run one after the other: the
// second waits for the first, told whose test holds the drive, and gets it once the first has
// removed its files (they once ran their disk tests over each other, the second's reads at half
// speed, and nothing said so).
TEST_F(EngineExecutorTest, TwoTestsOnOneDriveRunOneAfterTheOther) {
    auto first = make("");
    ASSERT_TRUE(first);
    const RunConfig firstConfig = config_;
    std::string error;
    ASSERT_TRUE(first->awaitDrive(firstConfig, cancel_, {}, error)) << error;
    auto second = make("");
    ASSERT_TRUE(second);
    std::vector<int> holders;
    const DriveWait waiting = [&holders](int holder, double) { holders.push_back(holder); };
    EXPECT_FALSE(second->awaitDrive(config_, cancel_, waiting, error));
    EXPECT_NE(error.find("(process " + std::to_string(::getpid()) + ") still ran after"), std::string::npos) << error;
    ASSERT_FALSE(holders.empty());
    EXPECT_EQ(holders.front(), ::getpid());
    first->cleanup(firstConfig);
    EXPECT_TRUE(second->awaitDrive(config_, cancel_, waiting, error)) << error;
    second->cleanup(config_);
    EXPECT_FALSE(fs::exists(tmp_ / kDriveLockFile));
}

TEST_F(EngineExecutorTest, CleanupWithoutAHostStillRemovesTheWorkFolder) {
    auto e = make("");
    ASSERT_TRUE(e);
    const fs::path work = e->settings().workFolder;
    ASSERT_TRUE(prepare(*e));
    e->cleanup(config_);
    EXPECT_FALSE(fs::exists(work));
    EXPECT_TRUE(fs::exists(tmp_.path())) << "only the folder the executor made";
}

// A drive on which no test fits gets nothing written onto it: no work folder, no lock file, no
// player; the tests say why they were skipped.
TEST_F(EngineExecutorTest, APlanWithoutATestThatWritesLeavesTheDriveUntouched) {
    std::string error, container;
    auto e = createEngineExecutor(store_, artifacts_, tmp_.path(), false, nullptr, 20, container, error);
    ASSERT_TRUE(e) << error;
    EXPECT_EQ(e->settings().workFolder, "");
    EXPECT_TRUE(fs::is_empty(tmp_.path())) << "nothing made for a plan that writes nothing";
    RunConfig config;
    config.plan.engineSkipReason = "not enough free space on /data (2.8 GiB free, 4.5 GiB needed)";
    config.plan.streamingSkipReason = config.plan.engineSkipReason;
    ASSERT_FALSE(planWrites(config.plan));
    const EngineResult result = runProcedure(*e, config, {}, cancel_, {});
    EXPECT_EQ(result.diskSkipReason, config.plan.engineSkipReason);
    EXPECT_EQ(result.streamReason, config.plan.engineSkipReason);
    // Asked for the drive all the same, it says that there is no folder to test in.
    EXPECT_FALSE(e->awaitDrive(config, cancel_, {}, error));
    e->cleanup(config);
    EXPECT_TRUE(fs::is_empty(tmp_.path())) << "nothing left behind either";
}

// A drive folder named relative to the current folder (sntool's --work-folder) still starts the
// host, which runs in the work folder: the player's path is not taken relative to it.
TEST_F(EngineExecutorTest, ARelativeDriveFolderStillStartsTheHost) {
    const fs::path relative = fs::relative(tmp_.path());
    ASSERT_TRUE(relative.is_relative()) << relative;
    auto e = make("", relative);
    ASSERT_TRUE(e);
    EXPECT_TRUE(fs::path(e->settings().workFolder).is_absolute()) << e->settings().workFolder;
    ASSERT_TRUE(prepare(*e));
    std::string error;
    EXPECT_TRUE(e->loadMode(config_, kModeAllRam, kQualityA, error)) << error;
    e->cleanup(config_);
    EXPECT_TRUE(fs::is_empty(tmp_.path()));
}

TEST_F(EngineExecutorTest, CreationFailsCleanlyWithoutTheHostProgram) {
    artifacts_.host = [] { return std::optional<std::span<const std::uint8_t>>(); };
    std::string error, container;
    EXPECT_EQ(createEngineExecutor(store_, artifacts_, tmp_.path(), true, nullptr, 20, container, error), nullptr);
    EXPECT_EQ(error, "resource missing");
    EXPECT_TRUE(fs::is_empty(tmp_.path())) << "nothing is made for a test that cannot start";
    artifacts_.host = [this] { return std::optional<std::span<const std::uint8_t>>(hostBytes_); };
    EXPECT_EQ(createEngineExecutor(store_, artifacts_, tmp_ / "missing", true, nullptr, 20, container, error), nullptr);
    EXPECT_NE(error.find("cannot create a work folder in " + (tmp_ / "missing").string()), std::string::npos) << error;
}

TEST(HostProcessTest, ALauncherKilledOutrightTakesItsHostWithIt) {
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::execl(sonnarius::build_tree::fakeHost, sonnarius::build_tree::fakeHost, "--guard", sonnarius::build_tree::fakeHost, nullptr);
        ::_exit(127);
    }
    fixtures::ChildProcess guard(pid);
    ::close(out[1]);
    std::string said;
    const std::optional<std::string> line = fixtures::readLineWithin(out[0], said);
    ::close(out[0]);
    ASSERT_TRUE(line) << "the guard did not name its host within " << fixtures::kPatience.count()
                      << " minutes; it wrote: " << said;
    const pid_t host = static_cast<pid_t>(std::atoi(line->c_str()));
    ASSERT_GT(host, 0) << *line;
    EXPECT_EQ(::kill(host, 0), 0) << "the host runs";
    EXPECT_EQ(::getpgid(host), host) << "in its own process group";
    guard.stop(SIGKILL);
    EXPECT_TRUE(gone(host));
}

}  // namespace
}  // namespace sonnarius::procedure
