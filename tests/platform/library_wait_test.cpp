// A call into a library that can wait without end is said once it has waited kLibraryWaitWord, in
// the program's words, once for the same thing; and an ending at once names what is under way.
#include "platform/library_wait.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/mutex.h"

namespace {

namespace platform = sonnarius::platform;
namespace waits = sonnarius::platform::library_waits;
using Clock = std::chrono::steady_clock;

// What the program's words were given.
class SaidWaits {
public:
    SaidWaits() : words_([this](const std::string& line) { keep(line); }) {}
    std::vector<std::string> lines() const {
        const sonnarius::LockGuard lock(mutex_);
        return lines_;
    }

private:
    void keep(const std::string& line) {
        const sonnarius::LockGuard lock(mutex_);
        lines_.push_back(line);
    }
    mutable sonnarius::Mutex mutex_;
    std::vector<std::string> lines_;
    platform::LibraryWaitWords words_;
};

// The due time is the wait's start and kLibraryWaitWord, read against the watcher's clock as it
// passes it: nothing before, the note once at it, nothing more after; a second wait for the same
// server (a call inside another) is said with the first; the ending names each thing once.
TEST(LibraryWait, IsSaidOnceDueAndNamedByAnEnding) {
    SaidWaits said;
    EXPECT_FALSE(waits::nextDue());
    const Clock::time_point before = Clock::now();
    {
        const platform::LibraryWait wait(platform::jackServerWait("default"));
        const platform::LibraryWait inner(platform::jackServerWait("default"));
        const Clock::time_point after = Clock::now();
        const auto due = waits::nextDue();
        ASSERT_TRUE(due);
        EXPECT_GE(*due, before + platform::kLibraryWaitWord);
        EXPECT_LE(*due, after + platform::kLibraryWaitWord);

        waits::sayDue(*due - std::chrono::milliseconds(1));
        EXPECT_EQ(said.lines(), std::vector<std::string>{});
        waits::sayDue(*due + std::chrono::seconds(1));
        waits::sayDue(*due + std::chrono::seconds(20));
        EXPECT_EQ(said.lines(), std::vector<std::string>{"waiting for the JACK server 'default' to answer \u2026"});
        EXPECT_FALSE(waits::nextDue());

        const platform::LibraryWait device("the ALSA device " + platform::waitName("hw:0\n1") + " to open");
        // Long after both began: at least 12 s each, however late the second began.
        const Clock::time_point ending = Clock::now() + std::chrono::seconds(12);
        const std::vector<std::string> lines = waits::endingLines(ending);
        ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
        const auto waited = [&ending](Clock::time_point began) {
            return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(ending - began).count());
        };
        EXPECT_EQ(lines[0], "it had been waiting " + waited(*due - platform::kLibraryWaitWord) +
                                " s for the JACK server 'default' to answer");
        const std::string opened = " s for the ALSA device \"hw:0\\n1\" to open";
        EXPECT_EQ(lines[1].rfind("it had been waiting 1", 0), 0u) << lines[1];
        EXPECT_TRUE(lines[1].ends_with(opened)) << lines[1];
    }
    EXPECT_FALSE(waits::nextDue());
    EXPECT_EQ(waits::endingLines(Clock::now()), std::vector<std::string>{});
}

// The first termination signal: a wait under way then is said again with it, said before or not,
// once it still waits kLibraryWaitAtSignal later (one that ends before says nothing), once for the
// same thing; a wait that begins after it is said with it once it has waited kLibraryWaitWord. It
// said nothing at the signal, so a person did not know that a second one ends the process.
TEST(LibraryWait, IsSaidWithTheFirstSignalAndWhatASecondOneDoes) {
    SaidWaits said;
    const std::string jack = "waiting for the JACK server 'default' to answer \u2026";
    const std::string withSignal = " (asked to end by signal 2: a second signal ends the process at once)";
    {
        const platform::LibraryWait wait(platform::jackServerWait("default"));
        const platform::LibraryWait inner(platform::jackServerWait("default"));
        const auto due = waits::nextDue();
        ASSERT_TRUE(due);
        waits::sayDue(*due);  // said as it came due, before the signal
        const platform::LibraryWait drive(platform::driveWait("/mnt/share"));
        Clock::time_point signalled;
        {
            // A call that returns within the moment after the signal is not said.
            const platform::LibraryWait returning(platform::alsaDeviceListWait());
            signalled = Clock::now();  // after every wait here began
            waits::signalTaken(SIGINT, signalled);
            waits::signalTaken(SIGTERM, signalled + std::chrono::seconds(1));  // a second is no first
            const auto atSignal = waits::nextDue();
            ASSERT_TRUE(atSignal);
            EXPECT_LE(*atSignal, signalled + platform::kLibraryWaitAtSignal);
        }
        waits::sayDue(signalled + platform::kLibraryWaitAtSignal);
        waits::sayDue(signalled + std::chrono::seconds(20));
        EXPECT_EQ(said.lines(), (std::vector<std::string>{
                                    jack, jack + withSignal,
                                    "waiting for the drive holding '/mnt/share' to answer \u2026" + withSignal}));
        // Begun after the signal: said with it once due, as every wait.
        const platform::LibraryWait device(platform::alsaDeviceWait("hw:0"));
        const auto later = waits::nextDue();
        ASSERT_TRUE(later);
        waits::sayDue(*later);
        EXPECT_EQ(said.lines().back(), "waiting for the ALSA device 'hw:0' to open \u2026" + withSignal);
        EXPECT_FALSE(waits::nextDue());
    }
    // A new watcher takes its first signal afresh.
    waits::setWake(-1);
    const platform::LibraryWait fresh(platform::jackServerWait("default"));
    const auto due = waits::nextDue();
    ASSERT_TRUE(due);
    waits::sayDue(*due);
    EXPECT_EQ(said.lines().back(), jack);
}

}  // namespace
