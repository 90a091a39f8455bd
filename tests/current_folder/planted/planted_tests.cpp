// Tests that the current-folder check must let pass or fail, run by own_current_folder_test.cpp.
// Each appends "<its current folder> <empty|not empty>" to the file PLANTED_REPORT names (an
// absolute path outside the folders checked); the home tests append "<HOME> <XDG_CONFIG_HOME>
// <XDG_CACHE_HOME> <writable|not writable>" instead.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

void reportFolder() {
    const fs::path here = fs::current_path();
    const bool empty = fs::is_empty(here);
    const char* report = std::getenv("PLANTED_REPORT");
    ASSERT_NE(report, nullptr);
    std::ofstream(report, std::ios::app) << here.string() << (empty ? " empty" : " not empty") << "\n";
}

void write(const fs::path& file) {
    if (file.has_parent_path()) fs::create_directories(file.parent_path());
    std::ofstream(file) << "x\n";
}

// PLANTED_BETWEEN set: the program writes into its current folder after its tests, outside any.
class WritesBetweenTests : public ::testing::Environment {
    void TearDown() override {
        if (std::getenv("PLANTED_BETWEEN") != nullptr) write("between.txt");
    }
};
[[maybe_unused]] ::testing::Environment* const kBetween = ::testing::AddGlobalTestEnvironment(new WritesBetweenTests);

TEST(Planted, SeesAFreshEmptyFolder) {
    reportFolder();
    write("mine.txt");  // taken away again: a test may use its folder
    fs::remove("mine.txt");
}

TEST(Planted, SeesAFreshEmptyFolderToo) {
    reportFolder();
    write("mine.txt");
    fs::remove("mine.txt");
}

// Writes into its cache folder, as a program keeps its start-up cache there.
void reportHome() {
    const char* report = std::getenv("PLANTED_REPORT");
    ASSERT_NE(report, nullptr);
    std::string line;
    for (const char* variable : {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
        const char* value = std::getenv(variable);
        line += std::string(value != nullptr ? value : "(unset)") + " ";
    }
    const char* cache = std::getenv("XDG_CACHE_HOME");
    bool writable = false;
    if (cache != nullptr) {
        write(fs::path(cache) / "Program" / "startup.cache");
        writable = fs::exists(fs::path(cache) / "Program" / "startup.cache");
    }
    std::ofstream(report, std::ios::app) << line << (writable ? "writable" : "not writable") << "\n";
}

TEST(Planted, SeesAHomeOfItsOwn) { reportHome(); }

TEST(Planted, SeesAHomeOfItsOwnToo) { reportHome(); }

TEST(Planted, LeavesFiles) {
    reportFolder();
    write("left.txt");
    write("sub/deeper.txt");
}

TEST(Planted, LeavesAFileFromADeathTestChild) {
    reportFolder();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            write("child.txt");
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
