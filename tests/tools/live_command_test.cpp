/*
 * Runs `sntool live` as a separate process and judges it by its exit code, its output and its
 * answers over loopback TCP. Malformed command lines must give exit code 2 with the usage, and
 * jobs that cannot start must give exit code 1 with what failed. The session test has to talk to
 * the command while it runs, so it spawns the process itself: it waits for the first line on a
 * pipe, connects, sets and queries properties, then ends the command with SIGTERM and reads what
 * is left in the pipe.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/tcp_listener.h"
#include "player/organ/organ_json.h"
#include "player/organ/organ_project.h"
#include "tests/support/common/build_tree.h"
#include "tests/support/common/line_client.h"
#include "tests/support/common/temp_folder.h"
#include "tests/support/polling/child_process.h"
#include "tests/support/polling/pipe_reading.h"
#include "tests/tools/sntool_runner.h"
#include "tools/demo/demo_organ.h"
#include "tools/demo/organ_logic.h"

// POSIX leaves the declaration of environ to the program; posix_spawn gets it so that the command
// inherits this process's environment.
extern char** environ;

using namespace sonnarius;

namespace {

using sonnarius::fixtures::sntool;

// The demo organ's documents (its samples are not needed to serve the link).
struct DemoDocuments {
    DemoDocuments() {
        // The logic is built from the same JSON text that goes to the organ file, so the two
        // documents agree on their stops, keys and pipes.
        const std::string organJson = demo::demoOrganJson(demo::makeDemoOrganPlan());
        fixtures::writeWholeFile(organ, organJson);
        fixtures::writeWholeFile(
            logic, demo::makeOrganLogicJson(organ::buildOrgan(organ::OrganJsonReader(organJson).parseDocument())));
    }
    // Members initialize in declaration order and both paths are built from the folder, so it has
    // to stay first.
    fixtures::TempFolder folder;
    std::filesystem::path organ = folder / "organ.json";
    std::filesystem::path logic = folder / "logic.json";
};

TEST(LiveCommand, HelpAndMalformedCommandLines) {
    const auto help = sntool({"live", "--help"});
    EXPECT_EQ(help.exitCode, 0);
    // rfind with position 0 can match only at the very start, so a result of 0 means "begins
    // with"; the checks below use the same form.
    EXPECT_EQ(help.out.rfind("usage: sntool live ORGAN.json LOGIC.json --port N [--seconds S]\n", 0), 0u) << help.out;

    DemoDocuments demo;
    const std::string organ = demo.organ.string(), logic = demo.logic.string();
    // Both documents exist, so exit code 2 must come from the arguments. Ports 0 and 65536 lie
    // just outside 1..65535, and "12ab" must not pass as 12. The last three rows have one document
    // too few, one argument too many and an unknown option.
    const std::vector<std::vector<std::string>> malformed = {{organ, logic},
                                                             {organ, logic, "--port", "0"},
                                                             {organ, logic, "--port", "65536"},
                                                             {organ, logic, "--port", "12ab"},
                                                             {organ, logic, "--port"},
                                                             {organ, logic, "--port", "4000", "--seconds", "0"},
                                                             {organ, logic, "--port", "4000", "--seconds", "-1"},
                                                             {organ, logic, "--port", "4000", "--seconds", "x"},
                                                             {organ, "--port", "4000"},
                                                             {organ, logic, "extra", "--port", "4000"},
                                                             {organ, logic, "--port", "4000", "--verbose"}};
    for (const std::vector<std::string>& arguments : malformed) {
        std::vector<std::string> args = {"live"};
        args.insert(args.end(), arguments.begin(), arguments.end());
        // With true, run.out holds the error text too.
        const auto run = sntool(args, true);
        EXPECT_EQ(run.exitCode, 2) << ::testing::PrintToString(arguments);
        EXPECT_NE(run.out.find("usage: sntool live"), std::string::npos) << run.out;
    }
}

TEST(LiveCommand, FailedJobsNameWhatFailed) {
    DemoDocuments demo;
    const auto missing =
        sntool({"live", (demo.folder / "none.json").string(), demo.logic.string(), "--port", "4000"}, true);
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.out.find("none.json"), std::string::npos) << missing.out;

    const auto noLogic =
        sntool({"live", demo.organ.string(), (demo.folder / "nologic.json").string(), "--port", "4000"}, true);
    EXPECT_EQ(noLogic.exitCode, 1);
    EXPECT_NE(noLogic.out.find("Cannot open logicjson file: " + (demo.folder / "nologic.json").string()),
              std::string::npos)
        << noLogic.out;

    // Holds the port until the test returns, so both runs below find it taken.
    platform::LoopbackListener held;
    std::uint16_t port = 0;
    // A port that was free when asked for can be taken before the listen, so each attempt asks for
    // a new one.
    for (int attempt = 0; attempt < 20 && held.status != platform::ListenStatus::Listening; ++attempt) {
        port = fixtures::freeLoopbackPort();
        held = platform::listenOnLoopback(port, 1);
    }
    ASSERT_EQ(held.status, platform::ListenStatus::Listening);
    // Should the command get the port after all, --seconds 1 ends it and the test fails instead of
    // hanging.
    const std::vector<std::string> busyArgs = {
        "live", demo.organ.string(), demo.logic.string(), "--port", std::to_string(port), "--seconds", "1"};
    const auto busy = sntool(busyArgs);
    EXPECT_EQ(busy.exitCode, 1);
    EXPECT_EQ(busy.out, "") << "nothing on standard output before the server runs";
    const auto busyErrors = sntool(busyArgs, true);
    EXPECT_NE(busyErrors.out.find("Live Designer server: Live control port already in use"), std::string::npos)
        << busyErrors.out;
}

// The demo organ served by the command: a stop and a key set through the link sound the pipe,
// and a later partial snapshot shows it.
TEST(LiveCommand, ServesTheDemoOrganAndCommitsSetsThroughTheEngineLoop) {
    DemoDocuments demo;
    const std::uint16_t port = fixtures::freeLoopbackPort();
    // It runs until a signal ends it, however slowly a loaded machine answers.
    std::vector<std::string> args = {sonnarius::build_tree::sntool, "live", demo.organ.string(), demo.logic.string(),
                                     "--port", std::to_string(port)};
    // The pointers refer to the strings in args, which must stay unchanged until the spawn; the
    // null pointer ends the array.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The parent closes its copy of the write end after the spawn, because a pipe reports its end
    // only once every write end is closed, and the last read waits for that.
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // Should the test stop early, the command goes with it, and its output's end is closed.
    fixtures::ChildProcess live(pid);
    // Declared after the child process, so it is destroyed first: the read end closes before the
    // process object goes.
    const struct ClosedAtEnd {
        int fd;
        ~ClosedAtEnd() { ::close(fd); }
    } output{out[0]};
    // Keeps what was read beyond the first line; the final read continues from it, so no output is
    // lost.
    std::string pending;
    const std::optional<std::string> first = fixtures::readLineWithin(out[0], pending);
    ASSERT_TRUE(first) << "the live command did not say that it listens "
                       << (live.running() ? "within " + std::to_string(fixtures::kPatience.count()) + " minutes"
                                          : "before it ended")
                       << "; it wrote: " << pending;
    EXPECT_EQ(*first, "Designer live connection active at 127.0.0.1:" + std::to_string(port));

    fixtures::LineClient client;
    ASSERT_TRUE(client.connect(port));
    // The four requests go out in one write, and the replies are read in the same order: one
    // snapshot line for HELLO, then one line for each SET.
    ASSERT_TRUE(
        client.send("HELLO\nSET stop_stop101.selected 1\nSET manual_2_key_60.down 1\nSET pipe_101_60.active 1\n"));
    std::string line;
    ASSERT_TRUE(client.readLine(line));
    EXPECT_EQ(line.rfind("{\"version\":1,\"hash\":\"", 0), 0u);
    // HELLO precedes the SETs, so its snapshot still shows the key up.
    EXPECT_NE(line.find("{\"path\":\"manual_2_key_60.down\",\"type\":\"digital\",\"mode\":\"input\",\"value\":false}"),
              std::string::npos);
    // The third SET is refused because a pipe's active state is calculated, here from the stop and
    // the key. OK does not mean that the value already shows, hence the polling below.
    for (const char* reply : {"OK", "OK", "ERR calculated-property"}) {
        ASSERT_TRUE(client.readLine(line));
        EXPECT_EQ(line, reply);
    }
    const std::string sounding =
        "{\"version\":1,\"properties\":["
        "{\"path\":\"manual_2_key_60.down\",\"type\":\"digital\",\"mode\":\"input\",\"value\":true},"
        "{\"path\":\"pipe_101_60.active\",\"type\":\"digital\",\"mode\":\"calculated\",\"value\":true}]}";
    // The engine loop takes the commands within a block or two; ask until it has.
    bool answered = true;
    // A broken link also returns true, which stops the polling at once and is reported apart from
    // a wrong state. If the time runs out, line holds the last reply for the comparison.
    sonnarius::fixtures::pollUntil([&] {
        answered = client.send("GSNAP manual_2_key_60.down pipe_101_60.active\n") && client.readLine(line);
        return !answered || line == sounding;
    });
    ASSERT_TRUE(answered) << "the live link stopped answering";
    EXPECT_EQ(line, sounding);
    ASSERT_TRUE(client.send("VHELLO\nWSTAT nothing\n"));
    ASSERT_TRUE(client.readLine(line));
    // Drops the seven characters of "VOICE1 ", so the identity starts at "manifest-v1-"; WSTAT is
    // refused with any other text, as "nothing" shows.
    const std::string identity = line.substr(7);
    EXPECT_EQ(line.rfind("VOICE1 manifest-v1-", 0), 0u) << line;
    ASSERT_TRUE(client.readLine(line));
    EXPECT_EQ(line, "ERR sampleset-mismatch");
    // The simulated wind tick publishes every loaded rank.
    ASSERT_TRUE(client.send("WSTAT " + identity + "\n"));
    ASSERT_TRUE(client.readLine(line));
    // The comma at the end of the expected text requires a further rank after 101.
    EXPECT_EQ(
        line.rfind("{\"version\":1,\"reservoir\":100,\"flow\":0,\"ranks\":[{\"id\":101,\"pressure\":100,\"flow\":0},",
                   0),
        0u)
        << line;

    // SIGTERM ends it as the end of --seconds does: the link closes and the summary follows. Its
    // last lines fit the pipe, so it is waited for first: a command that does not end fails here
    // instead of holding the read.
    ::kill(pid, SIGTERM);
    const bool ended = fixtures::pollUntil([&] { return !live.running(); });
    std::string rest = pending;
    const bool closed = ended && fixtures::readUntilEnd(out[0], rest);
    ASSERT_TRUE(ended) << "still running after SIGTERM";
    ASSERT_TRUE(closed) << "the live command's output did not close within " << fixtures::kPatience.count()
                        << " minutes of its end; it wrote: " << rest;
    // Exit code 0 shows that the command handled SIGTERM and returned, rather than being killed by
    // it.
    EXPECT_EQ(live.exitCode(), 0) << "ended by signal " << live.endingSignal();
    EXPECT_EQ(rest.rfind("designer link closed; logic time ", 0), 0u) << rest;
}

}  // namespace
