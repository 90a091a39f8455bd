#include "platform/append_file.h"
#include "platform/atomic_file.h"
#include "platform/child_process.h"
#include "platform/file_lock.h"
#include "platform/folder_replacement.h"
#include "platform/output_file.h"
#include "platform/regular_file.h"
#include "platform/run_files.h"
#include "platform/termination_signals.h"
#include "platform/stream_or_file.h"
#include "platform/streamed_atomic_file.h"
#include "tests/support/polling/child_process.h"
#include "tests/support/polling/poll.h"
#include "tests/support/common/blocked_writes.h"
#include "tests/support/common/temp_folder.h"
#include "tests/support/platform/scoped_run_files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <set>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace platform = sonnarius::platform;
namespace fixtures = sonnarius::fixtures;
using fixtures::TempFolder;

// Each way a writer of the layer is started, on a target: the error text, empty when it wrote.
struct Writer {
    const char* name;
    std::function<std::string(const fs::path&)> write;
};

std::vector<Writer> layerWriters() {
    return {
        {"writeFileAtomically", [](const fs::path& t) { return platform::writeFileAtomically(t, "out"); }},
        {"StreamedAtomicFile",
         [](const fs::path& t) {
             platform::StreamedAtomicFile file(t);
             if (!file.open()) return file.error();
             file.write("out", 3);
             return file.commit();
         }},
        {"writeFileOrStream", [](const fs::path& t) { return platform::writeFileOrStream(t, "out"); }},
        {"OutputFile",
         [](const fs::path& t) {
             platform::OutputFile file;
             return file.create(t) ? std::string() : file.lastError();
         }},
        {"appendToFile",
         [](const fs::path& t) { return platform::appendToFile(t, "out") ? std::string() : std::strerror(errno); }},
        {"replaceFilesTogether",
         [](const fs::path& t) {
             platform::FileLayer layer;
             return platform::replaceFilesTogether({{t, "out"}}, layer);
         }},
    };
}

// No writer of the layer writes over an input of the run, named as it was read, through a link,
// through "..", or as another (hard) link of the same file; and the input keeps its bytes.
TEST(OutputLayer, NoWriterTakesThePlaceOfAnInputByAnyOfItsNames) {
    TempFolder tmp;
    fixtures::ScopedRunFiles run;
    const fs::path input = tmp / "organ.json";
    fixtures::writeWholeFile(input, "the organ");
    fs::create_directory(tmp / "sub");
    fs::create_symlink(input, tmp / "link.json");
    fs::create_hard_link(input, tmp / "hard.json");
    run.files().noteInput("the organ project of organjson=", input);
    for (const Writer& writer : layerWriters()) {
        for (const fs::path& name : {input, tmp / "link.json", tmp / "sub" / ".." / "organ.json", tmp / "hard.json"}) {
            const std::string error = writer.write(name);
            // A log's line says only the system's word for the refusal.
            if (std::string(writer.name) == "appendToFile") EXPECT_EQ(error, std::strerror(EPERM));
            else
                EXPECT_NE(error.find("it is the organ project of organjson=" + input.string() + ", which this run reads"),
                          std::string::npos)
                    << writer.name << " " << name << ": " << error;
            EXPECT_EQ(fixtures::readWholeFile(input), "the organ") << writer.name << " " << name;
            EXPECT_TRUE(fixtures::temporariesOf(input).empty()) << writer.name;
        }
    }
}

