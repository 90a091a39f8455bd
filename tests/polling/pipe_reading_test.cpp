#include "tests/support/polling/pipe_reading.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

using sonnarius::fixtures::readBothUntilEnd;
using sonnarius::fixtures::readBytesWithin;
using sonnarius::fixtures::readLineWithin;
using sonnarius::fixtures::readUntilEnd;

// What a read is given up on here: the writer below stays silent, so only the deadline ends it.
constexpr std::chrono::milliseconds kShort{30};

// A pipe both of whose ends the test holds: what a started program that writes and then hangs
// gives its reader.
struct Pipe {
    explicit Pipe(int flags) { EXPECT_EQ(::pipe2(ends, O_CLOEXEC | flags), 0); }
    ~Pipe() {
        closeWriter();
        if (ends[0] >= 0) ::close(ends[0]);
    }
    void write(const std::string& text) {
        EXPECT_EQ(::write(ends[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    void closeWriter() {
        if (ends[1] >= 0) ::close(ends[1]);
        ends[1] = -1;
    }
    int reader() const { return ends[0]; }
    int ends[2] = {-1, -1};
};

// Blocking and non-blocking descriptors alike: a silent writer that keeps its end open ends the
// read at the deadline with what came kept, and a closed end ends it at once.
class PipeReading : public ::testing::TestWithParam<int> {};

TEST_P(PipeReading, ALineComesWholeAndAPartialOneWaitsForTheNextRead) {
    Pipe pipe(GetParam());
    std::string pending;
    pipe.write("ready 1\npart");
    EXPECT_EQ(readLineWithin(pipe.reader(), pending), "ready 1");
    EXPECT_EQ(pending, "part");
    EXPECT_EQ(readLineWithin(pipe.reader(), pending, kShort), std::nullopt) << "no line end came";
    EXPECT_EQ(pending, "part");
    pipe.write("ial\nnext\n");
    EXPECT_EQ(readLineWithin(pipe.reader(), pending), "partial");
    EXPECT_EQ(readLineWithin(pipe.reader(), pending), "next");
    pipe.write("cut");
    pipe.closeWriter();
    EXPECT_EQ(readLineWithin(pipe.reader(), pending), std::nullopt) << "the writer closed its end";
    EXPECT_EQ(pending, "cut");
}

TEST_P(PipeReading, BytesStopAtTheirCountAndTheRestStaysInThePipe) {
    Pipe pipe(GetParam());
    std::string out;
    pipe.write("abcdef");
    EXPECT_TRUE(readBytesWithin(pipe.reader(), out, 4));
    EXPECT_EQ(out, "abcd");
    EXPECT_FALSE(readBytesWithin(pipe.reader(), out, 8, kShort)) << "two of the four bytes came";
    EXPECT_EQ(out, "abcdef");
    pipe.closeWriter();
    EXPECT_FALSE(readBytesWithin(pipe.reader(), out, 8)) << "the writer closed its end first";
}

TEST_P(PipeReading, TheEndIsTheWritersClose) {
    Pipe pipe(GetParam());
    std::string out;
    pipe.write("summary\n");
    EXPECT_FALSE(readUntilEnd(pipe.reader(), out, kShort)) << "the writer still holds its end";
    EXPECT_EQ(out, "summary\n");
    pipe.write("closed\n");
    pipe.closeWriter();
    EXPECT_TRUE(readUntilEnd(pipe.reader(), out));
    EXPECT_EQ(out, "summary\nclosed\n");
}

// A program's output and error read side by side: the end is both writers' close, and a writer that
// holds one end ends the read at the patience with what came of both kept.
TEST_P(PipeReading, BothEndsAreReadUntilBothWritersClose) {
    Pipe out(GetParam()), err(GetParam());
    std::string said, complained;
    out.write("result\n");
    err.write("warning\n");
    out.closeWriter();
    EXPECT_FALSE(readBothUntilEnd(out.reader(), said, err.reader(), complained, kShort))
        << "the error's writer still holds its end";
    EXPECT_EQ(said, "result\n");
    EXPECT_EQ(complained, "warning\n");
    err.write("done\n");
    err.closeWriter();
    EXPECT_TRUE(readBothUntilEnd(out.reader(), said, err.reader(), complained));
    EXPECT_EQ(complained, "warning\ndone\n");
}

INSTANTIATE_TEST_SUITE_P(Descriptors, PipeReading, ::testing::Values(0, O_NONBLOCK),
                         [](const auto& info) { return info.param == 0 ? "Blocking" : "NonBlocking"; });

// A descriptor that is not there fails at once: poll would pass over it and wait out the patience.
TEST(PipeReadingWithoutAPipe, FailsAtOnce) {
    std::string text;
    EXPECT_EQ(readLineWithin(-1, text), std::nullopt);
    EXPECT_FALSE(readBytesWithin(-1, text, 1));
    EXPECT_FALSE(readUntilEnd(-1, text));
}

}  // namespace
