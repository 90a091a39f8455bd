#include "platform/program_ending.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string>

#include "common/number_text.h"
#include "common/shown_name.h"
#include "platform/run_files.h"

namespace sonnarius::platform {

namespace {

// The descriptors of the living TerminationSignals, for writers that wait on a reader.
std::atomic<int> gSignalFd{-1};
std::atomic<int> gEndingFd{-1};
// Asked to end while the latest TerminationSignals lived: it stays so after that one goes, for
// what the program still writes on its way out (a failed command's words after its signals'
// owner went). A new TerminationSignals starts afresh.
std::atomic<bool> gEnding{false};

}  // namespace

void beginEndingWatch(int signalFd, int endingFd) {
    gEnding.store(false);
    gSignalFd.store(signalFd);
    gEndingFd.store(endingFd);
}

void endEndingWatch(int signalFd, int endingFd) {
    int expected = signalFd;
    gSignalFd.compare_exchange_strong(expected, -1);
    expected = endingFd;
    gEndingFd.compare_exchange_strong(expected, -1);
}

void markProgramEnding() {
    const int fd = gEndingFd.load();
    if (fd < 0) return;
    gEnding.store(true);
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t marked = ::write(fd, &one, sizeof one);
}

bool programEnding() { return gEnding.load() && gEndingFd.load() >= 0; }

std::array<int, 2> endingDescriptors() { return {gEndingFd.load(), gSignalFd.load()}; }

bool waitUntilWritable(int fd) { return waitUntilWritable(fd, {}); }

bool waitUntilWritable(int fd, std::string_view name) {
    bool ending = gEnding.load();
    bool said = name.empty();
    const std::chrono::milliseconds stall = said ? std::chrono::milliseconds(0) : stalledReaderWord();
    for (;;) {
        if (ending) {
            // Asked to end: a reader that still reads gets the rest, one that stopped is left.
            pollfd p{fd, POLLOUT, 0};
            const int n = ::poll(&p, 1, static_cast<int>(kEndingWriteGrace.count()));
            if (n < 0 && errno == EINTR) continue;
            return n != 0;
        }
        // The signal descriptor is only looked at, never read: the signals' watcher reads it.
        std::array<pollfd, 3> p{{{fd, POLLOUT, 0}, {gEndingFd.load(), POLLIN, 0}, {gSignalFd.load(), POLLIN, 0}}};
        const int timeout = said ? -1 : static_cast<int>(stall.count());
        const int n = ::poll(p.data(), p.size(), timeout);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) {
            // A reader that stopped reading would hold the program without a word.
            said = true;
            sayOutputNote("waiting for the program that reads " + shownName(name) + ": it took nothing for " +
                          formatFixed(std::chrono::duration<double>(stall).count(), 0) +
                          " s; a signal to end this program (Ctrl+C) ends the wait");
            continue;
        }
        if (n < 0 || p[0].revents != 0) return true;
        ending = true;
    }
}

}  // namespace sonnarius::platform
