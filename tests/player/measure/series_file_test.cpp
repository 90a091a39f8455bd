#include "player/measure/series_file.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "tests/support/common/temp_folder.h"
#include "tests/support/polling/poll.h"

namespace sonnarius::measure {
namespace {

// A series file in a FIFO's place whose reader takes its bytes only once the pipe is full: the
// flush waits for the reader and writes every row. Opened without waiting, the write that found
// the pipe full failed the series ("Resource temporarily unavailable").
TEST(SeriesFile, AFlushIntoAPipeWaitsForASlowReader) {
    fixtures::TempFolder folder;
    const auto fifo = folder / "trace.csv";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const int capacity = ::fcntl(reader, F_GETPIPE_SZ);
    ASSERT_GT(capacity, 0);
    SeriesFile file;
    ASSERT_TRUE(file.create(fifo)) << file.takeError();
    const std::string rows(static_cast<std::size_t>(capacity) * 2, 'r');
    std::atomic<bool> finished{false};
    std::thread writer([&] {
        file.write(rows);
        file.flush();
        finished.store(true);
    });
    // The reader starts once the writer has filled the pipe and can only wait (or has ended: a
    // write that failed fills nothing, and the checks below say so).
    const bool filled = fixtures::pollUntil([&] {
        int held = 0;
        return finished.load() || (::ioctl(reader, FIONREAD, &held) == 0 && held >= capacity);
    });
    std::string got;
    char chunk[4096];
    fixtures::pollUntil(
        [&] {
            // Read after looking: once the writer has finished, one more pass takes all it wrote.
            const bool ended = finished.load();
            for (ssize_t n; (n = ::read(reader, chunk, sizeof chunk)) > 0;)
                got.append(chunk, static_cast<std::size_t>(n));
            return got.size() >= rows.size() || ended;
        },
        fixtures::kPatience, std::chrono::milliseconds(1));
    writer.join();
    ::close(reader);
    EXPECT_TRUE(filled) << "the writer neither filled the pipe nor ended";
    EXPECT_EQ(file.takeError(), "");
    EXPECT_EQ(got.size(), rows.size());
    EXPECT_TRUE(got == rows);
}

}  // namespace
}  // namespace sonnarius::measure
