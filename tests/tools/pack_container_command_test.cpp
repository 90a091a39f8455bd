// sntool pack-container end to end: the container it builds from a pack is played by the player
// with the key it printed (and the key is nowhere else); bad command lines and packs are refused;
// SIGTERM cancels a build and leaves no file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "launcher/pack/data_pack.h"
#include "tests/support/common/blocked_writes.h"
#include "tests/support/common/build_tree.h"
#include "tests/support/common/temp_folder.h"
#include "tests/support/polling/child_process.h"
#include "tests/support/polling/poll.h"
#include "tools/packgen/generated_pack.h"
#include "tools/packgen/perftest_piece.h"

extern char** environ;

using namespace sonnarius;
namespace fs = std::filesystem;

namespace {

struct ProgramRun {
    int exitCode = -1;
    std::string out, err;
};

// A program started with an argument vector (no shell), extra environment entries and a working
// folder; its standard output and error go to files named by `stem` in `tmp`.
class Started {
public:
    Started(const fixtures::TempFolder& tmp, const std::string& stem, std::vector<std::string> args,
            const std::vector<std::string>& env = {}, const fs::path& cwd = {})
        : out_((tmp / (stem + ".out")).string()), err_((tmp / (stem + ".err")).string()) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
        std::vector<std::string> environment(env);
        for (char** e = environ; *e != nullptr; ++e)
            if (std::strncmp(*e, "SONNARIUS_SAMPLE_KEY=", 21) != 0) environment.emplace_back(*e);
        std::vector<char*> argv, envp;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (std::string& e : environment) envp.push_back(e.data());
        envp.push_back(nullptr);
        pid_t pid = -1;
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0)
            process_ = fixtures::ChildProcess(pid);
        posix_spawn_file_actions_destroy(&actions);
    }

    void signal(int number) {
        if (process_.running()) ::kill(process_.pid(), number);
    }

    // Its run once it has ended; one that does not end within the common patience is killed, and
    // its error says so.
    ProgramRun wait() {
        ProgramRun r;
        const bool ended = fixtures::pollUntil([this] { return !process_.running(); });
        if (!ended) process_.stop(SIGKILL);
        r.exitCode = process_.exitCode();
        r.out = fixtures::readWholeFile(out_);
        r.err = fixtures::readWholeFile(err_);
        if (!ended) r.err += "\n(it did not end within the patience and was killed)\n";
        return r;
    }

private:
    std::string out_, err_;
    fixtures::ChildProcess process_;
};

ProgramRun run(const fixtures::TempFolder& tmp, std::vector<std::string> args, const std::vector<std::string>& env = {},
               const fs::path& cwd = {}) {
    return Started(tmp, "run", std::move(args), env, cwd).wait();
}

std::map<std::string, std::string> keyValues(const std::string& text) {
    std::map<std::string, std::string> values;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end - at);
        const std::size_t eq = line.find('=');
        if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return values;
}

// A pack of one rank per manual, every fourth note, one perspective and short recordings.
fs::path writeSmallPack(const fixtures::TempFolder& tmp, double mainSeconds = 1.0) {
    packgen::GeneratedPackOptions o;
    o.organ.ranksPerManual = 1;
    o.organ.perspectives = 1;
    o.organ.noteStep = 4;
    o.organ.lowMainSeconds = mainSeconds;
    o.organ.highMainSeconds = mainSeconds * 0.6;
    o.organ.lowReleaseSeconds = 0.8;
    o.organ.highReleaseSeconds = 0.6;
    o.mainWaveSeconds = 0.5;
    o.releaseLengths = {0.6, 0.7};
    const auto envelope = pack::compressDataPackBody(pack::serializeDataPackBody(packgen::makeGeneratedPack(o)));
    fixtures::writeWholeFile(tmp / "small.pack", std::string(envelope.begin(), envelope.end()));
    return tmp / "small.pack";
}

bool fileHolds(const fs::path& file, const std::string& bytes) {
    return fixtures::readWholeFile(file).find(bytes) != std::string::npos;
}

std::string bytesOfHex(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

}  // namespace

