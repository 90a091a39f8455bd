#include "player/midifile/key_counters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sonnarius::midifile {
namespace {

// An event at `frame` (its order is the list's) of key `note` on channel 0 of `track`.
MidiNoteEvent key(std::uint16_t track, std::uint8_t note, bool on, std::uint8_t channel = 0) {
    MidiNoteEvent e;
    e.note = note;
    e.channel = channel;
    e.track = track;
    e.on = on ? 1 : 0;
    return e;
}

// Each way a file can press and release one key, and when the key is held: while any track's
// counter of it is above 0. A track's release never ends another's press, a key pressed twice waits
// for its second release, and a release of a key the track does not hold is nothing.
TEST(KeyCounters, AKeyIsHeldWhileAnyTrackHoldsIt) {
    using M = KeyMove;
    struct Case {
        const char* name;
        std::vector<MidiNoteEvent> events;
        std::vector<KeyMove> moves;
    };
    const Case cases[] = {
        {"one press and its release", {key(0, 60, true), key(0, 60, false)}, {M::pressed, M::released}},
        {"the same key in two tracks, the first let go first",
         {key(0, 60, true), key(1, 60, true), key(0, 60, false), key(1, 60, false)},
         {M::pressed, M::counted, M::counted, M::released}},
        {"pressed twice in one track, released once",
         {key(0, 60, true), key(0, 60, true), key(0, 60, false)},
         {M::pressed, M::counted, M::counted}},
        {"a release in a track that never pressed it",
         {key(0, 60, true), key(1, 60, false), key(0, 60, false)},
         {M::pressed, M::counted, M::released}},
        {"more releases than presses, then a press",
         {key(0, 60, true), key(0, 60, false), key(0, 60, false), key(0, 60, true)},
         {M::pressed, M::released, M::counted, M::pressed}},
        {"one key on two channels is two keys",
         {key(0, 60, true, 0), key(0, 60, true, 1), key(0, 60, false, 0)},
         {M::pressed, M::pressed, M::released}},
        {"outside 36..96, above channel 15, an unknown track",
         {key(0, 35, true), key(0, 97, true), key(0, 60, true, 16), key(2, 60, true)},
         {M::none, M::none, M::none, M::none}},
    };
    for (const Case& c : cases) {
        KeyCounters counters(2);
        for (std::size_t i = 0; i < c.events.size(); ++i)
            EXPECT_EQ(counters.apply(c.events[i]), c.moves[i]) << c.name << ", event " << i;
    }
}

// Each track's counter stays within 16 bits; the sum of the tracks is what the logic's key table
// takes, and clearing lets go of everything.
TEST(KeyCounters, CountPerTrackWithinSixteenBitsAndKeepTheSum) {
    KeyCounters keys(2);
    keys.apply(0, 3, 60, true);
    keys.apply(1, 3, 60, true);
    EXPECT_EQ(keys.heldCount(3, 60), 2);
    keys.apply(0, 3, 60, false);
    keys.apply(0, 3, 60, false);  // already 0: stays, and the sum keeps track 1's key
    EXPECT_EQ(keys.count(0, 3, 60), 0);
    EXPECT_EQ(keys.heldCount(3, 60), 1);
    EXPECT_TRUE(keys.held(3, 60));
    EXPECT_TRUE(keys.heldOnAnyChannel(60));
    EXPECT_FALSE(keys.heldOnAnyChannel(61));
    for (int i = 0; i < 65537; ++i) keys.apply(1, 0, 36, true);
    for (int i = 0; i < 65537; ++i) keys.apply(0, 0, 36, true);
    EXPECT_EQ(keys.count(1, 0, 36), 65535);
    EXPECT_EQ(keys.heldCount(0, 36), 65535) << "the table's width";
    for (int i = 0; i < 65535; ++i) keys.apply(1, 0, 36, false);
    EXPECT_EQ(keys.heldCount(0, 36), 65535) << "track 0's presses still hold it";
    std::vector<std::uint16_t> table(kKeyCells, 7);
    keys.copySums(table);
    EXPECT_EQ(table[keyCellOf(3, 60)], 1);
    EXPECT_EQ(table[keyCellOf(0, 36)], 65535);
    EXPECT_EQ(table[keyCellOf(0, 37)], 0);
    keys.clear();
    EXPECT_FALSE(keys.held(0, 36));
    EXPECT_EQ(keys.count(1, 0, 36), 0);
}

// What a piece leaves held at its end, with each holding track's presses and releases.
TEST(KeyCounters, KeysLeftHeldAreThoseATrackPressedMoreOftenThanItReleased) {
    MidiSequence piece;
    piece.events = {key(0, 60, true),     key(0, 60, true),    key(0, 60, false), key(1, 60, true),
                    key(1, 60, false),    key(1, 64, false),   key(1, 64, true),  key(0, 67, true, 2),
                    key(0, 67, false, 2), key(2, 72, true, 15)};
    const std::vector<KeyLeftHeld> left = keysLeftHeld(piece);
    ASSERT_EQ(left.size(), 3u);
    EXPECT_EQ(left[0].note, 60);
    EXPECT_EQ(left[0].channel, 0);
    ASSERT_EQ(left[0].tracks.size(), 1u) << "track 1 released its own press";
    EXPECT_EQ(left[0].tracks[0].track, 0);
    EXPECT_EQ(left[0].tracks[0].presses, 2u);
    EXPECT_EQ(left[0].tracks[0].releases, 1u);
    EXPECT_EQ(left[1].note, 64) << "a release before the press lets go of nothing";
    EXPECT_EQ(left[1].tracks[0].presses, 1u);
    EXPECT_EQ(left[1].tracks[0].releases, 1u);
    EXPECT_EQ(left[2].note, 72);
    EXPECT_EQ(left[2].channel, 15);
    EXPECT_EQ(left[2].tracks[0].track, 2);

    piece.events = {key(0, 60, true), key(1, 60, true), key(0, 60, false), key(1, 60, false)};
    EXPECT_TRUE(keysLeftHeld(piece).empty());
}

}  // namespace
}  // namespace sonnarius::midifile
