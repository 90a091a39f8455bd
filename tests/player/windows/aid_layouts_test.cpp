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

namespace sonnarius::windows {
namespace {

TEST(CrescendoLayout, AClickSetsTheCellUnderItWithinTheGridOnly) {
    struct Case {
        std::int32_t x, y, firstStage, firstRow;
        std::optional<CrescendoCell> cell;
    };
    // 30 steps, 5 members.
    const std::vector<Case> cases = {
        {230, 120, 1, 0, CrescendoCell{0, 1}},
        {254, 144, 1, 0, CrescendoCell{0, 1}},
        {255, 145, 1, 0, CrescendoCell{1, 2}},
        {829, 120, 1, 0, CrescendoCell{0, 24}},   // the 24th visible stage
        {829, 120, 7, 0, CrescendoCell{0, 30}},
        {830, 120, 1, 0, std::nullopt},            // right of the grid
        {229, 120, 1, 0, std::nullopt},
        {300, 119, 1, 0, std::nullopt},            // on the header
        {230, 120 + 25 * 4, 1, 0, CrescendoCell{4, 1}},
        {230, 120 + 25 * 5, 1, 0, std::nullopt},   // below the last member
        {230, 120 + 25 * 2, 1, 2, CrescendoCell{4, 1}},
        {829, 120, 8, 0, std::nullopt},            // stage 31 of 30
    };
    for (const Case& c : cases)
        EXPECT_EQ(crescendoCellAt(c.x, c.y, c.firstStage, c.firstRow, 30, 5), c.cell)
            << c.x << "," << c.y << " from stage " << c.firstStage << " row " << c.firstRow;
}

TEST(CrescendoLayout, StagesPageByTwentyFourAndStepByOneWithinTheSteps) {
    struct Case {
        std::int32_t first, delta, steps, expected;
    };
    const std::vector<Case> cases = {
        {1, 24, 30, 7},  {7, 24, 30, 7},  {7, -24, 30, 1}, {1, -1, 30, 1}, {6, 1, 30, 7},
        {7, 1, 30, 7},   {1, 24, 24, 1},  {1, 24, 10, 1},  {3, -1, 30, 2}, {1, 24, 128, 25},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pageCrescendoStages(c.first, c.delta, c.steps), c.expected) << c.first << c.delta << " of " << c.steps;
}

TEST(CrescendoLayout, RowsFitTheClientAreaAndTheFirstRowKeepsThemFilled) {
    EXPECT_EQ(crescendoVisibleRows(765), 25);
    EXPECT_EQ(crescendoVisibleRows(100), 1);
    EXPECT_EQ(clampCrescendoRow(10, 30, 25), 5);
    EXPECT_EQ(clampCrescendoRow(-3, 30, 25), 0);
    EXPECT_EQ(clampCrescendoRow(4, 3, 25), 0);
    // The status line lies below the last row the client area shows.
    for (const std::int32_t height : {500, 765, 790}) {
        const std::vector<CrescendoControl> controls = crescendoControls(height);
        EXPECT_GE(controls.back().rect.top, 120 + 25 * crescendoVisibleRows(height)) << height;
        EXPECT_LE(controls.back().rect.bottom, height) << height;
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
              "Sichtbar – Stufe 3 / 12  (Belegung geaendert)  FEHLER: Wrong organ or unsupported crescendo profile");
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

TEST(CombinationsLayout, TriggerRowsSetTheGridTop) {
    struct Case {
        std::size_t combinations;
        std::int32_t rows, gridTop;
    };
    for (const Case& c : std::vector<Case>{{3, 35, 175}, {8, 35, 175}, {9, 70, 177}, {17, 105, 212}, {24, 105, 212}}) {
        EXPECT_EQ(combinationsTriggerRows(c.combinations), c.rows) << c.combinations;
        EXPECT_EQ(combinationsGridTop(c.combinations), c.gridTop) << c.combinations;
    }
    std::vector<std::string> names;
    for (char i = '0'; i < '9'; ++i) names.push_back(std::string{'K', i});
    const std::vector<CombinationsControl> controls = combinationsControls(names);
    const auto find = [&](int id) {
        for (const CombinationsControl& c : controls)
            if (c.id == id) return c;
        return CombinationsControl{};
    };
    EXPECT_EQ(find(kCombinationsFirstTriggerId + 7).rect, WindowRect::at(12 + 118 * 7, 37, 111, 30));
    EXPECT_EQ(find(kCombinationsFirstTriggerId + 8).rect, WindowRect::at(12, 72, 111, 30));  // the second row
    EXPECT_EQ(find(kCombinationsFirstTriggerId + 8).label, "K8");
    EXPECT_EQ(find(kCombinationsReleaseId).rect, WindowRect::at(12, 107, 205, 29));
    EXPECT_EQ(find(kCombinationsNextId).rect, WindowRect::at(883, 107, 43, 29));
    EXPECT_EQ(controls.back().kind, CombinationsControl::Kind::Status);
    EXPECT_EQ(controls.back().rect, WindowRect::at(12, 142, 900, 24));
}

// A font whose every character is `advance` pixels wide.
TextMetrics fixedFont(std::int32_t advance, std::int32_t lineHeight = 17, std::int32_t padding = 24) {
    TextMetrics m;
    m.lineHeight = lineHeight;
    m.buttonPadding = padding;
    m.lineWidth = [advance](std::string_view text) {
        std::int32_t n = 0;
        for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
        return advance * n;
    };
    return m;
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
        std::int32_t widest;
        std::int32_t width, perRow;
    };
    for (const Case& c : std::vector<Case>{{0, 111, 8}, {111, 111, 8}, {112, 112, 8}, {120, 120, 7}, {180, 180, 5},
                                           {1000, 1000, 1}}) {
        const CombinationTriggers t = combinationTriggers(c.widest);
        EXPECT_EQ(t.width, c.width) << c.widest;
        EXPECT_EQ(t.perRow, c.perRow) << c.widest;
        EXPECT_LE(12 + (t.width + 7) * t.perRow - 7, kCombinationsWindowWidth - 12) << c.widest;  // inside the window
    }
    const TextMetrics font = fixedFont(8);
    const std::vector<std::string> names = {"Freie Kombination", "Piano", "Mezzoforte", "Forte", "Tutti",
                                            "Plenum", "Zungen", "Grundstimmen", "Streicher"};
    std::int32_t widest = 0;
    for (const std::string& name : names) widest = std::max(widest, font.buttonWidth(combinationTriggerLabel(name, true)));
    const CombinationTriggers t = combinationTriggers(widest);
    ASSERT_EQ(t.width, (2 + 17) * 8 + 24);
    ASSERT_EQ(t.perRow, 5);
    const std::vector<CombinationsControl> controls = combinationsControls(names, t);
    EXPECT_EQ(controls[1].rect, WindowRect::at(12, 37, t.width, 30));
    EXPECT_EQ(controls[1 + 5].rect, WindowRect::at(12, 72, t.width, 30));  // the sixth opens the second row
    EXPECT_EQ(combinationsGridTop(names.size(), t), std::max(2 * 35 + 107, 175));
    for (std::size_t j = 0; j < names.size(); ++j)
        EXPECT_GE(controls[1 + j].rect.width(), font.buttonWidth(combinationTriggerLabel(names[j], true))) << names[j];
}

// The hint beside the load button shows all its lines: as many as it wraps to in the font, between
// the slider and the grid's stage header.
TEST(CrescendoLayout, TheHintHoldsEveryLineItWrapsTo) {
    for (const std::int32_t advance : {5, 7, 9}) {
        const TextMetrics font = fixedFont(advance);
        const std::vector<CrescendoControl> controls = crescendoControls(765, font);
        const CrescendoControl& hint = controls[6];
        ASSERT_EQ(hint.label, kCrescendoHint);
        SCOPED_TRACE(advance);
        const std::int32_t lines = wrappedLines(font, hint.label, hint.rect.width());
        EXPECT_GE(hint.rect.height(), lines * font.lineHeight);
        EXPECT_GE(hint.rect.top, 44);       // below the slider
        EXPECT_LE(hint.rect.bottom, 90);    // above the stage header
        EXPECT_LE(hint.rect.right, 827);    // left of the "<" button
        EXPECT_GE(hint.rect.left, 436);     // right of the load button
    }
    // With the Part's width the hint needs two lines at 7 pixels a character.
    EXPECT_EQ(wrappedLines(fixedFont(7), kCrescendoHint, 360), 2);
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
        std::optional<CombinationsCell> cell;
    };
    // 10 combinations, 4 switches, grid top 177.
    const std::vector<Case> cases = {
        {240, 177, 0, 0, CombinationsCell{0, 0}},
        {988, 177, 0, 0, CombinationsCell{6, 0}},  // the seventh visible column
        {989, 177, 0, 0, std::nullopt},
        {239, 177, 0, 0, std::nullopt},
        {300, 176, 0, 0, std::nullopt},
        {346, 177 + 26 * 3, 0, 0, CombinationsCell{0, 3}},
        {347, 177 + 26 * 3, 0, 0, CombinationsCell{1, 3}},
        {300, 177 + 26 * 4, 0, 0, std::nullopt},   // below the last switch
        {988, 177, 3, 0, CombinationsCell{9, 0}},
        {988, 177, 4, 0, std::nullopt},            // past the last combination
        {240, 177, 0, 2, CombinationsCell{0, 2}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(combinationsCellAt(c.x, c.y, 177, c.firstColumn, c.firstRow, 10, 4), c.cell)
            << c.x << "," << c.y << " from column " << c.firstColumn;
}

TEST(CombinationsLayout, ColumnsPageBySevenAndTheTextsFollowTheView) {
    EXPECT_EQ(pageCombinationColumns(0, 7, 10), 3);  // columns 4 .. 10
    EXPECT_EQ(pageCombinationColumns(3, 7, 10), 3);
    EXPECT_EQ(pageCombinationColumns(3, -7, 10), 0);
    EXPECT_EQ(pageCombinationColumns(0, 7, 7), 0);
    EXPECT_EQ(pageCombinationColumns(0, 7, 3), 0);
    EXPECT_EQ(pageCombinationColumns(0, 7, 24), 7);
    EXPECT_EQ(combinationsVisibleRows(740, 177), 21);
    EXPECT_EQ(combinationsVisibleRows(150, 177), 1);
    EXPECT_EQ(clampCombinationsRow(30, 25, 21), 4);

    EXPECT_EQ(combinationTriggerLabel("Piano", true), "● Piano");
    EXPECT_EQ(combinationTriggerLabel("Piano", false), "Piano");
    registration::romantic::View view;
    EXPECT_EQ(combinationsStatusLine(view, false), "Werkseinstellung / gespeicherte Belegung");
    view.errorText = "Cannot load profile";
    EXPECT_EQ(combinationsStatusLine(view, true), "Belegung geaendert  FEHLER: Cannot load profile");
}

}  // namespace
}  // namespace sonnarius::windows