// A file the run reads without naming it (a reader of the layer read it) is an input too; a file
// the run wrote itself and reads back is not; a document its keeper saves again is not refused to
// that keeper, and is to every other writer.
TEST(OutputLayer, ReadFilesAreInputsExceptTheRunsOwnAndAKeepersDocument) {
    TempFolder tmp;
    fixtures::ScopedRunFiles run;
    const fs::path secret = tmp / "secret";
    fixtures::writeWholeFile(secret, "32 bytes");
    std::string text;
    ASSERT_EQ(platform::readRegularFile(secret, 1024, text), platform::RegularFileRead::ok);
    EXPECT_EQ(platform::writeFileAtomically(secret, "a recording"),
              "cannot write " + secret.string() + ": it is the file " + secret.string() + ", which this run reads");

    const fs::path table = tmp / "runs.csv";
    ASSERT_EQ(platform::writeFileAtomically(table, "first"), "");
    ASSERT_EQ(platform::readRegularFile(table, 1024, text), platform::RegularFileRead::ok);
    EXPECT_EQ(platform::writeFileAtomically(table, "second"), "");

    const fs::path setter = tmp / "organ.setter";
    fixtures::writeWholeFile(setter, "combinations");
    ASSERT_EQ(platform::readRegularFile(setter, 1024, text), platform::RegularFileRead::ok);
    platform::noteDocument("the setter file ", setter, "setter");
    EXPECT_NE(platform::writeFileAtomically(setter, "a recording"), "");
    EXPECT_NE(platform::writeFileAtomically(setter, "x", platform::OutputOptions{{}, "preferences", 0}), "");
    EXPECT_EQ(platform::writeFileAtomically(setter, "saved", platform::OutputOptions{{}, "setter", 0}), "");
    EXPECT_EQ(fixtures::readWholeFile(setter), "saved");
    // An input that is not there yet (a cache the run will read) is one by its name.
    platform::noteInput("the startup cache ", tmp / "later.cache");
    EXPECT_NE(platform::writeFileAtomically(tmp / "later.cache", "x"), "");
    EXPECT_FALSE(fs::exists(tmp / "later.cache"));
}

// What a stopped run left is read to clean up after it (a work folder's record of what it changed,
// which the cleanup puts back, then removes with the folder): such a read is no input of the run, so
// the folder it lies in is not kept for it, and a later write of its name is no write over an input.
// What the run read as an input before keeps its folder as ever.
TEST(OutputLayer, AFileReadToCleanUpIsNoInputThatKeepsItsFolder) {
    TempFolder tmp;
    fixtures::ScopedRunFiles run;
    const fs::path left = tmp / "left", read = tmp / "read";
    fs::create_directory(left);
    fs::create_directory(read);
    fixtures::writeWholeFile(left / "record", "period=1024\n");
    fixtures::writeWholeFile(read / "record", "period=1024\n");
    std::string text;
    ASSERT_EQ(platform::readLeftFile(left / "record", 4096, text), platform::RegularFileRead::ok);
    EXPECT_EQ(text, "period=1024\n");
    EXPECT_FALSE(platform::inputWithin(left)) << platform::inputWithin(left)->path;
    EXPECT_EQ(platform::writeFileAtomically(left / "record", "x"), "");
    ASSERT_EQ(platform::readRegularFile(read / "record", 4096, text), platform::RegularFileRead::ok);
    const auto input = platform::inputWithin(read);
    ASSERT_TRUE(input);
    EXPECT_EQ(input->path, read / "record");
}

// A lock file whose holder was killed outright stays when the lock goes with the process; the next
// start removes it and names the process that held it. A lock someone holds, a link in a lock's
// place and a lock file that is not there are left as they are.
TEST(OutputLayer, ALockFileAKilledHolderLeftIsRemovedAndOneHeldStays) {
    TempFolder tmp, elsewhere;
    const fs::path left = tmp / "left.lock", held = tmp / "held.lock", linked = tmp / "linked.lock";
    const pid_t killed = ::fork();
    if (killed == 0) {
        platform::FileLock lock;
        if (!lock.acquire(left)) ::_exit(1);
        ::kill(::getpid(), SIGKILL);
    }
    fixtures::ChildProcess holder(killed);
    holder.wait();
    ASSERT_EQ(holder.endingSignal(), SIGKILL);
    ASSERT_TRUE(fs::exists(left));
    platform::FileLock mine;
    ASSERT_TRUE(mine.acquire(held)) << mine.error();
    fixtures::writeWholeFile(elsewhere / "file", "pid=1\n");
    fs::create_symlink(elsewhere / "file", linked);

    const platform::LeftLock removed = platform::removeLeftLock(left);
    EXPECT_TRUE(removed.removed);
    EXPECT_EQ(removed.holder, killed);
    EXPECT_EQ(removed.error, "");
    EXPECT_FALSE(fs::exists(left));
    for (const fs::path& kept : {held, linked, tmp / "missing.lock"}) {
        const platform::LeftLock none = platform::removeLeftLock(kept);
        EXPECT_FALSE(none.removed) << kept;
        EXPECT_EQ(none.error, "") << kept;
    }
    EXPECT_TRUE(fs::exists(held));
    EXPECT_TRUE(mine.held());
    EXPECT_TRUE(fs::is_symlink(linked));
    EXPECT_EQ(fixtures::readWholeFile(elsewhere / "file"), "pid=1\n");
    EXPECT_FALSE(fs::exists(tmp / "missing.lock"));
}

