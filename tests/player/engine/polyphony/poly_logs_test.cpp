/*
 * Checks the path of polyphony data from the engine to two text files. Decisions go through
 * PolyDecisionRing, which PolyLogs drains into the decisions log, while the stats line is
 * formatted from the atomics in PolyphonySettings. The caller passes the time in milliseconds, so
 * the tests control both write intervals without waiting. Decisions that cannot be written stay
 * queued for a later drain, and what is still lost when a PolyLogs ends is reported as a failure.
 */
#include "player/engine/polyphony/poly_logs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/support/platform/collected_output_failures.h"
#include "tests/support/realtime/realtime_guard.h"

namespace sonnarius::engine::polyphony {
namespace {

namespace fs = std::filesystem;

// Process id and counter keep the directories of parallel processes and of successive tests apart.
// The results folder is made here because the logs are opened inside it; a root without one is how
// the tests provoke an open error. Declare it before the PolyLogs that uses it, so that the tree
// is removed last.
class TempRoot {
public:
    TempRoot() {
        path_ = fs::temp_directory_path() /
                ("sonnarius-polylogs-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
        fs::create_directories(path_ / "results");
    }
    ~TempRoot() { fs::remove_all(path_); }
    std::string str() const { return path_.string(); }

private:
    fs::path path_;
    inline static int counter_ = 0;
};

// A file that cannot be opened gives an empty vector, the same as an empty file. The newlines are
// stripped.
std::vector<std::string> lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

TEST(PolyLogs, GoldenStatsLine) {
    PolyphonySettings s;
    s.limit.store(300);
    s.activeStereoVoices.store(250);
    s.effectiveLimit.store(276);
    s.dynamicLimit.store(276);
    s.reserveLimit.store(375);
    s.pressureX1000.store(812);
    s.dspLoad.store(640);
    s.ioPressure.store(1);
    s.fadingStereoVoices.store(12);
    s.fadingPerStage[1].store(9);
    s.fadedPerStage[1].store(1234567890123ull);
    s.fadedPerStage[6].store(3);
    s.candidates.store(40);
    s.profiled.store(38);
    s.maskable.store(17);
    s.overLimitAdmissions.store(2);
    s.emergencyRuns.store(1);
    s.refusedNotes.store(5);
    s.reclaimedSlots.store(4);
    EXPECT_EQ(formatPolyStatsLine(s, 61000),
              "t=61000 active=250 limit=300 eff=276 dyn=276 max=375 p=812 load=640 io=1 reserve=0 fading=12"
              " s0_now=0 s0_total=0 s1_now=9 s1_total=1234567890123 s2_now=0 s2_total=0 s3_now=0 s3_total=0"
              " s4_now=0 s4_total=0 s5_now=0 s5_total=0 s6_now=0 s6_total=3"
              " cand=40 profiled=38 maskable=17 over=2 emergency=1 refused=5 reclaimed=4\n");
}

TEST(PolyLogs, GoldenDecisionLines) {
    PolyDecisionRecord r;
    r.timeMs = 1520;
    r.ageMs = 830;
    r.slot = 4711;
    r.stage = 1;
    r.band = 6;
    r.rank = 12;
    r.note = 33;
    r.level = 0.01f;
    // -31.25 and 0.875 are exact in binary and lie halfway between two printed values; they round
    // to the even digit, giving -31.2 and 0.88.
    r.score = -31.25f;
    r.pressure = 0.875f;
    EXPECT_EQ(formatPolyDecisionLine(r),
              "t=1520 stage=1 slot=4711 reg=12 note=33 band=6 age_ms=830 level_db=-40.0 margin_db=-31.2 p=0.88\n");
    // Silence has no finite dB value, so the line shows a floor of -200.0 instead.
    r.level = 0;
    EXPECT_NE(formatPolyDecisionLine(r).find(" level_db=-200.0 "), std::string::npos);
}

TEST(PolyDecisionRing, WithoutRootNothingIsWrittenAndTheRingStopsWhenFull) {
    PolyphonySettings s;
    s.enabled.store(1);
    PolyDecisionRing ring;
    PolyLogs logs(s, ring, "");
    {
        fixtures::RealtimeViolationCounter violations;
        for (std::uint32_t i = 0; i < PolyDecisionRing::kCapacity; ++i) EXPECT_TRUE(ring.push({i}));
        // A full ring refuses the new decision and counts it as dropped; the queued ones are not
        // overwritten.
        EXPECT_FALSE(ring.push({}));
        EXPECT_EQ(violations.counts().total(), 0u);
    }
    logs.writePolyStats(5000);
    EXPECT_EQ(ring.size(), PolyDecisionRing::kCapacity);
    EXPECT_EQ(ring.dropped(), 1u);
}

TEST(PolyLogs, StatsOncePerSecondDecisionsEvery200MsAndWhileDisabled) {
    TempRoot root;
    PolyphonySettings s;
    PolyDecisionRing ring;
    PolyLogs logs(s, ring, root.str());
    ring.push({1});
    logs.writePolyStats(10000);  // disabled: decisions drained, no stats line
    EXPECT_FALSE(fs::exists(logs.statsPath()));
    EXPECT_EQ(lines(logs.decisionsPath()).size(), 1u);

    s.enabled.store(1);
    logs.writePolyStats(11000);
    // This call still counts as a drain, which puts 11700 inside the 200 ms interval. At 12000
    // both intervals have passed: 400 ms since this drain and 1000 ms since the first stats line.
    logs.writePolyStats(11600);  // 600 ms later: no second line
    EXPECT_EQ(lines(logs.statsPath()).size(), 1u);
    ring.push({2});
    logs.writePolyDecisionsLog(11700);  // 100 ms after the last drain: kept
    EXPECT_EQ(lines(logs.decisionsPath()).size(), 1u);
    logs.writePolyStats(12000);
    EXPECT_EQ(lines(logs.statsPath()).size(), 2u);
    EXPECT_EQ(lines(logs.decisionsPath()).size(), 2u);
}

TEST(PolyLogs, UnopenableFileLosesNoDecision) {
    TempRoot root;
    PolyphonySettings s;
    PolyDecisionRing ring;
    // The results folder does not exist under this root, so opening fails and the decision must
    // stay in the ring, where the second PolyLogs finds it.
    PolyLogs broken(s, ring, root.str() + "/missing");
    ring.push({7});
    broken.writePolyDecisionsLog(1000);
    EXPECT_EQ(ring.size(), 1u);
    PolyLogs logs(s, ring, root.str());
    logs.writePolyDecisionsLog(1000);
    EXPECT_EQ(lines(logs.decisionsPath()),
              std::vector<std::string>{formatPolyDecisionLine({7}).substr(0, formatPolyDecisionLine({7}).size() - 1)});
}

// Decisions that never reach the log are counted as its lines not written, which fails the run:
// those a full ring dropped (they were lost without a word) and those still queued when the logs
// end because the log could not be opened (it was said, but not what it lost).
TEST(PolyLogs, DecisionsThatNeverReachTheLogAreCountedAsItsLostLines) {
    // Five more than the ring holds: 65536 are queued and 5 dropped. If the log opens, only those
    // 5 are lost; if it does not, the queued ones are lost as well, which makes 65541.
    constexpr std::uint32_t kPushed = PolyDecisionRing::kCapacity + 5;
    const struct {
        const char* name;
        bool opens;
        const char* failure;  // after "poly decisions log <path>: "
    } cases[] = {
        {"a log that is written", true, "the queue of 65536 decisions was full; 5 of 65541 lines not written"},
        {"a log that cannot be opened", false,
         "system error 2 (No such file or directory); 65541 of 65541 lines not written"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fixtures::CollectedOutputFailures outputs;
        TempRoot root;
        PolyphonySettings s;
        PolyDecisionRing ring;
        const std::string where = c.opens ? root.str() : root.str() + "/missing";
        {
            // The inner scope ends the PolyLogs before the checks, since decisions still queued
            // count as lost only then. The failure collector is declared outside it and so is
            // still there to receive the report.
            PolyLogs logs(s, ring, where);
            for (std::uint32_t i = 0; i < kPushed; ++i) ring.push({i});
            logs.writePolyDecisionsLog(1000);
        }
        EXPECT_EQ(outputs.failures().lines(),
                  std::vector<std::string>{"poly decisions log " + where + "/results/polydecisions.log: " + c.failure});
        EXPECT_EQ(outputs.failures().exitCode(0), 1);
        if (c.opens) {
            EXPECT_EQ(lines(where + "/results/polydecisions.log").size(), PolyDecisionRing::kCapacity);
        }
    }
}

// Several logger threads drain while the engine records: every decision is written exactly once.
TEST(PolyLogs, ConcurrentDrainsWriteEachDecisionOnce) {
    TempRoot root;
    PolyphonySettings s;
    PolyDecisionRing ring;
    PolyLogs logs(s, ring, root.str());
    constexpr std::uint32_t kDecisions = 20000;
    std::atomic<bool> produced{false};
    std::thread producer([&] {
        // The number advances only after a successful push, so a full ring delays a decision
        // instead of skipping it.
        for (std::uint32_t i = 1; i <= kDecisions;) {
            if (ring.push({i})) ++i;
        }
        produced.store(true);
    });
    std::vector<std::thread> drains;
    std::atomic<std::uint64_t> clock{1};
    for (int t = 0; t < 3; ++t) {
        // Each call moves the clock by 250 ms, more than the 200 ms drain interval. The flag must
        // be tested before the ring: once it is set nothing more can arrive, so an empty ring seen
        // afterwards is final. In the other order, a push between the two tests could be left
        // behind.
        drains.emplace_back([&] {
            while (!produced.load() || !ring.empty()) logs.writePolyStats(clock.fetch_add(250));
        });
    }
    producer.join();
    for (auto& d : drains) d.join();
    const auto written = lines(logs.decisionsPath());
    ASSERT_EQ(written.size(), kDecisions);
    std::set<std::uint32_t> times;
    // Skips the leading "t=" and parses up to the next space, which gives back the number pushed.
    for (const std::string& line : written) times.insert(static_cast<std::uint32_t>(std::stoul(line.substr(2))));
    // 20000 lines with 20000 different numbers, the smallest 1 and the largest 20000, leave no
    // room for a gap or a duplicate.
    EXPECT_EQ(times.size(), kDecisions);
    EXPECT_EQ(*times.begin(), 1u);
    EXPECT_EQ(*times.rbegin(), kDecisions);
}

}  // namespace
}  // namespace sonnarius::engine::polyphony
