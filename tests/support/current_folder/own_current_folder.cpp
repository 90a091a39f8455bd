// Every test of every test program runs in a fresh, empty current folder of its own, and fails
// naming what it left there. A program or an owner that a test makes without a folder of its own
// writes into the current folder (the player's start log, say): that used to be ctest's folder in
// the build tree, shared by the shares of one test program and by every run, where one test could
// read or clobber another's file and the tree filled.
//
// The folders: one per test program under the system's temporary folder ("sonnarius-cwd-XXXXXX"),
// holding one per test, named after it and removed when it ends. Outside a test the program stays
// in its own folder, which is checked at the end of each pass over the tests. The child of a
// threadsafe death test (the program started again for that one test) runs in its parent's folder
// for the test, so that what it writes is checked too.
//
// Each test also has a home of its own (HOME and the XDG folders under it): the programs keep their
// settings, their start-up cache and its secret in the user's folders, and tests that run at once
// shared the user's real ones (one test's cache met another's secret and was rebuilt under it) and
// wrote into a developer's own. The homes lie beside the current folders
// ("sonnarius-home-XXXXXX"), one per test, removed when it ends; what a program keeps there is
// its own business, so nothing left in a home fails a test. Outside a test (a suite's set-up) the
// program's own home is set.
//
// Registered before main runs, so that a main's own listener (fresh owners of a layer) makes its
// owners in the test's folder and removes them before the folder is checked.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;

// "<pid> <folder>": the program's folder, for its own children.
constexpr const char* kFoldersVariable = "SONNARIUS_TEST_CURRENT_FOLDERS";
// Enough names to find the culprit; the count says the rest.
constexpr std::size_t kNamesShown = 20;

// What lies in `folder`, relative to it and sorted; a folder is named before what it holds.
std::vector<std::string> leftIn(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().lexically_relative(folder).string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string listed(const std::vector<std::string>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size() && i < kNamesShown; ++i) text += (i == 0 ? "" : ", ") + names[i];
    if (names.size() > kNamesShown) text += " and " + std::to_string(names.size() - kNamesShown) + " more";
    return text;
}

// Removes what a test left, a folder it made unwritable too.
void removeAll(const fs::path& path) {
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(path, ec))) {
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
        for (fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied, ec), end;
             !ec && it != end; it.increment(ec)) {
            std::error_code ignored;
            if (it->is_directory(ignored) && !it->is_symlink(ignored))
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
    }
    fs::remove_all(path, ec);
}

// "Suite.Test" (a parameterised test's slashes made underscores), short enough for a file name.
std::string folderName(std::string name) {
    std::replace(name.begin(), name.end(), '/', '_');
    return name.substr(0, 200);
}

std::string fullName(const ::testing::TestInfo& test) {
    return std::string(test.test_suite_name()) + "." + test.name();
}

bool enter(const fs::path& folder) { return ::chdir(folder.c_str()) == 0; }

[[noreturn]] void noFolder(const char* what, const fs::path& where) {
    std::fprintf(stderr, "test program: no %s of its own could be made in %s\n", what, where.c_str());
    std::exit(1);
}

// A new folder of the program's under the system's temporary folder, from `pattern` ("…-XXXXXX").
fs::path madeFolder(const char* pattern, const char* what) {
    std::error_code ec;
    const fs::path temp = fs::temp_directory_path(ec);
    std::string path = ((ec ? fs::path("/tmp") : temp) / pattern).string();
    if (::mkdtemp(path.data()) == nullptr) noFolder(what, path);
    return path;
}

// The user's folders a program finds through the environment, each under `home`.
const struct {
    const char* variable;
    const char* under;  // relative to the home; empty: the home itself
} kHomeFolders[] = {{"HOME", ""},
                    {"XDG_CONFIG_HOME", ".config"},
                    {"XDG_CACHE_HOME", ".cache"},
                    {"XDG_DATA_HOME", ".local/share"},
                    {"XDG_STATE_HOME", ".local/state"}};

// Makes `home` with its folders and points the environment at them; false if it cannot.
bool useHome(const fs::path& home) {
    for (const auto& folder : kHomeFolders) {
        const fs::path path = *folder.under == '\0' ? home : home / folder.under;
        std::error_code ec;
        fs::create_directories(path, ec);
        if (ec || ::setenv(folder.variable, path.c_str(), 1) != 0) return false;
    }
    return true;
}

