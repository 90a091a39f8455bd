// How sntool's commands end when they cannot finish: a termination signal ends every command as a
// failed command that says so (exit code 1), never by the signal's default, which ended most of them
// without a word (exit code 143) and left what they were writing; a write past the file-size limit
// (ulimit -f) fails as a write with its reason, where SIGXFSZ ended them without a word (exit code
// 153); recordings kept in memory that the memory cannot hold are refused before they load.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "launcher/pack/data_pack.h"
#include "tests/support/common/blocked_writes.h"
#include "tests/support/common/build_tree.h"
#include "tests/support/common/container_writer.h"
#include "tests/support/common/pcm24_wav.h"
#include "tests/support/common/program_run.h"
#include "tests/support/common/temp_folder.h"
#include "tests/support/common/test_signals.h"
#include "tests/support/common/wax_writer.h"
#include "tests/support/polling/child_process.h"
#include "tests/support/polling/poll.h"
#include "tests/support/demo/demo_organs.h"
#include "tools/demo/demo_organ.h"
#include "tools/demo/demo_piece.h"
#include "tools/packgen/generated_pack.h"

using namespace sonnarius;
namespace fs = std::filesystem;

namespace {

const fixtures::SampleKey kEndingKey = fixtures::testSampleKey(5);
const std::string kEndingKeyHex = fixtures::toHex(kEndingKey.data(), kEndingKey.size());

// What the commands read, made once for all of them: a small demo organ (one rank, one
// perspective, every twelfth note, short recordings) with its logic, a piece, a document, a
// recording as WAV and WAX, a container, a data pack, a band table, a route script, a render
// script and a sparse file of 4 GiB.
struct EndingInputs {
    fixtures::TempFolder folder;
    fs::path operator/(const std::string& name) const { return folder / name; }
    std::string at(const std::string& name) const { return (folder / name).string(); }
    std::string organJson() const { return at("organ/organ.json"); }
    std::string organ() const { return at("organ"); }
};

EndingInputs* gEndingInputs = nullptr;

// The settings and cache folders a run keeps in its own folder, never the user's.
std::map<std::string, std::optional<std::string>> endingEnvironment(const fs::path& folder) {
    return {{"APPDATA", (folder / "settings").string()},
            {"XDG_CACHE_HOME", (folder / "cache").string()},
            {"SONNARIUS_REFERENCE_ROOT", std::nullopt},
            {"SONNARIUS_SAMPLE_KEY", std::nullopt}};
}

void makeEndingInputs(EndingInputs& in) {
    demo::DemoOrganOptions options;
    options.ranks = 1;
    options.perspectives = 1;
    options.noteStep = 12;
    options.noises = false;
    options.mainSeconds = 0.1;
    options.releaseSeconds = 0.1;
    sonnarius::fixtures::writeDemoOrgan(in / "organ", options);
    const auto piece = demo::demoPieceSmf();
    fixtures::writeWholeFile(in / "piece.mid", std::string(piece.begin(), piece.end()));
    fixtures::writeWholeFile(in / "doc.json", "{\"a\": [1, 2, {\"b\": \"c\"}]}");
    fixtures::WaxSpec wax;
    wax.pcm = fixtures::toPcm24(fixtures::makeSignal(fixtures::SignalKind::OrganTone, 20000, 2));
    wax.key = kEndingKey;
    fixtures::writeWax(in / "tone.wax", wax);
    const auto wav = fixtures::buildPlainWav(wax.pcm);
    fixtures::writeWholeFile(in / "tone.wav", std::string(wav.begin(), wav.end()));
    fixtures::ContainerWriter container(kEndingKey);
    container.plainFile("organ.json", "{\"organ\":1}");
    container.write(in / "c.snorg");
    packgen::GeneratedPackOptions pack;
    pack.organ.ranksPerManual = 1;
    pack.organ.perspectives = 1;
    pack.organ.noteStep = 12;
    pack.organ.lowMainSeconds = 1.0;
    pack.organ.highMainSeconds = 0.6;
    pack.organ.lowReleaseSeconds = 0.8;
    pack.organ.highReleaseSeconds = 0.6;
    pack.mainWaveSeconds = 0.5;
    pack.releaseLengths = {0.6, 0.7};
    const auto envelope = pack::compressDataPackBody(pack::serializeDataPackBody(packgen::makeGeneratedPack(pack)));
    fixtures::writeWholeFile(in / "small.pack", std::string(envelope.begin(), envelope.end()));
    fixtures::writeWholeFile(in / "events.txt", "0 stop stop101 on\n10 key 2 60 on\n20 key 2 60 off\n");
    fixtures::writeWholeFile(in / "script.txt", "stop stop101 on @0ms\non 60 ch 1 @0ms\noff 60 ch 1 @200ms\n");
    fs::resize_file([&] {
        fixtures::writeWholeFile(in / "sparse.bin", "");
        return in / "sparse.bin";
    }(), std::uint64_t{4} << 30);
    // A band table, as export writes it.
    const fixtures::ProgramRun bands =
        fixtures::runProgram(build_tree::sntool, {"export", in.organJson(), "--sample-root", in.organ(), "--bandsout",
                                                  in.at("bands.bin")},
                             endingEnvironment(in.folder.path()));
    ASSERT_EQ(bands.exitCode, 0) << bands.err;
}

// A port on the loopback no program listens on now.
std::string unusedLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    std::string port = "4711";
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = std::to_string(ntohs(address.sin_port));
    if (fd >= 0) ::close(fd);
    return port;
}

