// The crescendo and combinations windows as pure functions: where a click lands in their grids,
// how their pages move, their controls and the texts of their status lines and buttons.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "player/registration/crescendo.h"
#include "player/registration/romantic_combinations.h"
#include "player/windows/combinations_layout.h"
#include "player/windows/crescendo_layout.h"
#include "player/windows/text_metrics.h"
#include "player/windows/voicing_grid.h"
#include "player/windows/window_rect.h"
#include "tests/support/windows/layout_faults.h"

namespace sonnarius::windows {
namespace {

using testing::fixedFont;

TEST(CrescendoLayout, AClickSetsTheCellUnderItWithinTheGridOnly) {
    // A cell is a member's row and a stage's column (stage 1 in column 0).
    struct Case {
        std::int32_t x, y, firstStage, firstRow;
        std::optional<GridCell> cell;
    };
    // 30 steps, 5 members.
    const std::vector<Case> cases = {
        {230, 120, 1, 0, GridCell{0, 0}},
        {254, 144, 1, 0, GridCell{0, 0}},
        {255, 145, 1, 0, GridCell{1, 1}},
        {829, 120, 1, 0, GridCell{0, 23}},   // the 24th visible stage
        {829, 120, 7, 0, GridCell{0, 29}},
        {830, 120, 1, 0, std::nullopt},            // right of the grid
        {229, 120, 1, 0, std::nullopt},
        {300, 119, 1, 0, std::nullopt},            // on the header
        {230, 120 + 25 * 4, 1, 0, GridCell{4, 0}},
        {230, 120 + 25 * 5, 1, 0, std::nullopt},   // below the last member
        {230, 120 + 25 * 2, 1, 2, GridCell{4, 0}},
        {829, 120, 8, 0, std::nullopt},            // stage 31 of 30
    };
    const CrescendoLayout given = crescendoLayout({1010, 790});
    ASSERT_EQ(given.columns, 24);
    ASSERT_EQ(given.gridTop, 120);
    for (const Case& c : cases)
        EXPECT_EQ(gridCellAt(given, c.x, c.y, c.firstStage - 1, c.firstRow, 30, 5), c.cell)
            << c.x << "," << c.y << " from stage " << c.firstStage << " row " << c.firstRow;
    // A window 800 wide shows 21 stages: the 21st is the last a click reaches.
    const CrescendoLayout narrow = crescendoLayout({800, 600});
    ASSERT_EQ(narrow.columns, 21);
    EXPECT_EQ(gridCellAt(narrow, 230 + 21 * 25 - 1, narrow.gridTop, 0, 0, 30, 5), (GridCell{0, 20}));
    EXPECT_EQ(gridCellAt(narrow, 230 + 21 * 25, narrow.gridTop, 0, 0, 30, 5), std::nullopt);
}

TEST(CrescendoLayout, StagesPageByTwentyFourAndStepByOneWithinTheSteps) {
    struct Case {
        std::int32_t first, delta, steps, expected;
    };
    const std::vector<Case> cases = {
        {1, 24, 30, 7},  {7, 24, 30, 7},  {7, -24, 30, 1}, {1, -1, 30, 1}, {6, 1, 30, 7},
        {7, 1, 30, 7},   {1, 24, 24, 1},  {1, 24, 10, 1},  {3, -1, 30, 2}, {1, 24, 128, 25},
    };
    // The columns count from 0: stage 1 is column 0.
    for (const Case& c : cases)
        EXPECT_EQ(pageGridColumns(c.first - 1, c.delta, c.steps, kCrescendoColumns) + 1, c.expected)
            << c.first << c.delta << " of " << c.steps;
    // Where 21 stages show, the last page starts at stage 10 of 30.
    EXPECT_EQ(pageGridColumns(0, 21, 30, 21), 9);
    EXPECT_EQ(pageGridColumns(9, -21, 30, 21), 0);
}

TEST(CrescendoLayout, RowsFitTheClientAreaAndTheFirstRowKeepsThemFilled) {
    EXPECT_EQ(crescendoLayout({1010, 765}).visibleRows, 25);
    EXPECT_EQ(crescendoLayout({1010, 100}).visibleRows, 1);
    EXPECT_EQ(clampGridRow(10, 30, 25), 5);
    EXPECT_EQ(clampGridRow(-3, 30, 25), 0);
    EXPECT_EQ(clampGridRow(4, 3, 25), 0);
    // The status line lies below the last row the client area shows.
    for (const std::int32_t height : {500, 765, 790}) {
        const CrescendoLayout layout = crescendoLayout({1010, height});
        EXPECT_GE(layout.controls.back().rect.top, layout.gridTop + 25 * layout.visibleRows) << height;
        EXPECT_LE(layout.controls.back().rect.bottom, height) << height;
    }
}

TEST(CrescendoLayout, StatusLineAndSliderFollowTheView) {
    registration::crescendo::View view;
    view.mode = "visible";
    view.stage = 3;
    view.steps = 12;
    EXPECT_EQ(crescendoStatusLine(view, false), "Sichtbar – Stufe 3 / 12");
    view.errorText = "Wrong organ or unsupported crescendo profile";
    EXPECT_EQ(crescendoStatusLine(view, true),
              "Sichtbar – Stufe 3 / 12 (Belegung geändert) | FEHLER: Falsche Orgel oder nicht unterstütztes "
              "Crescendo-Profil");
    view.mode = "blind";
    view.errorText.clear();
    EXPECT_EQ(crescendoStatusLine(view, false), "Blind – Stufe 3 / 12");

    struct Case {
        double position;
        int value;
    };
    for (const Case& c : std::vector<Case>{{0.0, 0}, {0.5, 500}, {0.0005, 1}, {0.0004, 0}, {1.0, 1000}, {1.5, 1000},
                                           {-0.2, 0}, {std::nan(""), 0}})
        EXPECT_EQ(crescendoSliderValue(c.position), c.value) << c.position;
    EXPECT_TRUE(crescendoCellSounds(5, 5));
    EXPECT_TRUE(crescendoCellSounds(5, 7));
    EXPECT_FALSE(crescendoCellSounds(5, 4));
    EXPECT_FALSE(crescendoCellSounds(0, 7));  // not in the crescendo
}

// The names of `count` combinations "K0", "K1", ...
std::vector<std::string> combinationNames(std::size_t count) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < count; ++i) names.push_back("K" + std::to_string(i));
    return names;
}

