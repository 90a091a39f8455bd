// The launcher's work folders: a start removes those a killed launcher left, and nothing else.
#include "launcher/procedure/work_folder.h"
#include "launcher/procedure/drive_lock.h"
#include "launcher/procedure/stopped_tests.h"
#include "platform/regular_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/common/temp_folder.h"
#include "tests/support/platform/scoped_run_files.h"
#include "tests/support/polling/child_process.h"
#include "tests/support/polling/pipe_reading.h"

namespace sonnarius::procedure {
namespace {

namespace fs = std::filesystem;
using fixtures::readWholeFile;
using fixtures::TempFolder;
using fixtures::writeWholeFile;

// The id of a process that has ended and been reaped.
int goneProcess() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    fixtures::ChildProcess(child).wait();
    return child;
}

// A process of its own that holds `file`'s lock until it is let go: what a launcher in another
// process namespace is to a sweep here, whose process ids name nothing of it.
class LockHolder {
public:
    explicit LockHolder(const fs::path& file) {
        int ready[2], release[2];
        if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            platform::FileLock lock;
            const char taken = lock.acquire(file) ? 'y' : 'n';
            if (::write(ready[1], &taken, 1) != 1) ::_exit(1);
            char ignored = 0;
            while (::read(release[0], &ignored, 1) > 0) {
            }
            ::_exit(0);
        }
        process_ = fixtures::ChildProcess(pid);
        ::close(ready[1]);
        ::close(release[0]);
        std::string taken;
        if (fixtures::readBytesWithin(ready[0], taken, 1))
            held_ = taken == "y";
        else
            ADD_FAILURE() << "the lock holder did not say whether it took the lock"
                          << (process_.running() ? " within " + std::to_string(fixtures::kPatience.count()) + " minutes"
                                                 : ": it ended first");
        ::close(ready[0]);
        release_ = release[1];
    }
    ~LockHolder() { letGo(); }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    bool held() const { return held_; }
    // Ends the holder; its lock goes with it.
    void letGo() {
        if (release_ >= 0) ::close(release_);
        release_ = -1;
        if (process_.started()) {
            EXPECT_EQ(process_.wait(), 0) << "the lock holder did not end once let go";
        }
        process_ = fixtures::ChildProcess();
    }

private:
    fixtures::ChildProcess process_;
    int release_ = -1;
    bool held_ = false;
};

std::string replace(std::string text, const std::string& key, const std::string& value) {
    const std::size_t at = text.find(key + "=");
    const std::size_t end = text.find('\n', at);
    return text.replace(at, end - at, key + "=" + value);
}

// A work folder with `mark` as its mark and a file of 1000 bytes.
fs::path markedFolder(const fs::path& root, const std::string& name, const std::string& mark) {
    const fs::path folder = root / name;
    fs::create_directory(folder);
    writeWholeFile(folder / kWorkFolderMark, mark);
    writeWholeFile(folder / "SonnariusPerfTest.snorg", std::string(1000, 'x'));
    return folder;
}

TEST(WorkFolder, AFreshFolderIsPrivateAndMarkedAsThisProcesss) {
    TempFolder root;
    fixtures::ScopedRunFiles run;
    std::string error;
    platform::FileLock lock;
    const fs::path folder = makeWorkFolder(root.path(), lock, error);
    ASSERT_FALSE(folder.empty()) << error;
    // What its players leave there is read back (a start log read for why a player failed, then
    // removed before the next player starts): no input of the run, which keeps no file of it.
    writeWholeFile(folder / "SonnariusStart_v140.log", "ERROR: x\r\n");
    std::string text;
    ASSERT_EQ(platform::readRegularFile(folder / "SonnariusStart_v140.log", 4096, text), platform::RegularFileRead::ok);
    EXPECT_FALSE(platform::inputWithin(folder));
    EXPECT_TRUE(lock.held());
    EXPECT_EQ(folder.parent_path(), root.path());
    EXPECT_EQ(folder.filename().string().rfind(kWorkFolderPrefix, 0), 0u);
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    const std::string mark = readWholeFile(folder / kWorkFolderMark);
    EXPECT_EQ(mark, ownerMark(static_cast<int>(::getpid())));
    EXPECT_EQ(mark.rfind("pid=" + std::to_string(::getpid()) + "\nstart=", 0), 0u) << mark;
    EXPECT_TRUE(removeStaleWorkFolders(root.path()).empty()) << "the folder of a running launcher stays";
    EXPECT_TRUE(fs::exists(folder));

    platform::FileLock other;
    EXPECT_TRUE(makeWorkFolder(root / "missing", other, error).empty());
    EXPECT_FALSE(other.held());
    EXPECT_NE(error.find((root / "missing").string()), std::string::npos) << error;
}