// A temporary file a killed writer left is removed by the next writer of its target and said
// once; one a living writer holds is kept, and so is a user's file that only looks alike.
TEST(OutputLayer, TheNextWriterRemovesWhatAKilledOneLeftAndSaysSo) {
    TempFolder tmp;
    fixtures::ScopedRunFiles run;
    const fs::path target = tmp / "SonnariusStartup-1.cache";
    // A killed writer: its temporary file is there, unlocked (the lock went with its process).
    platform::TemporaryFile killed;
    ASSERT_EQ(platform::createTemporaryBeside(target, platform::NewFileAccess::Shared, killed), "");
    ASSERT_EQ(::write(killed.descriptor, "half", 4), 4);
    platform::TemporaryFile killedFolder;
    ASSERT_EQ(platform::createTemporaryFolderBeside(target, killedFolder), "");
    fixtures::writeWholeFile(killedFolder.path / "inside", "x");
    ASSERT_EQ(::close(killed.descriptor), 0);
    ::close(killedFolder.descriptor);
    // A living writer.
    platform::StreamedAtomicFile living(target);
    ASSERT_TRUE(living.open()) << living.error();
    fixtures::writeWholeFile(tmp / "SonnariusStartup-1.cache.backup.tmp", "the user's");

    EXPECT_EQ(platform::writeFileAtomically(target, "whole"), "");
    EXPECT_FALSE(fs::exists(killed.path));
    EXPECT_FALSE(fs::exists(killedFolder.path));
    EXPECT_TRUE(fs::exists(living.temporaryPath()));
    EXPECT_EQ(fixtures::readWholeFile(tmp / "SonnariusStartup-1.cache.backup.tmp"), "the user's");
    const std::vector<std::string> lines = run.lines();
    ASSERT_EQ(lines.size(), 1u);
    std::string file = killed.path.filename().string(), folder = killedFolder.path.filename().string() + "/";
    EXPECT_EQ(lines[0], "removed what a stopped run left while writing " + target.string() + ": " +
                            (file < folder ? file + ", " + folder : folder + ", " + file) + " (5 bytes)")
        << lines[0];
    // Said once: nothing is left to say at the next write.
    EXPECT_EQ(platform::writeFileAtomically(target, "again"), "");
    EXPECT_EQ(run.lines().size(), 1u);
    EXPECT_EQ(living.commit(), "");
}

// A WAV file's bytes: the 44-byte header of float stereo whose sizes say `dataBytes`, then `bytes`
// bytes after the header in all (frames written after the sizes, or fewer than they say).
std::string wavBytes(std::uint32_t dataBytes, std::size_t bytes) {
    std::string wav = "RIFF....WAVEfmt ";
    const auto put32 = [&wav](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) wav[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
    };
    wav += std::string("\x10\0\0\0\x03\0\x02\0\x80\xBB\0\0\0\xDC\x05\0\x08\0\x20\0", 20);
    wav += "data....";
    put32(4, 36 + dataBytes);
    put32(40, dataBytes);
    for (std::size_t i = 0; i < bytes; ++i) wav += static_cast<char>('a' + i % 26);
    return wav;
}

