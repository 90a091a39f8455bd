/*
 * Checks the speed search by itself first, then inside whole series run against a simulated host.
 * The search tests drive SpeedSearch through begin, current and finishTriple, with a plain
 * threshold standing in for real playback, so the exact speeds can be compared. The series tests
 * give HostSimulator a plan and a host that overloads above a scripted speed, run it to the end,
 * then compare the conductor's runs with the files written to the plan's output folder. Those
 * files are read only after runToEnd has returned true.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/json_parser.h"
#include "player/measure/host_simulator.h"
#include "player/measure/speed_search.h"
#include "tests/player/measure/series_fixture.h"
#include "tests/support/common/temp_folder.h"

namespace sonnarius::measure {
namespace {

// The speeds a search plays when a triple passes exactly at the speeds up to `threshold`.
std::vector<double> trajectory(const SeriesPlan& plan, double threshold, SpeedSearch* last = nullptr,
                               double previousBest = 0.0) {
    SpeedSearch s = SpeedSearch::begin(plan, previousBest);
    std::vector<double> played;
    // The cap of 100 triples turns a search that never sets done into a failed expectation instead
    // of a hang.
    while (!s.done && played.size() < 100) {
        played.push_back(s.current);
        s.finishTriple(plan, s.current <= threshold);
    }
    if (last != nullptr) *last = s;
    return played;
}

TEST(SpeedSearch, FollowsItsSteps) {
    const SeriesPlan plan;
    // Passes at 20 and 25, a failure at 31.3 (25 × 1.25 = 31.25 → 31.3), then the geometric
    // middle: sqrt(31.3 × 25) = 27.97 → 28.0, sqrt(31.3 × 28) = 29.6.
    const std::vector<double> seen = trajectory(plan, 29.0);
    // Must stop the test here: the next line copies five elements and would read past the end of a
    // shorter vector.
    ASSERT_GE(seen.size(), 5u);
    EXPECT_EQ(std::vector<double>(seen.begin(), seen.begin() + 5), (std::vector<double>{20, 25, 31.3, 28, 29.6}));

    SpeedSearch s;
    // With every triple passing, the search climbs until it has passed at 800, the upper limit,
    // and reports that as its best.
    trajectory(plan, 1e9, &s);
    EXPECT_TRUE(s.maxSpeedReached);
    EXPECT_EQ(s.bestPass, 800.0);
    EXPECT_EQ(trajectory(plan, 1e9).front(), 20.0);
    // With every triple failing, each step divides by 1.25 and rounds to a tenth: 12.8 gives
    // 10.24, played as 10.2. After 5.3 the step would be 4.24, which is raised to the lower limit
    // of 5; a failure there ends the search.
    EXPECT_EQ(trajectory(plan, 0.0, &s), (std::vector<double>{20, 16, 12.8, 10.2, 8.2, 6.6, 5.3, 5}));
    EXPECT_TRUE(s.nothingPassed);
    EXPECT_EQ(s.bestPass, 0.0);
}

TEST(SpeedSearch, ConvergesOnAnyThresholdWithinTheResolution) {
    const SeriesPlan plan;
    // Each threshold lies between the limits of 5 and 800, so the search must find both a pass and
    // a failure. Below 20 it has to step down first; for 799 the failure can only come from the
    // last stretch up to 800.
    for (const double threshold : {5.5, 17.0, 28.5, 63.5, 99.9, 100.0, 333.3, 799.0}) {
        SpeedSearch s;
        trajectory(plan, threshold, &s);
        SCOPED_TRACE(threshold);
        EXPECT_LE(s.bestPass, threshold);
        EXPECT_GT(s.lowestFail, threshold);
        // Within 3 %: the resolution, or a midpoint that rounded onto a bound (a tenth apart).
        EXPECT_TRUE(s.lowestFail / s.bestPass <= 1.03 || s.lowestFail - s.bestPass <= 0.1 + 1e-9)
            << s.bestPass << " .. " << s.lowestFail;
    }
}

TEST(SpeedSearch, StartsWhereThePlanAndThePreviousConfigurationSay) {
    SeriesPlan plan;
    plan.warm_start = 0.9;
    // A previous best replaces the plan's start, scaled by warm_start: 40 × 0.9 = 36. For 4 the
    // product 3.6 is raised to 5.
    EXPECT_EQ(SpeedSearch::begin(plan, 40.0).current, 36.0);
    EXPECT_EQ(SpeedSearch::begin(plan, 4.0).current, 5.0);
    plan.start_percent = 900.0;
    // A previous best of 0 means there is none, so start_percent counts, cut from 900 to 800.
    EXPECT_EQ(SpeedSearch::begin(plan, 0.0).current, 800.0);
    // 0.25 is exact in binary, so this is a true tie.
    EXPECT_EQ(nearestTenth(0.25), 0.3);  // halves away from zero
    EXPECT_EQ(nearestTenth(27.97), 28.0);
}

// Gives each test a fresh folder, a one-configuration plan with short times, and a host that
// passes up to 63.5. With runs at 1 a triple is a single run. The plan's paths point into folder_,
// which therefore has to be constructed before the constructor body uses it.
class SimulatedSeries : public ::testing::Test {
protected:
    SimulatedSeries() {
        testing::writeChordPiece(folder_ / "piece.mid");
        plan_.midi = folder_ / "piece.mid";
        plan_.out = folder_ / "out";
        plan_.workers = {1};
        plan_.buffers = {256};
        plan_.runs = 1;
        plan_.run_seconds = 1.0;
        plan_.settle_seconds = 0.1;
        plan_.pause_seconds = 0.1;
        plan_.min_drain_seconds = 0.1;
        host_.thresholdSpeed = 63.5;
        host_.tailSeconds = 0.05;
    }
    // Reads from plan_.out, so it suits only simulators built from plan_ itself.
    std::string file(const std::string& name) const { return fixtures::readWholeFile(plan_.out / name); }
    JsonValue summary() const { return parseJson(file("summary.json")); }

    fixtures::TempFolder folder_;
    SeriesPlan plan_;
    SimulatedHost host_;
};

TEST_F(SimulatedSeries, FindsTheScriptedThresholdForEveryConfiguration) {
    plan_.workers = {1, 4};
    plan_.warm_start = 0.9;
    HostSimulator sim(plan_, host_);
    ASSERT_TRUE(sim.runToEnd(600.0));
    ASSERT_EQ(sim.conductor().phase(), SeriesPhase::finished);
    const JsonValue s = summary();
    EXPECT_EQ(s.at("midi").asString(), "piece.mid");
    const auto& configs = s.at("configs").elements;
    ASSERT_EQ(configs.size(), 2u);
    for (const JsonValue& c : configs) {
        const double best = c.at("best_passing_speed_percent").asNumber();
        const double failing = c.at("first_failing_speed_percent").asNumber();
        EXPECT_LE(best, 63.5);
        EXPECT_GT(failing, 63.5);
        // Near 63.5 a tenth is under 0.2 %, so the ratio alone suffices here, without the
        // allowance for rounding that low speeds need.
        EXPECT_LE(failing / best, 1.03);
        EXPECT_GT(c.at("best_stereo").asNumber(), 0.0);
    }
    // The second configuration starts from 0.9 × the first one's best.
    const auto& runs = sim.conductor().runs();
    // Runs are kept in playing order, so the first one with 4 workers shows the speed its search
    // started from. A best of 62.8, for example, would give 56.52, played as 56.5.
    const auto second = std::find_if(runs.begin(), runs.end(), [](const RunRecord& r) { return r.workers == 4; });
    ASSERT_NE(second, runs.end());
    EXPECT_EQ(second->speed_percent, nearestTenth(configs[0].at("best_passing_speed_percent").asNumber() * 0.9));
    // runs.csv: the header and one row per run.
    const std::string table = file("runs.csv");
    EXPECT_EQ(static_cast<std::size_t>(std::count(table.begin(), table.end(), '\n')), runs.size() + 1);
    // Position 0 means the file begins with this text; what follows it is left open.
    EXPECT_EQ(file("state.json").find("{\"phase\":\"finished\",\"message\":\"series finished\""), 0u);
}

// A list of speeds plays each in turn, whatever the one before did; its summary names the highest
// speed that passed and the lowest that failed, as a search's does.
TEST_F(SimulatedSeries, FixedSpeedsAndTheFirstFailureOfATriple) {
    plan_.speeds = {50.0, 100.0};
    plan_.runs = 3;
    HostSimulator sim(plan_, host_);
    ASSERT_TRUE(sim.runToEnd(120.0));
    std::vector<std::pair<double, bool>> played;
    for (const RunRecord& r : sim.conductor().runs()) played.emplace_back(r.speed_percent, r.pass);
    // Three passing runs at 50; at 100 the first run fails and ends its triple.
    EXPECT_EQ(played, (std::vector<std::pair<double, bool>>{{50, true}, {50, true}, {50, true}, {100, false}}));
    // Compared as text, so key order, line breaks and number format count too. Only best_stereo is
    // taken from a run: the first, which played at the best speed, 50.
    EXPECT_EQ(file("summary.json"),
              "{\"midi\":\"piece.mid\",\"runs_per_speed\":3,\"configs\":[\n"
              " {\"mode\":\"allram\",\"label\":\"\",\"workers\":1,\"io_workers\":0,\"buffer\":256,"
              "\"best_passing_speed_percent\":50,\"first_failing_speed_percent\":100,\"best_stereo\":" +
                  std::to_string(sim.conductor().runs()[0].max_stereo) +
                  ",\"cpu_system_max_percent_at_best\":0,\"cpu_process_max_percent_at_best\":0,"
                  "\"max_speed_reached\":false,\"nothing_passed\":false}\n"
                  "]}\n");
}

// A configuration none of whose triples passed says so, whether it searched, played a list of
// speeds or one fixed speed.
TEST_F(SimulatedSeries, NothingPassedWhenNoTriplePassed) {
    struct Case {
        const char* name;
        std::vector<double> speeds;
        bool fixed;
        double threshold;  // the scripted overload's speed
        bool nothingPassed;
    };
    // The threshold of 10 lies below every speed played: 50 and 100 from the list, and the plan's
    // default start of 20 for the fixed speed. That same 20 passes under 63.5.
    const Case cases[] = {
        {"list, all failed", {50.0, 100.0}, false, 10.0, true},
        {"fixed speed, failed", {}, true, 10.0, true},
        {"fixed speed, passed", {}, true, 63.5, false},
    };
    for (const Case& c : cases) {
        // A folder per case keeps one case from reading another's summary; the piece still comes
        // from the fixture's folder.
        fixtures::TempFolder folder;
        SeriesPlan plan = plan_;
        plan.out = folder / "out";
        plan.speeds = c.speeds;
        plan.fixed_speed = c.fixed;
        SimulatedHost host = host_;
        host.thresholdSpeed = c.threshold;
        HostSimulator sim(plan, host);
        ASSERT_TRUE(sim.runToEnd(120.0)) << c.name;
        const JsonValue s = parseJson(fixtures::readWholeFile(plan.out / "summary.json"));
        ASSERT_EQ(s.at("configs").elements.size(), 1u) << c.name;
        EXPECT_EQ(s.at("configs").elements[0].at("nothing_passed").asBool(), c.nothingPassed) << c.name;
    }
}

TEST_F(SimulatedSeries, FixedSpeedPlaysOneTriplePerConfiguration) {
    plan_.fixed_speed = true;
    plan_.buffers = {128, 256};
    plan_.start_percent = 40.0;
    HostSimulator sim(plan_, host_);
    ASSERT_TRUE(sim.runToEnd(60.0));
    // One run per buffer size, since a triple is one run here. A search would have gone on from 40
    // after a pass or a failure.
    ASSERT_EQ(sim.conductor().runs().size(), 2u);
    EXPECT_EQ(sim.conductor().runs()[0].buffer, 128u);
    EXPECT_EQ(sim.conductor().runs()[1].buffer, 256u);
    EXPECT_EQ(sim.conductor().runs()[1].speed_percent, 40.0);
}

}  // namespace
}  // namespace sonnarius::measure
