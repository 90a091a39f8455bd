#include <gtest/gtest.h>

#include <set>
#include <string>

#include "player/windows/main_layout.h"

namespace sonnarius::windows {
namespace {

organ::OrganStop stop(int manual, std::vector<int> ranks) {
    organ::OrganStop s;
    s.manualId = manual;
    for (int rank : ranks) s.mappings.push_back({rank, 36, 96, 0});
    return s;
}

// Divisions HW (named, manual 2), SW (unnamed, manual 3) and Leer (no stops); ranks 1 in HW,
// 2 without a division, 3 in SW.
organ::Organ groupedOrgan() {
    organ::Organ o;
    o.divisions = {{"HW", "Hauptwerk", 2}, {"SW", "", 3}, {"Leer", "Leerwerk", 9}};
    o.manuals[1] = {1, 36, 67, "Pedal"};
    o.manuals[2] = {2, 36, 96, "Hauptwerk"};
    o.manuals[3] = {3, 24, 60, "Schwellwerk"};
    o.ranks[1].divisionId = "HW";
    o.ranks[2].divisionId = "";
    o.ranks[3].divisionId = "SW";
    o.stops["a"] = stop(2, {1});     // HW
    o.stops["b"] = stop(3, {2, 1});  // first rank without division: the first division of manual 3
    o.stops["c"] = stop(2, {3});     // the rank's division wins over the manual
    o.stops["d"] = stop(2, {});      // no ranks: top grid
    o.stops["e"] = stop(2, {1});
    o.couplers["k1"] = {"k1", "II-I", 2, 1, 0, true};
    o.couplers["k2"] = {"k2", "III-II", 3, 2, 0, true};
    return o;
}

MainLayout layoutOf(const organ::Organ& o, std::int32_t width, std::int32_t height, std::size_t tremulants = 0) {
    MainLayoutInput in;
    in.organ = &o;
    in.registerCount = o.stops.size() + o.couplers.size();
    in.capacity = 128;
    in.tremulants = tremulants;
    in.width = width;
    in.height = height;
    return layoutMainWindow(in);
}

TEST(MainLayout, ContentWidthAndColumnsFollowTheWindowWidth) {
    struct Case {
        std::int32_t width, content, topColumns, topColumnWidth, buttonWidth, groupColumns, groupColumnWidth;
    };
    const organ::Organ o = groupedOrgan();
    for (const Case& c : {Case{300, 352, 2, 176, 170, 2, 176},   // narrower than 400 counts as 400
                          Case{400, 352, 2, 176, 170, 2, 176},
                          Case{700, 652, 4, 163, 157, 2, 326},
                          Case{1188, 1140, 7, 162, 156, 4, 285},  // the last width below the cap
                          Case{1600, 1140, 7, 162, 156, 4, 285}}) {
        const MainLayout l = layoutOf(o, c.width, 800);
        SCOPED_TRACE(c.width);
        EXPECT_EQ(l.content, c.content);
        EXPECT_EQ(l.topColumns, c.topColumns);
        EXPECT_EQ(l.topColumnWidth, c.topColumnWidth);
        EXPECT_EQ(l.topButtonWidth, c.buttonWidth);
        EXPECT_EQ(l.groupColumns, c.groupColumns);
        EXPECT_EQ(l.groupColumnWidth, c.groupColumnWidth);
    }
    // A window smaller than 400 × 500 is laid out as that, or as high as everything needs.
    const MainLayout small = layoutOf(o, 200, 300);
    EXPECT_EQ(small.width, 400);
    EXPECT_EQ(small.height, std::max(500, small.leastHeight));
}

TEST(MainLayout, StopsAreGroupedByDivisionAndTheRestGoesToTheTopGrid) {
    const MainLayout l = layoutOf(groupedOrgan(), 1200, 900);
    ASSERT_EQ(l.groups.size(), 3u);
    EXPECT_EQ(l.groups[0].heading, "Hauptwerk");
    EXPECT_EQ(l.groups[0].members, (std::vector<std::uint32_t>{0, 4}));  // a and e
    EXPECT_EQ(l.groups[1].heading, "SW");                                      // unnamed: its id
    EXPECT_EQ(l.groups[1].members, (std::vector<std::uint32_t>{1, 2}));        // b, c
    EXPECT_TRUE(l.groups[2].members.empty());
    // Stop d (index 3) and the two couplers (5, 6) sit in the top grid.
    EXPECT_EQ(l.topRegisters, (std::vector<std::uint32_t>{3, 5, 6}));
    // Only groups with members get a heading, one row of 38 plus 36 apart.
    ASSERT_EQ(l.headings.size(), 2u);
    EXPECT_EQ(l.headings[0].text, "Hauptwerk");
    EXPECT_EQ(l.headings[0].offset, 24);
    EXPECT_EQ(l.headings[1].offset, 24 + 38 + 36);
    // Member 1 of the first group: column 1 of 4 columns of 285.
    EXPECT_EQ(l.registerRects[4], (WindowRect{285 + 24, 48, 2 * 285 + 18, 81}));
    // Top grid entry 1 (the first coupler): column 1, row 0.
    EXPECT_EQ(l.registerRects[5], WindowRect::at(162 + 24, 34, 156, 32));
    EXPECT_TRUE(l.inTopGrid[5]);
    EXPECT_EQ(l.contentHeight, std::max(24 + 2 * 74 + 10, l.panelBottom - l.panelTop));
}

TEST(MainLayout, StopsWithoutADivisionFallBackToTheirManual) {
    organ::Organ o;
    o.manuals[1] = {1, 36, 67, "Pedal"};
    o.manuals[4] = {4, 36, 96, ""};
    o.ranks[1] = {};
    o.stops["p"] = stop(1, {1});  // no division anywhere: named after manual 1
    const MainLayout pedal = layoutOf(o, 800, 800);
    ASSERT_EQ(pedal.groups.size(), 1u);
    EXPECT_EQ(pedal.groups[0].heading, "Pedal");

    organ::Organ other;
    other.manuals[4] = {4, 36, 96, ""};
    other.ranks[1] = {};
    other.stops["x"] = stop(4, {1});  // a manual without a name
    other.stops["y"] = stop(7, {1});  // an unknown manual: the same group
    const MainLayout rest = layoutOf(other, 800, 800);
    ASSERT_EQ(rest.groups.size(), 1u);
    EXPECT_EQ(rest.groups[0].heading, "Andere Register");
    EXPECT_EQ(rest.groups[0].members, (std::vector<std::uint32_t>{0, 1}));
}

TEST(MainLayout, StatusButtonsKeyboardsAndMixerStackUpFromTheCounts) {
    // 3 top registers + 5 tremulants on 7 columns: two rows.
    const MainLayout l = layoutOf(groupedOrgan(), 1200, 900, 5);
    EXPECT_EQ(l.statusTop, 2 * 38 + 44);
    EXPECT_EQ(l.status, WindowRect::at(24, 120, 1140, 5 * 17 + 4));  // five lines of 17 pixels
    EXPECT_EQ(l.panelHeading, WindowRect::at(24, 120 + 89 + 2, 1140, 17));  // below the text, a line high
    EXPECT_EQ(l.panelTop, 120 + 89 + 2 + 17 + 9);
    ASSERT_EQ(l.tremulantRects.size(), 5u);
    EXPECT_EQ(l.tremulantRects[4], WindowRect::at(0 * 162 + 24, 38 + 34, 156, 32));  // entry 7: row 1
    EXPECT_EQ(l.commandButtons[0], WindowRect::at(1200 - 205, 2, 174, 29));
    EXPECT_EQ(l.commandButtons[4], WindowRect::at(1200 - 929, 2, 174, 29));
    // Manuals 3, 2, 1 from the top; manual 3 keeps only its keys from 36.
    ASSERT_EQ(l.keyboards.size(), 3u);
    EXPECT_EQ(l.keyboards[0].manualId, 3);
    EXPECT_EQ(l.keyboards[0].low, 36);
    EXPECT_EQ(l.keyboards[0].high, 60);
    EXPECT_EQ(l.keyboards[2].manualId, 1);
    EXPECT_EQ(l.keyboardTop, 900 - 3 * 77 - 8);
    EXPECT_EQ(l.keyboards[1].rect, (WindowRect{24, l.keyboardTop + 77 + 18, 1164, l.keyboardTop + 77 + 70}));
    EXPECT_EQ(l.mixerTop, l.keyboardTop - 129);
    EXPECT_EQ(l.panelBottom, l.mixerTop - 7);
    // The captions as wide as "Laufzeit" needs in the default font (8 × 7 pixels and 6 to spare).
    EXPECT_EQ(l.mixerRows[1].levelSlider, WindowRect::at(24 + 380 + 63, l.mixerTop + 43, 380 - 144, 37));
    EXPECT_EQ(l.mixerRows[2].delayValue, WindowRect::at(24 + 760 + 380 - 77, l.mixerTop + 88, 74, 23));
}

// The status text's five lines while playing, the start-up cache's the last, fit in its box
// whatever the font's line height; the Part's 66 pixels stay the least.
TEST(MainLayout, TheStatusBoxHoldsItsFiveLinesInTheWindowsFont) {
    for (const std::int32_t line : {10, 13, 17, 22, 30}) {
        MainLayoutInput in;
        const organ::Organ o = groupedOrgan();
        in.organ = &o;
        in.registerCount = 7;
        in.capacity = 128;
        in.width = 1200;
        in.height = 900;
        in.statusLineHeight = line;
        const MainLayout l = layoutMainWindow(in);
        SCOPED_TRACE(line);
        EXPECT_GE(l.status.height(), 5 * line);
        EXPECT_GE(l.status.height(), 66);
        EXPECT_GE(l.panelTop - 25, l.status.top + 5 * line);  // the panel's heading below the text
    }
}

// The command buttons never leave the window nor cover the top heading: in one row right of the
// heading when the window is wide enough, else wrapped below the heading (the top grid following).
TEST(MainLayout, CommandButtonsStayInTheWindowClearOfTheHeading) {
    struct Case {
        std::int32_t width, heading;
        bool oneRow;
        std::int32_t rows;
    };
    const organ::Organ o = groupedOrgan();
    for (const Case& c : {Case{1200, 200, true, 1}, Case{1165, 200, true, 1}, Case{1164, 200, false, 1},
                          Case{930, 200, false, 2}, Case{930, 0, false, 2}, Case{700, 200, false, 2},
                          Case{400, 200, false, 5}, Case{1400, 400, true, 1}}) {
        MainLayoutInput in;
        in.organ = &o;
        in.registerCount = 7;
        in.capacity = 128;
        in.width = c.width;
        in.height = 900;
        in.topHeadingWidth = c.heading;
        const MainLayout l = layoutMainWindow(in);
        SCOPED_TRACE(std::to_string(c.width) + " / " + std::to_string(c.heading));
        const WindowRect heading = WindowRect::at(24, 8, c.heading, 22);
        std::set<std::int32_t> rows;
        for (const WindowRect& b : l.commandButtons) {
            EXPECT_GE(b.left, 0);
            EXPECT_LE(b.right, l.width);
            const bool overlaps = b.left < heading.right && heading.left < b.right && b.top < heading.bottom &&
                                  heading.top < b.bottom;
            EXPECT_FALSE(overlaps) << b.left << "," << b.top;
            rows.insert(b.top);
        }
        EXPECT_EQ(static_cast<std::int32_t>(rows.size()), c.rows);
        EXPECT_EQ(l.commandButtons[0].top == 2, c.oneRow);
        // The top grid starts below the buttons.
        EXPECT_GE(l.registerRects[5].top, l.commandButtons[4].bottom);
        EXPECT_GE(l.statusTop, l.registerRects[5].bottom);
    }
    // Wide enough: the Part's places, from the right edge.
    MainLayoutInput in;
    in.organ = &o;
    in.registerCount = 7;
    in.capacity = 128;
    in.width = 1200;
    in.height = 900;
    EXPECT_EQ(layoutMainWindow(in).commandButtons[4], WindowRect::at(1200 - 929, 2, 174, 29));
}

TEST(MainLayout, AManualBelowTheKeyboardRangeGetsNoKeyboard) {
    organ::Organ o;
    o.manuals[1] = {1, 12, 30, "Tief"};
    o.manuals[2] = {2, 36, 96, "HW"};
    const MainLayout l = layoutOf(o, 800, 600);
    ASSERT_EQ(l.keyboards.size(), 1u);
    EXPECT_EQ(l.keyboards[0].manualId, 2);
}

TEST(MainLayout, ScrollingHidesButtonsThatWouldReachOutsideThePanel) {
    organ::Organ o;
    o.divisions = {{"HW", "Hauptwerk", 1}};
    o.manuals[1] = {1, 36, 96, "HW"};
    o.ranks[1].divisionId = "HW";
    for (int i = 0; i < 60; ++i) o.stops[std::string("s") + std::to_string(100 + i)] = stop(1, {1});
    // Two columns of groups; the command buttons wrap into two rows above the panel.
    const MainLayout l = layoutOf(o, 700, 500);
    ASSERT_GT(l.maxScroll(), 0);
    EXPECT_EQ(clampPanelScroll(l, -5), 0);
    EXPECT_EQ(clampPanelScroll(l, 1 << 20), l.maxScroll());
    EXPECT_EQ(l.maxScroll(), l.contentHeight - l.panelPage());

    // A button in row 4, below the visible part: shown once it fits whole, hidden a pixel before.
    const WindowRect rect = l.registerRects[8];
    ASSERT_GT(rect.bottom, l.panelPage());
    const std::int32_t fits = rect.bottom - l.panelPage();
    EXPECT_FALSE(registerButtonPlace(l, 8, 0).has_value());
    const auto flush = registerButtonPlace(l, 8, fits);
    ASSERT_TRUE(flush.has_value());
    EXPECT_EQ(flush->bottom, l.panelBottom);
    EXPECT_EQ(flush->height(), 33);
    EXPECT_FALSE(registerButtonPlace(l, 8, fits - 1).has_value());
    // Scrolled past its top: hidden again.
    EXPECT_TRUE(registerButtonPlace(l, 8, rect.top).has_value());
    EXPECT_FALSE(registerButtonPlace(l, 8, rect.top + 1).has_value());
}

TEST(MainLayout, RegistersNotYetCountedArePlacedNowhere) {
    const organ::Organ o = groupedOrgan();
    MainLayoutInput in;
    in.organ = &o;
    in.capacity = 128;
    in.width = 800;
    in.height = 900;
    in.registerCount = 2;  // the rest are announced later
    const MainLayout l = layoutMainWindow(in);
    EXPECT_TRUE(registerButtonPlace(l, 1, 0).has_value());
    EXPECT_FALSE(registerButtonPlace(l, 2, 0).has_value());
    in.capacity = 1;  // and nothing past the tables' capacity
    EXPECT_FALSE(registerButtonPlace(layoutMainWindow(in), 1, 0).has_value());
}

TEST(MainLayout, AWheelNotchScrolls72PixelsAndASmallTurnNothing) {
    struct Case {
        std::int32_t delta, expected;
    };
    for (const Case& c : {Case{120, 100 - 72}, Case{-120, 172}, Case{240, 100 - 144}, Case{60, 100}, Case{-119, 100}})
        EXPECT_EQ(wheelScrollTarget(100, c.delta), c.expected) << c.delta;
}

}  // namespace
}  // namespace sonnarius::windows