// A recording a stopped run left whole (its take, a run ended at once) is never removed by the
// next writer of its path: it is given a name of its own beside it, said once; what is not whole
// (cut before its header's sizes, nothing recorded, no recording at all) goes as every leftover
// does. A kept recording never replaces a file: the user's own file of that name stays.
TEST(OutputLayer, TheNextWriterKeepsAWholeRecordingAStoppedRunLeft) {
    TempFolder tmp;
    fixtures::ScopedRunFiles run;
    const fs::path target = tmp / "take.wav";
    fixtures::writeWholeFile(target, "the earlier take");
    const struct {
        const char* name;  // the leftover
        std::string bytes;
        bool kept;
    } cases[] = {
        {"take.wav.sn-Aaaaa1.tmp", wavBytes(800, 800), true},           // whole, its sizes those of the file
        {"take.wav.sn-Aaaaa2.tmp", wavBytes(800, 1312), true},          // frames written after its sizes
        {"take.wav.sn-Aaaaa3.tmp", wavBytes(800, 400), false},          // its sizes say more than it holds
        {"take.wav.sn-Aaaaa4.tmp", wavBytes(0, 0), false},              // not a frame recorded
        {"take.wav.sn-Aaaaa5.tmp", std::string("half a cache"), false},  // no recording
    };
    // Each left at the same moment, which names the kept ones; the first name is the user's.
    const std::time_t left = 1715000000;
    std::tm local{};
    ::localtime_r(&left, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const fs::path users = tmp / ("take." + std::string(stamp) + ".wav");
    fixtures::writeWholeFile(users, "the user's own");
    for (const auto& c : cases) {
        fixtures::writeWholeFile(tmp / c.name, c.bytes);
        const timespec times[2] = {{left, 0}, {left, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (tmp / c.name).c_str(), times, 0), 0);
    }

    const std::vector<fs::path> removed = platform::removeLeftovers(target);

    EXPECT_EQ(removed, (std::vector<fs::path>{tmp / cases[2].name, tmp / cases[3].name, tmp / cases[4].name}));
    std::vector<std::string> said;
    int n = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(fs::exists(tmp / c.name));
        if (!c.kept) continue;
        const fs::path kept = tmp / ("take." + std::string(stamp) + "-" + std::to_string(++n) + ".wav");
        EXPECT_EQ(fixtures::readWholeFile(kept), c.bytes);
        said.push_back("kept the whole recording a stopped run left while writing " + target.string() + ": " +
                       c.name + ", now " + kept.string() + " (" + std::to_string(c.bytes.size()) + " bytes)");
    }
    said.push_back("removed what a stopped run left while writing " + target.string() + ": " + cases[2].name + ", " +
                   cases[3].name + ", " + cases[4].name + " (" +
                   std::to_string(cases[2].bytes.size() + cases[3].bytes.size() + cases[4].bytes.size()) + " bytes)");
    EXPECT_EQ(run.lines(), said);
    EXPECT_EQ(fixtures::readWholeFile(users), "the user's own");
    EXPECT_EQ(fixtures::readWholeFile(target), "the earlier take");
    EXPECT_TRUE(fixtures::temporariesOf(target).empty());
}

