// Each sntool command that opens a JACK client, held inside the library's client open that never
// returns: it says after a few seconds what it waits for, and Ctrl-C twice ends it at once (exit
// code 1), naming the wait. `sntool midi-inputs` ran 11 minutes through SIGTERM, SIGTERM and SIGINT
// and said nothing: the command's reader took the signals, but nothing ended the command while its
// main thread was inside the library.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/audio/hanging_jack.h"
#include "tests/support/common/build_tree.h"
#include "tests/support/common/program_run.h"
#include "tests/support/common/temp_folder.h"
#include "tests/support/polling/child_process.h"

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
    auto environment = hanging::hangingJackEnvironment(sonnarius::build_tree::hangingJack);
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
