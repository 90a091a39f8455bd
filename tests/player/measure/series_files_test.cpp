#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/ending_at_once.h"
#include "player/measure/file_protocol.h"
#include "player/measure/host_simulator.h"
#include "tests/player/measure/judged_run.h"
#include "tests/support/common/blocked_writes.h"
#include "tests/support/platform/collected_output_failures.h"

namespace sonnarius::measure {
namespace {

using testing::JudgedRun;

std::vector<std::string> rows(const std::string& text, const std::string& kind) {
    std::vector<std::string> found;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(kind + ",", 0) == 0) found.push_back(line);
    return found;
}

std::vector<std::string> fields(const std::string& row) {
    std::vector<std::string> f;
    std::istringstream in(row);
    for (std::string field; std::getline(in, field, ',');) f.push_back(field);
    return f;
}

// A stand-alone series' file: under its temporary name while the series runs, in place after.
std::filesystem::path seriesFile(const JudgedRun& run, const std::string& name) {
    const std::filesystem::path growing = fixtures::growingFileOf(run.plan.out / name);
    return growing.empty() ? run.plan.out / name : growing;
}

std::string read(const JudgedRun& run, const std::string& name) { return fixtures::readWholeFile(seriesFile(run, name)); }

TEST(SeriesTrace, WritesASecondRowOncePerWholeSecond) {
    JudgedRun run;
    run.start();
    run.counters[5] = 7;  // info_stream_loads moves: its change is in every row after
    const std::int64_t start = run.clock.monotonicNs();
    for (const std::int64_t ms : {500, 1000, 1025, 2600, 2900, 3000}) {
        run.clock.set(start + ms * 1'000'000);
        run.conductor->tick();
    }
    const std::vector<std::string> secs = rows(read(run, "trace.csv"), "sec");
    ASSERT_EQ(secs.size(), 3u);
    // x = 1, then the late tick at 2.6 (its mark becomes 2), then 3.
    EXPECT_EQ(fields(secs[0])[4], "1");
    EXPECT_EQ(fields(secs[1])[4], "2.6");
    EXPECT_EQ(fields(secs[2])[4], "3");
    const std::vector<std::string> f = fields(secs[0]);
    ASSERT_EQ(f.size(), 10u + kSeriesCounterCount);
    EXPECT_EQ(f[10 + 5], "7");
    EXPECT_EQ(std::vector<std::string>(f.begin(), f.begin() + 4), (std::vector<std::string>{"sec", "1", "1", "20"}));
}

TEST(SeriesTrace, KeepsTheFirstFourHundredOverBudgetCallbacks) {
    JudgedRun run;
    run.plan.over_per_second_limit = -1.0;
    run.plan.over_rate_percent = -1.0;
    run.plan.dsp_window_ms = 0.0;
    run.plan.single_limit_permille = 1e9;
    run.plan.no_abort = true;
    run.start();
    run.feed(1200.0, 450, 33);
    run.finish();
    const std::vector<std::string> over = rows(read(run, "trace.csv"), "over");
    ASSERT_EQ(over.size(), 400u);
    EXPECT_EQ(fields(over[1]), (std::vector<std::string>{"over", "1", "1", "20", "0.00533333", "33", "33", "1200"}));
}

TEST(SeriesTrace, DisturbanceBetweenRunsHasNoRunTime) {
    JudgedRun run;
    run.plan.runs = 2;
    run.plan.pause_seconds = 10.0;
    run.start();
    run.feed(700.0, 5);
    run.finish();
    ASSERT_EQ(run.conductor->phase(), SeriesPhase::pause);
    run.conductor->reportDisturbance({run.clock.monotonicNs(), run.clock.wallTime100ns()});
    EXPECT_EQ(run.conductor->status().disturbances, 1u);
    run.conductor->tick();
    const std::string table = read(run, "disturbances.csv");
    const std::string header =
        "wall_time,phase,workers,buffer,speed_percent,triple,run,t_in_run_seconds,stereo,pipes,peak_permille_so_far,"
        "window_mean_peak_permille,over_budget_so_far\n";
    ASSERT_EQ(table.rfind(header, 0), 0u) << table;
    const std::string row = table.substr(header.size());
    // "YYYY-MM-DD HH:MM:SS.mmm" in local time, then the run's figures; no run is active.
    ASSERT_EQ(row.size(), 23u + 35u) << row;
    const std::string separators = "-- ::.";
    const std::size_t places[] = {4, 7, 10, 13, 16, 19};
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(row[places[i]], separators[i]) << row;
    EXPECT_EQ(row.substr(23), ",pause,1,256,20,1,1,-1,0,0,700,0,0\n");
    EXPECT_EQ(rows(read(run, "trace.csv"), "disturbance"), (std::vector<std::string>{"disturbance,1,1,20,-1,0,0,700"}));
}

TEST(SeriesTrace, CallbackFilesFollowTheirSwitch) {
    for (const bool traced : {true, false}) {
        JudgedRun run;
        run.plan.trace_callbacks = traced;
        run.start();
        CallbackSample r;
        const std::int64_t period = 5'333'333;
        for (int i = 0; i < 3; ++i) {
            r.entry_ticks = run.clock.monotonicNs() + i * period;
            r.elapsed_ticks = period / 2;
            r.sequence = ++run.sequence;
            r.driver_sample_position = 1000 + 256u * static_cast<unsigned>(i);
            r.dispatch_ns = 1'000'000;
            run.conductor->judgeCallback(r);
        }
        run.finish();
        EXPECT_EQ(std::filesystem::exists(seriesFile(run, "cb-1-1-1.csv")), traced);
        EXPECT_EQ(std::filesystem::exists(seriesFile(run, "rel-1-1-1.csv")), traced);
        EXPECT_TRUE(std::filesystem::exists(seriesFile(run, "trace.csv")));
        if (!traced) continue;
        std::istringstream in(read(run, "cb-1-1-1.csv"));
        std::string header, first, second;
        std::getline(in, header);
        std::getline(in, first);
        std::getline(in, second);
        EXPECT_EQ(fields(header).size(), 27u);
        // t, load, interval, position step, flags, stereo, sequence (after the settle's ten),
        // dispatch, serial (own − dispatch).
        const std::vector<std::string> a = fields(first), b = fields(second);
        EXPECT_EQ(std::vector<std::string>(a.begin(), a.begin() + 9),
                  (std::vector<std::string>{"0", "500", "0", "0", "0", "0", "11", "1000", "1666.67"}));
        EXPECT_EQ(std::vector<std::string>(b.begin(), b.begin() + 4),
                  (std::vector<std::string>{"0.00533333", "500", "5.33333", "256"}));
    }
}

TEST(SeriesFailure, LeavesStateAndFailureFiles) {
    fixtures::TempFolder folder;
    testing::writeChordPiece(folder / "piece.mid");
    SeriesPlan plan;
    plan.midi = folder / "piece.mid";
    plan.out = folder / "out";
    plan.flush_cache = true;
    plan.require_flush = true;
    plan.settle_seconds = 0.0;
    VirtualSeriesClock clock;
    ConductorSetup setup;
    setup.plan = plan;
    setup.clock = &clock;
    setup.cacheFlush = [] { return std::string("privilege missing: only the run's files were dropped"); };
    auto conductor = makeSeriesConductor(std::move(setup));
    std::uint32_t w = 0, b = 0;
    ASSERT_TRUE(conductor->takeConfiguration(w, b));
    EXPECT_EQ(w, 12u);
    EXPECT_EQ(b, 256u);
    EXPECT_FALSE(conductor->takeConfiguration(w, b));  // only in phase config
    conductor->reportConfiguration(true, "x");
    std::uint64_t sequence = 0;
    testing::settleOutput(*conductor, clock, sequence);
    conductor->tick();
    EXPECT_EQ(conductor->phase(), SeriesPhase::failed);
    const std::string text =
        "file cache flush required but failed: privilege missing: only the run's files were dropped";
    EXPECT_EQ(fixtures::readWholeFile(plan.out / "FAILED.txt"), text + "\n");
    EXPECT_EQ(fixtures::readWholeFile(plan.out / "state.json"),
              "{\"phase\":\"failed\",\"message\":\"FAILED: " + text +
                  "\",\"workers\":12,\"buffer\":256,\"speed_percent\":20,\"best_stereo\":0}\n");
    EXPECT_TRUE(conductor->status().failed);
}

TEST(SeriesFailure, UnplayablePieceIsSaidInTheOutFolder) {
    fixtures::TempFolder folder;
    testing::writePiece(folder / "empty.mid", {});
    // Keys the plan's manual 2 lacks (it runs 36..60 here), and keys of no manual.
    testing::writePiece(folder / "high.mid", {{0, 480, 70}, {480, 960, 71}, {960, 1440, 72}});
    testing::writePiece(folder / "outside.mid", {{0, 480, 20}, {480, 960, 100}});
    // A pipe in the piece's place: read without blocking, it is refused by its name.
    ASSERT_EQ(::mkfifo((folder / "pipe.mid").c_str(), 0600), 0);
    struct Case {
        const char* name;
        std::string failure;
    };
    const Case cases[] = {
        {"empty.mid", "MIDI: " + (folder / "empty.mid").string() + ": it has no notes; the piece plays nothing"},
        {"high.mid",
         "MIDI: " + (folder / "high.mid").string() +
             ": 3 of its 3 notes cannot play: 3 lie outside the compass of their manual: keys 70..72 (manual 2 runs "
             "36..60); the piece plays nothing"},
        {"outside.mid",
         "MIDI: " + (folder / "outside.mid").string() +
             ": 2 of its 2 notes cannot play: 2 lie outside every manual's compass 36..96 (keys 20 and 100); the "
             "piece plays nothing"},
        {"missing.mid", "MIDI: " + (folder / "missing.mid").string() + ": Cannot open MIDI file"},
        {"pipe.mid", "MIDI: " + (folder / "pipe.mid").string() + " is not a regular file"},
    };
    for (const Case& c : cases) {
        SeriesPlan plan;
        plan.midi = folder / c.name;
        plan.out = folder / (std::string("out-") + c.name);
        plan.manuals = {2};
        ConductorSetup setup;
        setup.plan = plan;
        setup.organManuals = {{1, 36, 96}, {2, 36, 60}};
        auto conductor = makeSeriesConductor(std::move(setup));
        EXPECT_EQ(conductor->phase(), SeriesPhase::failed) << c.name;
        const std::string failed = fixtures::readWholeFile(plan.out / "FAILED.txt");
        EXPECT_EQ(failed.rfind(c.failure, 0), 0u) << failed;
        EXPECT_EQ(conductor->status().message, "FAILED: " + failed.substr(0, failed.size() - 1));
        EXPECT_EQ(fixtures::readWholeFile(plan.out / "state.json").rfind("{\"phase\":\"failed\",\"message\":\"FAILED: MIDI", 0),
                  0u);
        // Nothing was measured: no run table, no trace; the summary says that no configuration ended.
        EXPECT_FALSE(std::filesystem::exists(plan.out / "runs.csv"));
        EXPECT_FALSE(std::filesystem::exists(plan.out / "trace.csv"));
        EXPECT_EQ(fixtures::readWholeFile(plan.out / "summary.json"),
                  "{\"midi\":\"" + std::string(c.name) + "\",\"runs_per_speed\":3,\"configs\":[\n]}\n");
    }
}

// A piece that loses some of its notes on the plan's manuals plays, and the host says what it
// cannot play in the words the player and render use.
TEST(SeriesFailure, APieceThatLosesSomeNotesIsSaidAndPlays) {
    fixtures::TempFolder folder;
    testing::writePiece(folder / "piece.mid", {{0, 480, 60}, {480, 960, 100}});
    SeriesPlan plan;
    plan.midi = folder / "piece.mid";
    plan.out = folder / "out";
    std::vector<std::string> said;
    ConductorSetup setup;
    setup.plan = plan;
    setup.say = [&said](const std::string& line) { said.push_back(line); };
    auto conductor = makeSeriesConductor(std::move(setup));
    EXPECT_NE(conductor->phase(), SeriesPhase::failed);
    EXPECT_EQ(said, std::vector<std::string>{"MIDI: " + (folder / "piece.mid").string() +
                                             ": 1 of its 2 notes cannot play: 1 lies outside every manual's compass "
                                             "36..96 (key 100)"});
}

TEST(SeriesConfigurations, CrossWorkersWithBuffersInOrder) {
    fixtures::TempFolder folder;
    testing::writeChordPiece(folder / "piece.mid");
    SeriesPlan plan;
    plan.midi = folder / "piece.mid";
    plan.out = folder / "out";
    plan.workers = {4, 8};
    plan.buffers = {128, 256};
    plan.io_workers = {2};
    plan.fixed_speed = true;
    plan.runs = 1;
    plan.run_seconds = 0.2;
    plan.settle_seconds = plan.pause_seconds = plan.min_drain_seconds = 0.05;
    SimulatedHost host;
    host.tailSeconds = 0.0;
    HostSimulator sim(plan, host);
    ASSERT_TRUE(sim.runToEnd(30.0));
    std::vector<std::string> order;
    for (const RunRecord& r : sim.conductor().runs())
        order.push_back(std::to_string(r.workers) + "/" + std::to_string(r.buffer));
    EXPECT_EQ(order, (std::vector<std::string>{"4/128", "4/256", "8/128", "8/256"}));
    // Each configuration keeps its own per-callback files: their triples are numbered afresh.
    for (const char* name : {"cb-1-1-1.csv", "cb-2-1-1.csv", "cb-3-1-1.csv", "cb-4-1-1.csv", "rel-4-1-1.csv"})
        EXPECT_TRUE(std::filesystem::exists(plan.out / name)) << name;
    const std::string summary = fixtures::readWholeFile(plan.out / "summary.json");
    std::vector<std::string> io;
    const std::string key = "\"io_workers\":";
    for (std::size_t at = summary.find(key); at != std::string::npos; at = summary.find(key, at + 1))
        io.push_back(summary.substr(at + key.size(), summary.find(',', at) - at - key.size()));
    EXPECT_EQ(io, (std::vector<std::string>{"2", "2", "0", "0"}));
}

// A stand-alone series on the simulated host: two runs per speed of a few seconds each.
SeriesPlan standAlonePlan(const std::filesystem::path& folder) {
    testing::writeChordPiece(folder / "piece.mid");
    SeriesPlan plan;
    plan.midi = folder / "piece.mid";
    plan.out = folder / "out";
    plan.workers = {1};
    plan.fixed_speed = true;
    plan.runs = 2;
    plan.run_seconds = 2.0;
    plan.settle_seconds = plan.pause_seconds = plan.min_drain_seconds = 0.1;
    return plan;
}

TEST(SeriesEnd, AnInterruptedSeriesSaysSoAndKeepsItsRuns) {
    fixtures::TempFolder folder;
    const SeriesPlan plan = standAlonePlan(folder.path());
    SimulatedHost host;
    host.tailSeconds = 0.0;
    HostSimulator sim(plan, host);
    // Into the second run's play.
    for (int i = 0; i < 2000 && !(sim.conductor().runs().size() == 1 && sim.conductor().phase() == SeriesPhase::play);
         ++i)
        sim.round();
    ASSERT_EQ(sim.conductor().phase(), SeriesPhase::play);
    sim.advance(0.5);
    sim.conductor().end("ended by signal 15 (Terminated)");
    EXPECT_EQ(sim.conductor().phase(), SeriesPhase::failed);
    EXPECT_EQ(fixtures::readWholeFile(plan.out / "FAILED.txt"), "ended by signal 15 (Terminated)\n");
    EXPECT_EQ(fixtures::readWholeFile(plan.out / "state.json").rfind(
                  "{\"phase\":\"failed\",\"message\":\"FAILED: ended by signal 15 (Terminated)\"", 0),
              0u);
    // Both runs are in the table, the interrupted one failed with the reason.
    std::istringstream runs(fixtures::readWholeFile(plan.out / "runs.csv"));
    std::string header, first, second, more;
    std::getline(runs, header);
    std::getline(runs, first);
    std::getline(runs, second);
    EXPECT_FALSE(std::getline(runs, more));
    EXPECT_EQ(fields(first)[6], "1");
    const std::vector<std::string> interrupted = fields(second);
    ASSERT_GT(interrupted.size(), 8u);
    EXPECT_EQ(std::vector<std::string>(interrupted.begin() + 4, interrupted.begin() + 8),
              (std::vector<std::string>{"1", "2", "0", "\"ended by signal 15 (Terminated)\""}));
    // The summary holds what was finished: no configuration was.
    EXPECT_EQ(fixtures::readWholeFile(plan.out / "summary.json"), "{\"midi\":\"piece.mid\",\"runs_per_speed\":2,\"configs\":[\n]}\n");
    // A second end changes nothing.
    sim.conductor().end("ended by signal 2 (Interrupt)");
    EXPECT_EQ(fixtures::readWholeFile(plan.out / "FAILED.txt"), "ended by signal 15 (Terminated)\n");
}

// The files of a folder: name and bytes.
std::vector<std::pair<std::string, std::string>> filesIn(const std::filesystem::path& folder) {
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.is_regular_file()) files.emplace_back(entry.path().filename().string(), fixtures::readWholeFile(entry.path()));
    std::sort(files.begin(), files.end());
    return files;
}

