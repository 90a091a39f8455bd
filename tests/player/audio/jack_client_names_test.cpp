#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/audio/jack_dummy_server.h"
#include "tests/support/audio/jack_required.h"
#include "tests/support/common/build_tree.h"
#include "tests/support/common/program_run.h"
#include "tests/support/common/temp_folder.h"
#include "tests/support/polling/child_process.h"

namespace sonnarius::audio {
namespace {

// Players on two servers of one machine (two organs, or parallel tests) open and close clients of
// one name at once. The JACK library names a client's socket after the client only, so one of them
// used to take the other's socket and its server refused the client ("Cannot connect client
// socket"). Pairs of keyboards of one name start and end together, one on each server: every one
// opens (its exit code is 1 when no server took it) and closes in time (said on standard error).
TEST(JackClientNames, ClientsOfOneNameOnTwoServersOpenAndCloseTogether) {
    testing::JackDummyServer first(48000, 256);
    SONNARIUS_REQUIRE_JACK_SERVER(first);
    testing::JackDummyServer second(48000, 256);
    SONNARIUS_REQUIRE_JACK_SERVER(second);
    const fixtures::TempFolder folder;
    constexpr int kPairs = 8;
    for (int pair = 0; pair < kPairs; ++pair) {
        std::vector<fixtures::ChildProcess> keyboards;
        std::vector<std::filesystem::path> errors;
        for (const testing::JackDummyServer* server : {&first, &second}) {
            errors.push_back(folder.path() / ("keyboard-" + std::to_string(pair) + "-" + server->name() + ".err"));
            // Standard input is empty: the keyboard opens, says it is ready and closes at once.
            keyboards.emplace_back(fixtures::startProgram(build_tree::testKeyboard, {"Sonnarius"},
                                                          {{"JACK_DEFAULT_SERVER", server->name()}},
                                                          errors.back(), folder.path()));
        }
        for (std::size_t k = 0; k < keyboards.size(); ++k) {
            ASSERT_TRUE(keyboards[k].started());
            EXPECT_EQ(keyboards[k].wait(), 0) << "pair " << pair << ": " << fixtures::readWholeFile(errors[k]);
            EXPECT_EQ(testing::withoutDatabaseLines(fixtures::readWholeFile(errors[k])), "") << "pair " << pair;
        }
    }
}

}  // namespace
}  // namespace sonnarius::audio
