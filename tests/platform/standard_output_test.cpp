// The streams a program's standard output and error go through: a reader that stopped reading
// never holds the program's end, and one that reads gets everything.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/standard_output.h"
#include "platform/termination_signals.h"
#include "tests/support/common/stalled_output.h"
#include "tests/support/polling/poll.h"

namespace sonnarius {
namespace {

using fixtures::pollUntil;
using fixtures::StalledOutput;

// A pipe whose reader stopped reading or a terminal stopped as Ctrl-S stops it: a line waits for
// it until the program is asked to end, then it is left out and counted, as is what follows and
// the line said at once; once the reader takes bytes again, lines reach it. The write used to wait
// for ever, and with it every ending of the program.
TEST(EndingSafeStream, AReaderThatStoppedReadingHoldsNoEnding) {
    for (const auto kind : {StalledOutput::Kind::pipe, StalledOutput::Kind::terminal}) {
        SCOPED_TRACE(kind == StalledOutput::Kind::pipe ? "a pipe" : "a terminal");
        StalledOutput output(kind);
        const int fd = ::open(output.path().c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        platform::TerminationSignals signals;  // where the program's ending is marked
        {
            platform::EndingSafeStream stream(fd, platform::EndingSafeStream::Buffering::none);
            output.stall();
            std::atomic<bool> written{false};
            std::thread writer([&] {
                std::fputs("piece: 10.0 s of 31.9 s played\n", stream.file());
                written.store(true);
            });
            platform::markProgramEnding();
            EXPECT_TRUE(pollUntil([&] { return written.load(); })) << "the write held the ending";
            if (!written.load()) ::close(fd);  // the test ends and says so
            writer.join();
            EXPECT_EQ(stream.droppedBytes(), 31u);
            std::fputs("summary\n", stream.file());
            stream.writeNow("signal 15 again: the process ends at once\n");
            EXPECT_EQ(stream.droppedBytes(), 31u + 8u + 42u);
        }
        ::close(fd);
    }
}

// Without an ending, a reader that reads slowly gets every byte, as a blocking write gives it.
TEST(EndingSafeStream, AReaderThatReadsGetsEverything) {
    platform::TerminationSignals signals;  // nothing asked to end yet
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    const std::string bytes(4 * static_cast<std::size_t>(::fcntl(ends[1], F_GETPIPE_SZ)), 'x');
    std::string got;
    std::thread reader([&] {
        char buffer[1000];
        for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<std::size_t>(n));
    });
    {
        platform::EndingSafeStream stream(ends[1], platform::EndingSafeStream::Buffering::full);
        EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), stream.file()), bytes.size());
        EXPECT_EQ(std::fflush(stream.file()), 0);
        EXPECT_EQ(stream.droppedBytes(), 0u);
    }
    ::close(ends[1]);
    reader.join();
    ::close(ends[0]);
    EXPECT_EQ(got, bytes);
}

}  // namespace
}  // namespace sonnarius