const WindowControl& controlOf(const std::vector<WindowControl>& controls, int id) {
    for (const WindowControl& c : controls)
        if (c.id == id) return c;
    static const WindowControl none;
    return none;
}

// The grid's rows begin below the trigger rows and the status line under them (the combinations'
// names stand in the 29 pixels between), at 175 at least.
TEST(CombinationsLayout, TriggerRowsSetTheGridTop) {
    struct Case {
        std::size_t combinations;
        std::int32_t gridTop;
    };
    for (const Case& c : std::vector<Case>{{3, 175}, {8, 175}, {9, 70 + 96 + 31}, {17, 105 + 96 + 31}, {24, 105 + 96 + 31}})
        EXPECT_EQ(combinationsLayout(combinationNames(c.combinations), {1030, 780}).gridTop, c.gridTop) << c.combinations;
    const std::vector<WindowControl> controls = combinationsLayout(combinationNames(9), {1030, 780}).controls;
    EXPECT_EQ(controlOf(controls, kCombinationsFirstTriggerId + 7).rect, WindowRect::at(12 + 118 * 7, 37, 111, 30));
    EXPECT_EQ(controlOf(controls, kCombinationsFirstTriggerId + 8).rect, WindowRect::at(12, 72, 111, 30));  // the second row
    EXPECT_EQ(controlOf(controls, kCombinationsFirstTriggerId + 8).label, "K8");
    EXPECT_EQ(controlOf(controls, kCombinationsReleaseId).rect, WindowRect::at(12, 107, 205, 29));
    EXPECT_EQ(controlOf(controls, kCombinationsNextId).rect, WindowRect::at(883, 107, 43, 29));
    EXPECT_EQ(controls.back().kind, WindowControl::Kind::Status);
    EXPECT_EQ(controls.back().rect, WindowRect::at(12, 142, 900, 24));
}

TEST(TextMetrics, TextWrapsAtBlanksAndLineFeeds) {
    struct Case {
        const char* text;
        std::int32_t width, lines;
    };
    const TextMetrics m = fixedFont(10);
    for (const Case& c : std::vector<Case>{{"", 100, 1},
                                           {"abc def", 70, 1},
                                           {"abc def", 69, 2},
                                           {"abc def ghi", 70, 2},
                                           {"abcdefghijkl mn", 50, 2},  // a long word stands alone
                                           {"ab\ncd ef", 30, 3},
                                           {"ä ö", 30, 1}})  // characters, not bytes
        EXPECT_EQ(wrappedLines(m, c.text, c.width), c.lines) << c.text << " in " << c.width;
    EXPECT_EQ(m.buttonWidth("● Freie Kombination"), 19 * 10 + 24);
}

