// A reference run's isolated trace: one row per queued callback record with the output's levels,
// a failed block missing, the size limit, and the folder or file that cannot be made.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/realtime.h"
#include "player/measure/isolated_trace.h"
#include "tests/support/common/temp_folder.h"
#include "tests/support/platform/collected_output_failures.h"

namespace sonnarius::measure {
namespace {

using fixtures::readWholeFile;
using fixtures::TempFolder;

// Stands in for the engine: each block fills both channels with one constant level, so the
// expected peak and clip counts follow directly from the frame count. With `fail` set, a block
// throws before it writes any output.
struct LevelSource final : audio::BlockSource {
    bool fail = false;
    float level = 0.0f;
    void render(std::uint64_t frames, float* const* outs) override {
        if (fail) {
            // Declared before the throw so that it is alive while the exception and its message
            // are built, which allocates.
            const RealtimeExemption exception;
            throw std::runtime_error("block failed");
        }
        for (std::uint64_t i = 0; i < frames; ++i) outs[0][i] = outs[1][i] = level;
    }
};

// A newline at the end of the text adds no empty last line, so the size is the number of lines
// written.
std::vector<std::string> traceLines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Starts with one empty field, so n commas give n + 1 fields and empty ones are kept: "a,,b" gives
// "a", "" and "b". Quotes have no special meaning.
std::vector<std::string> traceFields(const std::string& row) {
    std::vector<std::string> out(1);
    for (const char c : row) {
        if (c == ',')
            out.emplace_back();
        else
            out.back() += c;
    }
    return out;
}

TEST(IsolatedTrace, WritesOneRowPerQueuedCallback) {
    TempFolder root;
    // The "results" folder does not exist yet; the trace makes it and puts the number 1234 into
    // its file's name.
    IsolatedTrace trace(root.path() / "results", 1234, referenceLoadFrom("musical"), 48000);
    EXPECT_EQ(trace.file(), root.path() / "results" / "streaming-1234.csv");
    trace.setFiller([](CallbackSample& r) { r.stereo = 7; });
    LevelSource engine;
    audio::BlockSource& traced = trace.measure(engine);
    std::vector<float> left(64), right(64);
    float* outs[2] = {left.data(), right.data()};
    engine.level = 0.25f;
    traced.render(64, outs);
    engine.fail = true;
    // The exception passes through the measuring wrapper to the caller. The block still uses up
    // sequence number 2, which is why the rows below go 1, 3, 4.
    EXPECT_THROW(traced.render(64, outs), std::runtime_error);
    engine.fail = false;
    engine.level = -1.5f;  // clipped on both channels
    traced.render(64, outs);
    engine.level = 0.0f;  // silent
    traced.render(64, outs);
    EXPECT_EQ(trace.poll(), "");

    const auto text = traceLines(readWholeFile(trace.file()));
    // The frequency line, the header and three rows, for the blocks that did not throw.
    ASSERT_EQ(text.size(), 5u);
    EXPECT_EQ(text[0], "qpc_frequency,1000000000");
    const auto header = traceFields(text[1]);
    ASSERT_EQ(header.size(), 41u);
    // Finds a field by its header name, so the checks do not depend on the order of the columns.
    const auto column = [&](const std::string& row, const std::string& name) {
        const auto at = std::find(header.begin(), header.end(), name);
        EXPECT_NE(at, header.end()) << name;
        return traceFields(row)[static_cast<std::size_t>(at - header.begin())];
    };
    for (std::size_t i = 2; i < text.size(); ++i) EXPECT_EQ(traceFields(text[i]).size(), 41u) << text[i];
    EXPECT_EQ(column(text[2], "sequence"), "1");
    EXPECT_EQ(column(text[3], "sequence"), "3");  // the failed block's record is missing
    EXPECT_EQ(column(text[4], "sequence"), "4");
    EXPECT_EQ(column(text[2], "stereo"), "7");
    EXPECT_EQ(column(text[2], "failed"), "0");
    EXPECT_EQ(column(text[2], "note_ons"), "0");  // no acoustic test ran: the load stayed idle
    EXPECT_EQ(column(text[2], "target"), "10");   // the musical load's tempo
    // The levels as they stand when the rows are written: two audible blocks, 128 clipped samples.
    EXPECT_EQ(column(text[2], "sounding_callbacks"), "2");
    // The peak is an absolute value: -1.5 gives 1500, even in the row of the first block, which
    // itself played at 0.25.
    EXPECT_EQ(column(text[2], "peak_milli"), "1500");
    // 64 frames on each of two channels at -1.5.
    EXPECT_EQ(trace.levels().clippedSamples.load(), 128u);
    EXPECT_EQ(column(text[4], "load_mode"), "musical");
    EXPECT_NE(column(text[2], "callback_thread_id"), "0");
}

TEST(IsolatedTrace, StopsAtItsSizeLimitAndSaysSoOnce) {
    TempFolder root;
    // "qpc_frequency,1000000000" and its newline take 25 bytes, and the last 1 is the header's
    // newline. The limit set below therefore leaves 300 bytes for rows.
    const std::uint64_t headerBytes = 25 + std::string(kIsolatedTraceHeader).size() + 1;
    IsolatedTrace trace(root.path(), 1, referenceLoadFrom(nullptr), 48000, headerBytes + 300);
    LevelSource engine;
    audio::BlockSource& traced = trace.measure(engine);
    std::vector<float> left(8), right(8);
    float* outs[2] = {left.data(), right.data()};
    traced.render(8, outs);
    EXPECT_EQ(trace.poll(), "");  // one row fits
    // Four more rows go beyond what is left of the 300 bytes, and none of them reaches the file.
    for (int i = 0; i < 4; ++i) traced.render(8, outs);
    EXPECT_NE(trace.poll().find("no more rows are written"), std::string::npos);
    traced.render(8, outs);
    EXPECT_EQ(trace.poll(), "");
    const auto text = traceLines(readWholeFile(trace.file()));
    ASSERT_EQ(text.size(), 3u);
    EXPECT_EQ(traceFields(text[2]).back(), "random");
}

// Callbacks whose records the full queue dropped are rows the trace lacks: said when the first
// went, their count kept for the run's end, and the run fails as one whose output is incomplete.
// The trace used to lose them without a word.
TEST(IsolatedTrace, RowsTheFullQueueDroppedAreSaid) {
    const fixtures::CollectedOutputFailures outputs;
    TempFolder root;
    IsolatedTrace trace(root.path(), 7, referenceLoadFrom(nullptr), 48000);
    LevelSource engine;
    audio::BlockSource& traced = trace.measure(engine);
    std::vector<float> left(8), right(8);
    float* outs[2] = {left.data(), right.data()};
    traced.render(8, outs);
    EXPECT_EQ(trace.poll(), "");
    EXPECT_TRUE(outputs.said().empty());
    // Renders without polling, so nothing empties the queue meanwhile: it takes
    // kTelemetryRingRecords records and the last `extra` callbacks are dropped.
    const auto fill = [&](std::size_t extra) {
        for (std::size_t i = 0; i < kTelemetryRingRecords + extra; ++i) traced.render(8, outs);
    };
    fill(2);
    EXPECT_EQ(trace.poll(), "");
    const std::string output = "callback trace " + trace.file().string();
    const std::string end = " missing: the queue of 8192 records was full (the rows' sequence numbers show where)";
    EXPECT_EQ(outputs.said(), std::vector<std::string>{"not written: " + output + ": 2 callbacks' rows are" + end});
    fill(3);
    trace.poll();
    EXPECT_EQ(outputs.said().size(), 1u) << "said once";
    // The failure kept for the run's end carries the total of both overflows, 2 + 3, though only
    // the first was said at once.
    EXPECT_EQ(outputs.failures().lines(), std::vector<std::string>{output + ": 5 callbacks' rows are" + end});
    // A run that would have ended with exit code 0 ends with 1.
    EXPECT_EQ(outputs.failures().exitCode(0), 1);
    const auto text = traceLines(readWholeFile(trace.file()));
    // Two head lines, the first callback's row and two full queues.
    ASSERT_EQ(text.size(), 2u + 1 + 2 * kTelemetryRingRecords);
    // The first row of the second fill. Row 1 came first, the first fill wrote 2 to 8193 and lost
    // 8194 and 8195, so this one is 8196, or 8192 + 4. Field 2 is the sequence number.
    EXPECT_EQ(traceFields(text[2 + 1 + kTelemetryRingRecords]).at(2), std::to_string(kTelemetryRingRecords + 4))
        << "the row after the gap keeps its sequence number";
}

TEST(IsolatedTrace, NamesWhatCouldNotBeMade) {
    TempFolder root;
    fixtures::writeWholeFile(root.path() / "results", "a file where the folder belongs");
    try {
        IsolatedTrace trace(root.path() / "results", 1, ReferenceLoad::random, 48000);
        FAIL() << "made a trace under a file";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find((root.path() / "results").string()), std::string::npos) << e.what();
    }
    // A folder with the trace's own file name: the parent folder is fine, so this time opening the
    // file is what fails.
    std::filesystem::create_directories(root.path() / "folder" / "streaming-1.csv");
    try {
        IsolatedTrace trace(root.path() / "folder", 1, ReferenceLoad::random, 48000);
        FAIL() << "opened a folder as the trace";
    } catch (const std::runtime_error& e) {
        // rfind from position 0 matches only at the start, so the message must begin with these
        // words.
        EXPECT_EQ(std::string(e.what()).rfind("Cannot open isolated trace: ", 0), 0u) << e.what();
    }
}

TEST(ReferenceLoad, OnlyTheExactWordSelectsTheMusicalLoad) {
    // Another case, a trailing space, a repeated word and an empty text: whatever is not exactly
    // "musical" falls back to the random load instead of raising an error.
    for (const char* value : {"Musical", "musical ", "musicalmusicalmusical", "", "random"})
        EXPECT_EQ(referenceLoadFrom(value), ReferenceLoad::random) << value;
    EXPECT_EQ(referenceLoadFrom(nullptr), ReferenceLoad::random);
    EXPECT_EQ(referenceLoadFrom("musical"), ReferenceLoad::musical);
}

}  // namespace
}  // namespace sonnarius::measure