TEST(WorkFolder, AHeldLockKeepsAFolderWhateverItsMarkSaysAndAFreeOneLetsItGo) {
    TempFolder root;
    std::string error;
    // A launcher's folder as it makes it, its mark then naming a process that is not there here:
    // ids of another process namespace, or of a launcher since gone.
    platform::FileLock mine;
    const fs::path folder = makeWorkFolder(root.path(), mine, error);
    ASSERT_FALSE(folder.empty()) << error;
    const std::string gone = replace(readWholeFile(folder / kWorkFolderMark), "pid", std::to_string(goneProcess()));
    writeWholeFile(folder / kWorkFolderMark, gone);
    mine.release();
    LockHolder other(folder / kWorkFolderLock);
    ASSERT_TRUE(other.held());

    EXPECT_FALSE(workFolderIsStale(folder, gone));
    EXPECT_TRUE(removeStaleWorkFolders(root.path()).empty());
    EXPECT_TRUE(fs::exists(folder / "SonnariusPerfTest.owner"));

    // Its launcher ended: nothing holds the lock any more.
    other.letGo();
    EXPECT_TRUE(workFolderIsStale(folder, gone));
    const std::vector<StaleFolder> stale = removeStaleWorkFolders(root.path());
    ASSERT_EQ(stale.size(), 1u);
    EXPECT_EQ(stale[0].path, folder);
    EXPECT_FALSE(fs::exists(folder));
}

TEST(WorkFolder, OnlyFoldersOfThisUserWhoseLauncherIsGoneAreRemoved) {
    TempFolder root, elsewhere;
    const std::string mine = ownerMark(static_cast<int>(::getpid()));
    ASSERT_FALSE(mine.empty());
    const std::string gone = replace(mine, "pid", std::to_string(goneProcess()));
    // What a folder holds that is not the launcher's own: behind a link inside a stale folder.
    writeWholeFile(elsewhere / "keep.txt", "kept");

    const struct {
        const char* name;
        std::string mark;  // empty: no mark
        bool removed;
    } cases[] = {
        {"SonnariusPerfTest.work-gone01", gone, true},
        // The same id taken by another process since, or a mark of an earlier boot.
        {"SonnariusPerfTest.work-reuse1", replace(mine, "start", "1"), true},
        {"SonnariusPerfTest.work-boot01", replace(mine, "boot", "00000000-0000-0000-0000-000000000000"), true},
        {"SonnariusPerfTest.work-alive1", mine, false},
        {"SonnariusPerfTest.work-nomark", "", false},
        // A self-check's scratch folder, marked and locked alike.
        {"SonnariusPerfTest.check-gone1", gone, true},
        {"SonnariusPerfTest.check-alive", mine, false},
        {"SonnariusPerfTest.other-gone1", gone, false},
        {"Other.work-gone01", gone, false},
    };
    for (const auto& c : cases) {
        const fs::path folder = markedFolder(root.path(), c.name, c.mark);
        if (c.mark.empty()) fs::remove(folder / kWorkFolderMark);
    }
    fs::create_directory_symlink(elsewhere.path(), root / "SonnariusPerfTest.work-gone01" / "outside");
    // A link named like a work folder, to a stale folder elsewhere: never followed.
    markedFolder(elsewhere.path(), "target", gone);
    fs::create_directory_symlink(elsewhere / "target", root / "SonnariusPerfTest.work-link01");
    // A mark that is a link to a mark: not the launcher's own file.
    const fs::path linkedMark = root / "SonnariusPerfTest.work-lnmark";
    fs::create_directory(linkedMark);
    writeWholeFile(elsewhere / "mark", gone);
    fs::create_symlink(elsewhere / "mark", linkedMark / kWorkFolderMark);
    // A file, not a folder.
    writeWholeFile(root / "SonnariusPerfTest.work-file01", gone);

    const std::vector<StaleFolder> stale = removeStaleWorkFolders(root.path());
    std::size_t removed = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(fs::exists(fs::symlink_status(root / c.name)), !c.removed) << c.name;
        if (!c.removed) continue;
        ++removed;
        bool listed = false;
        for (const StaleFolder& s : stale) {
            if (s.path != root / c.name) continue;
            listed = true;
            EXPECT_EQ(s.error, "") << c.name;
            EXPECT_GE(s.bytes, 1000u) << c.name;
        }
        EXPECT_TRUE(listed) << c.name;
    }
    EXPECT_EQ(stale.size(), removed);
    EXPECT_EQ(readWholeFile(elsewhere / "keep.txt"), "kept");
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(root / "SonnariusPerfTest.work-link01")));
    EXPECT_TRUE(fs::exists(elsewhere / "target" / "SonnariusPerfTest.snorg"));
    EXPECT_TRUE(fs::exists(linkedMark));
    EXPECT_TRUE(fs::exists(root / "SonnariusPerfTest.work-file01"));
}

