// The termination signals are taken on a thread of their own: the first whatever the main thread
// is doing, and a second ends the process at once inside a call that does not return, saying what
// it waited for, which take a cleanup had just kept aside and where an unfinished file lies.
#include <gtest/gtest.h>

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "common/installed.h"
#include "platform/atomic_file.h"
#include "platform/ending_at_once.h"
#include "platform/library_wait.h"
#include "platform/ready_output.h"
#include "platform/run_files.h"
#include "platform/termination_signals.h"
#include "platform/unfinished_files.h"
#include "tests/support/common/temp_folder.h"
#include "tests/support/common/wav_builder.h"
#include "tests/support/polling/poll.h"

namespace {

namespace fs = std::filesystem;
namespace platform = sonnarius::platform;
namespace fixtures = sonnarius::fixtures;

// The first signal is taken while no thread of the program reads it (a main thread inside a
// library call): the program is marked as ending at once, and its own reader gets the signal once.
TEST(SignalEndings, TheFirstSignalIsTakenWhileNoThreadOfTheProgramReads) {
    platform::TerminationSignals signals;
    ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
    EXPECT_TRUE(fixtures::pollUntil([&] { return signals.first() == SIGTERM; }));
    pollfd ending{platform::endingDescriptors()[0], POLLIN, 0};
    EXPECT_EQ(::poll(&ending, 1, 0), 1) << "the program is not marked as ending";
    EXPECT_EQ(signals.wait(std::chrono::milliseconds(0)), SIGTERM);
    EXPECT_EQ(signals.wait(std::chrono::milliseconds(0)), 0);
}

// A second signal ends the process (exit code 1) while its main thread is inside a call that
// never returns, with the words, what it waited for and where the take that grows lies. Nothing
// ended such a process but SIGKILL: the program read the signals on the thread that was inside.
TEST(SignalEndings, ASecondSignalEndsTheProcessInsideACallThatNeverReturns) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const fs::path grown = fs::current_path() / "take.wav.sn-Abcdef.tmp";
    const auto endsAtOnce = [&grown] {
        platform::TerminationSignals signals;
        fixtures::writeWholeFile(grown, "RIFF");
        const platform::UnfinishedFile take("recording take.wav", fs::current_path() / "take.wav", grown);
        int never[2];
        if (::pipe(never) != 0) std::_Exit(3);
        // Started after the signals were taken: it has them blocked too.
        std::thread signaller([&signals, never] {
            ::kill(::getpid(), SIGINT);
            fixtures::pollUntil([&signals] { return signals.first() == SIGINT; });
            fixtures::pollUntil([] {
                return !platform::library_waits::endingLines(std::chrono::steady_clock::now()).empty();
            });
            ::kill(::getpid(), SIGTERM);
            // Should the second go unheeded, the call returns after the common patience, so that the
            // test ends and says so (exit code 3).
            std::this_thread::sleep_for(fixtures::kPatience);
            [[maybe_unused]] const ssize_t woken = ::write(never[1], "x", 1);
        });
        signaller.detach();
        {
            const platform::LibraryWait wait(platform::jackServerWait("stand-in"));
            char byte = 0;
            [[maybe_unused]] const ssize_t read = ::read(never[0], &byte, 1);
        }
        std::_Exit(3);
    };
    EXPECT_EXIT(endsAtOnce(), ::testing::ExitedWithCode(1),
                "^signal 15 again: the process ends at once\n"
                "it had been waiting [0-9]+ s for the JACK server 'stand-in' to answer\n"
                "recording take.wav is not finished: what was written lies whole in " +
                    grown.string() + ", which the next run that writes " + (fs::current_path() / "take.wav").string() +
                    " keeps under a name of its own\n$");
    fs::remove(grown);
}