// A private file (the startup cache's secret) whose name is taken is left as it is, whether a
// file or a link holds it: the caller reads the one there. Made by several processes at once,
// it is made whole by one, and every other finds that one: none fails with "File exists", and
// none finds it half made.
TEST(OutputLayer, APrivateFileMadeByManyAtOnceIsOneWholeFileForAll) {
    TempFolder tmp;
    const std::uint8_t mine[32] = {1};
    bool existed = false;
    fixtures::writeWholeFile(tmp / "there", "someone else's");
    fs::create_symlink(tmp / "elsewhere", tmp / "link");
    for (const char* name : {"there", "link"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(platform::createPrivateFile(tmp / name, mine, sizeof mine, existed), "");
        EXPECT_TRUE(existed);
    }
    EXPECT_EQ(fixtures::readWholeFile(tmp / "there"), "someone else's");
    EXPECT_FALSE(fs::exists(tmp / "elsewhere"));

    // Each child waits for the others at a closed pipe, makes the file with bytes of its own number,
    // and returns the number the file holds then, with 64 added when it made it (100: a failure).
    struct Race {
        int barrier = -1, opener = -1;  // the pipe's ends: read, and the one whose closing opens it
        fs::path file;
        std::uint8_t number = 0;
    };
    constexpr int kChildren = 4;
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const fs::path file = tmp / ("secret-" + std::to_string(round));
        int barrier[2];
        ASSERT_EQ(::pipe(barrier), 0);
        std::vector<Race> races(kChildren);
        std::vector<fixtures::ChildProcess> children;
        for (int i = 0; i < kChildren; ++i) {
            races[static_cast<std::size_t>(i)] = {barrier[0], barrier[1], file, static_cast<std::uint8_t>(i + 1)};
            const pid_t pid = platform::startChildWork(
                [](void* data) {
                    auto& race = *static_cast<Race*>(data);
                    ::close(race.opener);
                    char none;
                    while (::read(race.barrier, &none, 1) < 0 && errno == EINTR) {
                    }
                    std::uint8_t bytes[32];
                    std::memset(bytes, race.number, sizeof bytes);
                    bool found = false;
                    if (!platform::createPrivateFile(race.file, bytes, sizeof bytes, found).empty()) return 100;
                    std::string got;
                    if (platform::readRegularFile(race.file, 64, got) != platform::RegularFileRead::ok ||
                        got.size() != 32 || got != std::string(32, static_cast<char>(got[0])))
                        return 100;
                    return (found ? 0 : 64) + static_cast<unsigned char>(got[0]);
                },
                &races[static_cast<std::size_t>(i)]);
            ASSERT_GT(pid, 0);
            children.emplace_back(pid);
        }
        ::close(barrier[0]);
        ::close(barrier[1]);  // every child goes now
        int makers = 0;
        std::set<int> winners;
        for (fixtures::ChildProcess& child : children) {
            const int code = child.wait();
            ASSERT_NE(code, 100);
            ASSERT_GE(code, 1);
            makers += code >= 64 ? 1 : 0;
            winners.insert(code % 64);
        }
        EXPECT_EQ(makers, 1);
        EXPECT_EQ(winners.size(), 1u);
        EXPECT_TRUE(platform::isPrivateFile(file));
        EXPECT_EQ(fixtures::readWholeFile(file), std::string(32, static_cast<char>(*winners.begin())));
        EXPECT_TRUE(fixtures::temporariesOf(file).empty());
    }
}

// A folder output keeps the earlier set until the new one is whole: a build that is dropped
// leaves the earlier folder as it was; a commit swaps in the new set whole, through a link; and a
// folder that holds an input of the run is refused before anything is made.
TEST(OutputLayer, AFolderIsSwappedInWholeOrNotAtAll) {
    TempFolder tmp;
    fixtures::ScopedRunFiles run;
    const fs::path organ = tmp / "organ";
    fs::create_directory(organ);
    fixtures::writeWholeFile(organ / "organ.json", "earlier");
    fixtures::writeWholeFile(organ / "a.wav", "earlier a");
    {
        platform::FolderReplacement dropped(organ);
        ASSERT_EQ(dropped.begin(), "");
        fixtures::writeWholeFile(dropped.folder() / "organ.json", "new");
    }
    EXPECT_EQ(fixtures::readWholeFile(organ / "organ.json"), "earlier");
    EXPECT_TRUE(fixtures::temporariesOf(organ).empty());

    fs::create_directory_symlink(organ, tmp / "link");
    platform::FolderReplacement built(tmp / "link");
    ASSERT_EQ(built.begin(), "");
    fixtures::writeWholeFile(built.folder() / "organ.json", "new");
    EXPECT_EQ(fixtures::readWholeFile(organ / "organ.json"), "earlier");
    ASSERT_EQ(built.commit(), "");
    EXPECT_TRUE(fs::is_symlink(tmp / "link"));
    EXPECT_EQ(fixtures::readWholeFile(organ / "organ.json"), "new");
    EXPECT_FALSE(fs::exists(organ / "a.wav"));
    EXPECT_TRUE(fixtures::temporariesOf(organ).empty());

    platform::noteInput("the data pack of --pack ", organ / "organ.json");
    platform::FolderReplacement refused(organ);
    EXPECT_EQ(refused.begin(), "cannot write " + organ.string() + ": it holds the data pack of --pack " +
                                   (organ / "organ.json").string() + ", which this run reads");
    EXPECT_TRUE(fixtures::temporariesOf(organ).empty());
}