TEST(SntoolPackContainer, ThePlayerPlaysTheContainerWithThePrintedKeyAndTheKeyIsNowhereElse) {
    fixtures::TempFolder tmp;
    const fs::path packFile = writeSmallPack(tmp);
    const fs::path dir = tmp / "organ";
    const ProgramRun built = run(tmp, {sonnarius::build_tree::sntool, "pack-container", dir.string(), "--size", "0.001", "--pack",
                                packFile.string(), "--threads", "2"});
    ASSERT_EQ(built.exitCode, 0) << built.err;
    const auto values = keyValues(built.out);
    EXPECT_EQ(values.at("container"), (dir / "SonnariusPerfTest.snorg").string());
    EXPECT_EQ(values.at("directory_entries"), std::to_string(3 * 16 * 4 + 1));
    EXPECT_EQ(values.at("threads"), "2");
    const std::string key = values.at("key");
    ASSERT_EQ(key.size(), 64u);
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(built.err.find("pack-container: building "), std::string::npos);
    EXPECT_EQ(built.err.find(key), std::string::npos);
    for (const char* name : {"organ.json", "logic.json", "SonnariusPerfTest.snorg"}) EXPECT_TRUE(fs::exists(dir / name));

    const fs::path runFolder = tmp / "run";
    fs::create_directories(runFolder);
    const std::vector<std::string> player = {sonnarius::build_tree::perfHost,
                                             dir.string(),
                                             "-1",
                                             "wasapi",
                                             "0",
                                             "midionly",
                                             "1",
                                             "mainstream",
                                             "organjson=" + (dir / "organ.json").string(),
                                             "logicjson=" + (dir / "logic.json").string(),
                                             "container=" + (dir / "SonnariusPerfTest.snorg").string(),
                                             "containershare=1",
                                             std::string("midibench=") + sonnarius::build_tree::perftestMidi,
                                             "midiend=1",
                                             "speed=1",
                                             "mididsp=normal",
                                             "refstops=100",
                                             "audiodevice=null",
                                             "wasapimode=exclusive",
                                             "record=" + (runFolder / "take.wav").string()};
    const ProgramRun played = run(tmp, player, {"SONNARIUS_SAMPLE_KEY=" + key}, runFolder);
    ASSERT_EQ(played.exitCode, 0) << played.out << played.err;
    EXPECT_NE(played.out.find("pipes loaded: 48\n"), std::string::npos) << played.out;
    EXPECT_NE(played.out.find("misses: 0\n"), std::string::npos) << played.out;
    const std::string take = fixtures::readWholeFile(runFolder / "take.wav");
    ASSERT_GT(take.size(), 44u + 48000u * 8);
    std::size_t sounding = 0;
    for (std::size_t i = 44; i + 4 <= take.size(); i += 4) {
        float v = 0;
        std::memcpy(&v, take.data() + i, 4);
        sounding += v != 0.0f ? 1 : 0;
    }
    EXPECT_GT(sounding, 48000u) << "the entries sound";

    // The key reached no file, in hex or as bytes, and no output of the player.
    const std::string raw = bytesOfHex(key);
    for (const fs::path& folder : {dir, runFolder}) {
        for (const auto& f : fs::recursive_directory_iterator(folder)) {
            if (!f.is_regular_file()) continue;
            EXPECT_FALSE(fileHolds(f.path(), key)) << f.path();
            EXPECT_FALSE(fileHolds(f.path(), raw)) << f.path();
        }
    }
    EXPECT_EQ((played.out + played.err).find(key), std::string::npos);

    // Another key fails the mount, naming why.
    std::string wrong = key;
    wrong[0] = wrong[0] == '0' ? '1' : '0';
    const ProgramRun refused = run(tmp, player, {"SONNARIUS_SAMPLE_KEY=" + wrong}, runFolder);
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE((refused.out + refused.err).find("directory authentication failed"), std::string::npos)
        << refused.out << refused.err;
}

