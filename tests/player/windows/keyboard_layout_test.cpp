#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "player/windows/keyboard_layout.h"

namespace sonnarius::windows {
namespace {

// 36 white keys over 360 pixels: every white key is 10 wide, black keys 6 (centre ± 3.1).
KeyboardInfo fullKeyboard(std::int32_t manual = 2) {
    return {manual, 36, 96, "Hauptwerk", {24, 100, 384, 152}};
}

TEST(KeyboardLayout, WhiteAndBlackKeysShareOneRounding) {
    const std::vector<KeyShape> keys = keyboardKeys(fullKeyboard());
    ASSERT_EQ(keys.size(), 61u);
    EXPECT_EQ(keys[0].note, 36);
    EXPECT_EQ(keys[0].rect, (WindowRect{24, 100, 34, 152}));
    EXPECT_EQ(keys[35].rect, (WindowRect{374, 100, 384, 152}));
    EXPECT_EQ(keys[36].note, 37);  // black keys after the white ones
    EXPECT_TRUE(keys[36].black);
    EXPECT_EQ(keys[36].rect, (WindowRect{30, 100, 37, 132}));  // upper 62 %
    std::set<std::int32_t> blackNotes;
    for (const KeyShape& key : keys)
        if (key.black) blackNotes.insert(key.note % 12);
    EXPECT_EQ(blackNotes, (std::set<std::int32_t>{1, 3, 6, 8, 10}));
}

TEST(KeyboardLayout, HitTestFindsTheKeyUnderThePoint) {
    const std::vector<KeyboardInfo> keyboards = {fullKeyboard(3), {2, 36, 60, "HW", {24, 200, 384, 252}}};
    struct Case {
        std::int32_t x, y, manual, note;
    };
    for (const Case& c : {Case{24, 100, 3, 36},    // top left corner
                          Case{35, 110, 3, 37},    // on the black key
                          Case{38, 110, 3, 38},    // upper part between C# and D#: the white D
                          Case{35, 140, 3, 38},    // below the black key: the white key under it
                          Case{33, 140, 3, 36},
                          Case{383, 151, 3, 96},   // far right edge: the highest white key
                          Case{384, 120, 0, -1},   // right edge excluded
                          Case{100, 152, 0, -1},   // bottom edge excluded
                          Case{23, 120, 0, -1},
                          Case{383, 240, 2, 60},   // the short keyboard's keys are wider
                          Case{200, 175, 0, -1}}) {
        const KeyHit hit = keyboardHitTest(keyboards, c.x, c.y);
        EXPECT_EQ(hit.note, c.note) << c.x << "," << c.y;
        if (c.note >= 0) {
            EXPECT_EQ(hit.manualId, c.manual) << c.x << "," << c.y;
        }
    }
}

TEST(KeyboardLayout, EveryPaintedPixelHitsTheKeyPaintedThere) {
    const KeyboardInfo keyboard{1, 41, 77, "Odd", {24, 300, 24 + 517, 352}};  // d is not whole
    const std::vector<KeyShape> keys = keyboardKeys(keyboard);
    for (std::int32_t y = keyboard.rect.top; y < keyboard.rect.bottom; y += 7) {
        for (std::int32_t x = keyboard.rect.left; x < keyboard.rect.right; ++x) {
            std::int32_t painted = -1;
            for (const KeyShape& key : keys)  // later keys paint over earlier ones
                if (key.rect.contains(x, y)) painted = key.note;
            ASSERT_EQ(keyboardHitTest({keyboard}, x, y).note, painted) << x << "," << y;
        }
    }
}

TEST(KeyboardLayout, MouseKeyWordNeedsAPlayableNoteAndManual) {
    struct Case {
        std::int32_t manual, note, word;
    };
    for (const Case& c : {Case{2, 60, 60 | (2 << 8)}, Case{1, 36, 36 | 256}, Case{1, 96, 96 | 256}, Case{0, 60, -1},
                          Case{-1, 60, -1}, Case{2, 35, -1}, Case{2, 97, -1}, Case{2, -1, -1}})
        EXPECT_EQ(mouseKeyWord(c.manual, c.note), c.word) << c.manual << "/" << c.note;
}

TEST(KeyboardLayout, LabelsNameTheManualAndTheOctaves) {
    EXPECT_EQ(keyboardLabel(fullKeyboard()), "Hauptwerk (Manual 2)");
    EXPECT_EQ(octaveLabel(36), "C0");
    EXPECT_EQ(octaveLabel(96), "C5");
    EXPECT_EQ(octaveLabel(60), "C2");
    EXPECT_EQ(octaveLabel(61), "");
}

organ::Organ coupledOrgan(int offset, bool visible = true) {
    organ::Organ o;
    o.manuals[1] = {1, 36, 96, "I"};
    o.manuals[2] = {2, 36, 96, "II"};
    o.manuals[3] = {3, 36, 96, "III"};
    o.stops["s"] = {};
    o.couplers["a"] = {"a", "II-I", 2, 1, offset, visible};  // register index 1
    o.couplers["b"] = {"b", "I-III", 1, 3, 0, true};          // index 2: must not chain
    return o;
}

std::map<std::int32_t, HeldKeys> heldWith(const organ::Organ& o, bool couplersOn, std::int32_t mouseKey = -1) {
    HeldKeyInputs in;
    in.organ = &o;
    in.mouseKey = mouseKey;
    in.keyDown = [](std::int32_t manual, std::int32_t note) { return manual == 2 && note == 36; };
    in.registerOn = [couplersOn](std::size_t index) { return couplersOn && index == 1; };
    in.capacity = 128;
    return buildHeldKeyMap(in);
}

TEST(KeyboardLayout, HeldKeysCoupleOneLevelOnly) {
    const auto octave = heldWith(coupledOrgan(12), true);
    EXPECT_TRUE(octave.at(2)[0]);         // key 36 by MIDI
    EXPECT_TRUE(octave.at(1)[48 - 36]);   // coupled an octave up
    EXPECT_FALSE(octave.at(3)[48 - 36]);  // coupler I-III is off here
    EXPECT_FALSE(octave.at(1)[0]);

    EXPECT_FALSE(heldWith(coupledOrgan(70), true).at(1)[0]);   // 106 lies past the keyboard
    for (const auto& [manual, keys] : heldWith(coupledOrgan(70), true))
        if (manual != 2) {
            EXPECT_EQ(std::count(keys.begin(), keys.end(), true), 0) << manual;
        }
    EXPECT_FALSE(heldWith(coupledOrgan(12), false).at(1)[12]);        // drawn off
    EXPECT_FALSE(heldWith(coupledOrgan(12, false), true).at(1)[12]);  // invisible
}

TEST(KeyboardLayout, CoupledNotesDoNotCoupleFurther) {
    organ::Organ o = coupledOrgan(12);
    HeldKeyInputs in;
    in.organ = &o;
    in.keyDown = [](std::int32_t manual, std::int32_t note) { return manual == 2 && note == 40; };
    in.registerOn = [](std::size_t) { return true; };  // both couplers on
    in.capacity = 128;
    in.mouseKey = mouseKeyWord(1, 70);
    const auto held = buildHeldKeyMap(in);
    EXPECT_TRUE(held.at(1)[52 - 36]);   // II-I +12 from MIDI key 40
    EXPECT_TRUE(held.at(3)[70 - 36]);   // I-III from the mouse key on I
    EXPECT_FALSE(held.at(3)[52 - 36]);  // but not from the coupled 52
    in.capacity = 2;                    // I-III lies past the tables
    EXPECT_FALSE(buildHeldKeyMap(in).at(3)[70 - 36]);
}

}  // namespace
}  // namespace sonnarius::windows
