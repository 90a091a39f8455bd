/*
 * Checks the arithmetic and the editing rules of the voicing grid and the filter fields without
 * opening a window. The pure functions are tested on fixed numbers; the edits run on a small
 * fixture, where press, move and release on an editor change the voicing it was given and
 * callbacks count what it reports. What a column shows is the sum of the rank-wide record and the
 * pipe's own, so an edit stores only the difference, and a pipe without a difference has no
 * record. The tests share no state, since each builds its own fixture.
 */
#include "player/windows/voicing_grid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace sonnarius::windows {
namespace {

// Rank 7 with pipes 36, 38 and 40 in the organ layer, two perspectives.
settings::OrganVoicing twoPerspectives() {
    settings::OrganVoicing v;
    v.perspectiveCount = 2;
    // The notes go in unsorted, so the ascending rows expected of rankNotes are not simply the
    // order of entry.
    for (const int note : {40, 36, 38}) v.organVoicing[{7, note}].baseHarm = 8;
    // Note -1 marks a record for the whole rank. Rank 9 has nothing else, which makes it a known
    // rank without a single pipe.
    v.organVoicing[{7, -1}] = {};
    v.organVoicing[{9, -1}] = {};
    return v;
}

TEST(VoicingGrid, ColumnsMapSliderPositionsToTheirRanges) {
    struct Case {
        int column;
        double x;
        double value;
    };
    // With two perspectives column 0 is pitch, 1 and 2 are levels, 3 and 4 brightness. Halfway
    // along a level is -48 + 66 * 0.5 = -15. Positions outside 0 to 1 are clamped, so the way back
    // from 18 gives 1.0 and not 1.7.
    for (const Case& c : std::vector<Case>{{0, 0.0, -100},
                                           {0, 1.0, 100},
                                           {0, 0.5, 0},
                                           {1, 0.0, -48},
                                           {2, 1.0, 18},
                                           {2, 0.5, -15},
                                           {3, 0.0, -18},
                                           {4, 1.0, 18},
                                           {4, 1.7, 18},
                                           {4, -2.0, -18}}) {
        const ColumnKind kind = columnKind(c.column, 2);
        EXPECT_DOUBLE_EQ(voicingSliderValue(kind, c.x), c.value) << c.column << " " << c.x;
        EXPECT_DOUBLE_EQ(sliderFraction(kind, c.value), std::clamp(c.x, 0.0, 1.0));
    }
    // Two perspectives: five value columns of (1000 - 186) / 5 pixels.
    EXPECT_EQ(gridColumnWidth(1000, 2), 162);
    // (300 - 186) / 5 would be 22 pixels; a column does not shrink below 80.
    EXPECT_EQ(gridColumnWidth(300, 2), 80);
    // The value columns start at pixel 92, and each owns its first pixel but not the one after its
    // last: column 4 ends at 901, and 902 is outside again.
    EXPECT_EQ(gridColumnAt(91, 1000, 2), -1);
    EXPECT_EQ(gridColumnAt(92, 1000, 2), 0);
    EXPECT_EQ(gridColumnAt(92 + 4 * 162 + 161, 1000, 2), 4);
    EXPECT_EQ(gridColumnAt(92 + 5 * 162, 1000, 2), -1);
    EXPECT_EQ(knobOffset(ColumnKind::Level, 18, 162), 98);
    // 44 pixels are taken before the rows of 39 pixels each. A fourth row with 38 of its pixels
    // showing does not count, so the last scroll position for 5 rows is 5 - 3 = 2.
    EXPECT_EQ(visibleGridRows(44 + 39 * 3 + 38), 3);
    EXPECT_EQ(clampGridScroll(9, 5, 44 + 39 * 3), 2);
    EXPECT_EQ(clampGridScroll(-1, 5, 44 + 39 * 3), 0);
}

TEST(VoicingGrid, RowsAreThePipesOfTheRankInOrder) {
    const settings::OrganVoicing v = twoPerspectives();
    EXPECT_EQ(rankNotes(v, 7), (std::vector<int>{36, 38, 40}));
    EXPECT_TRUE(rankNotes(v, 9).empty());  // only a rank-wide record
    EXPECT_TRUE(rankNotes(v, 8).empty());
}

TEST(VoicingGrid, AClickSetsTheValueAtTheTrackAndADragMovesItBySpanPerWidth) {
    settings::OrganVoicing v = twoPerspectives();
    std::vector<std::pair<int, int>> queued;
    VoicingGridEditor editor(v, [&](int r, int n) { queued.emplace_back(r, n); }, {});
    editor.coupleLevels = false;
    const int w = 162;  // 98 pixels of travel
    // Column 1 (level of the first perspective): the track starts at 1 * w + 101.
    editor.press(7, 38, 1, w + 101 + 49, w, false);
    // 49 of the 98 pixels of travel are half the span of 66 dB, hence -15.
    EXPECT_NEAR(columnValue(v, 7, 38, 1), -48 + 66 * 0.5, 1e-9);
    editor.move(w + 101 + 49 + 10, false);
    EXPECT_NEAR(columnValue(v, 7, 38, 1), -15 + 10 * 66.0 / 98, 1e-9);
    editor.release();
    // The press and the move each queued the pipe; the release adds nothing.
    EXPECT_EQ(queued.size(), 2u);
    EXPECT_EQ(queued.back(), std::make_pair(7, 38));

    // With Shift the click keeps the value and the drag is ten times finer; the range holds.
    const double before = columnValue(v, 7, 38, 1);
    // Pixel 5 lies left of the track, which does not matter with Shift: the press only sets the
    // point the drag is measured from.
    editor.press(7, 38, 1, 5, w, true);
    EXPECT_DOUBLE_EQ(columnValue(v, 7, 38, 1), before);
    editor.move(15, true);
    EXPECT_NEAR(columnValue(v, 7, 38, 1), before + 10 * 66.0 / 98 * 0.1, 1e-9);
    editor.move(5000, false);
    EXPECT_DOUBLE_EQ(columnValue(v, 7, 38, 1), 18);
    EXPECT_DOUBLE_EQ(columnValue(v, 7, 38, 2), 0);  // not coupled
    EXPECT_TRUE(v.userVoicingDirty);
}

TEST(VoicingGrid, CoupledColumnsMoveTogetherBeyondTheirOwnRange) {
    settings::OrganVoicing v = twoPerspectives();
    applyVoicingEdit(v, 7, 36, 2, 15);  // second level already at +15 dB
    VoicingGridEditor editor(v, {}, {});
    const int w = 162;
    editor.press(7, 36, 1, 0, w, true);  // Shift: starts at the first level's 0 dB
    editor.move(98 * 10 / 66, false);    // +10 dB (rounded down to whole pixels)
    // 980 / 66 is cut to 14 pixels, and 14 * 66 / 98 gives about 9.43 dB, which is why the check
    // asks for more than 9 and not for 10.
    const double moved = columnValue(v, 7, 36, 1);
    EXPECT_GT(moved, 9);
    // The coupled column takes the same step and keeps its distance of 15 dB, ending near 24.43.
    // Clamping it to 18 would lose the difference between the perspectives.
    EXPECT_NEAR(columnValue(v, 7, 36, 2), 15 + moved, 1e-9);  // beyond the slider's +18
    EXPECT_DOUBLE_EQ(columnValue(v, 7, 36, 3), 0);            // brightness untouched
    editor.release();

    // Brightness columns follow the filter coupling.
    editor.press(7, 36, 4, 0, w, true);
    editor.move(49, false);  // half the travel: +18 dB
    EXPECT_NEAR(columnValue(v, 7, 36, 3), 18, 1e-9);
    EXPECT_NEAR(columnValue(v, 7, 36, 4), 18, 1e-9);
}

TEST(VoicingGrid, ARankWideCorrectionIsKeptAndAZeroPipeHasNoRecord) {
    settings::OrganVoicing v = twoPerspectives();
    v.userVoicing[{7, -1}].pitchCents = 5;
    v.userVoicing[{7, -1}].toneGainDb[1] = -2;
    // The edit is given the total to show: 12 with 5 from the rank leaves 7 for the pipe, and the
    // rank's record is not touched.
    applyVoicingEdit(v, 7, 40, 0, 12);
    EXPECT_DOUBLE_EQ(v.userVoicing.at({7, 40}).pitchCents, 7);
    EXPECT_DOUBLE_EQ(v.userVoicing.at({7, -1}).pitchCents, 5);
    applyVoicingEdit(v, 7, 40, 0, 5);  // back to the rank's value: the pipe's record goes
    EXPECT_EQ(v.userVoicing.count({7, 40}), 0u);

    int all = 0;
    std::vector<std::pair<int, int>> queued;
    VoicingGridEditor editor(v, [&](int r, int n) { queued.emplace_back(r, n); }, [&] { ++all; });
    // Zeroing is about the shown total, so the pipe gets a record that cancels the rank's, here -5
    // cents. Erasing instead drops the record and lets the rank's values show again.
    editor.zeroPipe(7, 38);
    EXPECT_DOUBLE_EQ(columnValue(v, 7, 38, 0), 0);
    EXPECT_DOUBLE_EQ(columnValue(v, 7, 38, 4), 0);
    EXPECT_DOUBLE_EQ(v.userVoicing.at({7, 38}).pitchCents, -5);
    editor.erasePipe(7, 38);
    EXPECT_EQ(v.userVoicing.count({7, 38}), 0u);
    v.userVoicing.erase({7, -1});
    editor.zeroPipe(7, 38);  // nothing to cancel: no record
    EXPECT_EQ(v.userVoicing.count({7, 38}), 0u);
    // Both zeroings and the erasure queued the pipe, even the last zeroing, which left no record.
    EXPECT_EQ(queued.size(), 3u);
    // No correction is left by now, yet the callback for the whole organ still runs once.
    editor.clearAll();
    EXPECT_TRUE(v.userVoicing.empty());
    EXPECT_EQ(all, 1);
}

TEST(VoicingGrid, FortyOneEditsAndFortyOneUndosRestoreTheStateAfterTheFirstEdit) {
    settings::OrganVoicing v = twoPerspectives();
    int all = 0;
    VoicingGridEditor editor(v, {}, [&] { ++all; });
    editor.coupleLevels = false;
    settings::VoicingMap afterFirst;
    for (int i = 0; i < 41; ++i) {
        // Shift on the press keeps the present value, and the one-pixel move without it adds 200 /
        // 98, about 2.04 cents. After 41 rounds that is about 84, still below the limit of 100, so
        // each round is a real change.
        editor.press(7, 36, 0, 0, 162, true);
        editor.move(1, false);
        editor.release();
        if (i == 0) afterFirst = v.userVoicing;
    }
    // A press, its moves and the release make one history entry. The history holds 40, so the 41st
    // edit pushed out the state before the first.
    EXPECT_EQ(editor.history().size(), 40u);
    for (int i = 0; i < 41; ++i) editor.undo();
    // The 41st undo finds the history empty: it changes nothing and does not call back.
    EXPECT_EQ(all, 40);
    ASSERT_EQ(v.userVoicing.size(), afterFirst.size());
    EXPECT_DOUBLE_EQ(v.userVoicing.at({7, 36}).pitchCents, afterFirst.at({7, 36}).pitchCents);
    EXPECT_GT(v.userVoicing.at({7, 36}).pitchCents, 0);
}

TEST(FilterFields, FactorsAndStrengthsWithinTheirRangesPass) {
    struct Case {
        std::wstring text;
        bool factor;
        std::optional<double> value;
    };
    // Comma and point both serve as decimal mark, and trailing blanks are allowed. A factor may
    // run from 1/256 to 256; a strength of -36 passes and 40 does not. Text after the number, an
    // empty field and "nan" give no value.
    for (const Case& c : std::vector<Case>{{L"1", true, 1.0},
                                           {L"0,00390625", true, 0.00390625},
                                           {L"256 \t", true, 256.0},
                                           {L"0.001", true, {}},
                                           {L"256.5", true, {}},
                                           {L"-36", false, -36.0},
                                           {L"+12,5", false, 12.5},
                                           {L"40", false, {}},
                                           {L"3 dB", false, {}},
                                           {L"", false, {}},
                                           {L"nan", true, {}}})
        EXPECT_EQ(parseFilterField(c.text, c.factor), c.value) << std::string(c.text.begin(), c.text.end());
}

TEST(FilterFields, TheShownTotalsBecomeThePipesCorrectionsOverTheRankWideOnes) {
    settings::OrganVoicing v = twoPerspectives();
    v.userVoicing[{7, -1}].toneFreqOctaves[0] = 1;  // the rank is a factor 2 brighter
    v.userVoicing[{7, 38}].pitchCents = 3;
    // The pipe's own record holds only a pitch, so the rank's one octave shows through as 2^1 = 2.
    EXPECT_DOUBLE_EQ(pipeFilters(v, 7, 38, 0).brightnessFactor, 2.0);
    // One entry per perspective, each with the totals to be shown: brightness factor and dB, then
    // presence factor and dB.
    applyFilterEdit(v, 7, 38, {{8, -6, 0.5, 3}, {1, 0, 1, 0}});
    const FilterSettings shown = pipeFilters(v, 7, 38, 0);
    EXPECT_DOUBLE_EQ(shown.brightnessFactor, 8.0);
    EXPECT_DOUBLE_EQ(shown.brightnessDb, -6.0);
    EXPECT_DOUBLE_EQ(shown.presenceFactor, 0.5);
    EXPECT_DOUBLE_EQ(shown.presenceDb, 3.0);
    // Factors are stored as octaves less the rank's share: log2(8) - 1 = 2.
    EXPECT_DOUBLE_EQ(v.userVoicing.at({7, 38}).toneFreqOctaves[0], 2.0);
    EXPECT_DOUBLE_EQ(v.userVoicing.at({7, 38}).pitchCents, 3.0);  // other fields stay

    // Neutral filters on a pipe with nothing else set: no record at all.
    applyFilterEdit(v, 7, 40, {{2, 0, 1, 0}, {1, 0, 1, 0}});
    // Factor 2 in the first perspective is just what the rank already gives, log2(2) - 1 = 0, so
    // nothing differs and nothing is stored.
    EXPECT_EQ(v.userVoicing.count({7, 40}), 0u);
}

}  // namespace
}  // namespace sonnarius::windows