std::string asPattern(const std::string& text) {
    std::string pattern;
    for (const char c : text) {
        if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) pattern += '\\';
        pattern += c;
    }
    return pattern;
}

// An ending at once (a second signal) keeps what the series finished and no more: before its first
// run ended it writes nothing, and the earlier series in the folder stays as it was, every file of
// it; once a run has ended, the earlier series is gone, the run's tables are under their names,
// and FAILED.txt, state.json and summary.json say the series ended at once. Such an ending used to
// leave every file of the series under a temporary name, which the next start removed.
TEST(SeriesEnd, AnEndingAtOnceKeepsWhatTheSeriesFinishedAndNoMore) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In the test's own folder, which a death test's process shares: it finds the earlier series made.
    const std::filesystem::path folder = std::filesystem::current_path() / "at-once";
    std::filesystem::create_directories(folder);
    const SeriesPlan plan = standAlonePlan(folder);
    SimulatedHost host;
    host.tailSeconds = 0.0;
    if (!std::filesystem::exists(plan.out / "summary.json")) {
        HostSimulator earlier(plan, host);
        ASSERT_TRUE(earlier.runToEnd(600));
        ASSERT_EQ(earlier.conductor().phase(), SeriesPhase::finished);
    }
    const auto earlierFiles = filesIn(plan.out);
    const std::string out = asPattern(plan.out.string());
    const auto endsAtOnce = [&](std::size_t finishedRuns) {
        HostSimulator sim(plan, host);
        while (!(sim.conductor().runs().size() == finishedRuns && sim.conductor().phase() == SeriesPhase::play))
            sim.round();
        platform::endProcessAtOnce("ended at once");
    };
    EXPECT_EXIT(endsAtOnce(0), ::testing::ExitedWithCode(1),
                "^ended at once\nthe series had finished no run: nothing of it was written in " + out + "\n$");
    // The earlier series as it was, beside the unfinished one's files under temporary names.
    const auto earlierSeries = [](std::vector<std::pair<std::string, std::string>> files) {
        std::erase_if(files, [](const auto& file) {
            return file.first == "state.json" || file.first == "series.lock" || file.first.find(".sn-") != std::string::npos;
        });
        return files;
    };
    EXPECT_EQ(earlierSeries(filesIn(plan.out)), earlierSeries(earlierFiles));

    // The next start removes those, and nothing else.
    EXPECT_EXIT(endsAtOnce(1), ::testing::ExitedWithCode(1),
                "^removed what a stopped run left in " + out +
                    ": cb-1-1-1\\.csv\\.sn-[^,]*, rel-1-1-1\\.csv\\.sn-[^,]*, runs\\.csv\\.sn-[^,]*, "
                    "trace\\.csv\\.sn-[^ ]* \\([0-9]+ bytes\\)\n"
                    "ended at once\nthe series' files of the 1 run it had finished were kept as the process ended: " +
                    out + " \\(FAILED\\.txt says why it is incomplete\\)\n$");
    EXPECT_EQ(fixtures::readWholeFile(plan.out / "FAILED.txt"), "ended at once by a second termination signal\n");
    EXPECT_EQ(fixtures::readWholeFile(plan.out / "state.json")
                  .rfind("{\"phase\":\"failed\",\"message\":\"FAILED: ended at once by a second termination signal\"", 0),
              0u);
    EXPECT_EQ(fixtures::readWholeFile(plan.out / "summary.json"),
              "{\"midi\":\"piece.mid\",\"runs_per_speed\":2,\"configs\":[\n]}\n");
    const std::string runs = fixtures::readWholeFile(plan.out / "runs.csv");
    EXPECT_EQ(std::count(runs.begin(), runs.end(), '\n'), 2) << runs;
    EXPECT_TRUE(std::filesystem::exists(plan.out / "cb-1-1-1.csv"));
    // The earlier series' second run is gone with it; this one's plays under a temporary name.
    EXPECT_FALSE(std::filesystem::exists(plan.out / "cb-1-1-2.csv"));
    for (const std::string& left : fixtures::temporariesIn(plan.out))
        EXPECT_TRUE(left.rfind("cb-1-1-2.csv.sn-", 0) == 0 || left.rfind("rel-1-1-2.csv.sn-", 0) == 0) << left;
    std::filesystem::remove_all(folder);
}

