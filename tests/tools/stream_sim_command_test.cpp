#include <gtest/gtest.h>

#include "tests/tools/sntool_runner.h"

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/common/temp_folder.h"
#include "tests/support/demo/demo_organs.h"
#include "tools/demo/demo_organ.h"

using namespace sonnarius;
using sonnarius::fixtures::sntool;

namespace {

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

bool digits(const std::string& s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos; }

// "<key>=<value>" fields separated by single spaces, with exactly these keys in this order (a
// key may carry a leading word, as "total misses"); the values, or nothing when the line differs.
std::vector<std::string> fieldValues(const std::string& line, const std::vector<std::string>& keys) {
    std::vector<std::string> values;
    std::size_t at = 0;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (line.compare(at, keys[i].size() + 1, keys[i] + "=") != 0) return {};
        at += keys[i].size() + 1;
        const std::size_t end = i + 1 < keys.size() ? line.find(' ', at) : line.size();
        if (end == std::string::npos) return {};
        values.push_back(line.substr(at, end - at));
        at = end + 1;
    }
    return values;
}

// A figure with one decimal: digits, a point, one digit.
bool oneDecimal(const std::string& s) {
    const std::size_t point = s.find('.');
    return point != std::string::npos && digits(s.substr(0, point)) && s.size() == point + 2 &&
           digits(s.substr(point + 1));
}

std::uint32_t le32(const std::string& b, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
    return v;
}

// Six pipes of one rank, one perspective, with 2 s main recordings: six pages each, of which
// only the first is held from the start, so the voices really stream.
std::filesystem::path writeStreamingOrgan(const fixtures::TempFolder& tmp) {
    demo::DemoOrganOptions options;
    options.ranks = 1;
    options.perspectives = 1;
    options.mainSeconds = 2.0;
    options.noteStep = 12;
    options.releaseSeconds = 0.1;  // short releases of one page each
    options.releaseDecaySeconds = 0;
    const std::filesystem::path folder = tmp / "organ";
    sonnarius::fixtures::writeDemoOrgan(folder, options);
    return folder;
}

}  // namespace

TEST(SntoolStreamSim, PrintsOneLinePerSecondAndATotalThatAddsUp) {
    fixtures::TempFolder tmp;
    const auto organ = writeStreamingOrgan(tmp);
    const auto run =
        sntool({"stream-sim", "--organ", (organ / "organ.json").string(), "--sample-root", organ.string(), "--mode",
                "mainstream", "--cache", "64", "--voices", "8", "--seconds", "2", "--ioworkers", "2"});
    ASSERT_EQ(run.exitCode, 0) << run.out;
    const auto out = lines(run.out);
    ASSERT_EQ(out.size(), 3u) << run.out;
    std::uint64_t loads = 0, misses = 0;
    double maxResident = 0;
    for (int t = 1; t <= 2; ++t) {
        const std::string& line = out[static_cast<std::size_t>(t - 1)];
        const auto v = fieldValues(line, {"t", "resident_mib", "loads", "misses", "evictions"});
        ASSERT_EQ(v.size(), 5u) << line;
        EXPECT_EQ(v[0], std::to_string(t));
        EXPECT_TRUE(oneDecimal(v[1]) && digits(v[2]) && digits(v[3]) && digits(v[4])) << line;
        EXPECT_GT(std::stod(v[1]), 0.0);  // the first pages are resident from the start
        maxResident = std::max(maxResident, std::stod(v[1]));
        loads += std::stoull(v[2]);
        misses += std::stoull(v[3]);
    }
    EXPECT_GT(loads, 0u) << "the recordings span several pages, so voices must load some";
    const auto total = fieldValues(out[2], {"total misses", "max_committed_mib"});
    ASSERT_EQ(total.size(), 2u) << out[2];
    ASSERT_TRUE(digits(total[0]) && oneDecimal(total[1])) << out[2];
    EXPECT_EQ(std::stoull(total[0]), misses);
    EXPECT_GE(std::stod(total[1]) + 0.05, maxResident);
}