// Each trigger holds its caption with the selected mark ("● " and the name): the buttons widen for
// a long name, and then fewer stand in a row, so the rows and the grid move down.
TEST(CombinationsLayout, TriggerButtonsHoldTheirMarkedCaptions) {
    struct Case {
        std::size_t length;  // of the longest name
        std::int32_t clientWidth, width, perRow;
    };
    // At 8 pixels a character, a name of n characters takes (n + 2) * 8 + 24 with its mark.
    for (const Case& c : std::vector<Case>{{5, 1030, 111, 8}, {9, 1030, 112, 8}, {10, 1030, 120, 7}, {17, 1030, 176, 5},
                                           {17, 800, 176, 4}, {200, 1030, 1006, 1}}) {
        std::vector<std::string> names = {std::string(c.length, 'x'), "Piano"};
        const CombinationsLayout layout = combinationsLayout(names, {c.clientWidth, 780}, fixedFont(8));
        SCOPED_TRACE(std::to_string(c.length) + " in " + std::to_string(c.clientWidth));
        EXPECT_EQ(layout.triggers.width, c.width);
        EXPECT_EQ(layout.triggers.perRow, c.perRow);
        EXPECT_LE(12 + (layout.triggers.width + 7) * layout.triggers.perRow - 7, c.clientWidth - 12);  // inside the window
    }
    const TextMetrics font = fixedFont(8);
    const std::vector<std::string> names = {"Freie Kombination", "Piano", "Mezzoforte", "Forte", "Tutti",
                                            "Plenum", "Zungen", "Grundstimmen", "Streicher"};
    const CombinationsLayout layout = combinationsLayout(names, {1030, 780}, font);
    const CombinationTriggers& t = layout.triggers;
    ASSERT_EQ(t.width, (2 + 17) * 8 + 24);
    ASSERT_EQ(t.perRow, 5);
    EXPECT_EQ(layout.controls[1].rect, WindowRect::at(12, 37, t.width, 30));
    EXPECT_EQ(layout.controls[1 + 5].rect, WindowRect::at(12, 72, t.width, 30));  // the sixth opens the second row
    EXPECT_EQ(layout.gridTop, std::max(2 * 35 + 96 + 31, 175));
    for (std::size_t j = 0; j < names.size(); ++j)
        EXPECT_GE(layout.controls[1 + j].rect.width(), font.buttonWidth(combinationTriggerLabel(names[j], true))) << names[j];
}

// The hint beside the load button shows all its lines: as many as it wraps to in the font, between
// the slider and the grid's stage header; where they do not fit there (a narrow window, a wide
// font), it takes a row of its own above the grid, which moves down.
TEST(CrescendoLayout, TheHintHoldsEveryLineItWrapsTo) {
    struct Case {
        std::int32_t advance, width;
        bool beside;
    };
    for (const Case& c : std::vector<Case>{{5, 1010, true}, {7, 1010, true}, {9, 1010, true}, {7, 800, true},
                                           {9, 800, false}, {7, 600, false}}) {
        const TextMetrics font = fixedFont(c.advance);
        const CrescendoLayout layout = crescendoLayout({c.width, 765}, font);
        const WindowControl& hint = layout.controls[6];
        ASSERT_EQ(hint.label, kCrescendoHint);
        SCOPED_TRACE(std::to_string(c.advance) + " in " + std::to_string(c.width));
        const std::int32_t lines = wrappedLines(font, hint.label, hint.rect.width());
        EXPECT_GE(hint.rect.height(), lines * font.lineHeight);
        EXPECT_LE(hint.rect.bottom, layout.headerTop);  // above the stage header
        const WindowRect& load = controlOf(layout.controls, kCrescendoLoadId).rect;
        const WindowRect& previous = controlOf(layout.controls, kCrescendoPreviousId).rect;
        EXPECT_FALSE(hint.rect.overlaps(load));
        EXPECT_FALSE(hint.rect.overlaps(previous));
        if (c.beside) {
            EXPECT_GE(hint.rect.top, 44);  // below the slider
            EXPECT_EQ(layout.gridTop, 120);
        } else {
            EXPECT_GE(hint.rect.top, load.bottom);
            EXPECT_EQ(layout.gridTop, 120 + hint.rect.height() + 4);
        }
    }
    // With the given width the hint needs two lines at 7 pixels a character.
    EXPECT_EQ(wrappedLines(fixedFont(7), kCrescendoHint, 373), 2);
}

