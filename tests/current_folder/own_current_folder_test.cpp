#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/common/build_tree.h"
#include "tests/support/common/program_run.h"
#include "tests/support/common/temp_folder.h"

namespace sonnarius::build_tree {
extern const char* const plantedTests;  // a test program whose tests leave files or look at their folder
}

namespace {

namespace fs = std::filesystem;
using sonnarius::fixtures::ProgramRun;
using sonnarius::fixtures::TempFolder;

struct FolderSeen {
    fs::path folder;
    bool empty = false;
};

struct PlantedRun {
    ProgramRun run;
    std::vector<FolderSeen> seen;  // each test's current folder as it found it, in order
};

// Runs the planted tests the filter picks: all of them in one process, whatever share of its
// program's tests this test runs in.
PlantedRun runPlanted(const std::string& filter, bool writeBetweenTests = false) {
    const TempFolder reportFolder;
    const fs::path report = reportFolder / "report.txt";
    std::map<std::string, std::optional<std::string>> environment = {
        {"PLANTED_REPORT", report.string()},
        {"GTEST_TOTAL_SHARDS", std::nullopt},
        {"GTEST_SHARD_INDEX", std::nullopt},
        {"PLANTED_BETWEEN", writeBetweenTests ? std::optional<std::string>("1") : std::nullopt},
    };
    PlantedRun planted{sonnarius::fixtures::runProgram(sonnarius::build_tree::plantedTests,
                                                       {"--gtest_filter=" + filter}, environment),
                       {}};
    std::istringstream lines(fs::exists(report) ? sonnarius::fixtures::readWholeFile(report) : "");
    for (std::string line; std::getline(lines, line);) {
        const std::size_t space = line.rfind(' ');
        planted.seen.push_back({line.substr(0, space), line.substr(space + 1) == "empty"});
    }
    return planted;
}

// Each test starts in an empty folder of its own, not the one the program was started in, and a
// test that tidies up after itself passes; the folders are gone when the program ends.
TEST(OwnCurrentFolder, EachTestStartsInAFreshEmptyFolderOfItsOwn) {
    const PlantedRun first = runPlanted("Planted.SeesAFreshEmptyFolder*");
    const PlantedRun second = runPlanted("Planted.SeesAFreshEmptyFolder*");
    ASSERT_EQ(first.run.exitCode, 0) << first.run.out << first.run.err;
    ASSERT_EQ(second.run.exitCode, 0) << second.run.out << second.run.err;
    ASSERT_EQ(first.seen.size(), 2u);
    ASSERT_EQ(second.seen.size(), 2u);
    std::vector<fs::path> folders;
    for (const PlantedRun* run : {&first, &second}) {
        for (const FolderSeen& seen : run->seen) {
            EXPECT_TRUE(seen.empty) << seen.folder;
            EXPECT_NE(seen.folder, fs::current_path());
            EXPECT_FALSE(fs::exists(seen.folder)) << seen.folder;
            EXPECT_FALSE(fs::exists(seen.folder.parent_path())) << seen.folder.parent_path();
            for (const fs::path& other : folders) EXPECT_NE(seen.folder, other);
            folders.push_back(seen.folder);
        }
    }
    // The two runs of one program do not share a folder, as ctest's shares of a program and
    // repeated runs used to share the build tree's.
    EXPECT_NE(first.seen[0].folder.parent_path(), second.seen[0].folder.parent_path());
    EXPECT_TRUE(fs::is_empty(fs::current_path()));
}

// What a test leaves in its folder fails that test, named with what it left; what the program
// writes there outside its tests fails the run.
TEST(OwnCurrentFolder, WhatIsLeftFailsTheRunNamingTheTestAndTheFiles) {
    struct Row {
        const char* filter;
        bool writeBetweenTests;
        std::vector<std::string> said;
    };
    const Row rows[] = {
        {"Planted.LeavesFiles",
         false,
         {"Planted.LeavesFiles left files in its current folder ", ": left.txt, sub, sub/deeper.txt (a test gives"}},
        // The threadsafe death test's child runs in the test's folder, and what it writes is found.
        {"Planted.LeavesAFileFromADeathTestChild",
         false,
         {"Planted.LeavesAFileFromADeathTestChild left files in its current folder ", ": child.txt (a test gives"}},
        {"Planted.SeesAFreshEmptyFolder", true, {"outside its tests: between.txt"}},
    };
    for (const Row& row : rows) {
        const PlantedRun planted = runPlanted(row.filter, row.writeBetweenTests);
        const std::string said = planted.run.out + planted.run.err;
        EXPECT_EQ(planted.run.exitCode, 1) << row.filter << "\n" << said;
        for (const std::string& text : row.said)
            EXPECT_NE(said.find(text), std::string::npos) << row.filter << ": " << text << "\n" << said;
        ASSERT_FALSE(planted.seen.empty()) << row.filter << "\n" << said;
        EXPECT_TRUE(planted.seen[0].empty) << row.filter;
        EXPECT_FALSE(fs::exists(planted.seen[0].folder.parent_path())) << row.filter;
    }
    EXPECT_TRUE(fs::is_empty(fs::current_path()));
}

// Each test has a home of its own (HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME under it), not the user's,
// which it may fill (a program's settings and start-up cache) without failing; it is gone when the
// program ends.
TEST(OwnCurrentFolder, EachTestHasAHomeOfItsOwnThatGoesWithIt) {
    const PlantedRun planted = runPlanted("Planted.SeesAHomeOfItsOwn*");
    ASSERT_EQ(planted.run.exitCode, 0) << planted.run.out << planted.run.err;
    ASSERT_EQ(planted.seen.size(), 2u);
    const passwd* user = ::getpwuid(::getuid());
    ASSERT_NE(user, nullptr);
    std::vector<fs::path> homes;
    for (const FolderSeen& seen : planted.seen) {
        // "<HOME> <XDG_CONFIG_HOME> <XDG_CACHE_HOME>": runPlanted split off the line's last word.
        std::istringstream words(seen.folder.string());
        fs::path home, config, cache;
        words >> home >> config >> cache;
        EXPECT_EQ(config, home / ".config");
        EXPECT_EQ(cache, home / ".cache");
        EXPECT_NE(home, fs::path(user->pw_dir));
        EXPECT_EQ(home.filename().string().rfind("Planted.SeesAHomeOfItsOwn", 0), 0u) << home;
        EXPECT_FALSE(fs::exists(home.parent_path())) << home;
        for (const fs::path& other : homes) EXPECT_NE(home, other);
        homes.push_back(home);
    }
    // The cache folder took the file ("writable", not "not writable").
    for (const FolderSeen& seen : planted.seen) EXPECT_EQ(seen.folder.string().rfind(" not"), std::string::npos);
}

}  // namespace
