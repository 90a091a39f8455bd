#pragma once
// A small organ for the tests that play a piece through the programs, and how they start them.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/common/program_run.h"
#include "tests/support/common/temp_folder.h"
#include "tests/support/demo/demo_organs.h"
#include "tools/demo/demo_organ.h"

namespace sonnarius {

struct ProgramRan {
    int exitCode = -1;
    std::string out, err;
};

// A program of the build started in `folder`, as a user starts it (its settings in the folder);
// waited for with a deadline no passing run comes near.
inline ProgramRan runProgramIn(const std::filesystem::path& folder, const std::string& program,
                               const std::vector<std::string>& args) {
    const pid_t pid = fixtures::startProgram(program, args, {{"APPDATA", (folder / "settings").string()}},
                                             folder / "err.txt", folder, folder / "out.txt");
    ProgramRan ran;
    ran.exitCode = fixtures::waitForProgram(pid, std::chrono::minutes(10));
    ran.out = fixtures::readWholeFile(folder / "out.txt");
    ran.err = fixtures::readWholeFile(folder / "err.txt");
    return ran;
}

// One rank of short pipes sounding every twelfth key (60 among them) without noises, so that
// silence is silence; written once for a suite.
class OneRankOrgan : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        organ_ = new fixtures::TempFolder();
        demo::DemoOrganOptions options;
        options.ranks = 1;
        options.perspectives = 1;
        options.noteStep = 12;
        options.mainSeconds = 0.25;
        options.releaseSeconds = 0.2;
        options.releaseDecaySeconds = 0;
        options.noises = false;
        sonnarius::fixtures::writeDemoOrgan(organ_->path(), options);
    }
    static void TearDownTestSuite() {
        delete organ_;
        organ_ = nullptr;
    }
    static inline fixtures::TempFolder* organ_ = nullptr;
};

}  // namespace sonnarius
