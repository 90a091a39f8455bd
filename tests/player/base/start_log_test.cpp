#include "player/base/start_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/clock.h"
#include "tests/support/base/scoped_process_services.h"
#include "tests/support/common/temp_folder.h"
#include "tests/support/platform/scoped_platform_services.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <thread>
#include <vector>

using namespace sonnarius;
using namespace sonnarius::base;

namespace {

std::uint64_t fixedTicks() { return 4711; }

std::vector<std::string> splitCrlfLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back("<unterminated>" + text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

}  // namespace

TEST(StartLog, LineFormsAndErrorState) {
    fixtures::TempFolder tmp;
    base::StartLog log(tmp / "start.log", fixedTicks);

    log.line("loading organ");
    EXPECT_FALSE(log.failed());
    EXPECT_EQ(log.errorState().lastError, L"");

    log.error("Orgel kaputt: \xC3\xBC");
    base::StartupErrorState state = log.errorState();
    EXPECT_TRUE(state.failed);
    EXPECT_EQ(state.lastError, L"Orgel kaputt: \u00FC");

    // Invalid UTF-8 is kept byte for byte in the file and widened as Latin-1 for the window.
    log.error("bad \xC4 byte");
    EXPECT_EQ(log.errorState().lastError, L"bad \u00C4 byte");

    log.sampleError(L"C2 (MIDI 36): \u00E9 missing");
    EXPECT_EQ(log.errorState().lastError, L"C2 (MIDI 36): \u00E9 missing");
    // A code point that is not Unicode still reaches the log.
    log.sampleError(std::wstring(L"x") + static_cast<wchar_t>(0xD800));
    log.line("Loader stopped after sample error: boom");
    EXPECT_TRUE(log.failed());

    EXPECT_EQ(fixtures::readWholeFile(tmp / "start.log"),
              "4711 ms | loading organ\r\n"
              "4711 ms | ERROR: Orgel kaputt: \xC3\xBC\r\n"
              "4711 ms | ERROR: bad \xC4 byte\r\n"
              "4711 ms | SAMPLE ERROR: C2 (MIDI 36): \xC3\xA9 missing\r\n"
              "4711 ms | SAMPLE ERROR: x\xEF\xBF\xBD\r\n"
              "4711 ms | Loader stopped after sample error: boom\r\n");
}

TEST(StartLog, ProcessLogAppendsInCurrentFolderAcrossStarts) {
    fixtures::ScopedPlatformServices platform;
    fixtures::ScopedProcessServices services;
    fixtures::TempFolder tmp;
    fixtures::CurrentFolder cd(tmp.path());
    // What an earlier start left behind stays.
    fixtures::writeWholeFile(tmp / base::kStartLogFileName, "1 ms | earlier start\r\n");

    const std::uint64_t before = platform::bootTimeMs();
    base::startLog("first");
    base::startLogString(std::string("second"));
    base::startLog(nullptr);
    const std::uint64_t after = platform::bootTimeMs();

    const auto lines = splitCrlfLines(fixtures::readWholeFile(tmp / base::kStartLogFileName));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "1 ms | earlier start");
    const std::vector<std::string> messages{"first", "second", ""};
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const std::string& line = lines[i + 1];
        const std::size_t bar = line.find(" ms | ");
        ASSERT_NE(bar, std::string::npos) << line;
        const std::uint64_t ticks = std::stoull(line.substr(0, bar));
        EXPECT_GE(ticks, before);
        EXPECT_LE(ticks, after);
        EXPECT_EQ(line.substr(bar + 6), messages[i]);
    }
}

// A start empties the log before anything it may refuse, and puts its mode line first once it is
// known: the lines logged meanwhile follow it, an earlier run's are gone.
TEST(StartLog, ARestartEmptiesTheLogAndTheModeLineGoesFirst) {
    fixtures::ScopedPlatformServices platform;
    fixtures::TempFolder tmp;
    std::uint64_t tick = 10;
    static std::uint64_t* ticks = nullptr;
    ticks = &tick;
    base::StartLog log(tmp / base::kStartLogFileName, [] { return (*ticks)++; });
    fixtures::writeWholeFile(tmp / base::kStartLogFileName, "1 ms | earlier run\r\n");
    log.restart();
    EXPECT_EQ(fixtures::readWholeFile(tmp / base::kStartLogFileName), "");
    log.line("unknown argument ignored");
    log.putFirst("mode=play");
    log.line("main window: shown");
    EXPECT_EQ(fixtures::readWholeFile(tmp / base::kStartLogFileName),
              "11 ms | mode=play\r\n10 ms | unknown argument ignored\r\n12 ms | main window: shown\r\n");
}

// A held log is not touched until the start knows it is none of its inputs: released, it is
// emptied and takes the lines held meanwhile, the mode line first; withheld (it is an input), the
// file stays as it was for the whole start and the failure says why.
TEST(StartLog, AHeldLogIsTouchedOnlyWhenReleased) {
    fixtures::TempFolder tmp;
    const auto file = tmp / base::kStartLogFileName;
    for (const bool released : {true, false}) {
        SCOPED_TRACE(released ? "released" : "withheld");
        fixtures::writeWholeFile(file, "{\"an\": \"input\"}");
        base::StartLog log(file, fixedTicks);
        log.hold();
        log.line("unknown argument ignored");
        log.putFirst("mode=play");
        EXPECT_EQ(fixtures::readWholeFile(file), "{\"an\": \"input\"}");
        if (released) {
            log.release();
            log.line("loading");
            EXPECT_EQ(fixtures::readWholeFile(file),
                      "4711 ms | mode=play\r\n4711 ms | unknown argument ignored\r\n4711 ms | loading\r\n");
            EXPECT_EQ(log.writeFailure(), "");
        } else {
            log.withhold("it is the organ project of organjson=x");
            log.line("loading");
            log.error("refused");
            log.putFirst("mode=play");
            EXPECT_EQ(fixtures::readWholeFile(file), "{\"an\": \"input\"}");
            EXPECT_EQ(log.writeFailure(), file.string() + ": it is the organ project of organjson=x");
            EXPECT_TRUE(log.failed());
        }
    }
}

