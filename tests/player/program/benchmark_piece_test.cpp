#include "player/program/benchmark_piece.h"

#include <gtest/gtest.h>

#include "tests/support/common/note_piece.h"
#include "tools/writers/smf_writer.h"

namespace sonnarius::program {
namespace {

// One note a beat (120 bpm) on each channel given (counted from 1), key 60.
midifile::MidiScore scoreOnChannels(std::initializer_list<int> channels) {
    std::vector<std::pair<int, int>> notes;
    for (const int channel : channels) notes.emplace_back(channel, 60);
    const std::vector<std::uint8_t> bytes = fixtures::notesPiece(notes);
    return midifile::parseMidiScore(bytes, "piece.mid");
}

// The benchmark's piece is judged over the cut the run plays, and the verdict names the cut.
TEST(BenchmarkPiece, ThePieceIsJudgedOverTheCutItPlays) {
    std::array<std::int32_t, 16> map{};
    map[0] = 2;
    const notes::NoteRoutes routes = notes::NoteRoutes::ofChannelMap({{2, 36, 96}}, map);
    // Struck at 0, 0.5, 1 and 1.5 s: channels 1, 1, 10, 10.
    const midifile::MidiScore score = scoreOnChannels({1, 1, 10, 10});
    struct Case {
        double start, end, speed;
        const char* text;
        bool refused;
    };
    const Case cases[] = {
        {0, 0, 1,
         "piece.mid: 2 of its 4 notes cannot play: 2 on MIDI channel 10 reach no manual (midimap= maps channel 1)",
         false},
        {0, 0.9, 1, "", false},
        {0, 1.5, 1,
         "piece.mid up to midiend=1.5 s: 1 of its 3 notes cannot play: 1 on MIDI channel 10 reaches no manual "
         "(midimap= maps channel 1)",
         false},
        {1, 0, 1,
         "piece.mid from midistart=1 s: 2 of its 2 notes cannot play: 2 on MIDI channel 10 reach no manual (midimap= "
         "maps channel 1); the piece plays nothing",
         true},
        {0.5, 2, 2,
         "piece.mid from midistart=0.5 s to midiend=2 s at speed=2: 2 of its 2 notes cannot play: 2 on MIDI channel "
         "10 reach no manual (midimap= maps channel 1); the piece plays nothing",
         true},
    };
    for (const Case& c : cases) {
        RunOptions o;
        o.midiStartSeconds = c.start;
        o.midiEndSeconds = c.end;
        o.midiSpeed = c.speed;
        const notes::NoteVerdict verdict = pieceNotesVerdict(score, routes, o);
        EXPECT_EQ(verdict.text, c.text) << c.start << " " << c.end;
        EXPECT_EQ(verdict.refused, c.refused) << c.start << " " << c.end;
    }
}

// The keys held across midistart= are the cut's notes, struck again at its start: judged with the
// others, and a cut whose only notes reach no manual is refused. Before, such a cut had no notes
// and was neither judged nor refused: it played seconds of nothing.
TEST(BenchmarkPiece, KeysHeldAcrossTheCutsStartAreItsNotes) {
    std::array<std::int32_t, 16> map{};
    map[0] = 2;
    const notes::NoteRoutes routes = notes::NoteRoutes::ofChannelMap({{2, 36, 96}}, map);
    // Key 38 on channel 10 held from 0 to 3 s (960 ticks a second), key 60 on channel 1 held as
    // long or let go at 0.5 s.
    const auto held = [](bool keyHeld) {
        writers::SmfTrack track;
        track.noteOn(0, 0, 60);
        track.noteOn(0, 9, 38);
        track.noteOff(keyHeld ? 2880 : 480, 0, 60);
        track.noteOff(2880, 9, 38);
        const std::vector<std::uint8_t> bytes = writers::writeSmf({track}, 480);
        return midifile::parseMidiScore(bytes, "piece.mid");
    };
    RunOptions o;
    o.midiStartSeconds = 1;
    o.midiEndSeconds = 2;
    o.midiSpeed = 1;
    const notes::NoteVerdict both = pieceNotesVerdict(held(true), routes, o);
    EXPECT_EQ(both.text,
              "piece.mid from midistart=1 s to midiend=2 s: 1 of its 2 notes cannot play: 1 on MIDI channel 10 "
              "reaches no manual (midimap= maps channel 1)");
    EXPECT_FALSE(both.refused);
    const notes::NoteVerdict drum = pieceNotesVerdict(held(false), routes, o);
    EXPECT_EQ(drum.text,
              "piece.mid from midistart=1 s to midiend=2 s: its one note cannot play: 1 on MIDI channel 10 reaches "
              "no manual (midimap= maps channel 1); the piece plays nothing");
    EXPECT_TRUE(drum.refused);
}

}  // namespace
}  // namespace sonnarius::program
