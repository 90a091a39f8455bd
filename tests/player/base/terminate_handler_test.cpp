/*
 * Checks what the process leaves behind when it terminates: one line on standard error, the same
 * line appended to results/terminate.log, and death by SIGABRT. Each death test runs terminateWith
 * in a forked child, and the parent then reads the log the child left on disk. The folder comes
 * from SONNARIUS_REFERENCE_ROOT or else is the current one.
 */
#include "player/base/terminate_handler.h"

#include "tests/support/common/temp_folder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <exception>
#include <stdexcept>

using namespace sonnarius;
using namespace sonnarius::base;

namespace {

enum class Throw { nothing, standard, other };

// Terminates the way a program does: directly, or while an exception is being handled.
[[noreturn]] void terminateWith(Throw what) {
    try {
        switch (what) {
            case Throw::nothing: break;
            case Throw::standard: throw std::runtime_error("pipe table corrupt");
            case Throw::other: throw 42;
        }
    } catch (...) {
        // Called inside the catch block, so the exception is still the current one and its text
        // can be reported.
        std::terminate();
    }
    // Reached only for Throw::nothing, where no exception is current.
    std::terminate();
}

// The marker keeps an absent file apart from an empty one.
std::string fileOrMissing(const std::filesystem::path& file) {
    return std::filesystem::exists(file) ? fixtures::readWholeFile(file) : "<missing>";
}

}  // namespace

// The test installs nothing itself, so the handler has to be in place by the time main runs the
// tests.
TEST(TerminateHandler, InstalledBeforeMain) { EXPECT_EQ(std::get_terminate(), &base::onTerminate); }

TEST(TerminateHandlerDeathTest, WritesOneLineUnderTheReferenceRootAndAborts) {
    // Forked without re-running the test, so the child sees these temporary folders.
    GTEST_FLAG_SET(death_test_style, "fast");
    struct Case {
        Throw what;
        // Serves twice: without its newline as the pattern for standard error, and whole as the
        // line expected in the log.
        const char* line;
    };
    const Case cases[] = {
        {Throw::nothing, "terminate called without an active exception\n"},
        {Throw::standard, "terminate: pipe table corrupt\n"},
        {Throw::other, "terminate: unknown exception\n"},
    };
    for (const Case& c : cases) {
        fixtures::TempFolder root;
        // Also has a results folder and is the current one, so a log in the wrong place would show
        // up.
        fixtures::TempFolder elsewhere;
        std::filesystem::create_directory(root / "results");
        std::filesystem::create_directory(elsewhere / "results");
        fixtures::CurrentFolder cd(elsewhere.path());
        fixtures::ScopedEnv env("SONNARIUS_REFERENCE_ROOT", root.path().c_str());
        // The earlier line must survive, which proves that the handler appends.
        fixtures::writeWholeFile(root / "results/terminate.log", "earlier\n");

        // The line on standard error too.
        EXPECT_EXIT(terminateWith(c.what), ::testing::KilledBySignal(SIGABRT),
                    std::string(c.line).substr(0, std::string(c.line).size() - 1));

        EXPECT_EQ(fileOrMissing(root / "results/terminate.log"), std::string("earlier\n") + c.line);
        EXPECT_EQ(fileOrMissing(elsewhere / "results/terminate.log"), "<missing>");
    }
}

TEST(TerminateHandlerDeathTest, WithoutUsableRootUsesTheCurrentFolderAndNeverCreatesResults) {
    // Forked without re-running the test, so the child sees these temporary folders.
    GTEST_FLAG_SET(death_test_style, "fast");
    const char* empty = "";
    // The cast gives both list elements one type; a bare nullptr would stop the list's type from
    // being deduced.
    for (const char* rootValue : {static_cast<const char*>(nullptr), empty}) {
        fixtures::TempFolder withResults;
        std::filesystem::create_directory(withResults / "results");
        {
            fixtures::CurrentFolder cd(withResults.path());
            fixtures::ScopedEnv env("SONNARIUS_REFERENCE_ROOT", rootValue);
            EXPECT_EXIT(terminateWith(Throw::nothing), ::testing::KilledBySignal(SIGABRT), "");
        }
        EXPECT_EQ(fileOrMissing(withResults / "results/terminate.log"),
                  "terminate called without an active exception\n");

        fixtures::TempFolder bare;
        {
            fixtures::CurrentFolder cd(bare.path());
            fixtures::ScopedEnv env("SONNARIUS_REFERENCE_ROOT", rootValue);
            EXPECT_EXIT(terminateWith(Throw::standard), ::testing::KilledBySignal(SIGABRT), "");
        }
        // Here the child must still die by SIGABRT, but without making the folder.
        EXPECT_FALSE(std::filesystem::exists(bare / "results"));
    }
}