namespace sonnarius::windows {
namespace {

// What Tab reaches in the main window follows the page as it is read, not the order the buttons
// were made in: the command buttons from the left (they are placed from the right edge), the top
// grid, the grouped stops division by division, each perspective's two sliders, then the keyboards
// from the top.
TEST(MainLayout, TabFollowsTheReadingOrderOfThePage) {
    const organ::Organ o = groupedOrgan();
    MainLayoutInput in;
    in.organ = &o;
    in.registerCount = 7;
    in.capacity = 128;
    in.tremulants = 1;
    in.width = 1200;
    in.height = 900;
    const MainLayout l = layoutMainWindow(in);
    using K = FocusStop::Kind;
    // Stops a..e are indices 0..4 ("d" without ranks in the top grid), couplers 5 and 6; the groups
    // are Hauptwerk (a, e) and the swell's (b, c).
    const std::vector<FocusStop> expected = {{K::Command, 4},   {K::Command, 3},  {K::Command, 2},  {K::Command, 1},
                                             {K::Command, 0},   {K::Register, 3}, {K::Register, 5}, {K::Register, 6},
                                             {K::Tremulant, 0}, {K::Register, 0}, {K::Register, 4}, {K::Register, 1},
                                             {K::Register, 2},  {K::Slider, 0},   {K::Slider, 1},   {K::Slider, 2},
                                             {K::Slider, 3},    {K::Keyboard, 0}, {K::Keyboard, 1}, {K::Keyboard, 2}};
    ASSERT_EQ(l.keyboards.size(), 3u);
    EXPECT_EQ(mainFocusOrder(l, 2), expected);
}

TEST(MainLayout, AStopTabReachesScrollsIntoThePanelTheLeastWay) {
    organ::Organ o;
    o.divisions = {{"HW", "Hauptwerk", 1}};
    o.manuals[1] = {1, 36, 96, "Hauptwerk"};
    o.ranks[1].divisionId = "HW";
    for (int i = 0; i < 60; ++i) o.stops["s" + std::to_string(100 + i)] = stop(1, {1});
    MainLayoutInput in;
    in.organ = &o;
    in.registerCount = 60;
    in.capacity = 128;
    in.width = 1200;
    in.height = 700;
    const MainLayout l = layoutMainWindow(in);
    ASSERT_GT(l.maxScroll(), 0);
    // The last stop: scrolled down until its bottom meets the panel's; shown whole there.
    const std::int32_t down = scrollToShowRegister(l, 59, 0);
    EXPECT_EQ(down, std::min(l.maxScroll(), l.registerRects[59].bottom - l.panelPage()));
    EXPECT_TRUE(registerButtonPlace(l, 59, down).has_value());
    // Back to the first: scrolled up to show it with its heading; a stop that shows stays put.
    EXPECT_EQ(scrollToShowRegister(l, 0, down), l.headings.front().offset);
    EXPECT_EQ(scrollToShowRegister(l, 0, 0), 0);
    EXPECT_TRUE(registerButtonPlace(l, 0, l.headings.front().offset).has_value());
}

}  // namespace
}  // namespace sonnarius::windows