TEST(SeriesEnd, AFullDiskFailsAStandAloneSeriesAtOnce) {
    fixtures::TempFolder folder;
    const SeriesPlan plan = standAlonePlan(folder.path());
    SimulatedHost host;
    const fixtures::CollectedOutputFailures outputs;
    HostSimulator sim(plan, host);
    const testing::FileSizeLimit full(4096);
    ASSERT_TRUE(sim.runToEnd(60.0));
    EXPECT_EQ(sim.conductor().phase(), SeriesPhase::failed);
    const std::string failure = "cannot write " + (plan.out / "cb-1-1-1.csv").string() + ": File too large";
    EXPECT_EQ(fixtures::readWholeFile(plan.out / "FAILED.txt").rfind(failure, 0), 0u);
    // Said when it failed, through the failure path of every output.
    const std::vector<std::string> said = outputs.said();
    ASSERT_FALSE(said.empty());
    EXPECT_EQ(said.front(), "not written: series file in " + plan.out.string() + ": " + failure);
    EXPECT_FALSE(std::filesystem::exists(plan.out / "cb-1-1-1.csv"));
    EXPECT_EQ(sim.conductor().runs().size(), 1u);
    EXPECT_EQ(fixtures::readWholeFile(plan.out / "summary.json"),
              "{\"midi\":\"piece.mid\",\"runs_per_speed\":2,\"configs\":[\n]}\n");
}

