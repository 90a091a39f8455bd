#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "player/measure/file_protocol.h"
#include "player/measure/host_simulator.h"
#include "tests/player/measure/series_fixture.h"
#include "tests/support/common/temp_folder.h"
#include "tests/support/platform/collected_output_failures.h"

namespace sonnarius::measure {
namespace {

std::size_t lines(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

std::string value(const std::string& text, const std::string& key) {
    const std::string prefix = key + "=";
    std::size_t at = text.rfind("\n" + prefix);
    at = text.compare(0, prefix.size(), prefix) == 0 ? 0 : (at == std::string::npos ? at : at + 1);
    if (at == std::string::npos) return "<missing>";
    const std::size_t end = text.find('\n', at);
    return text.substr(at + prefix.size(), end - at - prefix.size());
}

TEST(RunRequests, ReadKeysAndValidity) {
    struct Case {
        const char* text;
        bool valid;
        std::uint32_t seq;
        bool quit;
    };
    const Case cases[] = {
        {"seq=3\nspeed=50\nseconds=2\n", true, 3, false},
        {"speed=50\nseconds=2\n", false, 0, false},                          // no seq
        {"seq=3\nspeed=0\nseconds=2\n", false, 3, false},                    // no speed
        {"seq=3\nspeed=50\n", false, 3, false},                              // no seconds
        {"#seq=5\nseq=4\r\nspeed=50\nseconds=2\nbogus\n", true, 4, false},  // '#' is just a key
        {"seq=7\nspeed=fast\nseconds=1\n", false, 7, false},                // the seq read first stays
        {"seq=1\nseq=2\nspeed=50\nseconds=2\nquit=0\n", false, 0, false},   // which seq? none
        {"seq=+5\nspeed=50\nseconds=2\n", false, 0, false},
        {"seq=1\nspeed=50\nseconds=2\nquit=0\n", true, 1, false},
        {"seq=1\nspeed=50\nseconds=2\nquit=1\n", true, 1, true},
        {"\xEF\xBB\xBFseq=6\nspeed=50\nseconds=2\n", true, 6, false},  // an editor's byte-order mark
    };
    for (const Case& c : cases) {
        const ParsedRequest p = parseRunRequest(c.text);
        EXPECT_EQ(p.valid(), c.valid) << c.text;
        EXPECT_EQ(p.request.seq, c.seq) << c.text;
        EXPECT_EQ(p.request.quit, c.quit) << c.text;
    }
    const ParsedRequest p =
        parseRunRequest("seq=9\nworkers=4\nbuffer=128\nmanuals=2\nhold=61\nspeed=1e2\nseconds=0.5\n");
    EXPECT_EQ(p.request.workers, 4u);
    EXPECT_EQ(p.request.buffer, 128u);
    EXPECT_EQ(p.request.manuals, 2u);
    EXPECT_EQ(p.request.hold, 61u);
    EXPECT_EQ(p.request.speed, 100.0);
    EXPECT_EQ(p.request.seconds, 0.5);
    EXPECT_FALSE(p.request.idle);
    for (const auto& [text, idle] : {std::pair{"idle=1", true}, {"idle=0", false}})
        EXPECT_EQ(parseRunRequest(std::string("seq=1\nspeed=100\nseconds=1\n") + text).request.idle, idle) << text;
    // A key the host does not know is named, so that a misspelt one is found.
    EXPECT_EQ(parseRunRequest("seq=1\nsped=100\nseconds=1\n").unknownKeys, std::vector<std::string>{"sped"});
}

// A request is read by a plan's rules: each value a whole number within its key's range, and what
// is wrong named with key and value in words (not taken as far as its digits went, not said in the
// C library's words, not left to mean nothing).
TEST(RunRequests, RefuseValuesARunCannotTake) {
    struct Case {
        const char* line;  // with "seq=3", "speed=50" and "seconds=2" where it names no seq, speed or seconds
        const char* problem;
    };
    const Case cases[] = {
        {"", ""},
        {"speed=0.1\nseconds=3600\nbuffer=16\nworkers=64\nmanuals=64\nhold=3904\nidle=0\n", ""},
        {"workers=0\nbuffer=0\nhold=400\n", ""},
        {"seq=0\n", "seq=0: must be from 1 to 4294967295"},
        {"seq=99999999999\n", "seq=99999999999: must be from 1 to 4294967295"},
        {"seq=1e3\n", "seq=1e3: text after the number: \"e3\""},
        {"seq=x\n", "seq=x: not a whole number"},
        // Each value as written: no sign it does not need, no blank around it, each key once.
        {"seq=+5\n", "seq=+5: a sign before the number"},
        {"seq= 7\n", "seq= 7: blanks around the number"},
        {"seq=7 \n", "seq=7 : blanks around the number"},
        {"seq =3\n", "\"seq \": blanks around the key"},
        {"speed= 50 \n", "speed= 50 : blanks around the number"},
        {"speed=+50\n", "speed=+50: a sign before the number"},
        {"speed=60\nspeed=70\n", "speed=70: speed is given twice (first speed=60)"},
        {"seconds=2\nseconds=2\n", "seconds=2: seconds is given twice (first seconds=2)"},
        {"seq=3\nseq=4\n", "seq=4: seq is given twice (first seq=3)"},
        {"quit=0\nquit=0\n", "quit=0: quit is given twice (first quit=0)"},
        {"quit=1 \n", "quit=1 : must be 0 or 1"},
        {"speed=1,5\n", "speed=1,5: text after the number: \",5\""},
        {"speed=100%\n", "speed=100%: text after the number: \"%\""},
        {"speed=fast\n", "speed=fast: not a number"},
        {"speed=0\n", "speed=0: must be from 0.1 to 10000"},
        {"speed=inf\n", "speed=inf: not a finite number"},
        {"speed=nan\n", "speed=nan: not a finite number"},
        {"speed=1e6\n", "speed=1e6: must be from 0.1 to 10000"},
        {"speed=1e400\n", "speed=1e400: must be from 0.1 to 10000"},  // beyond a double
        {"speed=-5\n", "speed=-5: must be from 0.1 to 10000"},
        {"seconds=0.2s\n", "seconds=0.2s: text after the number: \"s\""},
        {"seconds=4e-324\n", "seconds=4e-324: must be from 0.1 to 3600"},  // subnormal
        {"seconds=0.05\n", "seconds=0.05: must be from 0.1 to 3600"},
        {"seconds=0\n", "seconds=0: must be from 0.1 to 3600"},
        {"seconds=inf\n", "seconds=inf: not a finite number"},
        {"seconds=1e300\n", "seconds=1e300: must be from 0.1 to 3600"},
        {"workers=1x\n", "workers=1x: text after the number: \"x\""},
        {"workers=65\n", "workers=65: must be from 0 to 64"},
        {"workers=-1\n", "workers=-1: a sign before the number"},
        {"buffer=256frames\n", "buffer=256frames: text after the number: \"frames\""},
        {"buffer=8\n", "buffer=8: must be 0 or from 16 to 8192"},
        {"buffer=9000\n", "buffer=9000: must be 0 or from 16 to 8192"},
        {"manuals=65\n", "manuals=65: must be from 0 to 64"},
        {"hold=3905\n", "hold=3905: must be from 0 to 3904"},
        {"quit=yes\n", "quit=yes: must be 0 or 1"},
        {"idle=true\n", "idle=true: must be 0 or 1"},
    };
    for (const Case& c : cases) {
        const std::string line = c.line;
        std::string text = line;
        for (const char* key : {"seconds=2\n", "speed=50\n", "seq=3\n"}) {
            const std::string name = std::string(key).substr(0, std::string(key).find('=') + 1);
            if (line.rfind(name, 0) != 0 && line.find("\n" + name) == std::string::npos &&
                line.rfind(name.substr(0, name.size() - 1) + " ", 0) != 0)
                text = key + text;
        }
        EXPECT_EQ(parseRunRequest(text).problem(), c.problem) << text;
    }
    // A key left out is named as missing, not read as 0.
    const std::pair<const char*, const char*> missing[] = {
        {"speed=50\nseconds=2\n", "no seq"},
        {"seq=3\nspeed=50\n", "no seconds"},
        {"seq=3\nseconds=2\n", "no speed"},
        {"\xEF\xBB\xBFseq=3\nspeed=50\nseconds=2\n", ""},  // a byte-order mark is no part of "seq"
    };
    for (const auto& [text, problem] : missing) EXPECT_EQ(parseRunRequest(text).problem(), problem) << text;
}

// A refused request says where, as a refused plan does: the line and file of the value, or the
// file a key is missing from; and the unknown keys' lines.
TEST(RunRequests, ARefusalNamesTheLineAndTheFile) {
    const std::pair<const char*, const char*> cases[] = {
        {"seq=3\nspeed=1,5\nseconds=2\n", "speed=1,5 (line 2 of request.txt): text after the number: \",5\""},
        {"seq=3\n\nspeed=50\nseq =4\n", "\"seq \" (line 4 of request.txt): blanks around the key"},
        {"seq=3\r\nspeed=60\r\nseconds=2\r\nspeed=70\r\n",
         "speed=70 (line 4 of request.txt): speed is given twice (first speed=60)"},
        {"seq=3\nspeed=50\n", "no seconds in request.txt"},
        {"seq=3\nspeed=50\nseconds=2\n", ""},
    };
    for (const auto& [text, refusal] : cases) EXPECT_EQ(parseRunRequest(text).refusal(kRequestFile), refusal) << text;
    const ParsedRequest unknown = parseRunRequest("seq=1\nsped=100\nseconds=1\nwokers=2\n");
    EXPECT_EQ(unknown.unknownKeys, (std::vector<std::string>{"sped", "wokers"}));
    EXPECT_EQ(unknown.unknownKeyLines, (std::vector<std::uint32_t>{2, 4}));
    // A line that is no key=value line is named with its line as an unknown key is, where it was
    // passed over without a word; blanks alone are an empty line.
    const ParsedRequest other = parseRunRequest("seq=1\nspeed 100\n \t\r\nspeed=100\nseconds=1\nbogus");
    EXPECT_EQ(other.refusal(kRequestFile), "");
    EXPECT_EQ(other.otherLines, (std::vector<std::string>{"speed 100", "bogus"}));
    EXPECT_EQ(other.otherLineNumbers, (std::vector<std::uint32_t>{2, 6}));
}

// A request is whole once its last line ends and it holds what a run needs (or a quit, or a value
// that is wrong however it goes on); before that it is a request still being written.
TEST(RunRequests, AreWholeOnceTheirLastLineEndsAndTheyNameARun) {
    const std::pair<const char*, bool> cases[] = {
        {"seq=1\nspeed=100\nseconds=1\n", true},
        {"seq=1\nspeed=100\nseconds=1", false},  // "seconds=1" may go on as "seconds=10"
        {"seq=1\nworkers=2\n", false},           // the first half
        {"", false},
        {"quit=1\n", true},
        {"seq=1\nspeed=fast\n", true},  // wrong whatever follows
    };
    for (const auto& [text, whole] : cases) EXPECT_EQ(requestWhole(text, parseRunRequest(text)), whole) << text;
}

TEST(RunAnswers, HaveTheirLinesInOrder) {
    EXPECT_EQ(readyText(4, 256, true, "api=wasapi-shared;frames=480\nsecond line"),
              "workers=4\nbuffer=256\nok=1\nmessage=api=wasapi-shared;frames=480 second line\n");
    EXPECT_EQ(failureResultText(0, "invalid request"), "seq=0\npass=0\nreason=invalid request\nwindows=0\n");
    RunRecord r;
    r.triple = 5;
    r.workers = 2;
    r.buffer = 128;
    r.speed_percent = 1234567.0;
    r.pass = true;
    r.peak_permille = 512.5;
    r.counter_deltas.assign(kSeriesCounterCount, 0);
    r.counter_deltas[15] = 42;
    const std::string text = runResultText(r, 0, manualsPlayed(2, 3), 7, seriesCounterNames());
    EXPECT_EQ(lines(text), 17u + kSeriesCounterCount);
    EXPECT_EQ(text.substr(0, text.find("reason=")),
              "seq=5\nworkers=2\nbuffer=128\nspeed=1.23457e+06\nhold=0\nmanuals=2\npass=1\n");
    EXPECT_EQ(value(text, "peak_permille"), "512.5");
    EXPECT_EQ(value(text, "windows"), "7");
    EXPECT_EQ(value(text, "d_info_reference_note_ons"), "42");
    EXPECT_EQ(manualsPlayed(3, 3), 3u);
    EXPECT_EQ(manualsPlayed(0, 3), 3u);
    EXPECT_EQ(manualsPlayed(9, 3), 3u);
    EXPECT_EQ(windowsCsv({}), "mean_permille,max_stereo\n");
    EXPECT_EQ(windowsCsv({{812.25, 40}}), "mean_permille,max_stereo\n812.25,40\n");
}

TEST(ExchangeFiles, AreWrittenWithoutFollowingPlantedLinks) {
    fixtures::TempFolder folder;
    const auto target = folder / "ready.txt";
    const auto victim = folder / "victim.txt";
    fixtures::writeWholeFile(victim, "precious");
    std::filesystem::create_symlink(victim, folder / "ready.txt.tmp");
    fixtures::writeWholeFile(target, "old");
    EXPECT_EQ(writeFileAtomic(target, "workers=1\n"), "");
    EXPECT_EQ(fixtures::readWholeFile(target), "workers=1\n");
    EXPECT_EQ(fixtures::readWholeFile(victim), "precious");
    EXPECT_TRUE(std::filesystem::is_symlink(folder / "ready.txt.tmp")) << "a name another writer left is never used";
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A link in place of a request is not read (and the host deletes it unread).
    std::filesystem::create_symlink(victim, folder / "request.txt");
    std::string text;
    EXPECT_EQ(readExchangeFile(folder / "request.txt", text), "is a link");
}

// What the host reads as a request: a regular file of this user of at most 1 MiB; anything else is
// named for what it is (a 2 MB request was called "not a regular file of this user").
TEST(ExchangeFiles, ReadsOnlyARegularFileOfItsSizeAndSaysWhyNot) {
    fixtures::TempFolder folder;
    fixtures::writeWholeFile(folder / "small.txt", "seq=1\n");
    fixtures::writeWholeFile(folder / "large.txt", std::string(2 * 1024 * 1024, 'x'));
    fixtures::writeWholeFile(folder / "limit.txt", std::string(kMaxExchangeFileBytes, 'x'));
    std::filesystem::create_directory(folder / "folder");
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
    std::filesystem::create_symlink(folder / "small.txt", folder / "link");
    const std::pair<const char*, const char*> rows[] = {
        {"small.txt", ""},
        {"limit.txt", ""},
        {"large.txt", "is too large (2097152 bytes, at most 1048576)"},
        {"folder", "is a folder, not a regular file"},
        {"fifo", "is a FIFO, not a regular file"},
        {"link", "is a link"},
        {"missing", "is not there"},
    };
    for (const auto& [name, why] : rows) {
        std::string text;
        EXPECT_EQ(readExchangeFile(folder / name, text), why) << name;
    }
}

TEST(ExchangeFiles, FolderIsPrivate) {
    fixtures::TempFolder folder;
    const auto out = folder / "a" / "out";
    prepareExchangeFolder(out);
    struct stat st {};
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    prepareExchangeFolder(out);  // an existing private folder is fine
    ::chmod(out.c_str(), 0770);
    try {
        prepareExchangeFolder(out);
        ADD_FAILURE() << "a group-writable folder was accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "exchange folder " + out.string() + " is writable by other users");
    }
    // A stand-alone series names its out folder, as its plan calls it, and says what to do.
    ::chmod(out.c_str(), 01777);
    try {
        prepareExchangeFolder(out, false);
        ADD_FAILURE() << "a folder anyone can write was accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "out folder " + out.string() +
                                             " is writable by other users (mode 1777): give the series a folder of "
                                             "its own that only you can write");
    }
}

// The launcher's side of the exchange against the simulated host.
class Exchange : public ::testing::Test {
protected:
    Exchange() {
        testing::writeChordPiece(folder_ / "piece.mid");
        plan_.midi = folder_ / "piece.mid";
        plan_.out = folder_ / "out";
        plan_.control = true;
        plan_.workers = {2, 8};  // only the first entries form the first configuration
        plan_.buffers = {256, 512};
        plan_.runs = 1;
        plan_.settle_seconds = 0.2;
        // Long enough for the output hash, which covers the run's blocks and 50 more.
        plan_.min_drain_seconds = 0.3;
        host_.buffers = {128, 256};
        host_.tailSeconds = 0.05;
    }
    void start() {
        sim_ = std::make_unique<HostSimulator>(plan_, host_);
        sim_->advance(0.1);
    }
    std::filesystem::path out(const std::string& name) const { return plan_.out / name; }
    std::string read(const std::string& name) const { return fixtures::readWholeFile(out(name)); }
    // Writes a request and runs the host until its answer is there.
    std::string ask(const std::string& request, std::uint32_t seq) {
        EXPECT_EQ(writeFileAtomic(out("request.txt"), request), "");
        return answer(seq);
    }
    std::string answer(std::uint32_t seq) {
        const std::string result = "result-" + std::to_string(seq) + ".txt";
        for (int i = 0; i < 4000 && !std::filesystem::exists(out(result)); ++i) sim_->round();
        EXPECT_FALSE(std::filesystem::exists(out("request.txt")));
        return std::filesystem::exists(out(result)) ? read(result) : std::string();
    }