class OwnCurrentFolder : public ::testing::EmptyTestEventListener {
    void OnTestProgramStart(const ::testing::UnitTest&) override {
        root_ = madeFolder("sonnarius-cwd-XXXXXX", "current folder");
        if (!enter(root_)) noFolder("current folder", root_);
        ::setenv(kFoldersVariable, (std::to_string(::getpid()) + " " + root_.string()).c_str(), 1);
        homes_ = madeFolder("sonnarius-home-XXXXXX", "home");
        if (!useHome(homes_ / "program")) noFolder("home", homes_);
    }

    void OnTestStart(const ::testing::TestInfo& test) override {
        if (root_.empty()) return;
        current_ = root_ / folderName(fullName(test));
        std::error_code ec;
        removeAll(current_);
        fs::create_directory(current_, ec);
        if (ec || !enter(current_)) {
            ADD_FAILURE() << fullName(test) << ": its current folder " << current_ << " cannot be made or entered";
            current_.clear();
        }
        home_ = homes_ / folderName(fullName(test));
        removeAll(home_);
        if (!useHome(home_)) ADD_FAILURE() << fullName(test) << ": its home " << home_ << " cannot be made";
    }

    void OnTestEnd(const ::testing::TestInfo& test) override {
        if (!home_.empty()) {
            useHome(homes_ / "program");
            removeAll(home_);
            home_.clear();
        }
        if (current_.empty()) return;
        enter(root_);
        const std::vector<std::string> left = leftIn(current_);
        if (!left.empty())
            ADD_FAILURE() << fullName(test) << " left files in its current folder " << current_.string() << ": "
                          << listed(left) << " (a test gives what it runs or makes a folder of its own, e.g. a TempFolder)";
        removeAll(current_);
        current_.clear();
    }

    void OnTestIterationEnd(const ::testing::UnitTest&, int) override {
        if (root_.empty()) return;
        const std::vector<std::string> left = leftIn(root_);
        if (left.empty()) return;
        ADD_FAILURE() << "written into the test program's current folder " << root_.string()
                      << " outside its tests: " << listed(left);
        for (const std::string& name : left) removeAll(root_ / name);
    }

    void OnTestProgramEnd(const ::testing::UnitTest& unit) override {
        if (root_.empty()) return;
        enter(unit.original_working_dir());
        if (const std::vector<std::string> left = leftIn(root_); !left.empty())
            std::fprintf(stderr, "test program: written into its current folder %s after its tests: %s\n",
                         root_.c_str(), listed(left).c_str());
        removeAll(root_);
        removeAll(homes_);
    }

    fs::path root_;     // the program's own folder; empty: none (still in the folder it started in)
    fs::path current_;  // the running test's folder
    fs::path homes_;    // the program's homes: its own ("program") and one per test
    fs::path home_;     // the running test's home
};

// A threadsafe death test's child is the program started again with GoogleTest's internal flag and
// a filter naming its one test; no listener hears of it, and GoogleTest starts it in the folder the
// program was started in. It goes to the folder its parent made for the test.
void enterTheParentsTestFolder() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    bool child = false;
    std::string filter;
    for (std::string arg; std::getline(in, arg, '\0');) {
        if (arg.rfind("--gtest_internal_run_death_test=", 0) == 0) child = true;
        if (arg.rfind("--gtest_filter=", 0) == 0) filter = arg.substr(std::strlen("--gtest_filter="));
    }
    const char* given = std::getenv(kFoldersVariable);
    if (!child || filter.empty() || given == nullptr) return;
    const std::string folders = given;
    const std::size_t space = folders.find(' ');
    if (space == std::string::npos || folders.substr(0, space) != std::to_string(::getppid())) return;
    enter(fs::path(folders.substr(space + 1)) / folderName(filter));
}

[[maybe_unused]] const bool kInstalled = [] {
    enterTheParentsTestFolder();
    ::testing::UnitTest::GetInstance()->listeners().Append(new OwnCurrentFolder);
    return true;
}();

}  // namespace
