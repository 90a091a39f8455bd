// sntool render and sntool smf with the player's options: each a command takes is applied as the
// player applies it, each other refused by name with why before anything loads; and a render of
// which nothing would play fails before the samples load.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/common/program_run.h"
#include "tests/support/common/rendered_audio.h"
#include "tests/support/common/temp_folder.h"
#include "tests/support/demo/demo_organs.h"
#include "tests/tools/sntool_runner.h"
#include "tools/demo/demo_organ.h"
#include "tools/demo/organ_logic.h"
#include "tools/writers/smf_writer.h"

namespace sonnarius {
namespace {

// Four notes on MIDI channel 1, one a second from 0 s, each held half a second: the piece's last
// key goes up at 3.5 s.
std::string fourNotes() {
    writers::SmfTrack track;
    track.tempo(0, 1000000);  // 1000 ticks a quarter: a tick is a millisecond
    for (int k = 0; k < 4; ++k) {
        track.noteOn(1000 * k, 0, 60 + k);
        track.noteOff(1000 * k + 500, 0, 60 + k);
    }
    const std::vector<std::uint8_t> bytes = writers::writeSmf({track}, 1000, 0);
    return std::string(bytes.begin(), bytes.end());
}

// The demo organ's documents with the tone job: nothing to load, so a refusal or a length shows at
// once.
struct ToneRenderFolder {
    ToneRenderFolder() {
        const std::string organ = demo::demoOrganJson(demo::makeDemoOrganPlan());
        fixtures::writeWholeFile(tmp / "organ.json", organ);
        fixtures::writeWholeFile(tmp / "logic.json", demo::makeOrganLogicJson(organ));
        fixtures::writeWholeFile(tmp / "piece.mid", fourNotes());
        fixtures::writeWholeFile(tmp / "stops.txt", "stop stop101 on @0ms\n");
    }
    fixtures::SplitRun render(const std::vector<std::string>& extra) {
        std::vector<std::string> args{"render",   "organ.json", "--sample-root", ".",    "--logic", "logic.json",
                                      "--script", "stops.txt",  "--fake-job",    "tone", "--out",   "out.wav"};
        args.insert(args.end(), extra.begin(), extra.end());
        return fixtures::sntoolSplit(tmp, args);
    }
    fixtures::TempFolder tmp;
};

// The player's speed=, midistart= and midiend= time render's --midi piece as they time the
// player's benchmark piece (render once took them and played the whole file at its own tempo), in
// the player's words when they cannot; every other option is applied or refused by name with why,
// before anything renders and with the previous output kept.
TEST(SntoolRenderOptions, EachPlayerOptionIsAppliedAsThePlayerAppliesItOrRefusedByName) {
    ToneRenderFolder folder;
    struct Applied {
        std::vector<std::string> extra;
        std::size_t frames;  // at 48 kHz: the piece's end (as timed and cut) plus one second
    };
    const Applied applied[] = {
        {{"--midi", "piece.mid"}, 216000},
        {{"--midi", "piece.mid", "speed=2"}, 132000},
        {{"--midi", "piece.mid", "midistart=1", "midiend=2"}, 96000},
        {{"--midi", "piece.mid", "speed=2", "midiend=1"}, 96000},
    };
    for (const Applied& c : applied) {
        const auto run = folder.render(c.extra);
        ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(c.extra) << "\n" << run.err;
        EXPECT_EQ(fixtures::leftChannelOfFloatWav(fixtures::readWholeFile(folder.tmp / "out.wav")).size(), c.frames)
            << ::testing::PrintToString(c.extra);
    }
    struct Refused {
        std::vector<std::string> extra;
        int exitCode;
        std::string said;
    };
    const Refused refused[] = {
        // The player's own checks and words ("MIDI file: piece.mid: Invalid MIDI speed/rate").
        {{"--midi", "piece.mid", "speed=0", "midiend=5"},
         1,
         "piece.mid: Invalid MIDI speed/rate; out.wav was not written"},
        {{"--midi", "piece.mid", "midistart=2", "midiend=1"}, 1, "piece.mid: Invalid MIDI clip interval"},
        {{"--midi", "piece.mid", "midistart=10"},
         1,
         "midistart=10 s lies past the end of piece.mid: at speed=1 its last note is at"},
        {{"--midi", "piece.mid", "midistart=1.6", "midiend=1.9"},
         1,
         "no note of piece.mid lies between midistart=1.6 s"},
        {{"speed=2"}, 2, "the player's option \"speed=2\" times the --midi file's notes, and this render has none"},
        // Options a render has a flag of its own for, or that set what a render does not do.
        {{"record=take.wav"},
         2,
         "the player's option \"record=take.wav\" is not applied by sntool render: --out OUT.wav is the render's "
         "recording"},
        {{"workers=4"}, 2, "\"workers=4\" is not applied by sntool render: --workers N gives the render's workers"},
        {{"audiodevice=null"}, 2, "\"audiodevice=null\" is not applied by sntool render: a render plays into --out"},
        {{"stressdsp=1"}, 2, "\"stressdsp=1\" is not applied by sntool render: the pipe records alternate only"},
        {{"headmain=5"}, 2, "\"headmain=5\" is not applied by sntool render: the loading mode and chunk streaming"},
        {{"cache=512"}, 2, "\"cache=512\" is not applied by sntool render: it sizes what the streaming player holds"},
        {{"nosuch=1"}, 2, "unknown player option \"nosuch=1\""},
    };
    for (const Refused& c : refused) {
        fixtures::writeWholeFile(folder.tmp / "out.wav", "previous");
        const auto run = folder.render(c.extra);
        EXPECT_EQ(run.exitCode, c.exitCode) << ::testing::PrintToString(c.extra) << "\n" << run.err;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find(" active="), std::string::npos) << "nothing was rendered: " << run.err;
        EXPECT_EQ(fixtures::readWholeFile(folder.tmp / "out.wav"), "previous");
    }
    // sntool smf reads the player's routing alone; its own flags time the file.
    const std::vector<std::vector<std::string>> smf = {
        {"smf", "piece.mid", "speed=2"},
        {"smf", "piece.mid", "--organ", "organ.json", "midimanual=3"},
    };
    for (const auto& args : smf) {
        const auto run = fixtures::sntoolSplit(folder.tmp, args);
        EXPECT_EQ(run.exitCode, 2) << run.err;
        EXPECT_NE(run.err.find("\" is not applied by sntool smf: "), std::string::npos) << run.err;
        EXPECT_TRUE(run.out.empty()) << run.out;
    }
    const auto mapped = fixtures::sntoolSplit(folder.tmp, {"smf", "piece.mid", "--organ", "organ.json", "midimap=1:2"});
    EXPECT_EQ(mapped.exitCode, 0) << mapped.err;
}

// A render of which nothing would play (an empty script, a script of stops alone, notes that
// reach no manual, a --midi piece cut to no note) fails with why before the samples load: the
// empty script once loaded every recording, wrote silence and ended with 0.
TEST(SntoolRenderOptions, ARenderThatWouldPlayNothingFailsBeforeTheSamplesLoad) {
    fixtures::TempFolder tmp;
    demo::DemoOrganOptions options;
    options.ranks = 1;
    options.perspectives = 1;
    options.noteStep = 12;
    options.mainSeconds = 0.25;
    options.noises = false;
    fixtures::writeDemoOrgan(tmp.path(), options);
    fixtures::writeWholeFile(tmp / "piece.mid", fourNotes());
    struct Case {
        std::string script;
        std::vector<std::string> extra;
        std::string said;
    };
    const Case cases[] = {
        {"", {}, "script.txt: it has no notes; the piece plays nothing; out.wav was not written"},
        {"# the registration\nstop stop101 on @0ms\n", {}, "script.txt: it has no notes; the piece plays nothing"},
        {"stop stop101 on @0ms\non 60 ch 5 @0ms\n",
         {},
         "script.txt: its one note cannot play: 1 on MIDI channel 5 reaches no manual (midimap= maps channel 1); the "
         "piece plays nothing; out.wav was not written"},
        {"stop stop101 on @0ms\n",
         {"--midi", "piece.mid", "midistart=1.6", "midiend=1.9"},
         "no note of piece.mid lies between midistart=1.6 s and midiend=1.9 s"},
    };
    for (const Case& c : cases) {
        fixtures::writeWholeFile(tmp / "script.txt", c.script);
        fixtures::writeWholeFile(tmp / "out.wav", "previous");
        std::vector<std::string> args{"render",     "organ.json", "--sample-root", ".",     "--logic",
                                      "logic.json", "--script",   "script.txt",    "--out", "out.wav"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const auto run = fixtures::sntoolSplit(tmp, args);
        EXPECT_EQ(run.exitCode, 1) << c.script << "\n" << run.err;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("loading the samples"), std::string::npos)
            << "refused before the samples load: " << run.err;
        EXPECT_EQ(fixtures::readWholeFile(tmp / "out.wav"), "previous");
    }
}

}  // namespace
}  // namespace sonnarius