// A launcher killed outright during a test left its work folder with the record of the JACK
// server's period in it. The next start, which runs with the output layer as every program does,
// reads the record to put the period back and removes the folder all the same: a file read to clean
// up keeps nothing (it once kept the folder for good, "it holds the file .../SonnariusPerfTest.period,
// which this run reads", at every later start). A file the run itself reads, put there, still keeps
// the folder, said; so does the drive's lock while a test holds it, and a lock file left by a test
// killed outright goes with its folder, named with its process.
TEST(WorkFolder, AKilledTestsFolderGoesAtTheNextStartWithTheRecordsItWasReadFor) {
    TempFolder drive, other;
    fixtures::ScopedRunFiles run;
    const ServerPeriodRecord record{"sonnarius-none", 1024, {256, 512}};
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::string error;
        platform::FileLock work, driveLock;
        const bool made = !makeWorkFolder(drive.path(), work, error).empty() &&
                          !makeWorkFolder(other.path(), work, error).empty() &&
                          driveLock.acquire(drive / kDriveLockFile);
        for (const fs::path& root : {drive.path(), other.path()})
            for (const auto& entry : fs::directory_iterator(root))
                if (entry.is_directory() && !writeServerPeriodRecord(entry.path(), record).empty()) ::_exit(1);
        if (!made) ::_exit(1);
        ::kill(::getpid(), SIGKILL);
    }
    fixtures::ChildProcess launcher(pid);
    launcher.wait();
    ASSERT_EQ(launcher.endingSignal(), SIGKILL) << "exit code " << launcher.exitCode();
    fs::path kept;
    for (const auto& entry : fs::directory_iterator(other.path())) kept = entry.path();
    // A file this run reads (named on its command line) lies in the other drive's folder.
    writeWholeFile(kept / "settings.ini", "[PerfTest]\n");
    platform::noteInput("the launcher's settings ", kept / "settings.ini");

    const std::vector<std::string> said = cleanUpStoppedTests(drive.path());
    ASSERT_EQ(said.size(), 2u) << ::testing::PrintToString(said);
    EXPECT_EQ(said[0].rfind("removed " + (drive / kWorkFolderPrefix).string(), 0), 0u) << said[0];
    EXPECT_TRUE(said[0].ends_with(" MB), the work folder of an earlier test whose launcher ended without removing it"))
        << said[0];
    EXPECT_EQ(said[1], "removed " + (drive / kDriveLockFile).string() +
                           ", the drive lock of an earlier test that ended without removing it (process " +
                           std::to_string(pid) + ")");
    EXPECT_TRUE(fs::is_empty(drive.path()));

    const std::vector<StaleFolder> stale = removeStaleWorkFolders(other.path());
    ASSERT_EQ(stale.size(), 1u);
    ASSERT_TRUE(stale[0].serverPeriod) << "the period is put back whether the folder goes or not";
    EXPECT_EQ(stale[0].serverPeriod->period, 1024u);
    EXPECT_EQ(staleFolderText(stale[0]), "cannot remove " + kept.string() +
                                             " (0 MB), the work folder of an earlier test: it holds the launcher's "
                                             "settings " +
                                             (kept / "settings.ini").string() + ", which this run reads");
    EXPECT_TRUE(fs::exists(kept / kServerPeriodFile));

    // A test that runs holds its drive's lock: the lock stays.
    platform::FileLock running;
    ASSERT_TRUE(running.acquire(drive / kDriveLockFile));
    EXPECT_TRUE(cleanUpStoppedTests(drive.path()).empty());
    EXPECT_TRUE(fs::exists(drive / kDriveLockFile));
}