TEST(WindowPlaces, AWindowCentredOnTheScreenStaysOnIt) {
    struct Case {
        WindowRect area;
        std::int32_t w, h;
        WindowRect place;
    };
    for (const Case& c : std::vector<Case>{
             {WindowRect::at(0, 0, 1280, 1024), 1220, 860, WindowRect::at(30, 82, 1220, 860)},
             {WindowRect::at(0, 27, 1920, 1053), 1740, 860, WindowRect::at(90, 123, 1740, 860)},  // below a panel
             {WindowRect::at(0, 0, 800, 600), 1000, 700, WindowRect::at(0, 0, 1000, 700)},      // larger: at the edge
         })
        EXPECT_EQ(centredIn(c.area, c.w, c.h), c.place);
}

TEST(VoicingFilters, TheWindowsTitleNamesThePipe) {
    EXPECT_EQ(filterWindowTitle(101, "Principal 8'", 60), "Filter-Voicing – Benutzerkorrekturen – [101] Principal 8', MIDI 60");
}

TEST(CombinationsLayout, AClickTogglesTheCellUnderItWithinTheGridOnly) {
    struct Case {
        std::int32_t x, y, firstColumn, firstRow;
        std::optional<GridCell> cell;  // a switch's row, a combination's column
    };
    // 10 combinations, 4 switches, the grid's rows from y 177.
    const std::vector<Case> cases = {
        {240, 177, 0, 0, GridCell{0, 0}},
        {988, 177, 0, 0, GridCell{0, 6}},  // the seventh visible column
        {989, 177, 0, 0, std::nullopt},
        {239, 177, 0, 0, std::nullopt},
        {300, 176, 0, 0, std::nullopt},
        {346, 177 + 26 * 3, 0, 0, GridCell{3, 0}},
        {347, 177 + 26 * 3, 0, 0, GridCell{3, 1}},
        {300, 177 + 26 * 4, 0, 0, std::nullopt},   // below the last switch
        {988, 177, 3, 0, GridCell{0, 9}},
        {988, 177, 4, 0, std::nullopt},            // past the last combination
        {240, 177, 0, 2, GridCell{2, 0}},
    };
    CombinationsLayout layout = combinationsLayout(combinationNames(10), {1030, 780});
    ASSERT_EQ(layout.columns, 7);
    layout.gridTop = 177;
    for (const Case& c : cases)
        EXPECT_EQ(gridCellAt(layout, c.x, c.y, c.firstColumn, c.firstRow, 10, 4), c.cell)
            << c.x << "," << c.y << " from column " << c.firstColumn;
    // 800 wide: five columns, the fifth the last a click reaches.
    const CombinationsLayout narrow = combinationsLayout(combinationNames(10), {800, 600});
    ASSERT_EQ(narrow.columns, 5);
    EXPECT_EQ(gridCellAt(narrow, 240 + 5 * 107 - 1, narrow.gridTop, 0, 0, 10, 4), (GridCell{0, 4}));
    EXPECT_EQ(gridCellAt(narrow, 240 + 5 * 107, narrow.gridTop, 0, 0, 10, 4), std::nullopt);
}

TEST(CombinationsLayout, ColumnsPageBySevenAndTheTextsFollowTheView) {
    EXPECT_EQ(pageGridColumns(0, 7, 10, kCombinationsColumns), 3);  // columns 4 .. 10
    EXPECT_EQ(pageGridColumns(3, 7, 10, kCombinationsColumns), 3);
    EXPECT_EQ(pageGridColumns(3, -7, 10, kCombinationsColumns), 0);
    EXPECT_EQ(pageGridColumns(0, 7, 7, kCombinationsColumns), 0);
    EXPECT_EQ(pageGridColumns(0, 7, 3, kCombinationsColumns), 0);
    EXPECT_EQ(pageGridColumns(0, 7, 24, kCombinationsColumns), 7);
    EXPECT_EQ(pageGridColumns(0, 4, 10, 4), 4);  // four shown: columns 5 .. 8
    EXPECT_EQ(pageGridColumns(4, 4, 10, 4), 6);
    EXPECT_EQ(combinationsLayout(combinationNames(3), {1030, 740}).visibleRows, (740 - 175 - 12) / 26);
    EXPECT_EQ(combinationsLayout(combinationNames(3), {1030, 150}).visibleRows, 1);
    EXPECT_EQ(clampGridRow(30, 25, 21), 4);

    EXPECT_EQ(combinationTriggerLabel("Piano", true), "● Piano");
    EXPECT_EQ(combinationTriggerLabel("Piano", false), "Piano");
    registration::romantic::View view;
    EXPECT_EQ(combinationsStatusLine(view, false), "Werkseinstellung / gespeicherte Belegung");
    view.errorText = "Romantic: invalid profile or organ";
    EXPECT_EQ(combinationsStatusLine(view, true),
              "Belegung geändert | FEHLER: Kombinationen: ungültiges Profil oder andere Orgel");
}

}  // namespace
}  // namespace sonnarius::windows