// How the signal is made to come while the command works.
enum class SignalHold {
    pending,     // pending as it starts: it comes at once, however soon the command would end
    errorLine,   // sent once the command wrote `line` on standard error: long work is under way
    outputLine,  // the same on standard output
    openInput,   // standard input a pipe that stays open: the command waits for input
};

struct EndingCase {
    std::string command;
    // Its arguments, with the inputs and the run's own folder (where it writes).
    std::function<std::vector<std::string>(const EndingInputs&, const fs::path& out)> args;
    SignalHold hold = SignalHold::pending;
    std::string line = {};
    std::vector<std::string> outputs = {};  // in the run's folder: absent after the signal, made without one
    int code = 1;
    std::string said = "signal 15 (Terminated)";  // on standard error (standard output for live)
    bool control = true;  // without the signal the same line ends with exit code 0
};

// A row as a failure names it.
void PrintTo(const EndingCase& c, std::ostream* out) { *out << "sntool " << c.command; }

std::vector<std::string> argsOf(std::vector<std::string> args) { return args; }

const std::vector<EndingCase>& endingCases() {
    static const std::vector<EndingCase> cases = {
        {"commands", [](const EndingInputs&, const fs::path&) { return argsOf({"commands"}); }},
        {"container-cat",
         [](const EndingInputs& in, const fs::path&) { return argsOf({"container-cat", "--key", kEndingKeyHex, in.at("c.snorg"), "organ.json"}); }},
        {"container-ls", [](const EndingInputs& in, const fs::path&) { return argsOf({"container-ls", "--key", kEndingKeyHex, in.at("c.snorg")}); }},
        {"crc32", [](const EndingInputs& in, const fs::path&) { return argsOf({"crc32", in.at("sparse.bin")}); }, SignalHold::errorLine,
         "MiB of", {}, 1, "ended by signal 15 (Terminated)", false},
        {"ctr",
         [](const EndingInputs&, const fs::path&) { return argsOf({"ctr", "--key", kEndingKeyHex, "--nonce", std::string(24, '0')}); },
         SignalHold::openInput},
        {"escape", [](const EndingInputs&, const fs::path&) { return argsOf({"escape"}); }, SignalHold::openInput},
        {"export",
         [](const EndingInputs& in, const fs::path& out) {
             return argsOf({"export", in.organJson(), "--sample-root", in.organ(), "--bandsout", (out / "bands.bin").string()});
         },
         SignalHold::pending, "", {"bands.bin"}},
        {"host-sim",
         [](const EndingInputs& in, const fs::path& out) {
             fixtures::writeWholeFile(out / "series.plan", "midi=" + in.at("piece.mid") + "\nout=" + (out / "series").string() +
                                                               "\nworkers=1\nruns=1\nrun_seconds=1\nsettle_seconds=0.1\n"
                                                               "pause_seconds=0.1\n");
             return argsOf({"host-sim", (out / "series.plan").string()});
         }},
        {"identity", [](const EndingInputs& in, const fs::path&) { return argsOf({"identity", in.organJson()}); }},
        {"json", [](const EndingInputs& in, const fs::path&) { return argsOf({"json", in.at("doc.json")}); }},
        // A server: the signal is its end, as the end of its --seconds is.
        {"live",
         [](const EndingInputs& in, const fs::path&) {
             return argsOf({"live", in.organJson(), in.at("organ/logic.json"), "--port", unusedLoopbackPort(), "--seconds", "1"});
         },
         SignalHold::pending, "", {}, 0, "designer link closed"},
        {"load-organ",
         [](const EndingInputs& in, const fs::path& out) {
             return argsOf({"load-organ", in.organJson(), "--sample-root", in.organ(), "--mode", "allram", "--startup-cache",
                          (out / "start.cache").string()});
         },
         SignalHold::pending, "", {"start.cache"}},
        {"make-organ",
         [](const EndingInputs&, const fs::path& out) {
             return argsOf({"make-organ", (out / "organ").string(), "--ranks", "3", "--seconds", "0.1", "--release", "0.1"});
         },
         SignalHold::errorLine, "make-organ: 1/3 ranks written", {"organ"}, 1, "ended by signal 15 (Terminated); ", false},
        {"midi-inputs", [](const EndingInputs&, const fs::path&) { return argsOf({"midi-inputs"}); }},
        {"options",
         [](const EndingInputs& in, const fs::path&) {
             return argsOf({"options", in.organ(), "-1", "mme", "0", "play", "1", "mainstream"});
         }},
        {"organ", [](const EndingInputs& in, const fs::path&) { return argsOf({"organ", in.organJson(), "--sample-root", in.organ()}); }},
        {"pack-container",
         [](const EndingInputs& in, const fs::path& out) {
             return argsOf({"pack-container", (out / "c").string(), "--size", "0.001", "--pack", in.at("small.pack"),
                          "--threads", "1"});
         },
         SignalHold::pending, "", {"c"}},
        {"perftest-disk",
         [](const EndingInputs&, const fs::path& out) {
             return argsOf({"perftest-disk", (out / "test.bin").string(), "--write", "0.01", "--keep", "--small-seconds", "1",
                          "--large-seconds", "1"});
         },
         SignalHold::pending, "", {"test.bin"}},
        // It needs a JACK server to test with; without one it fails all the same.
        {"perftest-engine",
         [](const EndingInputs&, const fs::path& out) {
             return argsOf({"perftest-engine", "--host", build_tree::perfHost, "--work-folder", out.string(), "--quick",
                          "--quiet"});
         },
         SignalHold::pending, "", {}, 1, "signal 15 (Terminated)", false},
        {"perftest-plan", [](const EndingInputs&, const fs::path&) { return argsOf({"perftest-plan"}); }},
        {"perftest-run", [](const EndingInputs&, const fs::path&) { return argsOf({"perftest-run", "--sim-seconds", "1", "--quiet"}); }},
        {"perftest-scaling", [](const EndingInputs&, const fs::path&) { return argsOf({"perftest-scaling", "1:100", "2:190"}); }},
        {"render",
         [](const EndingInputs& in, const fs::path& out) {
             return argsOf({"render", in.organJson(), "--sample-root", in.organ(), "--script", in.at("script.txt"), "--seconds",
                          "0.5", "--out", (out / "out.wav").string()});
         },
         SignalHold::pending, "", {"out.wav"}},
        {"repitch", [](const EndingInputs&, const fs::path&) { return argsOf({"repitch", "--step", "1", "--tone", "1000"}); }},
        {"route", [](const EndingInputs& in, const fs::path&) { return argsOf({"route", in.organJson(), "--events", in.at("events.txt")}); }},
        {"sample-read", [](const EndingInputs& in, const fs::path&) { return argsOf({"sample-read", "--key", kEndingKeyHex, "--wax", in.at("tone.wax")}); }},
        {"smf", [](const EndingInputs& in, const fs::path&) { return argsOf({"smf", in.at("piece.mid")}); }},
        {"snc2", [](const EndingInputs& in, const fs::path&) { return argsOf({"snc2", "roundtrip", in.at("tone.wav")}); }},
        {"stream-sim",
         [](const EndingInputs& in, const fs::path&) {
             return argsOf({"stream-sim", "--organ", in.organJson(), "--sample-root", in.organ(), "--seconds", "3600"});
         },
         SignalHold::outputLine, "t=1 ", {}, 1, "ended by signal 15 (Terminated); the simulation stopped after ", false},
        {"table-dump", [](const EndingInputs& in, const fs::path&) { return argsOf({"table-dump", in.at("bands.bin")}); }},
        {"temperaments", [](const EndingInputs&, const fs::path&) { return argsOf({"temperaments"}); }},
        {"tuning", [](const EndingInputs& in, const fs::path&) { return argsOf({"tuning", in.organJson(), "--sample-root", in.organ()}); }},
        {"wav-info", [](const EndingInputs& in, const fs::path&) { return argsOf({"wav-info", in.at("tone.wav")}); }},
    };
    return cases;
}