// A self-check killed outright (SIGKILL while it wrote its test copy of the player) left its
// scratch folder beside its report, with no mark nor lock, for good. It is marked and locked now,
// and the next sweep of that folder (the next self-check there, a launcher's start on that drive)
// removes it, said as what it is; a self-check under way keeps its own.
TEST(WorkFolder, AKilledSelfChecksFolderGoesAtTheNextSweepOfItsFolder) {
    TempFolder beside;
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::string error;
        platform::FileLock lock;
        const fs::path folder = makeWorkFolder(beside.path(), lock, error, WorkFolderKind::selfCheck);
        if (folder.empty()) ::_exit(1);
        writeWholeFile(folder / "SonnariusPerfHost", std::string(3 << 20, 'x'));
        ::kill(::getpid(), SIGKILL);
    }
    fixtures::ChildProcess check(pid);
    check.wait();
    ASSERT_EQ(check.endingSignal(), SIGKILL) << "exit code " << check.exitCode();
    fs::path left;
    for (const auto& entry : fs::directory_iterator(beside.path())) left = entry.path();
    ASSERT_EQ(left.filename().string().rfind(kCheckFolderPrefix, 0), 0u) << left;
    platform::FileLock running;
    std::string error;
    const fs::path mine = makeWorkFolder(beside.path(), running, error, WorkFolderKind::selfCheck);
    ASSERT_FALSE(mine.empty()) << error;

    EXPECT_EQ(cleanUpStoppedTests(beside.path()),
              std::vector<std::string>{"removed " + left.string() +
                                       " (3 MB), the scratch folder of an earlier self-check whose launcher ended "
                                       "without removing it"});
    EXPECT_FALSE(fs::exists(left));
    EXPECT_TRUE(fs::exists(mine / kWorkFolderMark));
    EXPECT_FALSE(removeWorkFolder(mine));
}

// A folder in the work folder made read-only (a user's chmod; a run folder made so to see a write
// fail) keeps what is in it from a plain removal, which left the whole work folder behind. The
// launcher made them all, and removes them all the same; a link inside is not followed. (As the
// administrator, whom no mode stops, this passes either way.)
TEST(WorkFolder, FoldersMadeReadOnlyInsideAreRemovedToo) {
    TempFolder root, elsewhere;
    const fs::path folder = root / "SonnariusPerfTest.work-ro0001";
    fs::create_directories(folder / "run1" / "closed");
    writeWholeFile(folder / "run1" / "trace.csv", "x");
    writeWholeFile(folder / "run1" / "closed" / "result-1.txt", "x");
    fs::create_directory(elsewhere / "kept");
    ASSERT_EQ(::chmod((elsewhere / "kept").c_str(), 0500), 0);
    fs::create_directory_symlink(elsewhere / "kept", folder / "run1" / "link");
    ASSERT_EQ(::chmod((folder / "run1" / "closed").c_str(), 0), 0);
    ASSERT_EQ(::chmod((folder / "run1").c_str(), 0500), 0);

    EXPECT_FALSE(removeWorkFolder(folder));
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder)));
    EXPECT_TRUE(fs::exists(elsewhere / "kept"));
    EXPECT_EQ(fs::status(elsewhere / "kept").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_exec);
    ::chmod((elsewhere / "kept").c_str(), 0700);
}

// The period record a killed test left is read back as it was written; a damaged one, or one
// behind a link, is no record, so nothing is set on a server from it.
TEST(ServerPeriodRecord, ReadsItsOwnTextAndNothingDamaged) {
    const ServerPeriodRecord written{"default", 1024, {256, 512}};
    const auto back = parseServerPeriodText(serverPeriodText(written));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->server, "default");
    EXPECT_EQ(back->period, 1024u);
    EXPECT_EQ(back->testPeriods, (std::vector<std::uint32_t>{256, 512}));
    const char* const damaged[] = {
        "",
        "server=default\nperiod=1024\n",
        "server=\nperiod=1024\ntest_periods=256\n",
        "server=default\nperiod=0\ntest_periods=256\n",
        "server=default\nperiod=1024x\ntest_periods=256\n",
        "server=default\nperiod=99999999999\ntest_periods=256\n",
        "server=default\nperiod=1024\ntest_periods=256,,512\n",
        "server=default\nperiod=-1\ntest_periods=256\n",
    };
    for (const char* text : damaged) EXPECT_FALSE(parseServerPeriodText(text)) << text;

    TempFolder root;
    ASSERT_EQ(writeServerPeriodRecord(root.path(), written), "");
    EXPECT_TRUE(readServerPeriodRecord(root.path()));
    const fs::path linked = root / "linked";
    fs::create_directory(linked);
    fs::create_symlink(root / kServerPeriodFile, linked / kServerPeriodFile);
    EXPECT_FALSE(readServerPeriodRecord(linked));
}

}  // namespace
}  // namespace sonnarius::procedure