// A set with a mark: the earlier mark goes first and the new one comes last, so at no step of the
// moves do the new tables stand beside the earlier mark.
TEST(OutputLayer, ASetIsMovedInWithItsMarkLastAndTheEarlierMarkGoneFirst) {
    TempFolder tmp;
    fixtures::writeWholeFile(tmp / "runs.csv", "earlier runs");
    fixtures::writeWholeFile(tmp / "summary.json", "earlier summary");
    fixtures::writeWholeFile(tmp / "FAILED.txt", "earlier failure");
    std::vector<platform::SetMember> members;
    std::vector<int> held;
    for (const char* name : {"runs.csv", "summary.json"}) {
        platform::TemporaryFile made;
        ASSERT_EQ(platform::createTemporaryBeside(tmp / name, platform::NewFileAccess::Shared, made), "");
        ASSERT_EQ(::write(made.descriptor, "new", 3), 3);
        held.push_back(made.descriptor);
        members.push_back({made.path, tmp / name});
    }
    EXPECT_EQ(platform::replaceFileSet({tmp / "summary.json", tmp / "FAILED.txt"}, members), "");
    for (const int fd : held) ::close(fd);
    EXPECT_EQ(fixtures::readWholeFile(tmp / "runs.csv"), "new");
    EXPECT_EQ(fixtures::readWholeFile(tmp / "summary.json"), "new");
    EXPECT_FALSE(fs::exists(tmp / "FAILED.txt"));
    EXPECT_TRUE(fixtures::temporariesOf(tmp / "runs.csv").empty());
}

// A set whose names the run makes while it runs is checked whole before anything of it is
// written: an input under one of its names is found with that name, noted there by a name through
// a link and "..", noted there before it exists, or placed there as a link or a hard link to an
// input elsewhere. An input under another name, and a set name that is no input, are not.
TEST(OutputLayer, AnInputUnderANameOfASetIsFoundBeforeTheSetIsWritten) {
    TempFolder tmp;
    const fs::path out = tmp / "out";
    fs::create_directories(out);
    fs::create_directories(tmp / "lk");
    fs::create_directory_symlink(out, tmp / "lk" / "o");
    fixtures::writeWholeFile(tmp / "piece.mid", "the piece");
    fixtures::writeWholeFile(out / "cb-1-2-1.csv", "the piece");
    fixtures::writeWholeFile(out / "piece.mid", "the piece");
    fixtures::writeWholeFile(out / "cb-9-9-9.csv", "an earlier run");
    fs::create_symlink(tmp / "piece.mid", out / "cb-1-1-1.csv");
    fs::create_hard_link(tmp / "piece.mid", out / "cb-2-1-1.csv");
    const auto isRun = [](const std::string& name) { return name.starts_with("cb-") && name.ends_with(".csv"); };
    struct Case {
        fs::path noted;
        std::string name;  // the set's name it is found under; empty: none
    };
    const std::vector<Case> cases = {
        {tmp / "lk" / "o" / ".." / "out" / "cb-1-2-1.csv", "cb-1-2-1.csv"},
        {out / "cb-3-1-1.csv", "cb-3-1-1.csv"},
        {out / "piece.mid", ""},
    };
    for (const Case& c : cases) {
        fixtures::ScopedRunFiles run;
        run.files().noteInput("the plan's piece (midi=) ", c.noted);
        const auto found = platform::inputInSet(out, isRun);
        ASSERT_EQ(found.has_value(), !c.name.empty()) << c.noted;
        if (!found) continue;
        EXPECT_EQ(found->name, out / c.name);
        EXPECT_EQ(found->input.path, c.noted);
    }
    // Another name of an input elsewhere: the link and the hard link in the set's place.
    fixtures::ScopedRunFiles run;
    run.files().noteInput("the plan's piece (midi=) ", tmp / "piece.mid");
    const auto found = platform::inputInSet(out, isRun);
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->name == out / "cb-1-1-1.csv" || found->name == out / "cb-2-1-1.csv") << found->name;
    EXPECT_EQ(found->input.path, tmp / "piece.mid");
    fs::remove(out / "cb-1-1-1.csv");
    EXPECT_EQ(platform::inputInSet(out, isRun)->name, out / "cb-2-1-1.csv");
}