// A series whose state could not be written as it finished has failed: it used to say "series
// file not written: ... state.json ..." and then that the series was finished (exit code 0), its
// state.json left at "drain".
TEST(SeriesEnd, AStateNotWrittenAsTheSeriesFinishesFailsIt) {
    fixtures::TempFolder folder;
    const SeriesPlan plan = standAlonePlan(folder.path());
    SimulatedHost host;
    host.tailSeconds = 0.0;
    const fixtures::CollectedOutputFailures outputs;
    HostSimulator sim(plan, host);
    // Into the last run's drain: the next state the series writes is its end's.
    for (int i = 0; i < 4000 && !(sim.conductor().runs().size() == 1 && sim.conductor().phase() == SeriesPhase::drain);
         ++i)
        sim.round();
    ASSERT_EQ(sim.conductor().phase(), SeriesPhase::drain);
    std::filesystem::remove(plan.out / "state.json");
    std::filesystem::create_directory(plan.out / "state.json");  // a state file can no longer take its place
    ASSERT_TRUE(sim.runToEnd(60.0));
    EXPECT_EQ(sim.conductor().phase(), SeriesPhase::failed);
    EXPECT_EQ(sim.conductor().runs().size(), 2u);
    const std::vector<std::string> said = outputs.said();
    ASSERT_FALSE(said.empty());
    EXPECT_EQ(said.front().rfind("not written: series file in " + plan.out.string() + ": cannot replace " +
                                     (plan.out / "state.json").string(),
                                 0),
              0u)
        << said.front();
    EXPECT_EQ(fixtures::readWholeFile(plan.out / "FAILED.txt").rfind("cannot replace ", 0), 0u);
    EXPECT_EQ(outputs.failures().exitCode(0), 1);
}