    fixtures::TempFolder folder_;
    SeriesPlan plan_;
    SimulatedHost host_;
    std::unique_ptr<HostSimulator> sim_;
};

TEST_F(Exchange, AnswersRequestsUntilQuit) {
    start();
    EXPECT_EQ(read("ready.txt"),
              "workers=2\nbuffer=256\nok=1\nmessage=api=simulated;frames=256;format=float32;latency_ms=0\n");
    EXPECT_NE(read("state.json").find("\"message\":\"ready\""), std::string::npos);

    const std::string first = ask("seq=1\nspeed=100\nseconds=1\n", 1);
    EXPECT_EQ(lines(first), 17u + kSeriesCounterCount);
    EXPECT_EQ(value(first, "pass"), "1");
    EXPECT_EQ(value(first, "reason"), "");
    EXPECT_EQ(value(first, "manuals"), "3");
    EXPECT_NE(value(first, "max_stereo"), "0");
    const std::string windows = read("windows-1.csv");
    EXPECT_EQ(windows.rfind("mean_permille,max_stereo\n", 0), 0u);
    EXPECT_EQ(std::to_string(lines(windows) - 1), value(first, "windows"));
    EXPECT_GE(lines(windows), 10u);  // a second of 100 ms windows

    // The same configuration again: no new ready.txt, and the same output.
    std::filesystem::remove(out("ready.txt"));
    const std::string second = ask("seq=2\nworkers=2\nbuffer=256\nspeed=100\nseconds=1\n", 2);
    EXPECT_FALSE(std::filesystem::exists(out("ready.txt")));
    const auto& runs = sim_->conductor().runs();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_NE(runs[0].output_hash, 0u);
    EXPECT_EQ(runs[0].output_hash, runs[1].output_hash);

    const std::string third = ask("seq=3\nbuffer=128\nmanuals=2\nspeed=50\nseconds=0.5\n", 3);
    EXPECT_EQ(read("ready.txt").substr(0, 26), "workers=2\nbuffer=128\nok=1\n");
    EXPECT_EQ(value(third, "buffer"), "128");
    EXPECT_EQ(value(third, "manuals"), "2");
    EXPECT_EQ(value(third, "speed"), "50");

    EXPECT_EQ(ask("seq=4\nbuffer=512\nspeed=100\nseconds=1\n", 4),
              "seq=4\npass=0\nreason=configuration failed: driver did not provide the requested buffer size\n"
              "windows=0\n");
    // A refused request changes nothing: the configuration that played before it is applied again
    // (ready.txt says so), state.json names it, and a request that names no buffer plays on it.
    for (int i = 0; i < 40 && sim_->conductor().phase() != SeriesPhase::pause; ++i) sim_->round();
    EXPECT_EQ(read("ready.txt").substr(0, 26), "workers=2\nbuffer=128\nok=1\n");
    EXPECT_NE(read("state.json").find("\"message\":\"ready\",\"workers\":2,\"buffer\":128,"), std::string::npos)
        << read("state.json");
    const std::string eighth = ask("seq=8\nspeed=100\nseconds=1\n", 8);
    EXPECT_EQ(value(eighth, "pass"), "1") << eighth;
    EXPECT_EQ(value(eighth, "buffer"), "128");
    EXPECT_EQ(value(ask("seq=5\nbuffer=256\nspeed=100\nseconds=0.5\n", 5), "pass"), "1");

    // A request without a seq has no answer of its own: it is refused in a file of its own, named
    // by the host's count of the requests it read (this is the seventh), once it has stayed as it
    // is (a request still being written may lack its seq for a moment).
    EXPECT_EQ(writeFileAtomic(out("request.txt"), "speed=100\nseconds=1\n"), "");
    sim_->advance(kUnfinishedRequestSeconds + 0.1);
    EXPECT_EQ(read("refused-0-7.txt"), "seq=0\npass=0\nreason=invalid request: no seq in request.txt\nwindows=0\n");
    EXPECT_FALSE(std::filesystem::exists(out("result-0.txt")));

    EXPECT_EQ(writeFileAtomic(out("request.txt"), "quit=1\nseq=6\nspeed=100\nseconds=1\n"), "");
    sim_->advance(0.1);
    EXPECT_EQ(sim_->conductor().phase(), SeriesPhase::finished);
    EXPECT_EQ(read("state.json").find("{\"phase\":\"finished\",\"message\":\"finished on request\""), 0u);
    EXPECT_FALSE(std::filesystem::exists(out("result-6.txt")));
    // The per-second rows the launcher reads.
    EXPECT_NE(read("trace.csv").find("\nsec,1,1,100,"), std::string::npos);
}

// A request written in place in two writes, with time between them (a program that writes it line
// by line, an editor): taken once it is whole, never refused for the half read first; one that
// stays unfinished is taken as it stands after a while and refused for what it lacks.
TEST_F(Exchange, ARequestWrittenInPlaceIsTakenOnceWhole) {
    start();
    const auto append = [&](const std::string& text) {
        std::ofstream(out("request.txt"), std::ios::binary | std::ios::app) << text;
    };
    append("seq=1\nworkers=2\n");
    sim_->advance(1.0);
    append("speed=100\nseconds=0");  // "seconds=0" is no run length; its line is not ended yet
    sim_->advance(1.0);
    EXPECT_TRUE(std::filesystem::exists(out("request.txt")));
    EXPECT_FALSE(std::filesystem::exists(out("result-1.txt")));
    append(".5\n");
    const std::string played = answer(1);
    EXPECT_EQ(value(played, "pass"), "1") << played;
    EXPECT_EQ(value(played, "speed"), "100");

    append("seq=2\nbuffer=256\n");
    sim_->advance(1.5);
    EXPECT_TRUE(std::filesystem::exists(out("request.txt")));
    EXPECT_EQ(answer(2), "seq=2\npass=0\nreason=invalid request: no speed in request.txt\nwindows=0\n");
}

// An answer the host cannot write (a folder in its place; a folder made read-only or full fails
// the same way) is said in the host's output with its reason, where the launcher finds it; a host
// that cannot answer is of no use to the launcher, so its series ends with the failure (and the
// player with it).
TEST_F(Exchange, AnAnswerThatCannotBeWrittenIsSaidAndEndsTheSeries) {
    std::vector<std::string> said;
    host_.say = [&](const std::string& text) { said.push_back(text); };
    start();
    std::filesystem::create_directory(out("result-1.txt"));
    const std::string failure = "cannot replace " + out("result-1.txt").string();
    const std::string notAnswered = "request seq 1 not answered: " + failure;
    const auto saidIt = [&] {
        return std::any_of(said.begin(), said.end(),
                           [&](const std::string& line) { return line.rfind(notAnswered, 0) == 0; });
    };
    ASSERT_EQ(writeFileAtomic(out("request.txt"), "seq=1\nspeed=100\nseconds=0.5\n"), "");
    for (int i = 0; i < 4000 && !saidIt(); ++i) sim_->round();
    EXPECT_TRUE(saidIt()) << (said.empty() ? std::string("nothing said") : said.back());
    EXPECT_TRUE(std::filesystem::is_directory(out("result-1.txt")));
    EXPECT_EQ(sim_->conductor().phase(), SeriesPhase::failed);
    EXPECT_EQ(read("FAILED.txt").rfind("the exchange with the launcher failed: " + failure, 0), 0u) << read("FAILED.txt");
}

// A host that cannot say it is ready (its exchange folder full, or a folder where ready.txt goes)
// ends its series at once with why, instead of playing on unseen while the launcher waits for it.
TEST_F(Exchange, AReadyFileThatCannotBeWrittenEndsTheSeries) {
    std::vector<std::string> said;
    host_.say = [&](const std::string& text) { said.push_back(text); };
    ASSERT_EQ(::mkdir(plan_.out.c_str(), 0700), 0);
    std::filesystem::create_directory(out("ready.txt"));
    fixtures::writeWholeFile(out("ready.txt") / "inside", "x");
    start();
    EXPECT_EQ(sim_->conductor().phase(), SeriesPhase::failed);
    const std::string failure = "cannot replace " + out("ready.txt").string();
    EXPECT_EQ(read("FAILED.txt").rfind("the exchange with the launcher failed: " + failure, 0), 0u) << read("FAILED.txt");
    EXPECT_TRUE(std::any_of(said.begin(), said.end(), [&](const std::string& line) {
        return line.rfind("the launcher's exchange failed: " + failure, 0) == 0;
    }));
    // A request now is not taken: the series has ended.
    EXPECT_EQ(writeFileAtomic(out("request.txt"), "seq=1\nspeed=100\nseconds=0.5\n"), "");
    sim_->advance(1.0);
    EXPECT_TRUE(std::filesystem::exists(out("request.txt")));
    EXPECT_TRUE(sim_->conductor().runs().empty());
}

// An idle run plays no key for its seconds and is judged like any run: what the audio path does
// with nothing to render.
TEST_F(Exchange, IdleRunPlaysNothingAndIsJudged) {
    start();
    const std::string quiet = ask("seq=1\nidle=1\nspeed=100\nseconds=1\n", 1);
    EXPECT_EQ(value(quiet, "pass"), "1");
    EXPECT_EQ(value(quiet, "manuals"), "0");
    EXPECT_EQ(value(quiet, "max_stereo"), "0");
    EXPECT_EQ(value(quiet, "d_info_reference_note_ons"), "0");
    // A second of 256-frame callbacks and the shortest drain after it (0.3 s).
    EXPECT_NEAR(std::stod(value(quiet, "callbacks")), 187.5 * 1.3, 12.0);

    EXPECT_EQ(writeFileAtomic(out("request.txt"), "seq=2\nidle=1\nspeed=100\nseconds=1\n"), "");
    for (int i = 0; i < 400 && sim_->conductor().phase() != SeriesPhase::play; ++i) sim_->round();
    sim_->engineCounters()[11] += 3;  // output_dropouts
    sim_->advance(0.5);
    sim_->engineCounters()[11] += 2;
    const std::string dropping = answer(2);
    EXPECT_EQ(value(dropping, "pass"), "0");
    EXPECT_EQ(value(dropping, "reason").rfind("output_dropouts=3 at ", 0), 0u);
    // Its first dropouts do not cut it short: it plays its whole second and counts every dropout.
    EXPECT_EQ(value(dropping, "d_output_dropouts"), "5");
    EXPECT_GE(std::stod(value(dropping, "seconds")), 1.0);
    EXPECT_NEAR(std::stod(value(dropping, "callbacks")), 187.5 * 1.3, 12.0);
}

TEST_F(Exchange, HoldIsJudgedOnlyWhileSteady) {
    start();
    const std::string answer = ask("seq=7\nhold=5\nspeed=100\nseconds=0.5\n", 7);
    EXPECT_EQ(value(answer, "pass"), "1");
    EXPECT_EQ(value(answer, "hold"), "5");
    EXPECT_EQ(value(answer, "max_stereo"), "5");
    // Pressing five keys 30 ms apart and the second before the hold is steady are not judged:
    // half a second of steady hold is about 94 callbacks of 256 frames, four whole windows of 19.
    // Every callback of the run counts all the same: the pressing (0.15 s), the second before the
    // steady hold, the hold and the drain.
    EXPECT_EQ(value(answer, "windows"), "4");
    EXPECT_GT(std::stod(value(answer, "callbacks")), 94.0 + 187.5);
    const std::string release = read("rel-7-1.csv");
    EXPECT_EQ(release.rfind("phase,t_seconds,", 0), 0u);
    EXPECT_NE(release.find("\n0,"), std::string::npos);  // before the steady hold
    EXPECT_NE(release.find("\n1,"), std::string::npos);  // after it
}

// A hold answers with what it did and measured: the keys it held (at most 61 a manual), and the
// callbacks and voices of a hold that failed while its keys went down.
TEST_F(Exchange, HoldAnswersWithWhatItHeldAndMeasured) {
    start();
    const std::string many = ask("seq=1\nhold=400\nspeed=100\nseconds=0.2\n", 1);
    EXPECT_EQ(value(many, "hold"), "183");  // 61 keys on each of the plan's three manuals
    EXPECT_EQ(value(many, "manuals"), "3");
    EXPECT_EQ(value(many, "max_stereo"), "183");
    EXPECT_EQ(value(ask("seq=2\nhold=2\nspeed=100\nseconds=0.2\n", 2), "manuals"), "2");

    EXPECT_EQ(writeFileAtomic(out("request.txt"), "seq=3\nhold=30\nspeed=100\nseconds=0.5\n"), "");
    for (int i = 0; i < 400 && sim_->conductor().latestStereo() < 10; ++i) sim_->round();
    sim_->engineCounters()[11] += 1;  // output_dropouts while the keys go down
    const std::string early = answer(3);
    EXPECT_EQ(value(early, "pass"), "0");
    const std::string reason = value(early, "reason");
    EXPECT_EQ(reason.rfind("output_dropouts=1 at ", 0), 0u) << reason;
    EXPECT_EQ(reason.find("no callbacks recorded"), std::string::npos) << reason;
    const std::size_t stereoAt = reason.find(", stereo ");
    ASSERT_NE(stereoAt, std::string::npos) << reason;
    const int stereo = std::stoi(reason.substr(stereoAt + 9));
    EXPECT_GE(stereo, 10) << reason;
    EXPECT_GE(std::stoi(value(early, "max_stereo")), stereo) << early;
    EXPECT_GT(std::stod(value(early, "callbacks")), 0.0) << early;
    EXPECT_EQ(value(early, "windows"), "0");  // nothing of it was judged
}

TEST_F(Exchange, HoldCountsCountersOnlyUntilItsEventsEnd) {
    start();
    auto& counters = sim_->engineCounters();
    EXPECT_EQ(writeFileAtomic(out("request.txt"), "seq=1\nhold=3\nspeed=100\nseconds=0.3\n"), "");
    for (int i = 0; i < 400 && sim_->conductor().phase() != SeriesPhase::drain; ++i) sim_->round();
    counters[3] += 2;  // main_misses after the keys were released
    const std::string late = answer(1);
    EXPECT_EQ(value(late, "pass"), "1");
    EXPECT_EQ(value(late, "d_main_misses"), "2");

    EXPECT_EQ(writeFileAtomic(out("request.txt"), "seq=2\nhold=3\nspeed=100\nseconds=0.3\n"), "");
    for (int i = 0; i < 400 && sim_->conductor().phase() != SeriesPhase::play; ++i) sim_->round();
    counters[3] += 1;
    const std::string early = answer(2);
    EXPECT_EQ(value(early, "pass"), "0");
    EXPECT_EQ(value(early, "reason").rfind("main_misses=1 at ", 0), 0u);
}

TEST_F(Exchange, RefusesRunsThatCouldNeverEnd) {
    start();
    // Each is answered at once; none is played.
    EXPECT_EQ(ask("seq=1\nspeed=100\nseconds=inf\n", 1),
              "seq=1\npass=0\nreason=invalid request: seconds=inf (line 3 of request.txt): not a finite number\nwindows=0\n");
    EXPECT_EQ(value(ask("seq=2\nspeed=inf\nseconds=1\n", 2), "reason"), "invalid request: speed=inf (line 2 of request.txt): not a finite number");
    EXPECT_EQ(value(ask("seq=3\nspeed=50\nseconds=1e300\n", 3), "reason"),
              "invalid request: seconds=1e300 (line 3 of request.txt): must be from 0.1 to 3600");
    EXPECT_TRUE(sim_->conductor().runs().empty());
    EXPECT_EQ(sim_->conductor().phase(), SeriesPhase::pause);
}

TEST_F(Exchange, NeverReplacesAnAnsweredResult) {
    start();
    const std::string answered = ask("seq=1\nspeed=100\nseconds=0.5\n", 1);
    ASSERT_EQ(value(answered, "pass"), "1");
    const std::string windows = read("windows-1.csv");
    // A request cut short ("seq=12" that lost its last digit and every line after it; taken as it
    // stands once it has stayed so), then a whole one that repeats the seq: each is refused in a
    // file of its own, named by the order in which the host read its requests.
    EXPECT_EQ(writeFileAtomic(out("request.txt"), "seq=1"), "");
    sim_->advance(kUnfinishedRequestSeconds + 0.1);
    EXPECT_EQ(read("refused-1-2.txt"),
              "seq=1\npass=0\nreason=invalid request: no speed in request.txt\nwindows=0\n");
    EXPECT_EQ(writeFileAtomic(out("request.txt"), "seq=1\nspeed=50\nseconds=0.5\n"), "");
    sim_->round();
    EXPECT_EQ(value(read("refused-1-3.txt"), "reason"), "seq 1 was answered already");
    EXPECT_EQ(read("result-1.txt"), answered);
    EXPECT_EQ(read("windows-1.csv"), windows);
    EXPECT_EQ(sim_->conductor().runs().size(), 1u);
}

// Every refused request is answered the same way: under its own seq only where that is a seq the
// launcher waits on (given, neither answered nor waiting), so that the launcher hears of it;
// otherwise in a file of its own, refused-<seq>-<n>.txt (seq 0 where it has none; n the count of
// requests read), the first of them as every later one (the first once took result-0.txt).
TEST_F(Exchange, EveryRefusedRequestIsAnsweredTheSameWay) {
    start();
    const auto refuse = [&](const std::string& request) {
        EXPECT_EQ(writeFileAtomic(out("request.txt"), request), "");
        sim_->round();
        EXPECT_FALSE(std::filesystem::exists(out("request.txt")));
    };
    refuse("seq=+5\nspeed=100\nseconds=1\n");
    refuse("seq= 7\nspeed=100\nseconds=1\n");
    refuse("seq=8\nseq=9\nspeed=100\nseconds=1\n");
    EXPECT_EQ(read("refused-0-1.txt"),
              "seq=0\npass=0\nreason=invalid request: seq=+5 (line 1 of request.txt): a sign before the number\nwindows=0\n");
    EXPECT_EQ(value(read("refused-0-2.txt"), "reason"), "invalid request: seq= 7 (line 1 of request.txt): blanks around the number");
    EXPECT_EQ(value(read("refused-0-3.txt"), "reason"), "invalid request: seq=9 (line 2 of request.txt): seq is given twice (first seq=8)");
    for (const char* none : {"result-0.txt", "result-5.txt", "result-7.txt", "result-8.txt", "result-9.txt"})
        EXPECT_FALSE(std::filesystem::exists(out(none))) << none;
    // A seq the launcher waits on gets its answer, refusal or not.
    EXPECT_EQ(ask("seq=4\nspeed=60\nspeed=70\nseconds=1\n", 4),
              "seq=4\npass=0\nreason=invalid request: speed=70 (line 3 of request.txt): speed is given twice (first speed=60)\nwindows=0\n");
    // A seq that waits is not answered by the refusal of a request that repeats it: the run's own
    // answer comes in result-<seq>.txt.
    EXPECT_EQ(writeFileAtomic(out("request.txt"), "seq=10\nspeed=100\nseconds=0.5\n"), "");
    sim_->round();
    refuse("seq=10\nspeed=50\nseconds=0.5\n");
    EXPECT_EQ(value(read("refused-10-6.txt"), "reason"), "seq 10 is waiting already");
    const std::string played = answer(10);
    EXPECT_EQ(value(played, "pass"), "1") << played;
    EXPECT_EQ(value(played, "speed"), "100");
}

// A request that cannot be removed (a folder in its place) is refused once, not at every 25 ms
// tick (it used to write a refusal file at every poll, hundreds a second, without end), and again
// only when it changes; once it is gone the host plays requests as before.
TEST_F(Exchange, RefusesARequestThatStaysOnceUntilItChanges) {
    start();
    std::filesystem::create_directory(out("request.txt"));
    sim_->advance(2.0);  // 80 ticks
    const auto answers = [this] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(plan_.out)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("result-", 0) == 0 || name.rfind("refused-", 0) == 0) names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        return names;
    };
    EXPECT_EQ(answers(), std::vector<std::string>{"refused-0-1.txt"});
    EXPECT_EQ(read("refused-0-1.txt"),
              "seq=0\npass=0\nreason=invalid request: request.txt is a folder, not a regular file\nwindows=0\n");
    // Something put into the folder changes it: one more refusal.
    fixtures::writeWholeFile(out("request.txt") / "inside", "x");
    sim_->advance(2.0);
    EXPECT_EQ(answers(), (std::vector<std::string>{"refused-0-1.txt", "refused-0-2.txt"}));
    std::filesystem::remove_all(out("request.txt"));
    EXPECT_EQ(value(ask("seq=1\nspeed=100\nseconds=0.5\n", 1), "pass"), "1");
}