// A set moved in place never removes an input among the earlier set's files, nor moves over one:
// nothing goes or moves, its temporary files go, and the input keeps its bytes.
TEST(OutputLayer, ASetMovedInPlaceNeverRemovesAnInput) {
    TempFolder tmp;
    fixtures::ScopedRunFiles run;
    fixtures::writeWholeFile(tmp / "summary.json", "earlier summary");
    fixtures::writeWholeFile(tmp / "cb-1-1-1.csv", "the piece");
    run.files().noteInput("the plan's piece (midi=) ", tmp / "cb-1-1-1.csv");
    for (const bool asStale : {true, false}) {
        SCOPED_TRACE(asStale ? "an earlier set's file" : "a member's target");
        std::vector<platform::SetMember> members;
        std::vector<int> held;
        for (const char* name : {"runs.csv", asStale ? "cb-2-1-1.csv" : "cb-1-1-1.csv", "summary.json"}) {
            platform::TemporaryFile made;
            ASSERT_EQ(platform::createTemporaryBeside(tmp / "x", platform::NewFileAccess::Shared, made), "");
            held.push_back(made.descriptor);
            members.push_back({made.path, tmp / name});
        }
        std::vector<fs::path> stale = {tmp / "summary.json"};
        if (asStale) stale.push_back(tmp / "cb-1-1-1.csv");
        EXPECT_EQ(platform::replaceFileSet(stale, members),
                  "cannot write " + (tmp / "cb-1-1-1.csv").string() + ": it is the plan's piece (midi=) " +
                      (tmp / "cb-1-1-1.csv").string() + ", which this run reads");
        for (const int fd : held) ::close(fd);
        EXPECT_EQ(fixtures::readWholeFile(tmp / "cb-1-1-1.csv"), "the piece");
        EXPECT_EQ(fixtures::readWholeFile(tmp / "summary.json"), "earlier summary");
        EXPECT_FALSE(fs::exists(tmp / "runs.csv"));
        for (const platform::SetMember& member : members) EXPECT_FALSE(fs::exists(member.temporary));
    }
}

// A write into a pipe whose reader stopped reading says what it waits for, once.
TEST(OutputLayer, AWriteThatWaitsForAStalledReaderSaysWhatItWaitsFor) {
    // A program's signals, not yet asked to end (an earlier test's ending stays after its own).
    platform::TerminationSignals signals;
    TempFolder tmp;
    fixtures::ScopedRunFiles run(std::chrono::seconds(1));
    const fs::path fifo = tmp / "out.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    std::thread writer([&] {
        platform::OutputFile file;
        ASSERT_TRUE(file.create(fifo)) << file.lastError();
        const std::string block(1 << 20, 'x');  // more than a pipe holds
        EXPECT_TRUE(file.write(block.data(), block.size())) << file.lastError();
    });
    sonnarius::fixtures::pollUntil([&] { return !run.lines().empty(); });
    ASSERT_EQ(run.lines().size(), 1u);
    EXPECT_EQ(run.lines()[0], "waiting for the program that reads " + fifo.string() +
                                  ": it took nothing for 1 s; a signal to end this program (Ctrl+C) ends the wait");
    // The reader reads again: the write ends whole.
    char buffer[65536];
    std::size_t got = 0;
    EXPECT_TRUE(sonnarius::fixtures::pollUntil([&] {
        for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) > 0;) got += static_cast<std::size_t>(n);
        return got >= (1u << 20);
    })) << got << " bytes read";
    writer.join();
    ::close(reader);
    EXPECT_EQ(run.lines().size(), 1u);
}

}  // namespace