// What the program kept ready for an ending at once (the launcher: the report of what its test
// finished) is written by a second signal and named after its words, each line as the program
// words it (its name, its window's language); a write that does not end within the limit is said
// and the process ends without it. A second signal wrote nothing: every finished figure was lost.
TEST(SignalEndings, ASecondSignalWritesWhatWasKeptReadyAndSaysItInTheProgramsWords) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const fs::path kept = fs::current_path() / "kept-ready.txt";
    fs::remove(kept);
    const auto endsAfter = [&kept](bool stuck) {
        platform::TerminationSignals signals;
        int never[2];
        if (::pipe(never) != 0) std::_Exit(3);
        const platform::LastWordsWording wording([](std::string_view line) { return "P: " + std::string(line) + " |"; });
        const platform::LastWrite write("the kept file", [&kept, stuck, never] {
            if (stuck) {
                char byte = 0;
                [[maybe_unused]] const ssize_t read = ::read(never[0], &byte, 1);
            }
            const std::string error = platform::writeFileAtomically(kept, "kept");
            return std::vector<std::string>{error.empty() ? "wrote the kept file" : error};
        });
        ::kill(::getpid(), SIGINT);
        fixtures::pollUntil([&signals] { return signals.first() == SIGINT; });
        ::kill(::getpid(), SIGTERM);
        // Should the second go unheeded, the test ends and says so (exit code 3).
        std::this_thread::sleep_for(fixtures::kPatience);
        std::_Exit(3);
    };
    // (A death test's process runs the test again up to its statement: nothing before it reads
    // what an earlier one wrote.)
    EXPECT_EXIT(endsAfter(true), ::testing::ExitedWithCode(1),
                "^P: signal 15 again: the process ends at once \\|\n"
                "P: the kept file could not be written within 3 s: the process ends without it \\|\n$");
    EXPECT_FALSE(fs::exists(kept));
    EXPECT_EXIT(endsAfter(false), ::testing::ExitedWithCode(1),
                "^P: signal 15 again: the process ends at once \\|\nP: wrote the kept file \\|\n$");
    ASSERT_TRUE(fs::exists(kept)) << "not written";
    EXPECT_EQ(fixtures::readWholeFile(kept), "kept");
    fs::remove(kept);
}

// Every output of a run kept ready is written by an ending at once, whole, in the order each was
// made and the files of one in their order (a set's mark last); one whose program wrote it itself
// (finish) is written no more, and one with nothing finished only says so. The ending took one
// write at a time: a series inside a test's host, or two outputs of one command, lost all but one.
TEST(SignalEndings, EveryOutputKeptReadyIsWrittenWholeInItsOrder) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const fs::path here = fs::current_path();
    for (const char* name : {"part.txt", "mark.txt", "own.txt"}) fs::remove(here / name);
    const auto endsAtOnce = [&here] {
        platform::TerminationSignals signals;
        platform::ReadyOutput set("the set");
        set.offer({{here / "part.txt", "first\n"}}, "not this");
        set.offer({{here / "part.txt", "rows 1-2\n"}, {here / "mark.txt", "incomplete\n"}}, "kept the set");
        platform::ReadyOutput own("the own");
        own.offer({{here / "own.txt", "kept copy\n"}}, "kept own");
        own.finish([&here] { fixtures::writeWholeFile(here / "own.txt", "the program's own\n"); });
        platform::ReadyOutput none("the empty");
        none.offer({}, "nothing of it was finished");
        ::kill(::getpid(), SIGINT);
        fixtures::pollUntil([&signals] { return signals.first() == SIGINT; });
        ::kill(::getpid(), SIGTERM);
        // Should the second go unheeded, the test ends and says so (exit code 3).
        std::this_thread::sleep_for(fixtures::kPatience);
        std::_Exit(3);
    };
    EXPECT_EXIT(endsAtOnce(), ::testing::ExitedWithCode(1),
                "^signal 15 again: the process ends at once\nkept the set\nnothing of it was finished\n$");
    EXPECT_EQ(fixtures::readWholeFile(here / "part.txt"), "rows 1-2\n");
    EXPECT_EQ(fixtures::readWholeFile(here / "mark.txt"), "incomplete\n");
    EXPECT_EQ(fixtures::readWholeFile(here / "own.txt"), "the program's own\n");
    for (const char* name : {"part.txt", "mark.txt", "own.txt"}) fs::remove(here / name);
}

