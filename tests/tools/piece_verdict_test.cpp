// The one verdict on a piece's notes, as the player, sntool render and sntool smf each say it when
// started as a user starts them: the same words, the same exit code.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/common/build_tree.h"
#include "tests/support/common/note_piece.h"
#include "tests/support/common/program_run.h"
#include "tests/support/common/temp_folder.h"
#include "tools/demo/demo_organ.h"

namespace sonnarius {
namespace {

using fixtures::keysOn;
using fixtures::notesPiece;

struct Ran {
    int exitCode = -1;
    std::string err;
};

// A program of the build started in `folder`, as a user starts it; waited for with a deadline no
// passing run comes near.
Ran runIn(const std::filesystem::path& folder, const std::string& program, const std::vector<std::string>& args) {
    const pid_t pid = fixtures::startProgram(program, args, {{"APPDATA", (folder / "settings").string()}},
                                             folder / "err.txt", folder);
    Ran ran;
    ran.exitCode = fixtures::waitForProgram(pid, std::chrono::minutes(10));
    ran.err = fixtures::readWholeFile(folder / "err.txt");
    return ran;
}

class PieceVerdict : public ::testing::Test {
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
        demo::writeDemoOrgan(organ_->path(), options);
    }
    static void TearDownTestSuite() {
        delete organ_;
        organ_ = nullptr;
    }
    static fixtures::TempFolder* organ_;
};
fixtures::TempFolder* PieceVerdict::organ_ = nullptr;

// Each piece an organist may bring gets one verdict from every program: the notes the organ cannot
// play counted by reason, a piece none of whose notes reaches a manual refused with exit code 1
// before any sample loads, and one that loses some notes played with a warning. A format-2 file is
// refused by the reader, before the samples load, by all three.
TEST_F(PieceVerdict, ThePlayerRenderAndSmfSayOneVerdictForEachPiece) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::vector<std::string> options;  // midimap=
        bool stopDrawn;
        std::string verdict;     // after "piece.mid: "
        std::string smfVerdict;  // sntool smf, which knows no registration: the same but for stops
        bool refused;
    };
    const std::string drumsVerdict =
        "12 of its 12 notes cannot play: 12 on MIDI channel 10 reach no manual (midimap= maps channel 1); the "
        "piece plays nothing";
    const std::string outsideVerdict =
        "3 of its 3 notes cannot play: 3 lie outside every manual's compass 36..96 (keys 20, 30 and 100); the "
        "piece plays nothing";
    const std::string pedalVerdict =
        "13 of its 13 notes cannot play: 13 lie outside the compass of their manual: keys 72..84 on MIDI channel 1 "
        "(manual 1 runs 36..67); the piece plays nothing";
    const std::string mixedVerdict =
        "3 of its 6 notes cannot play: 3 lie outside every manual's compass 36..96 (keys 20, 30 and 100)";
    const std::string format2 = "Only PPQN SMF formats 0/1 supported (the header says format 2) at byte 8";
    const Case cases[] = {
        {"a drum track on channel 10", notesPiece(keysOn(10, 36, 47)), {}, true, drumsVerdict, drumsVerdict, true},
        {"keys outside every compass",
         notesPiece({{1, 20}, {1, 30}, {1, 100}}),
         {},
         true,
         outsideVerdict,
         outsideVerdict,
         true},
        {"keys the Pedal lacks",
         notesPiece(keysOn(1, 72, 84)),
         {"midimap=1:1"},
         true,
         pedalVerdict,
         pedalVerdict,
         true},
        {"a chord among keys outside every compass",
         notesPiece({{1, 60}, {1, 20}, {1, 64}, {1, 30}, {1, 67}, {1, 100}}),
         {},
         true,
         mixedVerdict,
         mixedVerdict,
         false},
        {"no stop drawn",
         notesPiece({{1, 60}, {1, 64}, {1, 67}}),
         {},
         false,
         "3 of its 3 notes cannot play: 3 sound only the organ's noises, as no stop is drawn",
         "",
         false},
        {"format 2", notesPiece({{1, 60}}, 2), {}, true, format2, format2, true},
    };
    const std::filesystem::path& folder = organ_->path();
    for (const Case& c : cases) {
        const std::vector<std::uint8_t>& bytes = c.bytes;
        fixtures::writeWholeFile(folder / "piece.mid", std::string(bytes.begin(), bytes.end()));
        fixtures::writeWholeFile(folder / "stops.txt", c.stopDrawn ? "stop stop101 on @0ms\n" : "# no stop\n");
        const int code = c.refused ? 1 : 0;

        std::vector<std::string> player = {".",
                                           "-1",
                                           "wasapi",
                                           "0",
                                           "midionly",
                                           "1",
                                           "mainstream",
                                           "organjson=organ.json",
                                           "logicjson=logic.json",
                                           "midibench=piece.mid",
                                           "speed=1",
                                           "audiodevice=null",
                                           "wasapimode=exclusive"};
        if (c.stopDrawn) player.push_back("refstops=100");
        player.insert(player.end(), c.options.begin(), c.options.end());
        const Ran played = runIn(folder, build_tree::perfHost, player);
        EXPECT_EQ(played.exitCode, code) << c.name << "\n" << played.err;
        EXPECT_NE(played.err.find("piece.mid: " + c.verdict), std::string::npos) << c.name << "\n" << played.err;
        EXPECT_EQ(c.refused,
                  played.err.find("audio worker") == std::string::npos &&
                      fixtures::readWholeFile(folder / "SonnariusStart_v140.log").find("audio worker started") ==
                          std::string::npos)
            << c.name << ": a refused piece is refused before the organ loads";

        std::vector<std::string> render = {"render",   "organ.json", "--sample-root", ".",
                                           "--logic",  "logic.json", "--midi",        "piece.mid",
                                           "--script", "stops.txt",  "--out",         "out.wav"};
        render.insert(render.end(), c.options.begin(), c.options.end());
        const Ran rendered = runIn(folder, build_tree::sntool, render);
        EXPECT_EQ(rendered.exitCode, code) << c.name << "\n" << rendered.err;
        EXPECT_NE(rendered.err.find("piece.mid: " + c.verdict), std::string::npos) << c.name << "\n" << rendered.err;
        EXPECT_EQ(c.refused, rendered.err.find("loading the samples") == std::string::npos)
            << c.name << ": a refused piece is refused before the samples load\n"
            << rendered.err;

        std::vector<std::string> smf = {"smf", "piece.mid", "--organ", "organ.json"};
        smf.insert(smf.end(), c.options.begin(), c.options.end());
        const Ran listed = runIn(folder, build_tree::sntool, smf);
        EXPECT_EQ(listed.exitCode, code) << c.name << "\n" << listed.err;
        if (c.smfVerdict.empty())
            EXPECT_EQ(listed.err, "") << c.name;
        else
            EXPECT_NE(listed.err.find("piece.mid: " + c.smfVerdict), std::string::npos) << c.name << "\n" << listed.err;
    }
}

}  // namespace
}  // namespace sonnarius