// Two hosts given one out folder: the second refuses it, naming the folder and the first host's
// process, and leaves the first one's files as they were (both used to say "series finished",
// with one row of their runs in runs.csv). Once the first has ended, the folder is free.
TEST_F(Exchange, ASecondHostRefusesTheOutFolderOfTheFirst) {
    start();
    EXPECT_EQ(value(ask("seq=1\nspeed=100\nseconds=0.5\n", 1), "pass"), "1");
    const std::string runs = read("runs.csv"), state = read("state.json");
    for (const bool control : {true, false}) {
        SeriesPlan second = plan_;
        second.control = control;
        try {
            HostSimulator other(second, host_);
            ADD_FAILURE() << "a second host took the folder";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "out folder " + plan_.out.string() +
                                                 " is in use by another load-test host (process " +
                                                 std::to_string(::getpid()) + "): each series needs a folder of its own");
        }
        EXPECT_EQ(read("runs.csv"), runs);
        EXPECT_EQ(read("state.json"), state);
    }
    // A second host whose piece cannot be played says so only in a folder of its own.
    SeriesPlan unplayable = plan_;
    unplayable.midi = folder_ / "missing.mid";
    EXPECT_THROW(HostSimulator(unplayable, host_), std::runtime_error);
    EXPECT_FALSE(std::filesystem::exists(out("FAILED.txt")));
    sim_.reset();
    EXPECT_NO_THROW(start());
}