// Every end of a series leaves summary.json: a finished one, a failed one (the launcher's hosts
// too), one a quit request ends, and one a signal ends; where the disk takes nothing, the attempt
// is said at once.
TEST(SeriesEnd, EveryEndLeavesItsSummary) {
    struct Case {
        const char* name;
        bool control;
        bool quit;          // a quit request ends it, else a signal
        rlim_t diskBytes;   // 0: no limit
        SeriesPhase phase;  // after the end
    };
    const Case cases[] = {
        {"launcher quit", true, true, 0, SeriesPhase::finished},
        {"launcher signal", true, false, 0, SeriesPhase::failed},
        {"stand-alone signal", false, false, 0, SeriesPhase::failed},
        // The run table's header does not fit: the series fails at its start, and the summary
        // does not fit either.
        {"stand-alone full disk", false, false, 40, SeriesPhase::failed},
    };
    for (const Case& c : cases) {
        fixtures::TempFolder folder;
        SeriesPlan plan = standAlonePlan(folder.path());
        plan.control = c.control;
        SimulatedHost host;
        const fixtures::CollectedOutputFailures outputs;
        std::optional<testing::FileSizeLimit> full;
        if (c.diskBytes != 0) full.emplace(c.diskBytes);
        HostSimulator sim(plan, host);
        sim.advance(0.5);
        if (c.quit) {
            EXPECT_EQ(writeFileAtomic(plan.out / "request.txt", "quit=1\n"), "") << c.name;
            sim.advance(0.1);
        } else {
            sim.conductor().end("ended by signal 15 (Terminated)");
        }
        full.reset();
        EXPECT_EQ(sim.conductor().phase(), c.phase) << c.name;
        const auto summary = plan.out / "summary.json";
        if (c.diskBytes == 0) {
            EXPECT_EQ(fixtures::readWholeFile(summary),
                      "{\"midi\":\"piece.mid\",\"runs_per_speed\":2,\"configs\":[\n]}\n")
                << c.name;
        } else {
            EXPECT_FALSE(std::filesystem::exists(summary)) << c.name;
            const std::vector<std::string> said = outputs.said();
            const std::string named = "not written: series file in " + plan.out.string() + ": cannot write " + summary.string();
            EXPECT_NE(std::find_if(said.begin(), said.end(),
                                   [&named](const std::string& line) { return line.rfind(named, 0) == 0; }),
                      said.end())
                << c.name << ": " << (said.empty() ? std::string() : said.back());
        }
    }
}

