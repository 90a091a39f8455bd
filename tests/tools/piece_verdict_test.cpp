// The one verdict on a piece's notes, as the player, sntool render and sntool smf each say it when
// started as a user starts them: the same words, the same exit code.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/common/build_tree.h"
#include "tests/support/common/note_piece.h"
#include "tests/tools/one_rank_organ.h"

namespace sonnarius {
namespace {

using fixtures::keysOn;
using fixtures::notesPiece;

using PieceVerdict = OneRankOrgan;

// Each piece an organist may bring gets one verdict from every program: the notes the organ cannot
// play counted by reason, a piece none of whose notes reaches a manual refused with exit code 1
// before any sample loads, and one that loses some notes played with a warning. A format-2 file is
// refused by the reader, before the samples load, by all three.
TEST_F(PieceVerdict, ThePlayerRenderAndSmfSayOneVerdictForEachPiece) {
    // One piece and what must be said of it. Each case goes through the three programs in turn, so
    // a single expectation holds them to the same words and exit code.
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::vector<std::string> options;  // midimap=
        // Feeds two places that must agree: the player's refstops=100 and the stop line in
        // render's script.
        bool stopDrawn;
        // Looked for as a substring, so a program may print more after it.
        std::string verdict;     // after "piece.mid: "
        // Empty means that sntool smf must print nothing at all on standard error.
        std::string smfVerdict;  // sntool smf, which knows no registration: the same but for stops
        // Selects exit code 1 over 0, and whether signs of loading must be absent or present.
        bool refused;
    };
    // Keys 36 to 47 are 12 notes inside the compass 36..96, so the channel alone can be the
    // reason.
    const std::string drumsVerdict =
        "12 of its 12 notes cannot play: 12 on MIDI channel 10 reach no manual (midimap= maps channel 1); the "
        "piece plays nothing";
    // Keys 20 and 30 lie below 36 and key 100 above 96, so both ends of the compass are tried.
    const std::string outsideVerdict =
        "3 of its 3 notes cannot play: 3 lie outside every manual's compass 36..96 (keys 20, 30 and 100); the "
        "piece plays nothing";
    // Keys 72 to 84 are 13 notes within 36..96, but midimap=1:1 sends channel 1 to manual 1, which
    // ends at 67. The reason is therefore that manual's own compass, and the adjoining keys are
    // said as a range.
    const std::string pedalVerdict =
        "13 of its 13 notes cannot play: 13 lie outside the compass of their manual: keys 72..84 on MIDI channel 1 "
        "(manual 1 runs 36..67); the piece plays nothing";
    // Keys 60, 64 and 67 can play, which leaves 3 of 6 lost, no "plays nothing" ending and exit
    // code 0.
    const std::string mixedVerdict =
        "3 of its 6 notes cannot play: 3 lie outside every manual's compass 36..96 (keys 20, 30 and 100)";
    // The format field follows the header's four-byte tag and four-byte length, hence byte 8.
    const std::string format2 = "Only PPQN SMF formats 0/1 supported (the header says format 2) at byte 8";
    // With no stop drawn, 3 of 3 notes cannot play, yet the piece is not refused: its keys reach a
    // manual and sound the organ's noises.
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
        // Every case reuses this name because the expected messages begin with it. Building the
        // string from iterators keeps the zero bytes of the MIDI data.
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
        // Left out for the undrawn case, so that the player too starts without a stop.
        if (c.stopDrawn) player.push_back("refstops=100");
        player.insert(player.end(), c.options.begin(), c.options.end());
        const ProgramRan played = runProgramIn(folder, build_tree::perfHost, player);
        EXPECT_EQ(played.exitCode, code) << c.name << "\n" << played.err;
        EXPECT_NE(played.err.find("piece.mid: " + c.verdict), std::string::npos) << c.name << "\n" << played.err;
        // Compares two truths, so it works both ways: a refused piece must leave no trace of the
        // audio worker in either place, and a played one must leave at least one. The format 2
        // case runs after two played ones, so it passes only if the log holds no start line from
        // an earlier run.
        EXPECT_EQ(c.refused,
                  played.err.find("audio worker") == std::string::npos &&
                      fixtures::readWholeFile(folder / "SonnariusStart_v140.log").find("audio worker started") ==
                          std::string::npos)
            << c.name << ": a refused piece is refused before the organ loads";

        std::vector<std::string> render = {"render",   "organ.json", "--sample-root", ".",
                                           "--logic",  "logic.json", "--midi",        "piece.mid",
                                           "--script", "stops.txt",  "--out",         "out.wav"};
        render.insert(render.end(), c.options.begin(), c.options.end());
        const ProgramRan rendered = runProgramIn(folder, build_tree::sntool, render);
        EXPECT_EQ(rendered.exitCode, code) << c.name << "\n" << rendered.err;
        EXPECT_NE(rendered.err.find("piece.mid: " + c.verdict), std::string::npos) << c.name << "\n" << rendered.err;
        // A played piece must show this line, so a change of its wording fails here instead of
        // letting the refused cases pass unnoticed.
        EXPECT_EQ(c.refused, rendered.err.find("loading the samples") == std::string::npos)
            << c.name << ": a refused piece is refused before the samples load\n"
            << rendered.err;

        // Given the organ for its manuals and compasses, but neither a script nor refstops=.
        std::vector<std::string> smf = {"smf", "piece.mid", "--organ", "organ.json"};
        smf.insert(smf.end(), c.options.begin(), c.options.end());
        const ProgramRan listed = runProgramIn(folder, build_tree::sntool, smf);
        EXPECT_EQ(listed.exitCode, code) << c.name << "\n" << listed.err;
        // Needs its own branch: searching for an empty verdict would still demand the "piece.mid:
        // " prefix.
        if (c.smfVerdict.empty())
            EXPECT_EQ(listed.err, "") << c.name;
        else
            EXPECT_NE(listed.err.find("piece.mid: " + c.smfVerdict), std::string::npos) << c.name << "\n" << listed.err;
    }
}

}  // namespace
}  // namespace sonnarius