// The value of a "<key>=<value>" field anywhere in text (a field starts a line or follows a
// space and ends at the next space or line end), or -1.
double figure(const std::string& text, const std::string& key) {
    for (std::size_t at = text.find(key + "="); at != std::string::npos; at = text.find(key + "=", at + 1)) {
        if (at != 0 && text[at - 1] != ' ' && text[at - 1] != '\n') continue;
        const std::size_t from = at + key.size() + 1;
        return std::stod(text.substr(from, text.find_first_of(" \n", from) - from));
    }
    return -1;
}

// Loading settles the cue pages as the player's release analysis does: the first release keeps
// no initial page, so only the main, the second release and the third release's cue page stay
// pinned (one page each for the demo organ's short releases and two-second mains).
TEST(SntoolStreamSim, PinsThePagesThePlayerKeepsAfterItsReleaseAnalysis) {
    fixtures::TempFolder tmp;
    const auto organ = writeStreamingOrgan(tmp);
    const auto run = sntool({"stream-sim", "--organ", (organ / "organ.json").string(), "--sample-root", organ.string(),
                             "--mode", "mainstream", "--cache", "64", "--voices", "4", "--seconds", "1"},
                            true);
    ASSERT_EQ(run.exitCode, 0) << run.out;
    const double pipes = figure(run.out, "pipes"), sources = figure(run.out, "sources");
    ASSERT_GT(pipes, 0) << run.out;
    ASSERT_EQ(sources, 4 * pipes) << run.out;  // a main and three releases each
    const double pinned = figure(run.out, "pinned_counted_mib");
    EXPECT_NEAR(pinned, 3 * pipes * 0.125, 0.051) << run.out;
}