// Whatever state a signal finds a stand-alone series in (also once it has ended and the player
// plays on), the disturbances marked on its banner are in its table and trace under their own
// names when the host is gone, and no file of the series is left under a temporary name. Each
// case marks one disturbance a tick writes, one still waiting when the signal comes, and one
// after the end, before the banner lets go (the player writes it then). A disturbance marked
// after the series had ended used to start a table under a temporary name that was never moved
// in place, and went with the host.
TEST(SeriesEnd, EveryEndingKeepsItsDisturbancesUnderTheirNames) {
    struct Case {
        const char* name;
        SeriesPhase phase;              // where the signal finds it
        std::size_t runsBefore = 0;     // runs recorded by then
        bool refusedBuffer = false;     // the output refuses the plan's buffer: failed at its start
    };
    const Case cases[] = {
        {"config", SeriesPhase::config},
        {"settle", SeriesPhase::settle},
        {"play", SeriesPhase::play},
        {"drain", SeriesPhase::drain},
        {"pause", SeriesPhase::pause, 1},
        {"second run", SeriesPhase::play, 1},
        {"finished", SeriesPhase::finished, 2},
        {"failed", SeriesPhase::failed, 0, true},
    };
    for (const Case& c : cases) {
        fixtures::TempFolder folder;
        SeriesPlan plan = standAlonePlan(folder.path());
        plan.buffers = {256};
        SimulatedHost host;
        if (c.refusedBuffer) host.buffers = {512};
        std::optional<HostSimulator> sim(std::in_place, plan, host);
        Conductor& conductor = sim->conductor();
        for (int i = 0; i < 4000 && !(conductor.phase() == c.phase && conductor.runs().size() == c.runsBefore); ++i)
            sim->round();
        ASSERT_EQ(conductor.phase(), c.phase) << c.name;
        conductor.markDisturbance();
        if (!conductor.ended()) sim->round();
        else conductor.tick();  // the player's rounds go on after a series that ended
        conductor.markDisturbance();
        conductor.end("ended by signal 15 (Terminated)");
        conductor.markDisturbance();
        conductor.writeDisturbances();
        sim.reset();

        EXPECT_EQ(fixtures::temporariesIn(plan.out), std::vector<std::string>{}) << c.name;
        ASSERT_TRUE(std::filesystem::exists(plan.out / "disturbances.csv")) << c.name;
        const std::string table = fixtures::readWholeFile(plan.out / "disturbances.csv");
        EXPECT_EQ(table.rfind("wall_time,phase,", 0), 0u) << c.name << ": " << table;
        EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 4) << c.name << ": " << table;
        EXPECT_EQ(rows(fixtures::readWholeFile(plan.out / "trace.csv"), "disturbance").size(), 3u) << c.name;
        EXPECT_TRUE(std::filesystem::exists(plan.out / "summary.json")) << c.name;
    }
}

}  // namespace
}  // namespace sonnarius::measure
