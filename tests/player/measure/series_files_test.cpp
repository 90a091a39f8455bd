#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "player/measure/host_simulator.h"
#include "tests/player/measure/judged_run.h"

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

std::string read(const JudgedRun& run, const std::string& name) { return fixtures::readWholeFile(run.plan.out / name); }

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
        EXPECT_EQ(std::filesystem::exists(run.plan.out / "cb-1-1.csv"), traced);
        EXPECT_EQ(std::filesystem::exists(run.plan.out / "rel-1-1.csv"), traced);
        EXPECT_TRUE(std::filesystem::exists(run.plan.out / "trace.csv"));
        if (!traced) continue;
        std::istringstream in(read(run, "cb-1-1.csv"));
        std::string header, first, second;
        std::getline(in, header);
        std::getline(in, first);
        std::getline(in, second);
        EXPECT_EQ(fields(header).size(), 27u);
        // t, load, interval, position step, flags, stereo, sequence, dispatch, serial (own − dispatch).
        const std::vector<std::string> a = fields(first), b = fields(second);
        EXPECT_EQ(std::vector<std::string>(a.begin(), a.begin() + 9),
                  (std::vector<std::string>{"0", "500", "0", "0", "0", "0", "1", "1000", "1666.67"}));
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

TEST(SeriesFailure, UnplayablePieceMakesNoFolder) {
    fixtures::TempFolder folder;
    testing::writePiece(folder / "empty.mid", {});
    for (const char* name : {"missing.mid", "empty.mid"}) {
        SeriesPlan plan;
        plan.midi = folder / name;
        plan.out = folder / "out";
        ConductorSetup setup;
        setup.plan = plan;
        auto conductor = makeSeriesConductor(std::move(setup));
        EXPECT_EQ(conductor->phase(), SeriesPhase::failed);
        const std::string message = conductor->status().message;
        if (std::string(name) == "empty.mid") {
            EXPECT_EQ(message, "FAILED: MIDI file has no playable notes");
        } else {
            EXPECT_EQ(message.rfind("FAILED: MIDI: ", 0), 0u) << message;
            EXPECT_NE(message.find("Cannot open MIDI file"), std::string::npos) << message;
        }
        EXPECT_FALSE(std::filesystem::exists(plan.out));
    }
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
    const std::string summary = fixtures::readWholeFile(plan.out / "summary.json");
    std::vector<std::string> io;
    const std::string key = "\"io_workers\":";
    for (std::size_t at = summary.find(key); at != std::string::npos; at = summary.find(key, at + 1))
        io.push_back(summary.substr(at + key.size(), summary.find(',', at) - at - key.size()));
    EXPECT_EQ(io, (std::vector<std::string>{"2", "2", "0", "0"}));
}

}  // namespace
}  // namespace sonnarius::measure
