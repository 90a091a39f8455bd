#include "player/program/output_supervision.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "player/program/engine_assembly.h"
#include "player/program/player_engine.h"
#include "player/program/wav_recorder.h"
#include "tests/support/common/temp_folder.h"

using namespace sonnarius::program;

namespace {

using Log = std::vector<std::string>;

struct SilentSource : sonnarius::audio::BlockSource {
    void render(std::uint64_t, float* const*) override {}
};

// A back end that records its calls and answers with a chosen number of frames.
struct FakeOutput : PlayerOutput {
    FakeOutput(Log& log, bool exact) : log(log), exact(exact) {}
    std::string start(sonnarius::audio::BlockSource&, std::int32_t frames) override {
        log.push_back("start " + std::to_string(frames));
        if (failStart) throw std::runtime_error("device went away");
        started = answerFrames != 0 ? answerFrames : frames;
        return "fake device";
    }
    void stop() override { log.push_back("stop"); }
    std::int32_t actualFrames() const override { return started; }
    bool requiresExactFrames() const override { return exact; }
    Log& log;
    bool exact;
    bool failStart = false;
    std::int32_t answerFrames = 0;
    std::int32_t started = 0;
    std::int32_t devicePeriod = 0;  // not 0: the device's period changed under the output
    std::int32_t changedPeriod() const override { return devicePeriod != started ? devicePeriod : 0; }
};

struct FakeWorkers : RenderWorkerControl {
    explicit FakeWorkers(Log& log) : log(log) {}
    std::uint32_t setActiveWorkers(std::uint32_t n) override {
        log.push_back("workers " + std::to_string(n));
        return std::min(n, pool);
    }
    void setActiveIoWorkers(std::uint32_t n) override { log.push_back("io " + std::to_string(n)); }
    Log& log;
    std::uint32_t pool = 64;  // the engine's render workers
};

struct FakeConductor : SeriesConductor {
    explicit FakeConductor(Log& log) : log(log) {}
    bool takeConfiguration(SeriesConfiguration& out) override {
        if (pending.empty()) return false;
        out = pending.front();
        pending.erase(pending.begin());
        return true;
    }
    void setBlockTiming(std::uint64_t, std::int32_t frames, std::int32_t rate) override {
        log.push_back("timing " + std::to_string(frames) + " " + std::to_string(rate));
    }
    void reportConfiguration(bool ok, const std::string& text) override {
        log.push_back(std::string(ok ? "ok " : "not ok ") + text);
    }
    void tick() override { log.push_back("tick"); }
    Log& log;
    std::vector<SeriesConfiguration> pending;
};

struct Rig {
    Rig(bool exact) : output(log, exact), workers(log), conductor(log) {
        setup.run = &run;
        setup.output = &output;
        setup.source = &source;
        setup.conductor = &conductor;
        setup.workers = &workers;
        setup.sampleRate = 48000;
        setup.actualFrames = &frames;
        setup.wait = [this] {
            log.push_back("wait");
            if (++rounds == maxRounds) run.store(false);
        };
    }
    Log log;
    FakeOutput output;
    FakeWorkers workers;
    FakeConductor conductor;
    SilentSource source;
    std::atomic<bool> run{true};
    std::atomic<std::int32_t> frames{0};
    int rounds = 0, maxRounds = 1;
    SupervisionSetup setup;
};

TEST(OutputSupervision, AReconfigurationStopsTheOutputBeforeTheWorkersChange) {
    struct Case {
        bool exactOutput;
        SeriesConfiguration asked;
        std::int32_t answer;  // frames the back end gives (0: as asked)
        Log expected;
        std::uint32_t pool = 64;
    };
    const std::vector<Case> cases = {
        {true, {4, 256, 2}, 0, {"stop", "workers 4", "io 2", "start 256", "timing 256 48000", "ok fake device"}},
        // No I/O worker count: that step is left out.
        {true, {8, 128, 0}, 0, {"stop", "workers 8", "start 128", "timing 128 48000", "ok fake device"}},
        // The driver output gave another size than asked.
        {true,
         {2, 256, 0},
         512,
         {"stop", "workers 2", "start 256", "timing 512 48000", std::string("not ok ") + kBufferSizeNotProvided}},
        // The system outputs are right with whatever size they run at.
        {false, {2, 256, 0}, 480, {"stop", "workers 2", "start 256", "timing 480 48000", "ok fake device"}},
        // More workers than the engine has: refused, not run with fewer and answered as asked.
        {true,
         {8, 256, 0},
         0,
         {"stop", "workers 8", "start 256", "timing 256 48000",
          "not ok render workers: 8 asked, the host has 1 (the largest of its plan's workers= and its command line)"},
         1},
    };
    for (const Case& c : cases) {
        Rig rig(c.exactOutput);
        rig.workers.pool = c.pool;
        rig.output.answerFrames = c.answer;
        reconfigureOutput(rig.setup, c.asked);
        EXPECT_EQ(rig.log, c.expected) << c.asked.workers;
        EXPECT_EQ(rig.frames.load(), c.answer != 0 ? c.answer : c.asked.bufferFrames);
    }
}

TEST(OutputSupervision, AFailedRestartIsReportedAndTheLoopGoesOn) {
    Rig rig(true);
    rig.output.failStart = true;
    rig.maxRounds = 2;
    rig.conductor.pending = {{4, 256, 0}};
    superviseOutput(rig.setup);
    const Log expected = {"wait", "stop", "workers 4", "start 256", "not ok device went away", "tick", "wait", "tick"};
    EXPECT_EQ(rig.log, expected);
}

TEST(OutputSupervision, WithoutAConductorTheLoopOnlyRunsItsRoundsUntilTheRunFlagClears) {
    Rig rig(true);
    rig.setup.conductor = nullptr;
    int rounds = 0;
    rig.setup.round = [&] {
        if (++rounds == 3) rig.run.store(false);  // what the end of a schedule does
    };
    rig.maxRounds = 100;
    superviseOutput(rig.setup);
    EXPECT_EQ(rounds, 3);
    EXPECT_EQ(rig.log, (Log{"wait", "wait", "wait"}));
}

// A recording sink that logs when the recording is finished.
struct LoggingSink : WavSink {
    explicit LoggingSink(Log& log) : log(log) {}
    bool write(const void*, std::size_t) override { return true; }
    bool writeAt(std::uint64_t, const void*, std::size_t) override { return true; }
    bool truncate(std::uint64_t) override { return true; }
    bool finish() override {
        log.push_back("recording finished");
        return true;
    }
    std::string error() const override { return {}; }
    Log& log;
};

TEST(PlayerTeardown, OutputThenRecordingThenEngineThenGlobals) {
    Log log;
    FakeOutput output(log, true);
    WavRecorder recorder(std::make_unique<LoggingSink>(log), 48000);
    const float block[4] = {0.5f, -0.5f, 0.25f, -0.25f};
    recorder.push(block, 2);
    TeardownSteps steps;
    steps.output = &output;
    steps.recorder = &recorder;
    steps.destroyEngine = [&] { log.push_back("engine destroyed"); };
    steps.releaseGlobals = [&] { log.push_back("globals released"); };
    const WavRecordingResult result = tearDownRun(steps);
    EXPECT_EQ(log, (Log{"stop", "recording finished", "engine destroyed", "globals released"}));
    EXPECT_EQ(result.framesWritten, 2u);
    EXPECT_TRUE(result.error.empty());
}

TEST(EngineAssembly, TheDspModeChangesTheDefaultPipe) {
    struct Case {
        DspMode mode;
        float pitch, gain, toneMix;
    };
    for (const Case& c : {Case{DspMode::Plain, 0, 1, 0}, Case{DspMode::PitchBench, 17, 1, 0},
                          Case{DspMode::GainBench, 17, 0.7f, 0}, Case{DspMode::Full, 17, 0.7f, 1}}) {
        const auto v = designInputFor(c.mode);
        EXPECT_EQ(v.pitchCents, c.pitch);
        for (float g : v.gain) EXPECT_EQ(g, c.gain);
        EXPECT_EQ(v.lowpassMix, c.toneMix);
        EXPECT_EQ(v.lowpassHz, 2600.0f);  // the rest stays neutral
        EXPECT_EQ(v.bandMix, 0.0f);
    }
}

TEST(EngineAssembly, TheReferenceSelectionSpreadsItsStopsOverTheEligibleOnes) {
    const std::vector<bool> ten(10, true);
    const auto positions = [](const std::vector<bool>& on) {
        std::vector<int> p;
        for (std::size_t i = 0; i < on.size(); ++i)
            if (on[i]) p.push_back(static_cast<int>(i));
        return p;
    };
    EXPECT_EQ(positions(referenceSelection(ten, 3)), (std::vector<int>{3, 6, 9}));
    EXPECT_EQ(positions(referenceSelection(ten, 12)).size(), 10u);
    EXPECT_EQ(positions(referenceSelection(ten, 0)).size(), 10u);
    // Couplers (and stops of other manuals) are not eligible and never come on; positions count
    // among the eligible entries only.
    const std::vector<bool> mixed = {true, false, true, true, false, true};
    EXPECT_EQ(positions(referenceSelection(mixed, 2)), (std::vector<int>{2, 5}));
    EXPECT_EQ(positions(referenceSelection(mixed, 9)), (std::vector<int>{0, 2, 3, 5}));

    RunOptions o;
    EXPECT_FALSE(referenceSelectionActive(o, false));
    EXPECT_TRUE(referenceSelectionActive(o, true));
    {
        // The designer-live reference mode: the logic decides. Eight characters are not the mode.
        sonnarius::fixtures::ScopedEnv live("SONNARIUS_REFERENCE_LIVE", "1");
        EXPECT_FALSE(referenceSelectionActive(o, true));
        sonnarius::fixtures::ScopedEnv tooLong("SONNARIUS_REFERENCE_LIVE", "12345678");
        EXPECT_TRUE(referenceSelectionActive(o, true));
    }
    o.referenceStops = 3;
    EXPECT_TRUE(referenceSelectionActive(o, false));
}

TEST(EngineAssembly, TheStartLogSaysHowTheRenderWorkersFollowedTheOutputThread) {
    using sonnarius::engine::render::WorkerClassReport;
    struct Case {
        WorkerClassReport report;
        std::uint32_t workers;
        std::optional<std::string> line;
    };
    const WorkerClassReport normal{true, SCHED_OTHER, 0, 0, 0, 0};
    const WorkerClassReport followed{true, SCHED_FIFO, 80, 79, 0, 0};
    const WorkerClassReport refused{true, SCHED_FIFO, 80, 79, 2, EPERM};
    WorkerClassReport unseen = followed;
    unseen.known = false;
    // A run under "chrt --idle" and one under "nice 19": said as they are (both were "the normal class").
    const WorkerClassReport idle{true, SCHED_IDLE, 0, 0, 0, 0};
    WorkerClassReport niced = normal;
    niced.dispatcherNice = 19;
    niced.workerNice = 19;
    for (const Case& c : {
             Case{followed, 1, std::nullopt},  // one worker: the output thread renders alone
             Case{unseen, 4, std::nullopt},    // not every worker has looked at the output thread yet
             Case{normal, 4, "render workers: SCHED_OTHER nice 0 (the output thread runs in SCHED_OTHER nice 0)"},
             Case{idle, 4, "render workers: SCHED_OTHER nice 0 (the output thread runs in SCHED_IDLE)"},
             Case{niced, 4, "render workers: SCHED_OTHER nice 19 (the output thread runs in SCHED_OTHER nice 19)"},
             Case{followed, 4, "render workers: SCHED_FIFO priority 79, one below the output thread"},
             Case{refused, 3,
                  "render workers: 2 of 2 stay in SCHED_OTHER nice 0 (SCHED_FIFO priority 79 refused: " +
                      std::string(std::strerror(EPERM)) + "; RLIMIT_RTPRIO or CAP_SYS_NICE allows it)"},
         })
        EXPECT_EQ(workerClassLine(c.report, c.workers), c.line) << c.workers;
}

// The output thread's class is said once the engine has read it, whatever the worker count: on
// the JACK and ALSA paths alike it is the thread that runs the blocks.
TEST(EngineAssembly, TheStartLogSaysTheOutputThreadsSchedulingClass) {
    using sonnarius::engine::render::WorkerClassReport;
    WorkerClassReport fifo{true, SCHED_FIFO, 75, 74, 0, 0};
    fifo.dispatcherSeen = true;
    WorkerClassReport normal{true, SCHED_OTHER, 0, 0, 0, 0};
    normal.dispatcherSeen = true;
    EXPECT_EQ(outputThreadClassLine(WorkerClassReport{}), std::nullopt);
    EXPECT_EQ(outputThreadClassLine(fifo), "output thread: SCHED_FIFO priority 75");
    const auto line = outputThreadClassLine(normal);
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(line->rfind("output thread: SCHED_OTHER nice 0, without real-time scheduling", 0), 0u) << *line;
    // The class as it is, from each policy (it was "the normal class" under SCHED_IDLE and nice 19).
    const struct {
        int policy, priority, nice;
        const char* said;
    } classes[] = {
        {SCHED_IDLE, 0, 0, "SCHED_IDLE"},
        {SCHED_BATCH, 0, 5, "SCHED_BATCH nice 5"},
        {SCHED_OTHER, 0, 19, "SCHED_OTHER nice 19"},
        {SCHED_RR, 40, 0, "SCHED_RR priority 40"},
    };
    for (const auto& c : classes) {
        WorkerClassReport r{true, c.policy, c.priority, 0, 0, 0, true, c.nice, 0};
        const auto said = outputThreadClassLine(r);
        ASSERT_TRUE(said.has_value());
        EXPECT_EQ(said->rfind("output thread: " + std::string(c.said), 0), 0u) << *said;
        EXPECT_EQ(said->find("normal class"), std::string::npos) << *said;
    }
}

TEST(EngineAssembly, EffectiveTextOfADriverRun) {
    RunOptions o;
    o.dspMode = DspMode::Plain;
    o.renderPath = 2;
    RunState state;
    state.ioWorkersActive.store(4);
    state.cacheLimitBytes = 8192ull << 20;
    LoadedPlayerOrgan loaded;
    loaded.perspectivesWithSets = 3;
    const auto values =
        effectiveValuesFor(o, state, loaded, 2, 48000, 256, "JACK / 48000 Hz / 256 frames", {0, 512}, 6, false);
    EXPECT_EQ(sonnarius::audio::effectiveText(values),
              "version=Sonnarius v1.55 Vivatrax1; instrumented Beta 1 66ef8f6\nrender_workers=2\nio_workers=4\n"
              "cache_limit_bytes=8589934592\nram_target_mib=11264\nsample_rate=48000\nasio_frames=256\n"
              "device=JACK / 48000 Hz / 256 frames\ninput_latency_frames=0\noutput_latency_frames=512\n"
              "render_mode=copy\nmain_path=legacy\nloaded_perspectives=3\ndsp_mode=0\nfull_dsp=1\nstops=6\n"
              "startup_cache_restored=0\ntechnical_muted=0\n");
}

// A device whose period changed under the output: the output is stopped and started again at the
// device's own period (0 asks for it), the frames are published, and the text says from what to
// what. Nothing happens while the period is unchanged.
TEST(OutputSupervision, AChangedDevicePeriodRestartsTheOutputAtIt) {
    Rig rig(true);
    rig.output.started = 256;
    EXPECT_EQ(followChangedPeriod(rig.setup).to, 0);
    EXPECT_TRUE(rig.log.empty());

    rig.output.devicePeriod = 512;
    rig.output.answerFrames = 512;
    const FollowedPeriod followed = followChangedPeriod(rig.setup);
    EXPECT_EQ(rig.log, (Log{"stop", "start 0"}));
    EXPECT_EQ(rig.frames.load(), 512);
    EXPECT_EQ(followed.text(),
              "the audio device's period changed from 256 to 512 frames; the output follows it: fake device");
    EXPECT_EQ(rig.output.changedPeriod(), 0);

    // A device that cannot be started again ends the run with its refusal.
    rig.output.devicePeriod = 1024;
    rig.output.failStart = true;
    EXPECT_THROW(followChangedPeriod(rig.setup), std::runtime_error);
}

}  // namespace
