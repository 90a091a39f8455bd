#include "platform/atomic_file.h"
#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/debug_sink.h"
#include "platform/output_file.h"
#include "platform/random_access_file.h"
#include "platform/settings_folder.h"
#include "platform/sha256.h"
#include "platform/stream_or_file.h"
#include "platform/streamed_atomic_file.h"
#include "platform/termination_signals.h"
#include "tests/support/common/blocked_writes.h"
#include "tests/support/common/temp_folder.h"
#include "tests/support/common/waiting_fifo.h"
#include "tests/support/platform/scoped_platform_services.h"
#include "tests/support/polling/poll.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <span>
#include <string>
#include <thread>
#include <vector>

using namespace sonnarius;
using sonnarius::fixtures::ScopedEnv;
using sonnarius::fixtures::TempFolder;

namespace {
std::string hex(const std::uint8_t* d, std::size_t n) {
    std::string s;
    char buf[3];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", d[i]);
        s += buf;
    }
    return s;
}
}  // namespace

TEST(Sha256, KnownVectors) {
    std::uint8_t out[32];
    ASSERT_TRUE(sha256(reinterpret_cast<const std::uint8_t*>("abc"), 3, out));
    EXPECT_EQ(hex(out, 32), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    sha256OrThrow({}, out);
    EXPECT_EQ(hex(out, 32), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_FALSE(sha256(out, -1, out));
}

TEST(Clock, MillisecondsAndMicrosecondsAgree) {
    const auto us = nowUs();
    const auto ms = nowMs();
    EXPECT_LE(us / 1000, ms);
    EXPECT_GT(platform::bootTimeMs(), 0u);
}

TEST(Clock, TicksPerSecondIsZeroUntilTimePasses) {
    struct Row {
        std::uint64_t nowNs;
        std::uint64_t nowTicks;
        std::uint64_t expected;
    };
    const Row rows[] = {
        {1000, 5000, 0},  // no time has passed
        {999, 5000, 0},   // the clock went back
        {1000 + 1000000000ull, 5000 + 3000000000ull, 3000000000ull},
        {1000 + 500000000ull, 5000 + 1000000ull, 2000000ull},
        {1000 + 1000000000ull, 5000 + 10000000000000000000ull, 10000000000000000000ull},  // above 2^63
    };
    for (const Row& row : rows) EXPECT_EQ(platform::ticksPerSecond(1000, 5000, row.nowNs, row.nowTicks), row.expected);
    EXPECT_GT(tscTicksPerSecond(), 0u);
}

TEST(SettingsFolder, FollowsTheEnvironmentInOrder) {
    TempFolder tmp;
    fixtures::CurrentFolder cd(tmp.path());
    {
        ScopedEnv a("APPDATA", "/data/app");
        EXPECT_EQ(settingsDirectory(), std::filesystem::path("/data/app/Sonnarius"));
    }
    ScopedEnv a("APPDATA", nullptr);
    {
        ScopedEnv x("XDG_CONFIG_HOME", "/xdg");
        EXPECT_EQ(settingsDirectory(), std::filesystem::path("/xdg/Sonnarius"));
    }
    ScopedEnv x("XDG_CONFIG_HOME", nullptr);
    {
        ScopedEnv h("HOME", "/home/organist");
        EXPECT_EQ(settingsDirectory(), std::filesystem::path("/home/organist/.config/Sonnarius"));
        // A relative one is invalid by the base-directory rules: the settings would otherwise
        // depend on the folder the player was started in. Ignored, and said so.
        ScopedEnv relative("XDG_CONFIG_HOME", "relative/config");
        EXPECT_EQ(settingsDirectory(), std::filesystem::path("/home/organist/.config/Sonnarius"));
        EXPECT_STREQ(settingsDirectorySource(), "HOME");
        ScopedEnv cache("XDG_CACHE_HOME", "relative/cache");
        const std::vector<std::string> ignored = ignoredFolderVariables();
        ASSERT_EQ(ignored.size(), 2u);
        EXPECT_EQ(ignored[0],
                  "XDG_CONFIG_HOME=relative/config is ignored: not an absolute path (settings folder: "
                  "/home/organist/.config/Sonnarius)");
        EXPECT_EQ(ignored[1],
                  "XDG_CACHE_HOME=relative/cache is ignored: not an absolute path (cache folder: "
                  "/home/organist/.cache/Sonnarius)");
    }
    ScopedEnv h("HOME", nullptr);
    EXPECT_EQ(settingsDirectory(), std::filesystem::current_path() / "Sonnarius");
    const std::string tooLong(32768, 'a');
    ScopedEnv longAppData("APPDATA", tooLong.c_str());
    EXPECT_EQ(settingsDirectory(), std::filesystem::current_path() / "Sonnarius");
}

// A settings folder that cannot be made says why, naming the part at fault (it used to surface as
// "startup cache: off" and a bare "filesystem error").
TEST(SettingsFolder, AFolderThatCannotBeMadeSaysWhy) {
    TempFolder tmp;
    fixtures::writeWholeFile(tmp / "file", "x");
    ScopedEnv a("APPDATA", nullptr);
    ScopedEnv x("XDG_CONFIG_HOME", (tmp / "file").c_str());
    EXPECT_EQ(makeSettingsDirectory(), "the settings folder " + (tmp / "file" / "Sonnarius").string() +
                                           " (from XDG_CONFIG_HOME) cannot be used: " + (tmp / "file").string() +
                                           " is a regular file, not a folder");
    EXPECT_EQ(makeFolder(tmp / "made" / "deeper"), "");
    EXPECT_TRUE(std::filesystem::is_directory(tmp / "made" / "deeper"));
    ScopedEnv usable("XDG_CONFIG_HOME", (tmp / "made").c_str());
    EXPECT_EQ(makeSettingsDirectory(), "");
    EXPECT_TRUE(std::filesystem::is_directory(tmp / "made" / "Sonnarius"));
}

// The cache folder is the user's, never the program's: XDG_CACHE_HOME when absolute, else
// ~/.cache, else a folder of its own in the current folder.
TEST(CacheFolder, FollowsTheEnvironmentInOrder) {
    TempFolder tmp;
    fixtures::CurrentFolder cd(tmp.path());
    ScopedEnv h("HOME", "/home/organist");
    struct Row {
        const char* xdg;
        std::filesystem::path expected;
    };
    const Row rows[] = {
        {"/xdg-cache", "/xdg-cache/Sonnarius"},
        {"relative/cache", "/home/organist/.cache/Sonnarius"},  // not an absolute path: ignored
        {"", "/home/organist/.cache/Sonnarius"},
        {nullptr, "/home/organist/.cache/Sonnarius"},
    };
    for (const Row& row : rows) {
        ScopedEnv x("XDG_CACHE_HOME", row.xdg);
        EXPECT_EQ(cacheDirectory(), row.expected) << (row.xdg ? row.xdg : "(unset)");
    }
    ScopedEnv x("XDG_CACHE_HOME", nullptr);
    ScopedEnv noHome("HOME", nullptr);
    EXPECT_EQ(cacheDirectory(), std::filesystem::current_path() / "Sonnarius-cache");
}

TEST(AtomicFile, ReplacesTargetAndLeavesNoTemporary) {
    TempFolder tmp;
    const auto target = tmp / "doc.json";
    ASSERT_EQ(platform::writeFileAtomically(target, "first"), "");
    ASSERT_EQ(platform::writeFileAtomically(target, "second"), "");
    EXPECT_EQ(fixtures::readWholeFile(target), "second");
    EXPECT_TRUE(fixtures::temporariesOf(target).empty());
}

// Both failures happen to root too (CI runs as root, which ignores folder permissions): a folder
// in the target's place refuses the replacement, and the file size limit refuses the write.
TEST(AtomicFile, FailureKeepsThePreviousFile) {
    TempFolder tmp;
    const auto target = tmp / "doc.json";
    ASSERT_EQ(platform::writeFileAtomically(target, "keep"), "");

    const auto folder = tmp / "folder.json";
    std::filesystem::create_directory(folder);
    fixtures::writeWholeFile(folder / "inside", "kept");
    const platform::AtomicWriteResult replaced = platform::writeFileAtomicallyByStep(folder, "lost");
    EXPECT_EQ(replaced.failedStep, platform::AtomicWriteStep::Create) << replaced.error;
    EXPECT_EQ(replaced.error, "cannot replace " + folder.string() + ": it is a folder, not a regular file");
    EXPECT_EQ(fixtures::readWholeFile(folder / "inside"), "kept");
    EXPECT_TRUE(fixtures::temporariesOf(folder).empty());

    rlimit previous{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = previous;
    small.rlim_cur = 2;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const platform::AtomicWriteResult written = platform::writeFileAtomicallyByStep(target, "longer than two bytes");
    ::setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(written.failedStep, platform::AtomicWriteStep::Write) << written.error;
    EXPECT_EQ(fixtures::readWholeFile(target), "keep");
    EXPECT_TRUE(fixtures::temporariesOf(target).empty());
}

TEST(AtomicFile, AFolderWhereNothingCanBeMadeFailsCleanlyNamingTheTarget) {
    TempFolder tmp;
    const auto target = tmp / "doc.json";
    ASSERT_EQ(platform::writeFileAtomically(target, "keep"), "");
    platform::AtomicWriteResult written;
    {
        fixtures::UnwritableFolder full(tmp.path());
        written = platform::writeFileAtomicallyByStep(target, "lost");
    }
    EXPECT_EQ(written.failedStep, platform::AtomicWriteStep::Create);
    EXPECT_EQ(written.error, "cannot create a temporary file beside " + target.string() +
                                 ": system error 13 (Permission denied)");
    EXPECT_EQ(fixtures::readWholeFile(target), "keep");
}

// Two processes replacing one file each write a temporary file of their own: neither takes the
// other's half-written file, and the target holds the last complete one, whole. (A fixed name
// used to be shared: the second writer truncated and renamed the first's file.)
TEST(AtomicFile, TwoWritersOfOneTargetNeverShareATemporaryFile) {
    TempFolder tmp;
    const auto target = tmp / "rec.wav";
    platform::StreamedAtomicFile first(target);
    platform::StreamedAtomicFile second(target);
    ASSERT_TRUE(first.open()) << first.error();
    ASSERT_TRUE(second.open()) << second.error();
    EXPECT_EQ(fixtures::temporariesOf(target).size(), 2u);
    const std::string a(3 << 20, 'a');  // past the writer's buffer, so the bytes reach the file now
    const std::string b(2 << 20, 'b');
    first.write(a.data(), a.size());
    second.write(b.data(), b.size());
    ASSERT_EQ(second.commit(), "");
    EXPECT_EQ(fixtures::readWholeFile(target), b);
    ASSERT_EQ(first.commit(), "");
    EXPECT_EQ(fixtures::readWholeFile(target), a);
    EXPECT_TRUE(fixtures::temporariesOf(target).empty());
}

// A replaced file keeps its mode (a private file stays private); a new one gets the mode asked for.
TEST(AtomicFile, AReplacementKeepsTheModeOfTheFileItReplaces) {
    TempFolder tmp;
    const auto modeOf = [](const std::filesystem::path& file) {
        struct stat st {};
        return ::stat(file.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
    };
    const auto kept = tmp / "settings.ini";
    fixtures::writeWholeFile(kept, "mail=organist@example.org\n");
    ASSERT_EQ(::chmod(kept.c_str(), 0640), 0);
    ASSERT_EQ(platform::writeFileAtomically(kept, "mail=other@example.org\n"), "");
    EXPECT_EQ(modeOf(kept), 0640u);
    platform::StreamedAtomicFile streamed(kept);
    ASSERT_TRUE(streamed.open());
    ASSERT_EQ(streamed.commit(), "");
    EXPECT_EQ(modeOf(kept), 0640u);

    ASSERT_EQ(platform::writeFileAtomically(tmp / "private.txt", "x", platform::NewFileAccess::OwnerOnly), "");
    EXPECT_EQ(modeOf(tmp / "private.txt"), 0600u);
    const mode_t mask = ::umask(022);
    ASSERT_EQ(platform::writeFileAtomically(tmp / "shared.txt", "x"), "");
    ::umask(mask);
    EXPECT_EQ(modeOf(tmp / "shared.txt"), 0644u);
}

// A name at the system's limit still gets a temporary name of its own (a shortened one) beside it.
TEST(AtomicFile, ANameAtTheLimitIsWrittenThroughAShortenedTemporaryName) {
    TempFolder tmp;
    const auto target = tmp / (std::string(251, 'n') + ".wav");
    ASSERT_EQ(platform::writeFileAtomically(target, "whole"), "");
    EXPECT_EQ(fixtures::readWholeFile(target), "whole");
    platform::TemporaryFile made;
    ASSERT_EQ(platform::createTemporaryBeside(target, platform::NewFileAccess::Shared, made), "");
    ::close(made.descriptor);
    EXPECT_LE(made.path.filename().string().size(), 255u);
    EXPECT_TRUE(platform::isTemporaryNameOf(target, made.path.filename().string()));
    EXPECT_FALSE(platform::isTemporaryNameOf(target, target.filename().string()));
    std::filesystem::remove(made.path);
}

// A target that is a link is written through, as a person who made the link expects: the file it
// names is replaced (made when it is missing), through a chain of links too, and the link stays.
// The replacement used to put a regular file in the link's place.
TEST(AtomicFile, ALinkIsWrittenThroughToTheFileItNames) {
    TempFolder tmp;
    std::filesystem::create_directory(tmp / "real");
    fixtures::writeWholeFile(tmp / "real" / "doc.json", "old");
    std::filesystem::create_symlink("real/doc.json", tmp / "link.json");
    std::filesystem::create_symlink(tmp / "link.json", tmp / "chain.json");
    std::filesystem::create_symlink("real/missing.json", tmp / "dangling.json");
    ASSERT_EQ(platform::writeFileAtomically(tmp / "chain.json", "through the chain"), "");
    EXPECT_EQ(fixtures::readWholeFile(tmp / "real" / "doc.json"), "through the chain");
    EXPECT_TRUE(std::filesystem::is_symlink(tmp / "link.json"));
    EXPECT_TRUE(std::filesystem::is_symlink(tmp / "chain.json"));
    ASSERT_EQ(platform::writeFileAtomically(tmp / "dangling.json", "made"), "");
    EXPECT_EQ(fixtures::readWholeFile(tmp / "real" / "missing.json"), "made");
    EXPECT_TRUE(std::filesystem::is_symlink(tmp / "dangling.json"));
    // The streamed writer and the writer of files that belong together alike.
    platform::StreamedAtomicFile streamed(tmp / "link.json");
    ASSERT_TRUE(streamed.open()) << streamed.error();
    streamed.write("streamed", 8);
    ASSERT_EQ(streamed.commit(), "");
    EXPECT_EQ(fixtures::readWholeFile(tmp / "real" / "doc.json"), "streamed");
    platform::FileLayer layer;
    ASSERT_EQ(platform::replaceFilesTogether({{tmp / "link.json", "together"}}, layer), "");
    EXPECT_EQ(fixtures::readWholeFile(tmp / "real" / "doc.json"), "together");
    EXPECT_TRUE(std::filesystem::is_symlink(tmp / "link.json"));
    for (const auto& entry : std::filesystem::recursive_directory_iterator(tmp.path()))
        EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
}

// What is no regular file is refused, named, and stays as it was: a FIFO (never opened, so never
// waited on), a device behind a link, a loop of links. It used to be replaced by a regular file.
TEST(AtomicFile, WhatIsNoRegularFileIsRefusedAndStays) {
    TempFolder tmp;
    ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/null", tmp / "null");
    std::filesystem::create_symlink("loop-b", tmp / "loop-a");
    std::filesystem::create_symlink("loop-a", tmp / "loop-b");
    // A name with a line break is shown quoted and escaped: the message stays one line.
    ASSERT_EQ(::mkfifo((tmp / "two\nlines").c_str(), 0600), 0);
    std::filesystem::create_symlink("two\nlines", tmp / "link\r");
    const struct {
        std::string name;
        std::string error;
    } cases[] = {
        {"fifo", "cannot replace " + (tmp / "fifo").string() + ": it is a FIFO, not a regular file"},
        {"two\nlines", "cannot replace \"" + tmp.path().string() + "/two\\nlines\": it is a FIFO, not a regular file"},
        {"link\r", "cannot replace \"" + tmp.path().string() + "/link\\r\" (a link to \"" + tmp.path().string() +
                       "/two\\nlines\"): it is a FIFO, not a regular file"},
        {"null", "cannot replace " + (tmp / "null").string() + " (a link to /dev/null): it is a character device, "
                 "not a regular file"},
        {"loop-a", "cannot replace " + (tmp / "loop-a").string() + ": too many links"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const platform::AtomicWriteResult written = platform::writeFileAtomicallyByStep(tmp / c.name, "lost");
        EXPECT_EQ(written.failedStep, platform::AtomicWriteStep::Create);
        EXPECT_EQ(written.error, c.error);
        platform::StreamedAtomicFile streamed(tmp / c.name);
        EXPECT_FALSE(streamed.open());
        EXPECT_EQ(streamed.error(), c.error);
        // Files that belong together: none is written when one cannot be.
        platform::FileLayer layer;
        EXPECT_EQ(platform::replaceFilesTogether({{tmp / "report.txt", "report"}, {tmp / c.name, "lost"}}, layer),
                  c.error);
        EXPECT_FALSE(std::filesystem::exists(tmp / "report.txt"));
    }
    EXPECT_TRUE(std::filesystem::is_fifo(tmp / "fifo"));
    EXPECT_TRUE(std::filesystem::is_fifo(tmp / "two\nlines"));
    EXPECT_TRUE(std::filesystem::is_symlink(tmp / "null"));
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
    for (const auto& entry : std::filesystem::directory_iterator(tmp.path()))
        EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
}

// Each of the signals that ask a program to end is read as such, not left to its default action
// (SIGHUP and SIGQUIT used to end a program at once, leaving its files).
// SIGUSR1, SIGUSR2 and SIGALRM ended the player outright (exit 138, 140, 142, no summary); every
// signal whose default ends a process is read now, but the profiler's SIGPROF.
TEST(TerminationSignals, ReadsEachSignalThatAsksAProgramToEnd) {
    const std::span<const int> list = platform::terminationSignalNumbers();
    for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGXCPU, SIGPWR})
        EXPECT_NE(std::find(list.begin(), list.end(), sig), list.end()) << ::strsignal(sig);
    EXPECT_EQ(std::find(list.begin(), list.end(), SIGPROF), list.end());
    EXPECT_EQ(std::find(list.begin(), list.end(), SIGPIPE), list.end());
    for (const int sig : list) {
        platform::TerminationSignals signals;
        ASSERT_EQ(::pthread_kill(::pthread_self(), sig), 0);
        EXPECT_EQ(signals.wait(std::chrono::milliseconds(5000)), sig) << ::strsignal(sig);
        EXPECT_EQ(signals.wait(std::chrono::milliseconds(0)), 0);
    }
}

// An output in a FIFO's place that no program reads is refused by name instead of waited on.
TEST(OutputFile, AFifoNobodyReadsIsRefusedAtOnce) {
    TempFolder tmp;
    ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
    platform::OutputFile file;
    EXPECT_FALSE(file.create(tmp / "fifo"));
    EXPECT_EQ(file.lastError(), "no program reads this FIFO");
    EXPECT_EQ(platform::writeFileOrStream(tmp / "fifo", "text"),
              "cannot write " + (tmp / "fifo").string() + ": no program reads this FIFO");
    ASSERT_EQ(::mkfifo((tmp / "a\nb").c_str(), 0600), 0);
    EXPECT_EQ(platform::writeFileOrStream(tmp / "a\nb", "text"),
              "cannot write \"" + tmp.path().string() + "/a\\nb\": no program reads this FIFO");
}

// A write into a pipe whose reader stopped reading ends once the program is asked to end, the
// signal pending or already read: it used to wait for ever, through every signal but the second
// one that ended the process at once. Both writers of pipes are checked.
TEST(OutputFile, AWriteIntoAPipeNobodyEmptiesEndsWithTheFirstSignal) {
    TempFolder tmp;
    const auto fifo = tmp / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const bool alreadyRead : {false, true}) {
        for (const bool stream : {false, true}) {
            SCOPED_TRACE(std::string(stream ? "writeFileOrStream" : "OutputFile") +
                         (alreadyRead ? ", the signal read" : ", the signal pending"));
            const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(reader, 0);
            const int capacity = ::fcntl(reader, F_GETPIPE_SZ);
            const std::string bytes(static_cast<std::size_t>(capacity) * 4, 'x');
            platform::TerminationSignals signals;  // blocked in the writer started below
            std::atomic<bool> done{false};
            std::string error;
            std::thread writer([&] {
                if (stream) {
                    error = platform::writeFileOrStream(fifo, bytes);
                } else {
                    platform::OutputFile file;
                    if (file.create(fifo) && !file.write(bytes.data(), bytes.size())) error = file.lastError();
                }
                done.store(true);
            });
            const auto held = [reader] {
                int n = 0;
                return ::ioctl(reader, FIONREAD, &n) == 0 ? n : 0;
            };
            // Full: the writer waits on the reader.
            sonnarius::fixtures::pollUntil([&] { return held() >= capacity; });
            EXPECT_EQ(held(), capacity);
            ::kill(::getpid(), SIGUSR1);
            if (alreadyRead) {
                EXPECT_EQ(signals.wait(std::chrono::minutes(2)), SIGUSR1);
            }
            // Should the write go on waiting, the pipe is emptied after the common patience, so
            // that the test ends and says so.
            EXPECT_TRUE(sonnarius::fixtures::pollUntil([&] { return done.load(); }))
                << "the write waited through the signal";
            char sink[4096];
            sonnarius::fixtures::pollUntil([&] {
                while (!done.load() && ::read(reader, sink, sizeof sink) > 0) {
                }
                return done.load();
            });
            writer.join();
            EXPECT_NE(error.find("took nothing since this program was asked to end"), std::string::npos) << error;
            if (!alreadyRead) {
                EXPECT_EQ(signals.wait(std::chrono::milliseconds(0)), SIGUSR1);
            }
            ::close(reader);
        }
    }
}

// SIGPIPE is none of the signals that ask a program to end: the signals' owner leaves its action as
// it is, while it lives and as it goes (it put the default back as it went, and a SIGPIPE a blocked
// thread had kept pending then ended the program as main returned; the standard descriptors' guard
// ignores it for the program's life: tests/tools/broken_pipe_test.cpp).
TEST(TerminationSignals, LeaveSigpipesActionAsItIs) {
    struct sigaction ignore {}, previous{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &previous), 0);
    {
        platform::TerminationSignals signals;
    }
    struct sigaction now {};
    ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
    ::sigaction(SIGPIPE, &previous, nullptr);
}

// A file for positional reads (samples, the startup cache, a container) is opened without waiting
// and only when it is a regular file; what else is there is named.
TEST(RandomAccessFile, OpensOnlyRegularFilesAndNeverWaits) {
    TempFolder tmp;
    fixtures::WaitingFifo fifo(tmp / "fifo");
    fixtures::writeWholeFile(tmp / "file", "bytes");
    std::filesystem::create_symlink("/dev/zero", tmp / "zero");
    struct Case {
        std::filesystem::path path;
        platform::RandomAccessFile::Mode mode;
        std::string failure;  // empty: it opens
    };
    const std::vector<Case> cases = {
        {fifo.path(), platform::RandomAccessFile::Mode::buffered, "not a regular file (a FIFO)"},
        {fifo.path(), platform::RandomAccessFile::Mode::direct, "not a regular file (a FIFO)"},
        {tmp / "zero", platform::RandomAccessFile::Mode::buffered, "not a regular file (a character device)"},
        {tmp.path(), platform::RandomAccessFile::Mode::buffered, "not a regular file (a folder)"},
        {tmp / "missing", platform::RandomAccessFile::Mode::buffered, "system error 2 (No such file or directory)"},
        {tmp / "file", platform::RandomAccessFile::Mode::direct, ""},
    };
    for (const Case& c : cases) {
        platform::RandomAccessFile file;
        EXPECT_EQ(file.open(c.path, c.mode), c.failure.empty()) << c.path;
        if (!c.failure.empty()) {
            EXPECT_EQ(file.openFailure(), c.failure) << c.path;
        }
        EXPECT_EQ(file.isOpen(), c.failure.empty());
    }
    EXPECT_FALSE(fifo.readerWaited());
}

TEST(DebugSink, CapturesText) {
    fixtures::CapturedDebugOutput captured;
    debugOutput("Sonnarius: hello\n");
    EXPECT_EQ(captured.text(), "Sonnarius: hello\n");
}
