// The benchmark's files from a known stage record: which stages get rows, what a row says, and
// that the files are written once.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "common/installed.h"
#include "platform/output_failures.h"
#include "player/program/benchmark_report.h"
#include "tests/support/common/temp_folder.h"

using namespace sonnarius::program;
using sonnarius::fixtures::readWholeFile;

namespace {

// Reads one cell of a CSV table by column name. Row 0 is the header, so data starts at row 1.
// Cells are split at each comma with no regard for quotes, and the last line counts only if a
// newline ends it. A miss returns a text in angle brackets, which shows up in the failed
// comparison.
std::string cellOf(const std::string& table, std::size_t row, const std::string& column) {
    std::vector<std::vector<std::string>> lines(1);
    std::string cell;
    for (const char c : table) {
        if (c == ',' || c == '\n') {
            lines.back().push_back(cell);
            cell.clear();
            if (c == '\n') lines.emplace_back();
        } else {
            cell += c;
        }
    }
    // The final newline opens one more, empty line, so the row just past the data gives "<no
    // cell>" and only later ones "<no row>".
    if (row >= lines.size()) return "<no row>";
    for (std::size_t i = 0; i < lines[0].size() && i < lines[row].size(); ++i)
        if (lines[0][i] == column) return lines[row][i];
    return "<no cell>";
}

// Counts newlines less the header's. A header alone gives 0; an empty table wraps round to a huge
// number and so cannot pass for one without rows.
std::size_t rowCount(const std::string& table) {
    return static_cast<std::size_t>(std::count(table.begin(), table.end(), '\n')) - 1;
}

// Sets up a MIDI-only run with a one-second piece. setup_ points at schedule_ and options_, so a
// test can still change the options before it builds its report, but one that replaces the
// schedule must set the pointer again. Both are declared before setup_ and so outlive it.
class BenchmarkReportTest : public ::testing::Test {
protected:
    BenchmarkReportTest() {
        sonnarius::midifile::MidiSequence piece;
        piece.lengthFrames = 48000;
        schedule_ = std::make_unique<BenchmarkSchedule>(48000, piece, true);
        options_.midiOnly = true;
        options_.midiBenchFile = "piece.mid";
        options_.midiDspWord = "normal";
        // 85 % of 101 is 85.85, not a whole number, so the threshold column shows which way it is
        // rounded.
        options_.polyLimit = 101;
        options_.fadeAtPercent = 85;
        setup_.schedule = schedule_.get();
        setup_.options = &options_;
        setup_.cacheLimitMiB = 512;
        setup_.folder = folder_.path();
    }

    // Two blocks of the MIDI stage: 256 frames each (5.333 ms), 2 ms and 6 ms of work.
    void playTwoBlocks() {
        StageCounters start, end;
        // The counter starts at 10, not 0, so a report that gave the end value would show 13
        // instead of the stage's own 3.
        start.stolen = 10;
        end.stolen = 13;
        end.cacheBytes = 100u << 20;
        schedule_->statistics.beginStage(kMidiFileStage, start);
        for (const std::uint64_t elapsed : {2'000'000ull, 6'000'000ull}) {
            BlockFigures f;
            f.frames = 256;
            // Both blocks sit on the stage's first frame, within the first second, where even a
            // fast block is logged.
            f.position = schedule_->plan.leadInEnd();
            f.elapsedNs = elapsed;
            f.nominalNs = 5'333'333;
            // Whole permille, rounded down: 2 ms gives 375 and 6 ms gives 1125, so only the second
            // block is over 80 % and over 100 %.
            f.loadPermille = static_cast<std::uint32_t>(elapsed * 1000 / 5'333'333);
            f.activeSlots = 12;
            schedule_->statistics.addBlock(kMidiFileStage, f);
        }
        schedule_->statistics.endStage(kMidiFileStage, end);
    }

