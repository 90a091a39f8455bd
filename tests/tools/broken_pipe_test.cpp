// Standard output into a pipe whose reader has left (`sntool midi-inputs | (exec 0<&-; sleep 0.3)`):
// the program says that its result could not be written and ends with exit code 1, as every output
// that fails, never by SIGPIPE. `sntool midi-inputs` said so and then died of SIGPIPE (exit code
// 141): the JACK library's client open blocks SIGPIPE in the thread that asks, the failed write left
// one pending, and the signals' owner put SIGPIPE's default back as main returned.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/common/build_tree.h"
#include "tests/support/common/program_run.h"
#include "tests/support/common/temp_folder.h"
#include "tests/support/polling/child_process.h"

namespace {

namespace fixtures = sonnarius::fixtures;
namespace build_tree = sonnarius::build_tree;

TEST(BrokenPipe, EveryProgramEndsWithOneWhenItsReaderLeft) {
    struct Case {
        const char* name;
        std::string program;
        std::vector<std::string> args;
        const char* said;
    };
    const Case cases[] = {
        {"sntool midi-inputs", build_tree::sntool, {"midi-inputs"}, "sntool: the result could not be written"},
        {"sntool help", build_tree::sntool, {"help"}, "sntool: the result could not be written"},
        {"SonnariusPerfHost --help", build_tree::perfHost, {"--help"},
         "SonnariusPerfHost: the result could not be written"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixtures::TempFolder folder;
        int ends[2] = {-1, -1};
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        ::close(ends[0]);
        // As a shell starts it: SIGPIPE at its default action, which an ignored one here would hide.
        fixtures::ChildProcess program(fixtures::startProgramUnder(
            fixtures::StartConditions{}, c.program, c.args,
            {{"APPDATA", (folder / "settings").string()}, {"JACK_DEFAULT_SERVER", "sonnarius-none"}},
            folder / "err.txt", folder.path(), "/proc/self/fd/" + std::to_string(ends[1])));
        ::close(ends[1]);
        ASSERT_TRUE(program.started());
        const int code = program.wait();
        const std::string err = fixtures::readWholeFile(folder / "err.txt");
        EXPECT_EQ(program.endingSignal(), 0) << err;
        EXPECT_EQ(code, 1) << err;
        EXPECT_NE(err.find(std::string(c.said) + " to standard output (Broken pipe)"), std::string::npos) << err;
    }
}

}  // namespace