// The page cache is the one of the organ the player plays: a pipe its load drops (here the lowest,
// whose document lists R0 without R1 and R2) is said in the player's words and never loaded, so
// it neither plays nor takes pages.
TEST(SntoolStreamSim, APipeThePlayerDropsNeverReachesThePageCache) {
    fixtures::TempFolder tmp;
    const auto organ = writeStreamingOrgan(tmp);
    std::string document = fixtures::readWholeFile(organ / "organ.json");
    const std::size_t r1 = document.find(R"(, "R1": {"files": {"close": "Principal8/Close/R1/036.wav"}})");
    const std::string r2 = R"(, "R2": {"files": {"close": "Principal8/Close/R2/036.wav"}})";
    const std::size_t r2At = document.find(r2);
    ASSERT_NE(r1, std::string::npos) << document;
    ASSERT_NE(r2At, std::string::npos) << document;
    document.erase(r1, r2At + r2.size() - r1);
    fixtures::writeWholeFile(organ / "organ.json", document);

    const auto run = fixtures::sntoolSplit(tmp, {"stream-sim", "--organ", (organ / "organ.json").string(),
                                                 "--sample-root", organ.string(), "--mode", "mainstream", "--cache",
                                                 "64", "--voices", "4", "--seconds", "1"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("Rank 101 (Principal 8'): not loaded for incomplete releases (a pipe has all three "
                           "releases R0, R1, R2 or none): MIDI 36 in close (lists R0)\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(figure(run.err, "pipes"), 5) << run.err;
    EXPECT_EQ(figure(run.err, "sources"), 20) << run.err;
}

TEST(SntoolStreamSim, BadArgumentsFailWithAClearMessage) {
    fixtures::TempFolder tmp;
    fixtures::writeWholeFile(tmp / "organ.json", "{}");
    const std::string organ = (tmp / "organ.json").string(), root = tmp.path().string();
    struct Case {
        std::vector<std::string> arguments;  // after the organ and its sample root, unless `alone`
        int exitCode;
        std::string message;
        bool alone = false;
    };
    const Case cases[] = {
        {{"--sample-root", root}, 2, "--organ is required", true},
        {{"--organ", organ}, 2, "--sample-root is required", true},
        {{"--mode", "fast"}, 2, "--mode is mainstream, mainram or allram"},
        {{"--voices", "0"}, 2, "--voices needs a number from 1 to 4096"},
        {{"--cache", "32"}, 2, "--cache needs a number from 64 to 1048576"},
        {{"--seconds", "2s"}, 2, "--seconds needs a number from 1 to 3600"},
        {{"--ioworkers", "17"}, 2, "--ioworkers needs a number from 1 to 16"},
        {{"--voices"}, 2, "usage: sntool stream-sim"},
        {{"--streampinloops", "2"}, 2, "--streampinloops is 0 or 1"},
        {{"--headmain", "-5"}, 2, "--headmain needs a whole number of milliseconds"},
        {{"--headrel", "1.5"}, 2, "--headrel needs a whole number of milliseconds"},
        {{"--streampinms", "99999999999999999999"}, 2, "--streampinms needs a whole number of milliseconds"},
        {{"--streamgrace", "3s"}, 2, "--streamgrace needs a whole number of milliseconds"},
        // Past the 32 bits the player's option takes: once taken and passed over without a word.
        {{"--streamgrace", "5000000000"}, 2, "--streamgrace needs a whole number of milliseconds up to 4294967295"},
        {{"--streamahead", "9"}, 2, "--streamahead needs a number from 1 to 8"},
        {{"--streampinloops", "0"}, 2, "--streamgrace and --streamahead need --container"},
        {{"extra"}, 2, "unexpected argument extra"},
        {{"--organ", (tmp / "missing.json").string(), "--sample-root", root}, 1, "missing.json", true},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"stream-sim"};
        if (!c.alone) args.insert(args.end(), {"--organ", organ, "--sample-root", root});
        args.insert(args.end(), c.arguments.begin(), c.arguments.end());
        const std::string shown = ::testing::PrintToString(args);
        const auto run = sntool(args, true);
        EXPECT_EQ(run.exitCode, c.exitCode) << shown << "\n" << run.out;
        EXPECT_NE(run.out.find(c.message), std::string::npos) << shown << "\n" << run.out;
        EXPECT_EQ(run.out.find("t=1 "), std::string::npos) << shown;
    }
}

TEST(SntoolMakeOrgan, SecondsSetsTheMainRecordingLengthWithAValidLoop) {
    fixtures::TempFolder tmp;
    const std::string folder = (tmp / "demo").string();
    const auto made = sntool({"make-organ", folder, "--ranks", "1", "--seconds", "0.5", "--release", "0.1"}, true);
    ASSERT_EQ(made.exitCode, 0) << made.out;
    const std::string wav = fixtures::readWholeFile(std::filesystem::path(folder) / "Principal8/Close/Main/060.wav");
    ASSERT_GT(wav.size(), 44u);
    // Walk the chunks for the data size and the loop.
    std::uint64_t frames = 0;
    std::uint32_t loopStart = 0, loopEnd = 0;
    for (std::size_t at = 12; at + 8 <= wav.size();) {
        const std::string id = wav.substr(at, 4);
        const std::uint32_t size = le32(wav, at + 4);
        if (id == "data") frames = size / 6;
        if (id == "smpl" && size >= 60) {
            loopStart = le32(wav, at + 8 + 44);
            loopEnd = le32(wav, at + 8 + 48);
        }
        at += 8 + size + (size & 1);
    }
    EXPECT_GT(frames, 16384u) << "longer than one page";
    EXPECT_NEAR(static_cast<double>(frames) / 48000.0, 0.5, 0.01);
    EXPECT_LT(loopStart, loopEnd);
    EXPECT_LT(loopEnd, frames);

    for (const char* bad : {"0", "0.05", "61", "2s", "nan"}) {
        const auto run = sntool({"make-organ", (tmp / "bad").string(), "--seconds", bad}, true);
        EXPECT_EQ(run.exitCode, 2) << bad;
        EXPECT_NE(run.out.find("--seconds needs a number from 0.1 to 60"), std::string::npos) << bad << run.out;
    }
}