TEST(StartLog, ProcessLogErrorsSetTheFlagForGood) {
    fixtures::ScopedPlatformServices platform;
    fixtures::ScopedProcessServices services;
    fixtures::TempFolder tmp;
    fixtures::CurrentFolder cd(tmp.path());
    base::startLogSampleError(L"sample gone");
    base::StartupErrorState state = base::startupErrorState();
    EXPECT_TRUE(state.failed);
    EXPECT_EQ(state.lastError, L"sample gone");
    base::startLogError("second failure");
    base::startLogString("later line");
    EXPECT_TRUE(base::startupErrorFlag());
    EXPECT_EQ(base::startupErrorState().lastError, L"second failure");
    const std::string text = fixtures::readWholeFile(tmp / base::kStartLogFileName);
    EXPECT_THAT(text, ::testing::MatchesRegex("[0-9]+ ms \\| SAMPLE ERROR: sample gone\r\n"
                                              "[0-9]+ ms \\| ERROR: second failure\r\n"
                                              "[0-9]+ ms \\| later line\r\n"));
}

TEST(StartLog, UnopenableFileStillRecordsTheError) {
    fixtures::TempFolder tmp;
    std::filesystem::create_directory(tmp / "is-a-folder");
    base::StartLog log(tmp / "is-a-folder", fixedTicks);
    log.line("lost");
    log.error("recorded anyway");
    EXPECT_TRUE(log.failed());
    EXPECT_EQ(log.errorState().lastError, L"recorded anyway");
}

// Lines that could not be written are not lost without a word: the first failure since the
// start's restart names the log and why; a log that is a FIFO is never opened (without a reader
// an open would hold the start up; here one reads, so that a log that took it would not hang the
// test but write into it), one that is a folder neither.
TEST(StartLog, LostLinesLeaveTheFileAndWhy) {
    fixtures::TempFolder tmp;
    std::filesystem::create_directory(tmp / "is-a-folder");
    ASSERT_EQ(::mkfifo((tmp / "fifo.log").c_str(), 0600), 0);
    const int reader = ::open((tmp / "fifo.log").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    fixtures::writeWholeFile(tmp / "not-a-folder", "x");
    struct Case {
        std::filesystem::path file;
        std::string why;
    };
    const std::vector<Case> cases = {
        {tmp / "is-a-folder", "it is a folder, not a regular file"},
        {tmp / "fifo.log", "it is a FIFO, not a regular file"},
        {tmp / "not-a-folder" / "start.log", "Not a directory"},
    };
    for (const Case& c : cases) {
        base::StartLog log(c.file, fixedTicks);
        log.restart();
        log.line("lost");
        log.putFirst("mode=play");
        const std::string failure = log.writeFailure();
        EXPECT_EQ(failure.rfind(c.file.string() + ": ", 0), 0u) << failure;
        EXPECT_NE(failure.find(c.why), std::string::npos) << failure;
    }
    char nothing[64];
    EXPECT_LE(::read(reader, nothing, sizeof nothing), 0) << "a line went into the FIFO";
    ::close(reader);
    // A log that can be written again after the next restart has no failure.
    base::StartLog good(tmp / "good.log", fixedTicks);
    good.restart();
    good.line("kept");
    EXPECT_EQ(good.writeFailure(), "");
}

TEST(StartLogConcurrency, WritersProduceWholeLines) {
    fixtures::TempFolder tmp;
    base::StartLog log(tmp / "start.log");
    constexpr int kThreads = 8;
    constexpr int kLines = 500;
    // Long enough that a torn write would show inside a line.
    const std::string padding(200, 'p');
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&log, &padding, t] {
            for (int i = 0; i < kLines; ++i) {
                if (i % 50 == 0)
                    log.error("thread " + std::to_string(t) + " line " + std::to_string(i) + " " + padding);
                else
                    log.line("thread " + std::to_string(t) + " line " + std::to_string(i) + " " + padding);
            }
        });
    }
    for (auto& th : threads) th.join();

    const auto lines = splitCrlfLines(fixtures::readWholeFile(tmp / "start.log"));
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
    std::vector<int> next(kThreads, 0);
    for (const std::string& line : lines) {
        // "<ticks> ms | [ERROR: ]thread <t> line <i> <padding>"
        const std::size_t bar = line.find(" ms | ");
        ASSERT_NE(bar, std::string::npos) << line;
        ASSERT_GT(bar, 0u);
        ASSERT_EQ(line.find_first_not_of("0123456789"), bar) << line;
        std::string rest = line.substr(bar + 6);
        const bool isError = rest.rfind("ERROR: ", 0) == 0;
        if (isError) rest.erase(0, 7);
        int t = -1;
        int i = -1;
        char tail[256] = {};
        ASSERT_EQ(std::sscanf(rest.c_str(), "thread %d line %d %255s", &t, &i, tail), 3) << line;
        ASSERT_TRUE(t >= 0 && t < kThreads) << line;
        EXPECT_EQ(std::string(tail), padding) << line;
        EXPECT_EQ(rest, "thread " + std::to_string(t) + " line " + std::to_string(i) + " " + padding);
        EXPECT_EQ(i, next[t]) << "lines of one thread out of order";
        EXPECT_EQ(isError, i % 50 == 0);
        next[t] = i + 1;
    }
}