// Two signals pending together (sent at once, or while the program was stopped) end the process at
// once before the first is given to the program's own reader: its own ending (a cancel, a series'
// end) never begins and writes first, so what it kept ready for an ending at once is what is
// written. The first used to wake the program's reader before the second was taken, and on one
// processor the program's own end often wrote first.
TEST(SignalEndings, TwoSignalsThatComeTogetherEndAtOnceBeforeTheFirstIsGiven) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const fs::path kept = fs::current_path() / "kept.txt";
    fs::remove(kept);
    const auto endsAtOnce = [&kept] {
        sigset_t both;
        sigemptyset(&both);
        sigaddset(&both, SIGINT);
        sigaddset(&both, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &both, nullptr);
        ::kill(::getpid(), SIGINT);
        ::kill(::getpid(), SIGTERM);
        platform::ReadyOutput ready("the kept file");
        ready.offer({{kept, "kept copy\n"}}, "wrote the kept copy");
        platform::TerminationSignals signals;
        // The program's own end, had the first been given to it: its reader waits on the first's
        // mark, as sntool's does, and never reads the signals itself.
        pollfd first{signals.descriptor(), POLLIN, 0};
        if (::poll(&first, 1, static_cast<int>(std::chrono::milliseconds(fixtures::kPatience).count())) == 1 &&
            signals.wait(std::chrono::milliseconds(0)) != 0) {
            ready.finish([&kept] { fixtures::writeWholeFile(kept, "the program's own\n"); });
            std::_Exit(4);
        }
        std::_Exit(3);
    };
    EXPECT_EXIT(endsAtOnce(), ::testing::ExitedWithCode(1),
                "^signal 15 again: the process ends at once\nwrote the kept copy\n$");
    EXPECT_EQ(fixtures::readWholeFile(kept), "kept copy\n");
    fs::remove(kept);
}

// A take the next writer keeps aside is named once it has moved, also by an ending at once that
// comes before the sweep said it (here: while the sweep is saying it). One was left unsaid:
// "63 takes kept, 62 said".
TEST(SignalEndings, ATakeKeptAsideIsNamedByAnEndingThatComesBeforeItsWords) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const fs::path target = fs::current_path() / "take.wav";
    const std::string leftover = "take.wav.sn-Aaaaa1.tmp";
    const auto endsAsTheSweepSpeaks = [&] {
        fixtures::WavBuilder().fmt(3, 2, 48000, 32).data(std::vector<std::uint8_t>(800, 1)).write(target.parent_path() / leftover);
        // The sweep's words end the process at once, as a second signal that comes as they are said.
        platform::RunFiles files([](const std::string&) { platform::endProcessAtOnce("ended as the sweep spoke"); });
        const sonnarius::Installed<platform::RunFiles> installed(files);
        platform::removeLeftovers(target);
        std::_Exit(3);
    };
    EXPECT_EXIT(endsAsTheSweepSpeaks(), ::testing::ExitedWithCode(1),
                "^ended as the sweep spoke\nkept the whole recording a stopped run left while writing " + target.string() +
                    ": " + leftover + ", now " + target.parent_path().string() + "/take\\.[0-9-]+\\.wav \\(8[0-9]+ bytes\\)\n$");
    for (const auto& entry : fs::directory_iterator(target.parent_path())) fs::remove(entry.path());
}

// Each way the owed line goes: said by its code after the move, taken by an ending after the move,
// and owed by no one when the move was not made.
TEST(SignalEndings, AnOwedLineIsSaidOnceAndOnlyOnceItsFileMoved) {
    fixtures::TempFolder tmp;
    const fs::path from = tmp / "from", to = tmp / "to";
    for (const bool endingFirst : {false, true}) {
        SCOPED_TRACE(endingFirst ? "the ending first" : "its code first");
        fixtures::writeWholeFile(from, "take");
        platform::OwedLine owed;
        owed.expect("kept " + to.string(), from, to);
        EXPECT_EQ(platform::takeOwedLines(), std::vector<std::string>{}) << "owed before the move";
        fs::rename(from, to);
        std::vector<std::string> said;
        const auto say = [&said](const std::string& line) { said.push_back(line); };
        if (endingFirst) {
            EXPECT_EQ(platform::takeOwedLines(), std::vector<std::string>{"kept " + to.string()});
            owed.sayWith(say);
            EXPECT_EQ(said, std::vector<std::string>{});
        } else {
            owed.sayWith(say);
            EXPECT_EQ(said, std::vector<std::string>{"kept " + to.string()});
            EXPECT_EQ(platform::takeOwedLines(), std::vector<std::string>{});
        }
        fs::remove(to);
    }
}

}  // namespace