// A command's run: how it ended and what it said.
struct SignalledRun {
    int code = -1;
    int signal = 0;  // the signal that ended it, 0 when it exited
    std::string out, err;
};

// `args` run from `folder` under `conditions` with standard input `input` (none: empty); a
// `hold` other than pending sends SIGTERM once the command is where the hold says.
SignalledRun runUntilEnded(const std::vector<std::string>& args, const fs::path& folder, const fixtures::StartConditions& conditions,
                 SignalHold hold = SignalHold::pending, const std::string& line = {}, const fs::path& input = "/dev/null") {
    const fs::path out = folder / ".stdout", err = folder / ".stderr";
    // There before the command opens them: a look for its line never finds no file.
    fixtures::writeWholeFile(out, "");
    fixtures::writeWholeFile(err, "");
    fixtures::ChildProcess process(fixtures::startProgramUnder(conditions, build_tree::sntool, args,
                                                               endingEnvironment(folder), err, folder, out, input));
    SignalledRun ended;
    if (!process.started()) return ended;
    if (hold == SignalHold::errorLine || hold == SignalHold::outputLine) {
        const fs::path& watched = hold == SignalHold::errorLine ? err : out;
        const bool working = process.pollWhileRunning(
            [&] { return fixtures::readWholeFile(watched).find(line) != std::string::npos; });
        EXPECT_TRUE(working) << "never wrote \"" << line << "\"\n" << fixtures::readWholeFile(err);
        ::kill(process.pid(), SIGTERM);
    } else if (hold == SignalHold::openInput) {
        // The command cannot end before its input does: the signal comes while it waits, or before.
        ::kill(process.pid(), SIGTERM);
    }
    ended.code = process.wait();
    ended.signal = process.endingSignal();
    ended.out = fixtures::readWholeFile(out);
    ended.err = fixtures::readWholeFile(err);
    fs::remove(out);
    fs::remove(err);
    return ended;
}