TEST(SntoolPackContainer, RefusesMalformedCommandLinesAndUnusablePacksAndFolders) {
    fixtures::TempFolder tmp;
    const std::string dir = (tmp / "c").string();
    const std::string small = writeSmallPack(tmp).string();
    fixtures::writeWholeFile(tmp / "notapack", "MThd is no pack");
    fs::create_directories(tmp / "busy");
    fixtures::writeWholeFile(tmp / "busy" / "mine.txt", "keep");
    struct Row {
        std::vector<std::string> args;
        int exitCode;
        std::string message;
    };
    const Row rows[] = {
        {{"pack-container"}, 2, "--size GIB is required"},
        {{"pack-container", "--size", "1"}, 2, "pack-container needs exactly one DIR"},
        {{"pack-container", dir, "--size", "0"}, 2, "--size needs a number of GiB above 0"},
        {{"pack-container", dir, "--size", "1,5"}, 2, "not \"1,5\""},
        {{"pack-container", dir, "--size", "1", "--threads", "0"}, 2, "--threads needs a whole number from 1 to 256"},
        {{"pack-container", dir, "--size", "1", "--fast"}, 2, "unknown option --fast"},
        {{"pack-container", dir, "--size", "1", "--pack", (tmp / "missing").string()}, 1,
         "cannot read " + (tmp / "missing").string()},
        {{"pack-container", dir, "--size", "1", "--pack", (tmp / "notapack").string()}, 1,
         "data pack " + (tmp / "notapack").string() + " damaged"},
        {{"pack-container", (tmp / "busy").string(), "--size", "1", "--pack", small}, 1,
         "refusing to write into " + (tmp / "busy").string()},
    };
    // Started side by side: each run is a sanitizer build's start-up.
    std::vector<Started> started;
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        std::vector<std::string> args{sonnarius::build_tree::sntool};
        args.insert(args.end(), rows[i].args.begin(), rows[i].args.end());
        started.emplace_back(tmp, "row" + std::to_string(i), args);
    }
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& r = rows[i];
        const ProgramRun result = started[i].wait();
        EXPECT_EQ(result.exitCode, r.exitCode) << r.message << "\n" << result.err;
        EXPECT_NE(result.err.find(r.message), std::string::npos) << result.err;
        if (r.exitCode == 2) {
            EXPECT_NE(result.err.find("usage: sntool pack-container DIR --size GIB"), std::string::npos);
        }
        EXPECT_EQ(result.out, "");
    }
    EXPECT_FALSE(fs::exists(dir));
    EXPECT_EQ(fixtures::readWholeFile(tmp / "busy" / "mine.txt"), "keep");
}

// A build that fails on a full disk names the file and the system's reason, and removes what it
// made (the folder, the documents), so that it can be started again as it was: its documents were
// left behind, and every retry was refused ("the folder is not empty and holds no test container").
TEST(SntoolPackContainer, AFailedBuildRemovesWhatItMadeAndCanBeStartedAgain) {
    fixtures::TempFolder tmp;
    const std::string pack = writeSmallPack(tmp).string();
    const auto build = [&](const fs::path& dir) {
        return std::vector<std::string>{sonnarius::build_tree::sntool, "pack-container", dir.string(), "--size",
                                        "0.001", "--pack", pack, "--threads", "1"};
    };
    // A whole build first, for the sizes of what it writes.
    ASSERT_EQ(run(tmp, build(tmp / "whole")).exitCode, 0);
    const auto organ = fs::file_size(tmp / "whole" / "organ.json");
    const auto logic = fs::file_size(tmp / "whole" / "logic.json");
    ASSERT_GT(fs::file_size(tmp / "whole" / "SonnariusPerfTest.snorg"), std::max(organ, logic) + 65536);

    const struct {
        rlim_t limit;       // no file may grow beyond it, as a disk that is full
        const char* named;  // the file the error names
        const char* why;
    } cases[] = {
        {static_cast<rlim_t>(organ / 2), "organ.json", "File too large"},
        {static_cast<rlim_t>(std::max(organ, logic) + 4096), "SonnariusPerfTest.snorg", "File too large"},
    };
    for (const auto& c : cases) {
        const fs::path dir = tmp / "new" / "c";  // the build makes both folders
        rlimit saved{};
        ::getrlimit(RLIMIT_FSIZE, &saved);
        const auto previous = std::signal(SIGXFSZ, SIG_IGN);  // kept ignored in the child: a write fails instead
        rlimit limit = saved;
        limit.rlim_cur = c.limit;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        Started started(tmp, "full", build(dir));
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previous);
        const ProgramRun full = started.wait();
        EXPECT_EQ(full.exitCode, 1) << c.named << "\n" << full.err;
        EXPECT_NE(full.err.find((dir / c.named).string()), std::string::npos) << full.err;
        EXPECT_NE(full.err.find(c.why), std::string::npos) << full.err;
        EXPECT_FALSE(fs::exists(tmp / "new")) << c.named << ": what the build made is removed";
        // Started again, with room: it builds.
        const ProgramRun again = run(tmp, build(dir));
        EXPECT_EQ(again.exitCode, 0) << c.named << "\n" << again.err;
        EXPECT_TRUE(fs::exists(dir / "SonnariusPerfTest.snorg"));
        fs::remove_all(tmp / "new");
    }
}

