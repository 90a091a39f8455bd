#include "player/program/benchmark_piece.h"

#include <gtest/gtest.h>

#include "tests/support/common/note_piece.h"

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

}  // namespace
}  // namespace sonnarius::program