    sonnarius::fixtures::TempFolder folder_;
    std::unique_ptr<BenchmarkSchedule> schedule_;
    RunOptions options_;
    BenchmarkReportSetup setup_;
};

// Follows the figures of playTwoBlocks into the single row a MIDI-only run gets. The peak is the
// second block's 6 ms over 5.333 ms, and the headroom is the 512 MiB limit less the 100 MiB in the
// cache at the stage's end.
TEST_F(BenchmarkReportTest, MidiOnlyRowCarriesTheStageFigures) {
    playTwoBlocks();
    const BenchmarkReport report(setup_);
    EXPECT_EQ(report.modeText(), "normal");
    const std::string table = report.resultsTable();
    ASSERT_EQ(rowCount(table), 1u) << table;
    EXPECT_EQ(cellOf(table, 1, "stage"), "7");
    EXPECT_EQ(cellOf(table, 1, "blocks"), "2");
    EXPECT_EQ(cellOf(table, 1, "average_dsp_percent"), "75.000");  // 8 ms over 10.667 ms
    EXPECT_EQ(cellOf(table, 1, "peak_dsp_percent"), "112.500");
    EXPECT_EQ(cellOf(table, 1, "peak_voices"), "12");
    EXPECT_EQ(cellOf(table, 1, "stolen"), "3");  // the stage's change
    EXPECT_EQ(cellOf(table, 1, "cache_mib"), "100.000");
    EXPECT_EQ(cellOf(table, 1, "cache_headroom_mib"), "412.000");
    EXPECT_EQ(cellOf(table, 1, "dsp_blocks_over_100_percent"), "1");
    EXPECT_EQ(cellOf(table, 1, "release_fade_threshold_voices"), "86");  // 85 % of 101, rounded up
    EXPECT_EQ(cellOf(table, 1, "dsp_mode"), "normal");
    const std::string slow = report.slowBlocksTable();
    // The first second of the MIDI stage logs every block; the second is over 80 % anyway.
    ASSERT_EQ(rowCount(slow), 2u) << slow;
    EXPECT_EQ(cellOf(slow, 1, "midi_startup"), "1");
    EXPECT_EQ(cellOf(slow, 2, "elapsed_us"), "6000");
}

TEST_F(BenchmarkReportTest, WithTheLeadInEveryPlayedStageHasARow) {
    options_.midiOnly = false;
    sonnarius::midifile::MidiSequence none;
    schedule_ = std::make_unique<BenchmarkSchedule>(48000, none, false);
    // The assignment above destroyed the schedule setup_ pointed to, so the pointer must be
    // renewed before a report reads it.
    setup_.schedule = schedule_.get();
    const std::string table = BenchmarkReport(setup_).resultsTable();
    // No block was added to any stage, so the rows come from the plan and not from what was
    // measured.
    ASSERT_EQ(rowCount(table), 7u) << table;  // stages 1 to 6, and 7 for the file
    EXPECT_EQ(cellOf(table, 1, "stage"), "1");
    EXPECT_EQ(cellOf(table, 7, "stage"), "7");
    // A stage without blocks divides by nothing.
    EXPECT_EQ(cellOf(table, 1, "average_dsp_percent"), "0.000");
}

TEST_F(BenchmarkReportTest, FilesAreWrittenOnceAndTheProfileOnlyWhenAsked) {
    // Stands for a file left by an earlier run, under the very name this run would use if voice
    // profiling were on.
    const std::filesystem::path old = folder_ / "SonnariusBenchmark_v155_normal_voiceprofile.csv";
    sonnarius::fixtures::writeWholeFile(old, "old");
    playTwoBlocks();
    BenchmarkReport report(setup_);
    // The first sample is taken at once and sets time zero, so the one at 1060 is written as 60.
    // Exactly 60 ms later is enough. The call at 1120 would be due as well, so only its stage
    // keeps it out.
    report.sampleCacheTimeline(kMidiFileStage, 1000);
    report.sampleCacheTimeline(kMidiFileStage, 1030);  // within 60 ms: skipped
    report.sampleCacheTimeline(kMidiFileStage, 1060);
    report.sampleCacheTimeline(kBenchmarkDone, 1120);  // the benchmark is over: skipped
    const std::string said = report.writeOnce();
    EXPECT_NE(said.find("benchmark tables written: "), std::string::npos) << said;
    for (const char* suffix : {".csv", "_slowblocks.csv", "_cachetimeline.csv", "_dspkernels.csv", "_midi.txt"})
        EXPECT_TRUE(std::filesystem::exists(folder_ / (std::string("SonnariusBenchmark_v155_normal") + suffix)))
            << suffix;
    EXPECT_EQ(readWholeFile(old), "old");  // voice profiling was off
    const std::string timeline = readWholeFile(folder_ / "SonnariusBenchmark_v155_normal_cachetimeline.csv");
    EXPECT_EQ(rowCount(timeline), 2u) << timeline;
    EXPECT_EQ(cellOf(timeline, 2, "time_ms"), "60");
    const std::string midi = readWholeFile(folder_ / "SonnariusBenchmark_v155_normal_midi.txt");
    // rfind with position 0 can match only at the very start, which makes this a test of the
    // file's first two lines.
    EXPECT_EQ(midi.rfind("midi_dsp=normal\nmidi_file=piece.mid\n", 0), 0u) << midi;

    // With the table gone, a second call that looked at the disk would write it again. The empty
    // answer and the missing file show that the report itself remembers having written.
    std::filesystem::remove(folder_ / "SonnariusBenchmark_v155_normal.csv");
    EXPECT_EQ(report.writeOnce(), "");
    EXPECT_FALSE(std::filesystem::exists(folder_ / "SonnariusBenchmark_v155_normal.csv"));
}

// The slow-block log keeps a fixed number of blocks: a table that lacks the later ones is written
// with what it has and fails the run as an incomplete output, naming how many it lacks.
TEST_F(BenchmarkReportTest, ASlowBlockTableThatLacksBlocksFailsTheRun) {
    sonnarius::platform::OutputFailures failures([](const std::string&) {});
    // The report is not handed the failures object; it reaches it through this installation, which
    // is declared later and so ends before the object does.
    const sonnarius::Installed<sonnarius::platform::OutputFailures> installed(failures);
    BlockFigures slow;
    slow.frames = 256;
    slow.nominalNs = 5'333'333;
    slow.loadPermille = 900;
    // Fills the log to its last place. A full log that lacks nothing is no failure.
    for (std::size_t i = 0; i < BenchmarkStatistics::kSlowBlockCapacity; ++i) schedule_->statistics.addBlock(2, slow);
    BenchmarkReport(setup_).writeOnce();
    EXPECT_FALSE(failures.any());

    schedule_->statistics.addBlock(2, slow);
    schedule_->statistics.addBlock(2, slow);
    // A report writes only once, so the longer run needs a new one, which replaces the files of
    // the first.
    BenchmarkReport(setup_).writeOnce();
    const std::filesystem::path table = folder_ / "SonnariusBenchmark_v155_normal_slowblocks.csv";
    EXPECT_EQ(rowCount(readWholeFile(table)), BenchmarkStatistics::kSlowBlockCapacity);
    EXPECT_EQ(failures.lines(),
              std::vector<std::string>{"benchmark table " + table.string() +
                                       ": it lacks 2 of the 65538 slow blocks: its log keeps the first 65536 (the "
                                       "results table counts them all; overflow_count says how many it lacks)"});
    // A run that would have ended with 0 now ends with 1.
    EXPECT_EQ(failures.exitCode(0), 1);
}

// The folder does not exist and the report does not create it, so the results table fails first.
// The folder's absence afterwards proves that no companion was written either.
TEST_F(BenchmarkReportTest, AnUnwritableResultsTableLeavesEveryCompanionUnwritten) {
    setup_.folder = folder_ / "missing";
    BenchmarkReport report(setup_);
    EXPECT_NE(report.writeOnce().find("benchmark tables not written: "), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(setup_.folder));
}

// With profiling on but no render workers in the schedule, the table is its header alone, and the
// file is still written.
TEST_F(BenchmarkReportTest, VoiceProfileHasNoRowsWithoutRenderWorkers) {
    options_.voiceProfile = true;
    BenchmarkReport report(setup_);
    EXPECT_EQ(rowCount(report.voiceProfileTable()), 0u);
    report.writeOnce();
    EXPECT_TRUE(std::filesystem::exists(folder_ / "SonnariusBenchmark_v155_normal_voiceprofile.csv"));
}

}  // namespace