// A build cancelled (SIGTERM) or killed while it writes over an earlier build leaves that build
// whole, its container and documents: the new one grows in a folder beside DIR. A cancelled build
// removes what it made; the next build after a killed one removes what that left and says so. A
// build truncated the earlier container in place, and a SIGTERM removed it with its documents.
TEST(SntoolPackContainer, ACancelledOrKilledBuildLeavesTheEarlierBuildWhole) {
    fixtures::TempFolder tmp;
    const fs::path dir = tmp / "organ";
    const std::string small = writeSmallPack(tmp).string();
    const auto build = [&](const std::string& pack, const char* size) {
        return std::vector<std::string>{sonnarius::build_tree::sntool, "pack-container", dir.string(), "--size", size,
                                        "--pack", pack, "--threads", "1"};
    };
    ASSERT_EQ(run(tmp, build(small, "0.001")).exitCode, 0);
    const auto contents = [&] {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::directory_iterator(dir)) files[entry.path().filename()] = fixtures::readWholeFile(entry.path());
        return files;
    };
    const auto earlier = contents();
    // Long enough that the build is still writing when the signal comes: a few hundred entries of
    // 5 s each, written by one thread, four at a time.
    fs::copy_file(writeSmallPack(tmp, 5.0), tmp / "long.pack");
    const auto growing = [&] {
        const auto building = fixtures::temporariesOf(dir);
        if (building.empty()) return false;
        const auto container = fixtures::growingFileOf(building.front() / "SonnariusPerfTest.snorg");
        std::error_code ec;
        return !container.empty() && fs::file_size(container, ec) > 0;
    };
    for (const int signal : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(signal);
        Started started(tmp, "stopped", build((tmp / "long.pack").string(), "100"));
        ASSERT_TRUE(fixtures::pollUntil(growing));
        started.signal(signal);
        const ProgramRun stopped = started.wait();
        EXPECT_EQ(contents(), earlier);
        if (signal == SIGTERM) {
            EXPECT_EQ(stopped.exitCode, 1);
            EXPECT_NE(stopped.err.find((dir / "SonnariusPerfTest.snorg").string() + ": cancelled"), std::string::npos)
                << stopped.err;
            EXPECT_EQ(stopped.out, "");
            EXPECT_TRUE(fixtures::temporariesOf(dir).empty()) << "a cancelled build removes what it made";
        }
    }
    const auto left = fixtures::temporariesOf(dir);
    ASSERT_EQ(left.size(), 1u);
    const ProgramRun again = run(tmp, build(small, "0.001"));
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_NE(again.err.find("sntool: removed what a stopped run left while writing " + dir.string() + ": " +
                             left.front().filename().string() + "/ ("),
              std::string::npos)
        << again.err;
    EXPECT_TRUE(fixtures::temporariesOf(dir).empty());
    EXPECT_NE(contents().at("SonnariusPerfTest.snorg"), earlier.at("SonnariusPerfTest.snorg"));
}
