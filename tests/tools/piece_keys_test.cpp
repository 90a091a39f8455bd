// How a piece's keys are held, as the player's midionly and sntool render each play a file when
// started as a user starts them, and how sntool smf and the player take a cut of it: one rule, one
// result.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/common/build_tree.h"
#include "tests/support/common/rendered_audio.h"
#include "tests/tools/one_rank_organ.h"
#include "tools/writers/smf_writer.h"

namespace sonnarius {
namespace {

std::vector<std::string> playerLine(const std::vector<std::string>& more) {
    std::vector<std::string> line = {".",
                                     "-1",
                                     "wasapi",
                                     "0",
                                     "midionly",
                                     "1",
                                     "mainstream",
                                     "organjson=organ.json",
                                     "logicjson=logic.json",
                                     "speed=1",
                                     "refstops=100",
                                     "audiodevice=null",
                                     "wasapimode=exclusive"};
    line.insert(line.end(), more.begin(), more.end());
    return line;
}

// The loudest sample of `left` between two times.
float peakBetween(const std::vector<float>& left, double fromSeconds, double toSeconds) {
    const auto from = std::min(left.size(), static_cast<std::size_t>(fromSeconds * 48000));
    const auto to = std::min(left.size(), static_cast<std::size_t>(toSeconds * 48000));
    float peak = 0;
    for (std::size_t i = from; i < to; ++i) peak = std::max(peak, std::fabs(left[i]));
    return peak;
}

void writePiece(const std::filesystem::path& file, const std::vector<writers::SmfTrack>& tracks) {
    const std::vector<std::uint8_t> bytes = writers::writeSmf(tracks, 480);
    fixtures::writeWholeFile(file, std::string(bytes.begin(), bytes.end()));
}

// The small organ with its one stop drawn from the start.
class HeldKeys : public OneRankOrgan {
protected:
    static void SetUpTestSuite() {
        OneRankOrgan::SetUpTestSuite();
        fixtures::writeWholeFile(organ_->path() / "stops.txt", "stop stop101 on @0ms\n");
    }
};

// Each way a file presses and releases one key, played by the player and by render: the key sounds
// and falls silent at the same times in both, by one rule (per track a counter of each key, the
// key held while any track holds it), and a key the file leaves held is said by both. Before,
// render let go of a key with any track's release and the player held a key pressed twice to the
// end of its take without a word.
TEST_F(HeldKeys, ThePlayerAndRenderHoldAFilesKeysAlike) {
    struct Event {
        std::size_t track;
        double seconds;  // 960 ticks a second
        bool on;
    };
    struct Window {
        double from, to;
        bool sounds;
    };
    struct Case {
        const char* name;
        std::vector<Event> events;  // key 60 on channel 1
        std::vector<Window> windows;
        std::string held;  // what is said of a key left held (empty: nothing)
    };
    const Case cases[] = {
        {"the same key in two tracks",
         {{0, 0, true}, {0, 0.75, false}, {1, 0.25, true}, {1, 4, false}},
         {{1.5, 3.5, true}, {4.5, 4.9, false}},
         ""},
        {"pressed twice in one track and released once",
         {{0, 0, true}, {0, 0.25, true}, {0, 0.75, false}},
         {{1.2, 1.7, true}},
         "piece.mid: key 60 on channel 1 still held at the end: track 0 pressed it 2 times and released it 1 time"},
        {"a release in a track that never pressed it",
         {{0, 0, true}, {1, 0.5, false}, {0, 2, false}},
         {{0.8, 1.9, true}, {2.5, 2.9, false}},
         ""},
        {"more releases than presses, then a press",
         {{0, 0, true}, {0, 0.25, false}, {0, 0.5, false}, {0, 1, true}, {0, 2, false}},
         {{0.6, 0.95, false}, {1.2, 1.9, true}, {2.5, 2.9, false}},
         ""},
        {"pressed and let go at one time",
         {{0, 0.5, true}, {0, 0.5, false}},
         {{0, 0.45, false}, {0.45, 0.75, true}},
         ""},
    };
    const std::filesystem::path& folder = organ_->path();
    for (const Case& c : cases) {
        std::vector<writers::SmfTrack> tracks(2);
        for (const Event& e : c.events) {
            const auto tick = static_cast<std::uint64_t>(std::llround(e.seconds * 960));
            if (e.on)
                tracks[e.track].noteOn(tick, 0, 60);
            else
                tracks[e.track].noteOff(tick, 0, 60);
        }
        writePiece(folder / "piece.mid", tracks);

        const ProgramRan played =
            runProgramIn(folder, build_tree::perfHost, playerLine({"midibench=piece.mid", "record=take.wav"}));
        ASSERT_EQ(played.exitCode, 0) << c.name << "\n" << played.err;
        const std::vector<float> take = fixtures::leftChannelOfFloatWav(fixtures::readWholeFile(folder / "take.wav"));
        const ProgramRan rendered = runProgramIn(folder, build_tree::sntool,
                                                {"render", "organ.json", "--sample-root", ".", "--logic", "logic.json",
                                                 "--midi", "piece.mid", "--script", "stops.txt", "--out", "out.wav"});
        ASSERT_EQ(rendered.exitCode, 0) << c.name << "\n" << rendered.err;
        const std::vector<float> out = fixtures::leftChannelOfFloatWav(fixtures::readWholeFile(folder / "out.wav"));
        for (const Window& w : c.windows) {
            for (const auto& [program, left] : {std::pair{"the player", &take}, std::pair{"render", &out}}) {
                ASSERT_GE(left->size(), static_cast<std::size_t>(w.to * 48000)) << c.name << ": " << program;
                const float peak = peakBetween(*left, w.from, w.to);
                if (w.sounds)
                    EXPECT_GT(peak, 0.01f)
                        << c.name << ": " << program << " is silent from " << w.from << " to " << w.to;
                else
                    EXPECT_LT(peak, 1e-4f) << c.name << ": " << program << " sounds from " << w.from << " to " << w.to;
            }
        }
        for (const auto& [program, err] : {std::pair{"the player", &played.err}, std::pair{"render", &rendered.err}}) {
            if (c.held.empty())
                EXPECT_EQ(err->find("still held at the end"), std::string::npos) << c.name << ": " << program << "\n"
                                                                                 << *err;
            else
                EXPECT_NE(err->find(c.held + "\n"), std::string::npos) << c.name << ": " << program << "\n" << *err;
        }
        // Every note started its pipe: the summary counts its voices.
        EXPECT_EQ(played.out.find("stereo voices peak: 0\n"), std::string::npos) << c.name << "\n" << played.out;
        EXPECT_NE(played.out.find("stereo voices peak: "), std::string::npos) << c.name << "\n" << played.out;
    }
}

// A cut plays the keys held at its start from there: sntool smf lists them at frame 0 and counts
// them as the cut's notes, and the player judges them with the cut's other notes, refusing a cut
// whose only held key reaches no manual. Before, smf said such a cut "has no notes; the piece
// plays nothing" with exit code 1, and the player played the cut without a word.
TEST_F(HeldKeys, ACutCountsTheKeysHeldAcrossItsStart) {
    const std::filesystem::path& folder = organ_->path();
    // Keys 60 and 67 held from 0 to 2 s; drum 38 on channel 10 from 0.5 to 2 s.
    writers::SmfTrack track;
    track.noteOn(0, 0, 60);
    track.noteOn(2, 0, 67);
    track.noteOn(480, 9, 38);
    track.noteOff(1920, 0, 60);
    track.noteOff(1920, 0, 67);
    track.noteOff(1920, 9, 38);
    writePiece(folder / "piece.mid", {track});

    const ProgramRan listed = runProgramIn(folder, build_tree::sntool,
                                          {"smf", "piece.mid", "--rate", "48000", "--start", "10", "--end", "11"});
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_EQ(listed.out,
              "0 on 60 channel 1 track 0 sequence 0\n"
              "0 on 67 channel 1 track 0 sequence 1\n"
              "48 off 60 channel 1 track 0 sequence 2\n"
              "48 off 67 channel 1 track 0 sequence 3\n");
    EXPECT_EQ(listed.err, "");

    const ProgramRan judged = runProgramIn(
        folder, build_tree::sntool, {"smf", "piece.mid", "--start", "1000", "--end", "1500", "--organ", "organ.json"});
    EXPECT_EQ(judged.exitCode, 0) << judged.err;
    EXPECT_EQ(judged.err,
              "piece.mid: 1 of its 3 notes cannot play: 1 on MIDI channel 10 reaches no manual (midimap= maps channel "
              "1)\n");

    // The player's cut of the drum alone: refused before the organ loads.
    track = {};
    track.noteOn(0, 0, 60);
    track.noteOff(240, 0, 60);
    track.noteOn(0, 9, 38);
    track.noteOff(1920, 9, 38);
    writePiece(folder / "piece.mid", {track});
    const ProgramRan played =
        runProgramIn(folder, build_tree::perfHost, playerLine({"midibench=piece.mid", "midistart=1", "midiend=1.5"}));
    EXPECT_EQ(played.exitCode, 1) << played.err;
    EXPECT_NE(played.err.find("piece.mid from midistart=1 s to midiend=1.5 s: its one note cannot play: 1 on MIDI "
                              "channel 10 reaches no manual (midimap= maps channel 1); the piece plays nothing"),
              std::string::npos)
        << played.err;
    EXPECT_EQ(played.err.find("audio worker"), std::string::npos) << played.err;
}

// A cut's and a speed's arguments are checked before the file is opened, by smf and the player
// alike: a bad one is said whatever the file is, a missing or a damaged one.
TEST_F(HeldKeys, TheCutAndTheSpeedAreCheckedBeforeTheFile) {
    const std::filesystem::path& folder = organ_->path();
    fixtures::writeWholeFile(folder / "broken.mid", "MThdxx");
    struct Case {
        const char* file;
        std::vector<std::string> smf;     // sntool smf's options
        std::vector<std::string> player;  // the player's
        const char* said;
    };
    const Case cases[] = {
        {"missing.mid", {"--speed", "0"}, {"speed=0"}, "missing.mid: Invalid MIDI speed/rate"},
        {"missing.mid", {"--start", "-1"}, {"midistart=-1"}, "missing.mid: Invalid MIDI clip interval"},
        {"broken.mid", {"--speed", "0"}, {"speed=0"}, "broken.mid: Invalid MIDI speed/rate"},
        {"broken.mid",
         {"--start", "2000", "--end", "1000", "--speed", "0"},
         {"midistart=2", "midiend=1", "speed=0"},
         "broken.mid: Invalid MIDI clip interval"},
        {"broken.mid", {}, {}, "broken.mid: Invalid SMF header at byte 0"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> smf = {"smf", c.file};
        smf.insert(smf.end(), c.smf.begin(), c.smf.end());
        const ProgramRan listed = runProgramIn(folder, build_tree::sntool, smf);
        EXPECT_EQ(listed.exitCode, 1) << c.file << " " << listed.err;
        EXPECT_NE(listed.err.find(c.said), std::string::npos) << c.file << "\n" << listed.err;

        std::vector<std::string> more = c.player;
        more.push_back(std::string("midibench=") + c.file);
        const ProgramRan played = runProgramIn(folder, build_tree::perfHost, playerLine(more));
        EXPECT_EQ(played.exitCode, 1) << c.file << " " << played.err;
        EXPECT_NE(played.err.find(c.said), std::string::npos) << c.file << "\n" << played.err;
    }
}

}  // namespace
}  // namespace sonnarius
