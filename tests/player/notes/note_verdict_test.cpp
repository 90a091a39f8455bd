#include "player/notes/note_verdict.h"

#include <gtest/gtest.h>

#include "tests/support/common/note_piece.h"
#include "tools/writers/smf_writer.h"

namespace sonnarius::notes {
namespace {

// The demo organ's manuals: a Pedal of 36..67, two manuals of the full keyboard.
const std::vector<ManualCompass> kOrgan = {{1, 36, 67}, {2, 36, 96}, {3, 36, 96}};

std::array<std::int32_t, kChannels> channelMap(std::initializer_list<std::pair<int, int>> pairs) {
    std::array<std::int32_t, kChannels> map{};
    for (const auto& [channel, manual] : pairs) map[static_cast<std::size_t>(channel - 1)] = manual;
    return map;
}

using fixtures::keysOn;

// A piece of one track: each (channel counted from 1, key) struck in turn, a beat each.
midifile::MidiScore piece(const std::vector<std::pair<int, int>>& notes) {
    const std::vector<std::uint8_t> bytes = fixtures::notesPiece(notes);
    return midifile::parseMidiScore(bytes, "piece.mid");
}

// One verdict for each kind of piece an organist brings: every note is accounted for by its reason,
// and only a piece of which no note reaches a manual is refused.
TEST(NoteVerdict, EachPieceGetsOneVerdictCountedByReason) {
    struct Case {
        const char* name;
        midifile::MidiScore score;
        std::array<std::int32_t, kChannels> map;
        bool stopDrawn;
        const char* text;
        bool refused;
    };
    const Case cases[] = {
        {"every note plays", piece({{1, 60}, {1, 64}, {1, 67}}), channelMap({{1, 2}}), true, "", false},
        {"a drum track on channel 10", piece(keysOn(10, 36, 47)), channelMap({{1, 2}}), true,
         "piece.mid: 12 of its 12 notes cannot play: 12 on MIDI channel 10 reach no manual (midimap= maps "
         "channel 1); the piece plays nothing",
         true},
        {"outside every compass", piece({{1, 20}, {1, 30}, {1, 100}}), channelMap({{1, 2}}), true,
         "piece.mid: 3 of its 3 notes cannot play: 3 lie outside every manual's compass 36..96 (keys 20, 30 and "
         "100); the piece plays nothing",
         true},
        {"outside its manual's compass", piece(keysOn(1, 72, 84)), channelMap({{1, 1}}), true,
         "piece.mid: 13 of its 13 notes cannot play: 13 lie outside the compass of their manual: keys 72..84 on "
         "MIDI channel 1 (manual 1 runs 36..67); the piece plays nothing",
         true},
        {"mixed", piece({{1, 60}, {1, 20}, {1, 64}, {1, 30}, {1, 67}, {1, 100}, {2, 62}}), channelMap({{1, 2}, {3, 1}}),
         true,
         "piece.mid: 4 of its 7 notes cannot play: 1 on MIDI channel 2 reaches no manual (midimap= maps channels "
         "1 and 3); 3 lie outside every manual's compass 36..96 (keys 20, 30 and 100)",
         false},
        {"no stop drawn", piece({{1, 60}, {10, 36}}), channelMap({{1, 2}}), false,
         "piece.mid: 2 of its 2 notes cannot play: 1 on MIDI channel 10 reaches no manual (midimap= maps channel "
         "1); 1 sounds only the organ's noises, as no stop is drawn",
         false},
        {"no notes", piece(std::vector<std::pair<int, int>>{}), channelMap({{1, 2}}), true,
         "piece.mid: it has no notes; the piece plays nothing", true},
        {"one note", piece({{1, 97}}), channelMap({{1, 2}}), true,
         "piece.mid: its one note cannot play: 1 lies outside every manual's compass 36..96 (key 97); the piece "
         "plays nothing",
         true},
    };
    for (const Case& c : cases) {
        const NoteRoutes routes = NoteRoutes::ofChannelMap(kOrgan, c.map);
        NoteTally tally = tallyScore(c.score, routes);
        if (!c.stopDrawn) tally.noStopDrawn();
        const NoteVerdict verdict = judgeNotes("piece.mid", tally, routes);
        EXPECT_EQ(verdict.text, c.text) << c.name;
        EXPECT_EQ(verdict.refused, c.refused) << c.name;
    }
}

// A note is judged in order: its channel first, then every manual's compass, then its own manual's.
TEST(NoteRoutes, DecideChannelThenEveryCompassThenItsManuals) {
    const NoteRoutes routes = NoteRoutes::ofChannelMap(kOrgan, channelMap({{1, 1}, {2, 2}}));
    EXPECT_EQ(routes.fate(0, 60), NoteFate::plays);
    EXPECT_EQ(routes.fate(0, 67), NoteFate::plays);
    EXPECT_EQ(routes.fate(0, 68), NoteFate::outsideManualCompass);
    EXPECT_EQ(routes.fate(0, 35), NoteFate::outsideEveryCompass);
    EXPECT_EQ(routes.fate(1, 96), NoteFate::plays);
    EXPECT_EQ(routes.fate(1, 97), NoteFate::outsideEveryCompass);
    EXPECT_EQ(routes.fate(9, 20), NoteFate::noManual);
    // The load-test host plays every channel on its manuals; a key one of them has plays.
    const NoteRoutes host = NoteRoutes::ofEveryChannel(kOrgan, {1, 2});
    EXPECT_EQ(host.fate(9, 90), NoteFate::plays);
    EXPECT_EQ(NoteRoutes::ofEveryChannel(kOrgan, {1}).fate(5, 90), NoteFate::outsideManualCompass);
    // Without an organ a keyboard of 36..96 is every compass.
    EXPECT_EQ(NoteRoutes::ofKeyboard().fate(9, 36), NoteFate::plays);
    EXPECT_EQ(NoteRoutes::ofKeyboard().fate(9, 100), NoteFate::outsideEveryCompass);
}

// The host's words name its manuals, not a channel; a keyboard without an organ is named so; a long
// list of keys is cut.
TEST(NoteVerdict, NamesWhatTheRoutingIs) {
    const NoteRoutes host = NoteRoutes::ofEveryChannel(kOrgan, {1});
    EXPECT_EQ(judgeNotes("demo.mid", tallyScore(piece({{4, 70}, {2, 60}}), host), host).text,
              "demo.mid: 1 of its 2 notes cannot play: 1 lies outside the compass of its manual: key 70 (manual 1 "
              "runs 36..67)");
    const NoteRoutes keyboard = NoteRoutes::ofKeyboard();
    std::vector<std::pair<int, int>> scattered;
    for (int key = 0; key < 36; key += 2) scattered.emplace_back(1, key);
    EXPECT_EQ(judgeNotes("drums.mid", tallyScore(piece(scattered), keyboard), keyboard).text,
              "drums.mid: 18 of its 18 notes cannot play: 18 lie outside the keyboard's compass 36..96 (keys 0, 2, "
              "4, 6, 8, 10 and more); the piece plays nothing");
}

// A cut counts the notes struck inside it only.
TEST(NoteTally, CountsTheNotesOfTheCut) {
    const NoteRoutes routes = NoteRoutes::ofChannelMap(kOrgan, channelMap({{1, 2}}));
    // Struck at 0, 0.5, 1.0 and 1.5 s (120 bpm, 480 ticks a beat).
    const midifile::MidiScore score = piece({{10, 60}, {1, 60}, {1, 20}, {10, 61}});
    const NoteTally cut = tallyScore(score, routes, 1.0, 0.5, 1.5);
    EXPECT_EQ(cut.notes, 2u);
    EXPECT_EQ(cut.count(NoteFate::plays), 1u);
    EXPECT_EQ(cut.count(NoteFate::outsideEveryCompass), 1u);
    EXPECT_EQ(tallyScore(score, routes, 2.0).notes, 4u);
    EXPECT_EQ(tallyScore(score, routes, 2.0, 0.5).notes, 2u);  // at twice the speed the last two lie past 0.5 s
}

// A cut plays the keys held at its start from there: they are its notes, as often as the file
// holds them, whether the cut ends or not and wherever it starts. Before, a cut inside held notes
// had none, and its piece was said to play nothing.
TEST(NoteTally, CountsTheKeysHeldAcrossTheCutsStart) {
    const NoteRoutes routes = NoteRoutes::ofChannelMap(kOrgan, channelMap({{1, 2}}));
    // 960 ticks a second: 60 held twice by track 0 and 64 once by track 1 from 0 to 3 s, drum 38
    // on channel 10 from 0.5 to 3 s, 67 struck at 1.5 s, 60 never let go by track 1.
    writers::SmfTrack first, second;
    first.noteOn(0, 0, 60);
    first.noteOn(10, 0, 60);
    first.noteOff(2880, 0, 60);
    first.noteOff(2880, 0, 60);
    first.noteOn(480, 9, 38);
    first.noteOff(2880, 9, 38);
    first.noteOn(1440, 0, 67);
    first.noteOff(1900, 0, 67);
    second.noteOn(0, 0, 64);
    second.noteOff(2880, 0, 64);
    second.noteOn(20, 0, 72);
    const std::vector<std::uint8_t> bytes = writers::writeSmf({first, second}, 480);
    const midifile::MidiScore score = midifile::parseMidiScore(bytes, "piece.mid");
    struct Case {
        double start, end;
        std::uint64_t notes, plays, noManual;
    };
    const Case cases[] = {
        {0, 0, 6, 5, 1},      // the whole piece: its presses
        {1, 2, 6, 5, 1},      // 60 twice, 64, 72 and 38 held, 67 struck
        {1, 1.4, 5, 4, 1},    // only held keys
        {2, 0, 5, 4, 1},      // from 2 s to the end: the held keys
        {3.5, 0, 1, 1, 0},    // past every event: 72, never let go
        {0.2, 0.4, 4, 4, 0},  // before the drum
    };
    for (const Case& c : cases) {
        const NoteTally tally = tallyScore(score, routes, 1.0, c.start, c.end);
        EXPECT_EQ(tally.notes, c.notes) << c.start << ".." << c.end;
        EXPECT_EQ(tally.count(NoteFate::plays), c.plays) << c.start << ".." << c.end;
        EXPECT_EQ(tally.count(NoteFate::noManual), c.noManual) << c.start << ".." << c.end;
    }
    EXPECT_EQ(judgeNotes("piece.mid", tallyScore(score, routes, 1.0, 1, 1.4), routes).text,
              "piece.mid: 1 of its 5 notes cannot play: 1 on MIDI channel 10 reaches no manual (midimap= maps "
              "channel 1)");
}

// What a piece leaves held at its end is said per key, with what each holding track did.
TEST(NoteVerdict, SaysTheKeysAPieceLeavesHeld) {
    const auto event = [](std::uint16_t track, std::uint8_t note, bool on, std::uint8_t channel = 0) {
        midifile::MidiNoteEvent e;
        e.track = track;
        e.note = note;
        e.on = on ? 1 : 0;
        e.channel = channel;
        return e;
    };
    midifile::MidiSequence piece;
    piece.events = {event(0, 60, true), event(0, 60, true), event(0, 60, false), event(1, 60, true),
                    event(1, 64, true, 2)};
    EXPECT_EQ(keysLeftHeldText("piece.mid", piece),
              "piece.mid: key 60 on channel 1 still held at the end: track 0 pressed it 2 times and released it 1 "
              "time, track 1 pressed it 1 time and released it 0 times; key 64 on channel 3 still held at the end: "
              "track 1 pressed it 1 time and released it 0 times");
    piece.events.clear();
    for (std::uint8_t note = 40; note < 50; ++note) piece.events.push_back(event(0, note, true));
    const std::string many = keysLeftHeldText("many.mid", piece);
    EXPECT_NE(many.find("key 47 on channel 1"), std::string::npos) << many;
    EXPECT_EQ(many.find("key 48 on channel 1"), std::string::npos) << many;
    EXPECT_NE(many.find("; and 2 more keys still held at the end"), std::string::npos) << many;
    piece.events = {event(0, 60, true), event(1, 60, false), event(0, 60, false)};
    EXPECT_EQ(keysLeftHeldText("piece.mid", piece), "");
}

// The live input counts as the piece's tally does, with the stop state of the moment.
TEST(LiveNoteTally, CountsAsThePieceTallyDoes) {
    const NoteRoutes routes = NoteRoutes::ofChannelMap(kOrgan, channelMap({{1, 1}}));
    LiveNoteTally live(routes);
    EXPECT_EQ(liveNotesLine(live.snapshot(), live.routes()), "midi notes: 0");
    live.struck(0, 60);
    EXPECT_EQ(liveNotesLine(live.snapshot(), live.routes()), "midi notes: 1");
    live.struck(9, 38);
    live.struck(0, 72);
    live.struck(0, 100);
    live.setStopDrawn(false);
    live.struck(0, 40);
    EXPECT_EQ(liveNotesLine(live.snapshot(), live.routes()),
              "midi notes: 5, of which 4 could not play: 1 on MIDI channel 10 reaches no manual (midimap= maps "
              "channel 1); 1 lies outside every manual's compass 36..96 (key 100); 1 lies outside the compass of its "
              "manual: key 72 on MIDI channel 1 (manual 1 runs 36..67); 1 sounds only the organ's noises, as no "
              "stop is drawn");
}

}  // namespace
}  // namespace sonnarius::notes