class SntoolEnding : public ::testing::TestWithParam<EndingCase> {
protected:
    static void SetUpTestSuite() {
        gEndingInputs = new EndingInputs;
        makeEndingInputs(*gEndingInputs);
    }
    static void TearDownTestSuite() {
        delete gEndingInputs;
        gEndingInputs = nullptr;
    }
};

}  // namespace

// Each command, asked to end while it works, ends as a failed command that says so, removing what
// it was writing and writing none of its outputs: make-organ, export, load-organ, crc32, stream-sim
// and smf used to end by the signal itself (exit code 143) without a word, make-organ leaving its
// unfinished organ beside its folder (184 MB for three ranks) until a later run. The same command
// line without the signal is a job that succeeds, so it is the signal that ended it.
TEST_P(SntoolEnding, ATerminationSignalEndsTheCommandAsAFailureWithItsWords) {
    const EndingCase& c = GetParam();
    const EndingInputs& in = *gEndingInputs;
    fixtures::TempFolder folder;
    const fs::path run = folder / "signalled";
    fs::create_directories(run);
    // A pipe whose write end this test holds: the command's input never ends.
    int writer = -1;
    fs::path input = "/dev/null";
    if (c.hold == SignalHold::openInput) {
        input = folder / "input.fifo";
        ASSERT_EQ(::mkfifo(input.c_str(), 0600), 0);
        writer = ::open(input.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(writer, 0);
    }
    fixtures::StartConditions signalled;
    if (c.hold == SignalHold::pending) signalled.pendingSignal = SIGTERM;
    // Sent at once, it is blocked until the command reads it: never the default's end.
    if (c.hold == SignalHold::openInput) signalled.blockedSignal = SIGTERM;
    const SignalledRun ended = runUntilEnded(c.args(in, run), run, signalled, c.hold, c.line, input);
    if (writer >= 0) ::close(writer);
    EXPECT_EQ(ended.signal, 0) << "ended by the signal itself\n" << ended.err;
    EXPECT_EQ(ended.code, c.code) << ended.err;
    const std::string& words = c.code == 0 ? ended.out : ended.err;
    EXPECT_NE(words.find(c.said), std::string::npos) << ended.out << ended.err;
    for (const std::string& output : c.outputs) EXPECT_FALSE(fs::exists(run / output)) << output;
    EXPECT_TRUE(fixtures::temporariesIn(run).empty()) << ::testing::PrintToString(fixtures::temporariesIn(run));
    if (!c.control) return;

    const fs::path plain = folder / "plain";
    fs::create_directories(plain);
    if (c.hold == SignalHold::openInput) {
        input = folder / "input.txt";
        fixtures::writeWholeFile(input, "some input\n");
    }
    const SignalledRun done = runUntilEnded(c.args(in, plain), plain, {}, SignalHold::pending, {}, input);
    EXPECT_EQ(done.code, 0) << "the same line without the signal\n" << done.err;
    EXPECT_EQ(done.err.find(c.said), std::string::npos) << done.err;
    for (const std::string& output : c.outputs) EXPECT_TRUE(fs::exists(plain / output)) << output;
}

INSTANTIATE_TEST_SUITE_P(EveryCommand, SntoolEnding, ::testing::ValuesIn(endingCases()),
                         [](const ::testing::TestParamInfo<EndingCase>& info) {
                             std::string name = info.param.command;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// The table above holds every command sntool has: a new command is tested with the rest.
TEST(SntoolEndings, TheSignalTableHoldsEveryCommand) {
    const fixtures::ProgramRun listed = fixtures::runProgram(build_tree::sntool, {"commands"});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    std::set<std::string> registered, tabled;
    std::istringstream lines(listed.out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) registered.insert(line.substr(0, line.find(' ')));
    for (const EndingCase& c : endingCases()) tabled.insert(c.command);
    EXPECT_EQ(tabled, registered);
    EXPECT_EQ(registered.count("render"), 1u) << listed.out;
}

// A write past the file-size limit fails as a write: the command names the file with "File too
// large", removes what it was writing and fails (the start-up cache's own fate aside: its command
// goes on without it). SIGXFSZ used to end load-organ, export, render and pack-container without a
// word (exit code 153), load-organ and export leaving their temporary files. The program starts
// with the signal at its default action, as a shell starts it.
TEST(SntoolEndings, AWritePastTheFileSizeLimitFailsAsAWrite) {
    EndingInputs in;
    makeEndingInputs(in);
    struct Case {
        std::string name;
        std::function<std::vector<std::string>(const fs::path& out)> args;
        std::uint64_t limit;               // bytes: below the output, above what the command says
        std::vector<std::string> outputs;  // absent afterwards
        bool fails = true;                 // its exit code is not 0
    };
    const std::vector<Case> cases = {
        {"make-organ",
         [](const fs::path& out) {
             return argsOf({"make-organ", (out / "organ").string(), "--ranks", "1", "--seconds", "0.1", "--release", "0.1"});
         },
         16384, {"organ"}},
        {"export",
         [&in](const fs::path& out) {
             return argsOf({"export", in.organJson(), "--sample-root", in.organ(), "--bandsout", (out / "bands.bin").string()});
         },
         256, {"bands.bin"}},
        {"load-organ",
         [&in](const fs::path& out) {
             return argsOf({"load-organ", in.organJson(), "--sample-root", in.organ(), "--startup-cache",
                          (out / "start.cache").string()});
         },
         1024, {"start.cache"}, false},
        {"render",
         [&in](const fs::path& out) {
             return argsOf({"render", in.organJson(), "--sample-root", in.organ(), "--script", in.at("script.txt"), "--seconds",
                          "0.5", "--out", (out / "out.wav").string()});
         },
         16384, {"out.wav"}},
        {"pack-container",
         [&in](const fs::path& out) {
             return argsOf({"pack-container", (out / "c").string(), "--size", "0.001", "--pack", in.at("small.pack"),
                          "--threads", "1"});
         },
         65536, {"c"}},
        {"perftest-disk",
         [](const fs::path& out) {
             return argsOf({"perftest-disk", (out / "test.bin").string(), "--write", "0.01", "--keep", "--small-seconds", "1",
                          "--large-seconds", "1"});
         },
         std::uint64_t{1} << 20, {"test.bin"}},
        {"host-sim",
         [&in](const fs::path& out) {
             fixtures::writeWholeFile(out / "series.plan", "midi=" + in.at("piece.mid") + "\nout=" + (out / "series").string() +
                                                               "\nworkers=1\nruns=1\nrun_seconds=1\nsettle_seconds=0.1\n"
                                                               "pause_seconds=0.1\n");
             return argsOf({"host-sim", (out / "series.plan").string()});
         },
         64, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixtures::TempFolder out;
        fixtures::StartConditions limited;
        limited.fileSizeLimit = c.limit;
        const fixtures::ProgramRun run =
            fixtures::runProgramUnder(limited, build_tree::sntool, c.args(out.path()), endingEnvironment(out.path()), out.path());
        EXPECT_EQ(run.signal, 0) << "ended by " << ::strsignal(run.signal) << "\n" << run.err;
        if (c.fails) {
            EXPECT_NE(run.exitCode, 0) << run.err;
        }
        EXPECT_NE(run.err.find("File too large"), std::string::npos) << run.err;
        for (const std::string& output : c.outputs) EXPECT_FALSE(fs::exists(out / output)) << output;
        EXPECT_TRUE(fixtures::temporariesIn(out.path()).empty())
            << ::testing::PrintToString(fixtures::temporariesIn(out.path()));
    }
    // Standard output is an output like any other: a listing that cannot be written fails.
    fixtures::TempFolder out;
    fixtures::StartConditions limited;
    limited.fileSizeLimit = 64;
    const fs::path listing = out / "listing.txt";
    const fixtures::ProgramRun run = fixtures::runProgramUnder(
        limited, "/bin/sh", {"-c", "exec \"$0\" smf \"$1\" > \"$2\"", build_tree::sntool, in.at("piece.mid"), listing.string()},
        endingEnvironment(out.path()), out.path());
    EXPECT_EQ(run.signal, 0) << run.err;
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find("sntool: the result could not be written to standard output (File too large)"), std::string::npos)
        << run.err;
}

// Recordings that a command keeps in memory and the memory cannot hold are refused before the
// first loads, with what they need and what is free (--ram-free states the free memory, as a
// machine of that size would): render grew to 21 GB on an organ of 10,000 ranks until the kernel's
// out-of-memory killer ended it. A load that streams its recordings is not refused, and one that
// fits goes ahead.
TEST(SntoolEndings, RecordingsTheMemoryCannotHoldAreRefusedBeforeTheyLoad) {
    EndingInputs in;
    makeEndingInputs(in);
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::string output;    // not written when refused
        std::string refusal;   // how the refusal names the load
        bool streams = false;  // nothing is kept in memory: never refused
    };
    fixtures::TempFolder out;
    const std::vector<Case> cases = {
        {"render",
         {"render", in.organJson(), "--sample-root", in.organ(), "--script", in.at("script.txt"), "--seconds", "0.5", "--out",
          (out / "out.wav").string()},
         "out.wav",
         "the recordings of " + in.organJson() + ", which a render keeps in memory, need about "},
        {"load-organ allram",
         {"load-organ", in.organJson(), "--sample-root", in.organ(), "--mode", "allram", "--startup-cache",
          (out / "start.cache").string()},
         "start.cache",
         "the recordings of " + in.organJson() + " kept in memory by --mode allram need about "},
        {"export mainram",
         {"export", in.organJson(), "--sample-root", in.organ(), "--mode", "mainram", "--bandsout",
          (out / "bands.bin").string()},
         "bands.bin",
         "the recordings of " + in.organJson() + " kept in memory by --mode mainram need about "},
        {"stream-sim allram",
         {"stream-sim", "--organ", in.organJson(), "--sample-root", in.organ(), "--mode", "allram", "--seconds", "1"},
         "",
         "the recordings of " + in.organJson() + " kept in memory by --mode allram need about "},
        {"load-organ mainstream",
         {"load-organ", in.organJson(), "--sample-root", in.organ(), "--startup-cache", (out / "streamed.cache").string()},
         "streamed.cache",
         "",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> small = c.args;
        small.insert(small.end(), {"--ram-free", "0.1"});
        const fixtures::ProgramRun refused = fixtures::runProgram(build_tree::sntool, small, endingEnvironment(out.path()));
        if (c.streams) {
            EXPECT_EQ(refused.exitCode, 0) << refused.err;
            EXPECT_TRUE(fs::exists(out / c.output));
            continue;
        }
        EXPECT_EQ(refused.exitCode, 1) << refused.err;
        EXPECT_NE(refused.err.find(c.refusal), std::string::npos) << refused.err;
        // Both figures: what the recordings need, and the stated 0.1 GiB, said as stated (it was
        // said to come from MemAvailable).
        EXPECT_NE(refused.err.find(" of memory, and 102 MiB is taken as free (given with --ram-free), of which "),
                  std::string::npos)
            << refused.err;
        EXPECT_NE(refused.err.find("nothing was loaded"), std::string::npos) << refused.err;
        if (!c.output.empty()) {
            EXPECT_FALSE(fs::exists(out / c.output));
        }

        std::vector<std::string> ample = c.args;
        ample.insert(ample.end(), {"--ram-free", "64"});
        const fixtures::ProgramRun loaded = fixtures::runProgram(build_tree::sntool, ample, endingEnvironment(out.path()));
        EXPECT_EQ(loaded.exitCode, 0) << loaded.err;
        if (!c.output.empty()) {
            EXPECT_TRUE(fs::exists(out / c.output));
        }
    }
}
