/*
 * Tests parts of the player logic that need no loaded document: splitting pipe ids, a clock with
 * two modes, a matrix that counts requests per pipe, and a bounded log queue. The matrix calls its
 * voices only when the count of a pipe leaves zero or returns to it, so a recording class is
 * enough to observe it. Log lines go in through post and come out through drain, called directly
 * or by a writer object.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "player/logic/deferred_log.h"
#include "player/logic/logic_clock.h"
#include "player/logic/pipe_entity_id.h"
#include "player/logic/pipe_request_matrix.h"

namespace sonnarius::logic {
namespace {

// The note is what follows the last underscore, so a_b can be a rank. Leading zeros are read as
// decimal (036 gives 36), the rank may not be empty and the note must lie within 0 to 127. The
// long number does not fit 32 bits and is refused instead of wrapping round.
TEST(ParsePipeEntityId, Table) {
    struct Row {
        const char* id;
        bool ok;
        const char* rank;
        int note;
    };
    const Row rows[] = {
        {"pipe_12_60", true, "12", 60},       {"pipe_a_b_7", true, "a_b", 7},
        {"pipe_-3_036", true, "-3", 36},      {"pipe_x_127", true, "x", 127},
        {"pipe__60", false, "", 0},           {"pipe_12_", false, "", 0},
        {"pipe_12_x1", false, "", 0},         {"pipe_12_128", false, "", 0},
        {"pipe_12_-1", false, "", 0},         {"pipe_", false, "", 0},
        {"pipes_1_2", false, "", 0},          {"Pipe_1_2", false, "", 0},
        {"pipe_1_99999999999", false, "", 0},
    };
    for (const Row& row : rows) {
        // Start values that no row expects show that a refused id leaves both outputs untouched.
        std::string rank = "unchanged";
        std::int32_t note = -7;
        EXPECT_EQ(parsePipeEntityId(row.id, rank, note), row.ok) << row.id;
        if (row.ok) {
            EXPECT_EQ(rank, row.rank) << row.id;
            EXPECT_EQ(note, row.note) << row.id;
        } else {
            EXPECT_EQ(rank, "unchanged") << row.id;
            EXPECT_EQ(note, -7) << row.id;
        }
    }
}

TEST(LogicClock, StepsWithoutRealTimeAndMicrosecondsWithIt) {
    const std::uint64_t start = platform::steadyNs() - 2'000'000;  // started 2 ms ago
    LogicClock clock(start);
    EXPECT_EQ(clock.now(), 1u);
    EXPECT_EQ(clock.now(), 2u);
    EXPECT_EQ(clock.now(), 3u);
    // Until this call each now() returns the next whole number, whatever time has passed.
    // Afterwards it returns microseconds since the start, here at least 2000, so the clock does
    // not fall back behind the 3 already given out.
    clock.setRealTime(true);
    // The steady clock's microseconds since the start: between two readings of that clock taken
    // around it, however long the machine takes between them.
    const std::uint64_t before = platform::steadyNs();
    const std::uint64_t t = clock.now();
    const std::uint64_t after = platform::steadyNs();
    EXPECT_GE(t, (before - start) / 1000);
    EXPECT_LE(t, (after - start) / 1000);
    EXPECT_GE(clock.now(), t);
}

class RecordingVoices : public PipeVoices {
public:
    void startPipeVoice(std::int32_t row, std::int32_t column) override {
        calls.push_back("start " + std::to_string(row) + " " + std::to_string(column));
    }
    void releasePipeVoice(std::int32_t row, std::int32_t column) override {
        calls.push_back("release " + std::to_string(row) + " " + std::to_string(column));
    }
    std::vector<std::string> calls;
};

RankRowInfo fullRank(std::int32_t id) {
    RankRowInfo info;
    info.rankId = id;
    // One entry per key column. An entry holds one bit per perspective, so 1 marks a sample in the
    // first.
    info.samplePresence.assign(kKeyColumns, 1);
    return info;
}

// The matrix remembers for each held source the target it had when pressed. Source 10 with
// transpose 2 and source 12 with transpose 0 both hold target 12, so its count goes 1, 2, 1, 0 and
// the voice starts and stops once. The transpose passed with a release is ignored; otherwise
// releasing 12 with 5 would look for target 17.
TEST(PipeRequestMatrix, ReleaseFollowsThePressTargetAcrossATranspositionChange) {
    RecordingVoices voices;
    PipeRequestMatrix matrix({fullRank(1)}, voices);
    matrix.update(0, 10, true, 2);  // target 12
    matrix.update(0, 12, true, 0);  // target 12 again: count 2
    EXPECT_EQ(matrix.count(0, 12), 2);
    matrix.update(0, 10, true, 0);   // repeated press of a held source changes nothing
    matrix.update(0, 12, false, 5);  // pipe keeps sounding
    EXPECT_EQ(voices.calls, std::vector<std::string>{"start 0 12"});
    matrix.update(0, 10, false, 0);
    matrix.update(0, 10, false, 0);  // repeated release changes nothing
    EXPECT_EQ(voices.calls, (std::vector<std::string>{"start 0 12", "release 0 12"}));
    EXPECT_EQ(matrix.request(0, 10), PipeRequestMatrix::kIdle);
    EXPECT_EQ(matrix.count(0, 12), 0);
}

TEST(PipeRequestMatrix, PressesThatFindNoPipeStartAndStopNothing) {
    RecordingVoices voices;
    RankRowInfo ranged = fullRank(2);
    ranged.hasNoteRange = true;
    ranged.lowNote = 48;
    ranged.highNote = 72;
    RankRowInfo sparse = fullRank(3);
    sparse.samplePresence[20] = 0;
    sparse.samplePresence[21] = 0b100;  // only the third perspective has it
    PipeRequestMatrix matrix({fullRank(1), ranged, sparse}, voices);
    struct Row {
        std::int32_t row, column, transpose;
        bool starts;
    };
    // The columns run from 0 to 60, so 60 + 1 and 0 - 1 find nothing. Row 1 accepts notes 48 to
    // 72, and column 0 is note 36: column 11 gives 47 and is refused, 12 gives 48, 36 gives 72 and
    // 37 is too high. In row 2, any set bit is enough for a pipe to exist.
    const Row rows[] = {
        {0, 60, 1, false}, {0, 0, -1, false}, {0, 60, 0, true},  {0, 0, 0, true},   {1, 11, 0, false},
        {1, 11, 1, true},  {1, 36, 0, true},  {1, 36, 1, false}, {2, 20, 0, false}, {2, 21, 0, true},
        {5, 0, 0, false},  {0, 61, 0, false}, {-1, 0, 0, false}, {0, -1, 0, false}, {0, 30, 40, true},
    };
    for (const Row& r : rows) {
        voices.calls.clear();
        matrix.update(r.row, r.column, true, r.transpose);
        EXPECT_EQ(voices.calls.size(), r.starts ? 1u : 0u) << r.row << " " << r.column;
        voices.calls.clear();
        matrix.update(r.row, r.column, false, 0);
        // Releasing a press that found no pipe must not stop anything, so both counts depend on
        // the same flag.
        EXPECT_EQ(voices.calls.size(), r.starts ? 1u : 0u) << r.row << " " << r.column;
    }
    // The transpose of 40 was limited to 12: column 30 sounded column 42.
    matrix.update(0, 30, true, 40);
    EXPECT_EQ(matrix.request(0, 30), 42);
}

TEST(DeferredLog, KeepsOrderCutsLongLinesAndCountsDrops) {
    DeferredLog log(4);
    EXPECT_TRUE(log.post("The logic refused the command ", "stop_a.selected"));
    EXPECT_TRUE(log.post(std::string(600, 'x')));
    EXPECT_TRUE(log.post("three"));
    EXPECT_TRUE(log.post("four"));
    EXPECT_FALSE(log.post("five"));
    EXPECT_EQ(log.dropped(), 1u);
    std::vector<std::string> lines;
    // Returns 4 although five lines arrive, because the notice about the loss is not counted as a
    // queued line.
    EXPECT_EQ(log.drain([&](std::string_view line) { lines.emplace_back(line); }), 4u);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "The logic refused the command stop_a.selected");
    EXPECT_EQ(lines[1].size(), DeferredLog::kLineBytes);
    EXPECT_EQ(lines[3], "four");
    // The line dropped is said where it would have stood, once.
    EXPECT_EQ(lines[4], "1 line was lost here: the log's queue of 4 lines was full");
    // Draining has made room again, and the notice does not come back with the next drain.
    EXPECT_TRUE(log.post("again"));
    lines.clear();
    log.drain([&](std::string_view line) { lines.emplace_back(line); });
    EXPECT_EQ(lines, std::vector<std::string>{"again"});
}

TEST(DeferredLog, WriterDeliversEveryLineByTheTimeItStops) {
    DeferredLog log(8);
    std::vector<std::string> lines;
    {
        DeferredLogWriter writer(
            log, [&](std::string_view line) { lines.emplace_back(line); }, 1000);
        for (int i = 0; i < 5; ++i) log.post("line ", std::to_string(i));
    }
    // Read only after the block, where the writer's destructor has delivered what was left. The
    // queue of 8 holds all five lines even if nothing is drained in between.
    EXPECT_EQ(lines, (std::vector<std::string>{"line 0", "line 1", "line 2", "line 3", "line 4"}));
}

}  // namespace
}  // namespace sonnarius::logic