TEST_F(Exchange, AnswersEveryRequestWrittenWhileARunPlays) {
    start();
    EXPECT_EQ(writeFileAtomic(out("request.txt"), "seq=11\nspeed=100\nseconds=1\n"), "");
    for (int i = 0; i < 400 && sim_->conductor().phase() != SeriesPhase::play; ++i) sim_->round();
    ASSERT_EQ(sim_->conductor().phase(), SeriesPhase::play);
    // Two requests one after the other while the first run plays: each is read within a round
    // and waits its turn, so the second does not replace the first.
    EXPECT_EQ(writeFileAtomic(out("request.txt"), "seq=12\nspeed=50\nseconds=0.5\n"), "");
    sim_->round();
    EXPECT_FALSE(std::filesystem::exists(out("request.txt")));
    EXPECT_EQ(writeFileAtomic(out("request.txt"), "seq=13\nhold=2\nspeed=100\nseconds=0.3\n"), "");
    const std::string last = answer(13);
    EXPECT_EQ(value(last, "pass"), "1");
    EXPECT_EQ(value(last, "hold"), "2");
    EXPECT_EQ(value(read("result-11.txt"), "pass"), "1");
    EXPECT_EQ(value(read("result-12.txt"), "speed"), "50");
    EXPECT_EQ(value(read("result-12.txt"), "pass"), "1");
    std::vector<std::uint32_t> order;
    for (const RunRecord& r : sim_->conductor().runs()) order.push_back(r.triple);
    EXPECT_EQ(order, (std::vector<std::uint32_t>{11, 12, 13}));
}

