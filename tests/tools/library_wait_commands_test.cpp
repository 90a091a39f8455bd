// Each sntool command that opens a JACK client, held inside the library's client open that never
// returns: it says after a few seconds what it waits for, and Ctrl-C twice ends it at once (exit
// code 1), naming the wait. `sntool midi-inputs` ran 11 minutes through SIGTERM, SIGTERM and SIGINT
// and said nothing: the command's reader took the signals, but nothing ended the command while its
// main thread was inside the library. A drive that stopped answering holds a question of its free
// space in the kernel alike.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/audio/hanging_jack.h"
#include "tests/support/common/build_tree.h"
#include "tests/support/common/program_run.h"
#include "tests/support/common/temp_folder.h"
#include "tests/support/polling/child_process.h"
#include "tests/support/polling/held_call.h"

namespace {

namespace fs = std::filesystem;
namespace hanging = sonnarius::audio::testing;
namespace fixtures = sonnarius::fixtures;

struct JackCommand {
    std::string name;
    std::vector<std::string> (*args)(const fs::path& folder);
};

void PrintTo(const JackCommand& c, std::ostream* out) { *out << "sntool " << c.name; }

class SntoolInsideJack : public ::testing::TestWithParam<JackCommand> {};

}  // namespace

TEST_P(SntoolInsideJack, CtrlCTwiceEndsTheCommandAndNamesTheWait) {
    fixtures::TempFolder folder;
    auto environment = hanging::hangingJackEnvironment(sonnarius::build_tree::hangingJack, folder.path());
    environment["APPDATA"] = (folder / "settings").string();
    environment["XDG_CACHE_HOME"] = (folder / "cache").string();
    fixtures::ChildProcess command(fixtures::startProgram(sonnarius::build_tree::sntool, GetParam().args(folder.path()),
                                                          environment, folder / "err.txt", folder.path()));
    ASSERT_TRUE(command.started());
    EXPECT_EQ(hanging::endedAtOnceNamingTheWait(hanging::endWithTwoInterrupts(command, folder / "err.txt")), "");
}

// The commands that open a JACK client (the JACK layer's calls reach no other).
INSTANTIATE_TEST_SUITE_P(EachCommandThatOpensJack, SntoolInsideJack,
                         ::testing::Values(JackCommand{"midi_inputs", [](const fs::path&) {
                                                           return std::vector<std::string>{"midi-inputs"};
                                                       }},
                                           JackCommand{"perftest_engine",
                                                       [](const fs::path& folder) {
                                                           return std::vector<std::string>{
                                                               "perftest-engine", "--host",
                                                               sonnarius::build_tree::perfHost, "--work-folder",
                                                               folder.string(), "--quick", "--quiet"};
                                                       }}),
                         [](const ::testing::TestParamInfo<JackCommand>& info) { return info.param.name; });

// `sntool make-organ` asks the drive for its free space before it builds; a network share whose
// server is gone holds that question in the kernel (here a C library whose statvfs never returns).
// The command said nothing and ended on no signal but SIGKILL; now it says what it waits for, and
// Ctrl-C twice ends it at once, naming the drive.
TEST(SntoolInsideADrive, CtrlCTwiceEndsAFreeSpaceQuestionAndNamesTheDrive) {
    fixtures::TempFolder folder;
    // The test's folder is the share whose server is gone; every other drive answers.
    auto environment = fixtures::preloadedEnvironment(sonnarius::build_tree::hangingDrive, folder.path());
    environment["SONNARIUS_HANGING_DRIVE"] = folder.path().string();
    fixtures::ChildProcess command(fixtures::startProgram(sonnarius::build_tree::sntool,
                                                          {"make-organ", (folder / "organ").string()}, environment,
                                                          folder / "err.txt", folder.path()));
    ASSERT_TRUE(command.started());
    const std::string drive = "the drive holding '" + folder.path().string() + "' to answer";
    EXPECT_EQ(fixtures::endedAtOnceNamingTheWait(fixtures::endWithTwoInterrupts(command, folder / "err.txt", drive), drive),
              "");
    EXPECT_FALSE(fs::exists(folder / "organ"));
}
