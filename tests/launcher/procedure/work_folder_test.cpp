// The launcher's work folders: a start removes those a killed launcher left, and nothing else.
#include "launcher/procedure/work_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/common/temp_folder.h"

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
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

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
    std::string error;
    const fs::path folder = makeWorkFolder(root.path(), error);
    ASSERT_FALSE(folder.empty()) << error;
    EXPECT_EQ(folder.parent_path(), root.path());
    EXPECT_EQ(folder.filename().string().rfind(kWorkFolderPrefix, 0), 0u);
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    const std::string mark = readWholeFile(folder / kWorkFolderMark);
    EXPECT_EQ(mark, ownerMark(static_cast<int>(::getpid())));
    EXPECT_EQ(mark.rfind("pid=" + std::to_string(::getpid()) + "\nstart=", 0), 0u) << mark;
    EXPECT_TRUE(removeStaleWorkFolders(root.path()).empty()) << "the folder of a running launcher stays";
    EXPECT_TRUE(fs::exists(folder));

    EXPECT_TRUE(makeWorkFolder(root / "missing", error).empty());
    EXPECT_NE(error.find((root / "missing").string()), std::string::npos) << error;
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
        {"SonnariusPerfTest.check-gone1", gone, false},  // another name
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

}  // namespace
}  // namespace sonnarius::procedure