TEST_F(Exchange, QuitEndsTheRunThatPlays) {
    start();
    EXPECT_EQ(writeFileAtomic(out("request.txt"), "seq=21\nspeed=100\nseconds=600\n"), "");
    for (int i = 0; i < 400 && sim_->conductor().phase() != SeriesPhase::play; ++i) sim_->round();
    ASSERT_EQ(sim_->conductor().phase(), SeriesPhase::play);
    EXPECT_EQ(writeFileAtomic(out("request.txt"), "seq=22\nspeed=100\nseconds=1\n"), "");
    sim_->round();
    EXPECT_EQ(writeFileAtomic(out("request.txt"), "quit=1\n"), "");
    sim_->round();
    EXPECT_EQ(sim_->conductor().phase(), SeriesPhase::finished);
    const std::string ended = read("result-21.txt");
    EXPECT_EQ(value(ended, "pass"), "0");
    EXPECT_EQ(value(ended, "reason"), "ended by a quit request");
    EXPECT_EQ(read("result-22.txt"), "seq=22\npass=0\nreason=not played: ended by a quit request\nwindows=0\n");
}

TEST_F(Exchange, AnAbnormalEndAnswersAndSaysSo) {
    start();
    EXPECT_EQ(writeFileAtomic(out("request.txt"), "seq=31\nspeed=100\nseconds=600\n"), "");
    for (int i = 0; i < 400 && sim_->conductor().phase() != SeriesPhase::play; ++i) sim_->round();
    ASSERT_EQ(sim_->conductor().phase(), SeriesPhase::play);
    sim_->advance(0.5);
    sim_->conductor().end("ended by signal 15 (Terminated)");
    EXPECT_EQ(value(read("result-31.txt"), "reason"), "ended by signal 15 (Terminated)");
    EXPECT_EQ(read("FAILED.txt"), "ended by signal 15 (Terminated)\n");
    EXPECT_EQ(read("state.json").rfind("{\"phase\":\"failed\",\"message\":\"FAILED: ended by signal 15", 0), 0u);
    const std::string runs = read("runs.csv");
    EXPECT_NE(runs.find(",31,1,0,\"ended by signal 15 (Terminated)\","), std::string::npos) << runs;
}

TEST_F(Exchange, FullDiskIsSaidAndAnswered) {
    const fixtures::CollectedOutputFailures outputs;
    start();
    {
        // Room for the series' tables and the answer, not for a second of callback rows.
        const testing::FileSizeLimit full(4096);
        const std::string answer = ask("seq=1\nspeed=100\nseconds=1\n", 1);
        EXPECT_EQ(value(answer, "pass"), "0");
        const std::string reason = value(answer, "reason");
        const std::string failure = "cannot write " + out("cb-1-1.csv").string() + ": File too large";
        EXPECT_EQ(reason, failure);
        const std::vector<std::string> said = outputs.said();
        ASSERT_FALSE(said.empty());
        EXPECT_EQ(said.front(), "not written: series file in " + plan_.out.string() + ": " + failure);
        // Written whole or not at all.
        EXPECT_FALSE(std::filesystem::exists(out("cb-1-1.csv")));
        EXPECT_FALSE(std::filesystem::exists(out("rel-1-1.csv")));
        EXPECT_NE(read("runs.csv").find(failure), std::string::npos);
    }
    // With room again the host measures as before.
    EXPECT_EQ(value(ask("seq=2\nspeed=100\nseconds=0.5\n", 2), "pass"), "1");
    EXPECT_TRUE(std::filesystem::exists(out("cb-2-1.csv")));
}

}  // namespace
}  // namespace sonnarius::measure
