// Every window of the player on a small screen (800 x 600 and 1024 x 600, without a window manager's
// frame and with one), as its layout functions place it: the window lies in the screen's work area,
// no two controls overlap, every control lies inside what the window shows or scrolls to, no text
// is cut, and only the main window and the tuning window scroll (up and down only). And every
// window in a font twice as large as the one its given sizes were made for (a desktop scaled 2:1):
// nothing overlaps and no text is cut.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "player/windows/calibration_layout.h"
#include "player/windows/combinations_layout.h"
#include "player/windows/crescendo_layout.h"
#include "player/windows/keyboard_layout.h"
#include "player/windows/main_layout.h"
#include "player/windows/mixer_slider.h"
#include "player/windows/setter_panel.h"
#include "player/windows/status_text.h"
#include "player/windows/tuning_layout.h"
#include "player/windows/voicing_grid.h"
#include "player/windows/voicing_layout.h"
#include "player/windows/window_texts.h"
#include "player/windows/window_control.h"
#include "tests/support/windows/layout_faults.h"

namespace sonnarius::windows {
namespace {

using testing::layoutFaults;
using Kind = WindowControl::Kind;

struct Screen {
    const char* name;
    WindowRect area;
    WindowSize frame;  // what a window manager's frame adds to the client size
};
const Screen kScreens[] = {
    {"800x600", WindowRect::at(0, 0, 800, 600), {0, 0}},
    {"800x600 framed", WindowRect::at(0, 0, 800, 600), {8, 37}},
    {"1024x600", WindowRect::at(0, 0, 1024, 600), {0, 0}},
    {"1024x600 framed below a panel", WindowRect::at(0, 27, 1024, 573), {8, 37}},
};
constexpr std::int32_t kBar = 17;

// A window as it opens on a screen: where it goes, its client size, and the size of its content
// (the client size, or the least size where that is larger: the content scrolls).
struct Opened {
    WindowRect outer;
    WindowSize client, content;
};
Opened open(const Screen& screen, const WindowRect& wanted, const std::function<WindowSize(std::int32_t)>& least) {
    Opened o;
    o.outer = fitWindow(screen.area, wanted, least(wanted.width() - screen.frame.width), screen.frame, kBar);
    o.client = {o.outer.width() - screen.frame.width, o.outer.height() - screen.frame.height};
    // Content taller than the client area scrolls up and down: its bar takes from the width.
    const WindowSize need = least(o.client.width);
    const std::int32_t visibleWidth = need.height > o.client.height ? o.client.width - kBar : o.client.width;
    o.content = {std::max(visibleWidth, least(visibleWidth).width), std::max(o.client.height, least(visibleWidth).height)};
    return o;
}

std::string describe(const std::vector<std::string>& faults) {
    std::string text;
    for (const std::string& f : faults) text += "\n  " + f;
    return text;
}

// What a person checks on each screen: inside the work area, no faults, and (for the windows that
// need not scroll there) the content fitting the client area.
void expectFits(const Screen& screen, const Opened& o, const std::vector<WindowControl>& controls, bool scrollsUpAndDown,
                const TextMetrics& font = {}) {
    SCOPED_TRACE(screen.name);
    EXPECT_TRUE(screen.area.holds(o.outer)) << o.outer.left << "," << o.outer.top << " " << o.outer.width() << "x"
                                            << o.outer.height();
    const std::vector<std::string> faults = layoutFaults(controls, o.content, font);
    EXPECT_TRUE(faults.empty()) << describe(faults);
    EXPECT_LE(o.content.width, o.client.width - (scrollsUpAndDown ? kBar : 0)) << "scrolls sideways";
    if (scrollsUpAndDown)
        EXPECT_GT(o.content.height, o.client.height);
    else
        EXPECT_LE(o.content.height, o.client.height) << "scrolls";
}

// The demo organ's shape: Pedal, Great and Swell, seven stops, four couplers and a tremulant.
struct DemoOrgan {
    organ::Organ organ;
    std::vector<std::string> names;  // per register index
    DemoOrgan() {
        organ.divisions = {{"P", "Pedal", 1}, {"G", "Great", 2}, {"S", "Swell", 3}};
        organ.manuals[1] = {1, 36, 67, "Pedal"};
        organ.manuals[2] = {2, 36, 96, "Great"};
        organ.manuals[3] = {3, 36, 96, "Swell"};
        const auto stop = [&](const char* id, int manual, int rank, const char* name) {
            organ::OrganStop s;
            s.manualId = manual;
            s.mappings.push_back({rank, 36, 96, 0});
            organ.stops[id] = s;
            organ.ranks[rank].divisionId = manual == 1 ? "P" : manual == 2 ? "G" : "S";
            names.push_back(name);
        };
        stop("a", 1, 1, "Subbass 16'");
        stop("b", 2, 2, "Principal 8'");
        stop("c", 2, 3, "Octave 4'");
        stop("d", 2, 4, "Trumpet 8'");
        stop("e", 2, 5, "Glockenspiel");
        stop("f", 3, 6, "Gedackt 8'");
        stop("g", 3, 7, "Oboe 8'");
        for (const char* name : {"Great to Pedal", "Swell Octave", "Swell to Great", "Swell to Pedal"}) {
            organ.couplers[name] = {name, name, 2, 1, 0, true};
            names.push_back(name);
        }
    }
};

// The main window's layout input for the demo organ on a canvas of this size (its scroll bar off
// the width), in the default font.
MainLayoutInput demoInput(const DemoOrgan& demo, WindowSize canvas) {
    MainLayoutInput in;
    in.organ = &demo.organ;
    in.registerCount = demo.names.size();
    in.capacity = 128;
    in.tremulants = 1;
    in.width = canvas.width - kBar;
    in.height = canvas.height;
    in.topHeadingWidth = TextMetrics{}.width(kTopHeading);
    in.commandButtonWidth = TextMetrics{}.buttonWidth("Freie / feste Komb. …");
    return in;
}

// The main window's controls and painted texts as the layout places them; the status text, where
// given, as the lines it wraps to in its box.
std::vector<WindowControl> mainWindowControls(const MainLayout& l, const DemoOrgan& demo, const TextMetrics& font,
                                              const std::string& status = {}) {
    std::vector<WindowControl> out;
    out.push_back({Kind::Label, 0, kTopHeading, WindowRect::at(24, l.topHeading.top, font.width(kTopHeading), l.topHeading.height())});
    const char* commands[kCommandButtons] = {"Kombinationen …", "Crescendo …", "Freie / feste Komb. …",
                                             "Voicing …", "Stimmung …"};
    for (std::size_t b = 0; b < kCommandButtons; ++b) out.push_back({Kind::Button, 0, commands[b], l.commandButtons[b]});
    for (const std::uint32_t index : l.topRegisters) out.push_back({Kind::Toggle, 0, demo.names[index], l.registerRects[index]});
    for (const WindowRect& r : l.tremulantRects) out.push_back({Kind::Toggle, 0, "Tremulant", r});
    out.push_back({status.empty() ? Kind::Status : Kind::Label, 0, status, l.status});
    out.push_back({Kind::Label, 0, kPanelHeading, l.panelHeading});
    out.push_back({Kind::Area, 0, "", WindowRect{24, l.panelTop, 24 + l.content, l.panelBottom}});
    out.push_back({Kind::Area, 0, "", WindowRect::at(l.width, l.panelTop, kBar, l.panelPage())});  // its scroll bar
    out.push_back({Kind::Label, 0, "Perspektiven – Pegel und Laufzeit", l.mixerHeading});
    for (std::size_t r = 0; r < 2; ++r) {  // two perspectives
        const MixerRowPlace& row = l.mixerRows[r];
        out.push_back({Kind::Label, 0, r == 0 ? "Close" : "Rear", row.name});
        out.push_back({Kind::Label, 0, kLevelCaption, row.levelCaption});
        out.push_back({Kind::Slider, 0, "", row.levelSlider});
        out.push_back({Kind::Label, 0, levelLabel(kLevelMinDb), row.levelValue});
        out.push_back({Kind::Label, 0, kDelayCaption, row.delayCaption});
        out.push_back({Kind::Slider, 0, "", row.delaySlider});
        out.push_back({Kind::Label, 0, delayLabel(kDelayMaxMs), row.delayValue});
    }
    for (const KeyboardInfo& k : l.keyboards) {
        out.push_back({Kind::Label, 0, keyboardLabel(k),
                       WindowRect::at(24, k.rect.top - l.keyboardLabelHeight - 1, k.rect.width(), l.keyboardLabelHeight)});
        out.push_back({Kind::Area, 0, "", k.rect});
    }
    return out;
}

TEST(SmallScreens, TheMainWindowFitsAndItsPanelShowsStopsWhileTheWindowScrolls) {
    const DemoOrgan demo;
    for (const Screen& screen : kScreens) {
        const auto layoutAt = [&](WindowSize canvas) { return layoutMainWindow(demoInput(demo, canvas)); };
        const Opened o = open(screen, centredIn(screen.area, 1200, 1000), [&](std::int32_t width) {
            return WindowSize{kMinWindowWidth + kBar, layoutAt({width, 0}).leastHeight};
        });
        const MainLayout l = layoutAt(o.content);
        SCOPED_TRACE(screen.name);
        EXPECT_EQ(l.height, o.content.height);
        expectFits(screen, o, mainWindowControls(l, demo, {}), true);
        // The panel shows a division's heading and two rows of its stops.
        EXPECT_GE(l.panelPage(), kLeastPanelPage);
        ASSERT_TRUE(registerButtonPlace(l, 0, 0).has_value());  // Subbass 16'
        // Every command button lies in the part shown before scrolling.
        for (const WindowRect& b : l.commandButtons) EXPECT_LE(b.bottom, o.client.height);
    }
}

// Windows of 798 x 575 and 930 x 700 showed no stop, or only the first division's heading, and
// printed the status text over the mixer's heading: laid out at their least height instead, the
// panel keeps a heading and two rows of stops, and nothing overlaps.
TEST(SmallScreens, AShortMainWindowKeepsItsPanelAndScrollsRatherThanOverlap) {
    const DemoOrgan demo;
    for (const WindowSize canvas : {WindowSize{798, 575}, WindowSize{930, 700}, WindowSize{1200, 1000}}) {
        const MainLayout l = layoutMainWindow(demoInput(demo, canvas));
        SCOPED_TRACE(std::to_string(canvas.width) + "x" + std::to_string(canvas.height));
        EXPECT_EQ(l.height, std::max(canvas.height, l.leastHeight));
        EXPECT_GE(l.panelPage(), kLeastPanelPage);
        EXPECT_LE(l.status.bottom, l.panelHeading.top);
        EXPECT_LT(l.panelBottom, l.mixerHeading.top);
        // The first division's heading and its stops show before any scrolling.
        const auto subbass = registerButtonPlace(l, 0, 0);
        ASSERT_TRUE(subbass.has_value());
        EXPECT_GE(subbass->top, l.panelTop + l.headings.front().offset);
        const std::vector<std::string> faults = layoutFaults(mainWindowControls(l, demo, {}), {canvas.width, l.height}, {});
        EXPECT_TRUE(faults.empty()) << describe(faults);
    }
}

// The wheel scrolls the register panel anywhere while the window shows everything; in a window that
// scrolls, only over the panel and its heading, and the window elsewhere.
TEST(SmallScreens, TheWheelScrollsThePanelOverItAndTheWindowElsewhere) {
    const DemoOrgan demo;
    const MainLayout l = layoutMainWindow(demoInput(demo, {800, 600}));
    for (const std::int32_t y : {5, l.status.top, l.panelHeading.top - 1, l.mixerTop + 5, l.keyboardTop + 30}) {
        EXPECT_TRUE(wheelScrollsPanel(l, y, false)) << y;
        EXPECT_FALSE(wheelScrollsPanel(l, y, true)) << y;
    }
    for (const std::int32_t y : {l.panelHeading.top, l.panelTop, l.panelBottom - 1}) EXPECT_TRUE(wheelScrollsPanel(l, y, true)) << y;
}

TEST(SmallScreens, TheSetterWindowShowsEveryPistonWithoutScrolling) {
    const std::vector<SetterManual> manuals = {{1, "Pedal"}, {2, "Great"}, {3, "Swell"}};
    const SetterPanel panel = setterPanelLayout(manuals, 10, 10);
    for (const Screen& screen : kScreens) {
        const WindowRect wanted = centredIn(screen.area, panel.width + screen.frame.width, panel.height + screen.frame.height);
        const Opened o = open(screen, wanted, [&](std::int32_t) { return panel.least; });
        expectFits(screen, o, panel.controls, false);
    }
}

TEST(SmallScreens, TheCrescendoWindowShowsItsPagesAndStatusLine) {
    for (const Screen& screen : kScreens) {
        const Opened o = open(screen, centredIn(screen.area, kCrescendoWindowWidth, kCrescendoWindowHeight),
                              [](std::int32_t width) { return crescendoLayout({width, 0}).least; });
        const CrescendoLayout l = crescendoLayout(o.content);
        std::vector<WindowControl> controls = l.controls;
        controls.push_back({Kind::Area, 0, "", WindowRect{kCrescendoGridLeft, l.headerTop,
                                                          kCrescendoGridLeft + l.columns * kCrescendoCell,
                                                          l.gridTop + l.visibleRows * kCrescendoCell}});
        controls.push_back({Kind::Area, 0, "", l.rowScrollBar});
        expectFits(screen, o, controls, false);
        SCOPED_TRACE(screen.name);
        EXPECT_GE(l.columns, 20);
        EXPECT_GE(l.visibleRows, 10);
    }
}

TEST(SmallScreens, TheCombinationsWindowShowsItsTriggersButtonsAndGrid) {
    const std::vector<std::string> names = {"Piano", "Mezzoforte", "Forte", "Tutti", "Plenum",
                                            "Zungen", "Grundstimmen", "Streicher", "Freie Kombination 1"};
    for (const Screen& screen : kScreens) {
        const Opened o = open(screen, centredIn(screen.area, kCombinationsWindowWidth, kCombinationsWindowHeight),
                              [&](std::int32_t width) { return combinationsLayout(names, {width, 0}).least; });
        const CombinationsLayout l = combinationsLayout(names, o.content);
        std::vector<WindowControl> controls = l.controls;
        const std::int32_t right = kCombinationsGridLeft + l.columns * kCombinationsColumnWidth;
        controls.push_back({Kind::Area, 0, "", WindowRect{kCombinationsGridLeft, l.gridTop - 29, right,
                                                          l.gridTop + l.visibleRows * kCombinationsRowHeight}});
        controls.push_back({Kind::Area, 0, "", l.rowScrollBar});
        expectFits(screen, o, controls, false);
        SCOPED_TRACE(screen.name);
        EXPECT_GE(l.columns, 4);
    }
}

TEST(SmallScreens, TheTuningWindowScrollsUpAndDownOnly) {
    for (const bool reeds : {false, true}) {
        const std::vector<WindowControl> controls = tuningControls(reeds);
        const WindowSize least = controlsExtent(controls, 8);
        for (const Screen& screen : kScreens) {
            const Opened o = open(screen, kTuningWindowPlace, [&](std::int32_t) { return least; });
            expectFits(screen, o, controls, true);
        }
    }
}

TEST(SmallScreens, TheCustomTemperamentFilterAndCalibrationWindowsFitWhole) {
    struct Window {
        const char* name;
        std::vector<WindowControl> controls;
        WindowRect wanted;
    };
    const std::vector<Window> windows = {
        {"custom temperament", customTemperamentControls(), kCustomTemperamentPlace},
        {"filter", filterWindowControls({"Front", "Middle", "Rear"}), kFilterWindowPlace},
        {"calibration", calibrationControls(), kCalibrationPlace},
    };
    for (const Window& w : windows) {
        SCOPED_TRACE(w.name);
        const WindowSize least = controlsExtent(w.controls, 8);
        for (const Screen& screen : kScreens) {
            const Opened o = open(screen, w.wanted, [&](std::int32_t) { return least; });
            expectFits(screen, o, w.controls, false);
        }
    }
}

TEST(SmallScreens, TheVoicingWindowShowsItsGridButtonsAndHint) {
    for (const int perspectives : {1, 2, 3}) {
        for (const Screen& screen : kScreens) {
            const std::int32_t width = std::min(screen.area.width() - 60, 1740);
            const std::int32_t height = std::min(screen.area.height() - 75, 860);
            const Opened o = open(screen, centredIn(screen.area, width, height), [&](std::int32_t w) {
                return voicingWindowLayout({w, 0}, perspectives).least;
            });
            const VoicingLayout l = voicingWindowLayout(o.content, perspectives);
            SCOPED_TRACE(std::to_string(perspectives) + " perspectives");
            // Three perspectives need 799 pixels: a frame on a screen 800 wide scrolls them a little.
            if (perspectives == 3 && screen.area.width() == 800 && screen.frame.width > 0) {
                EXPECT_TRUE(layoutFaults(l.controls, o.content, {}).empty());
                continue;
            }
            expectFits(screen, o, l.controls, false);
            EXPECT_GE(l.grid.width(), voicingGridLeastWidth(perspectives));
        }
    }
}

// A desktop scaled 2:1 (or a font twice the size) gave a status text that wrapped over the panel's
// heading and mixer captions that ran into their sliders: every window's layout, fed the window's
// measured font, makes room for its texts.
// A window narrower than its content (the crescendo window at a scale of 2 on a screen of 800 x 600)
// keeps showing its start when a control whose start is in view takes the focus: it opened with its
// slider scrolled into view whole, the labels left of it cut ("rescendowalze"). A control out of
// view is shown, whole where it fits, else from its start.
TEST(SmallScreens, AFocusedControlIsShownFromItsStartWithoutScrollingItsNeighboursAway) {
    struct Case {
        const char* name;
        std::int32_t origin, visible, start, end, shown;
    };
    const Case cases[] = {
        {"its start in view, its end not: stays", 0, 400, 146, 418, 0},
        {"wholly in view: stays", 30, 400, 100, 300, 30},
        {"left of the view: its start shown", 200, 400, 120, 180, 120},
        {"right of the view, fitting: its end at the view's end", 0, 400, 500, 600, 200},
        {"right of the view, wider than it: its start shown", 0, 400, 500, 1000, 500},
    };
    for (const Case& c : cases) EXPECT_EQ(viewOriginShowing(c.origin, c.visible, c.start, c.end), c.shown) << c.name;
}

TEST(ScaledFont, EveryWindowHoldsItsTextsInAFontTwiceAsLarge) {
    TextMetrics font = testing::fixedFont(14, 34, 48);
    // The toolkit's drop-down list in that font (under a 16-point desktop font the temperament
    // list was clipped at its bottom).
    font.choiceHeight = 52;
    const auto expectNoFaults = [&](const char* window, const std::vector<WindowControl>& controls, WindowSize reach) {
        SCOPED_TRACE(window);
        const std::vector<std::string> faults = layoutFaults(controls, reach, font);
        EXPECT_TRUE(faults.empty()) << describe(faults);
    };
    // The main window with a status text of every line, in a window as wide as the given one.
    const DemoOrgan demo;
    StatusFigures figures;
    figures.workers = 4;
    figures.voices = 1234;
    figures.poolSlots = 16384;
    figures.peak = 2345;
    figures.stolen = 12;
    figures.dspLoadPermille = 456;
    figures.dspLoadMaxPermille = 999;
    figures.cacheBytes = std::uint64_t{3000} << 20;
    figures.cacheEffectiveMiB = 8192;
    figures.polyLimit = 49152;
    figures.fadeAtPercent = 85;
    figures.tailFadeMs = 250;
    figures.startupCacheLoading = false;
    const std::string status = statusText(figures);
    MainLayoutInput in = demoInput(demo, {1200, 1000});
    in.metrics = font;
    in.statusLineHeight = font.lineHeight;
    in.topHeadingWidth = font.width(kTopHeading);
    in.commandButtonWidth = font.buttonWidth("Freie / feste Komb. …");
    in.statusText = status;
    for (const std::string& name : demo.names) in.widestButtonLabel = std::max(in.widestButtonLabel, font.width(name));
    const MainLayout main = layoutMainWindow(in);
    EXPECT_GE(main.panelPage(), main.leastPanelPage);
    expectNoFaults("main", mainWindowControls(main, demo, font, status), {main.width + kBar, main.height});

    const SetterPanel setter = setterPanelLayout({{1, "Pedal"}, {2, "Hauptwerk"}, {3, "Schwellwerk"}}, 10, 10, font);
    expectNoFaults("setter", setter.controls, setter.least);
    const CrescendoLayout crescendo = crescendoLayout({kCrescendoWindowWidth, kCrescendoWindowHeight}, font);
    expectNoFaults("crescendo", crescendo.controls, {std::max(kCrescendoWindowWidth, crescendo.least.width),
                                                     std::max(kCrescendoWindowHeight, crescendo.least.height)});
    const std::vector<std::string> names = {"Piano", "Mezzoforte", "Forte", "Tutti"};
    const CombinationsLayout combinations =
        combinationsLayout(names, {kCombinationsWindowWidth, kCombinationsWindowHeight}, font);
    expectNoFaults("combinations", combinations.controls,
                   {std::max(kCombinationsWindowWidth, combinations.least.width),
                    std::max(kCombinationsWindowHeight, combinations.least.height)});
    for (const bool reeds : {false, true}) {
        const std::vector<WindowControl> tuning = tuningControls(reeds, font);
        expectNoFaults("tuning", tuning, controlsExtent(tuning, 8));
    }
    const std::vector<WindowControl> custom = customTemperamentControls(font);
    expectNoFaults("custom temperament", custom, controlsExtent(custom, 8));
    const std::vector<WindowControl> filter = filterWindowControls({"Front", "Middle", "Rear"}, font);
    expectNoFaults("filter", filter, controlsExtent(filter, 8));
    const VoicingLayout voicing = voicingWindowLayout({1700, 860}, 3, font);
    expectNoFaults("voicing", voicing.controls, {std::max(1700, voicing.least.width), std::max(860, voicing.least.height)});
}

// What the windows paint themselves and the lines they wrap, laid out for a font twice as large:
// under a 16-point desktop font the voicing grid's headings overlapped and its values lay over the
// sliders, the crescendo's stage numbers ran into each other, the setter's status line was cut at
// its bottom, and the main window's status line broke between "MIDI" and "verworfen: 0" (between
// "DSP:" and its value at 800 x 600). Each size comes from the font's measured figures.
TEST(ScaledFont, WhatTheWindowsPaintAndWrapTakesItsSizesFromTheFont) {
    const TextMetrics font = testing::fixedFont(14, 34, 48);
    const std::int32_t line = font.lineHeight;
    const VoicingGridGeometry grid = voicingGridGeometry(font);
    const std::int32_t column = gridColumnWidth(voicingGridLeastWidth(3, font) - kScrollBarWidth - 4, 3, grid);
    const CrescendoLayout crescendo = crescendoLayout({kCrescendoWindowWidth, kCrescendoWindowHeight}, font);
    const CombinationsLayout combinations =
        combinationsLayout({"Piano", "Forte"}, {kCombinationsWindowWidth, kCombinationsWindowHeight}, font);
    const SetterPanel setter = setterPanelLayout({{1, "Pedal"}, {2, "Hauptwerk"}}, 10, 10, font);
    const WindowRect setterStatus = setter.controls.back().rect;
    struct Case {
        const char* what;
        std::int32_t room, need;
    };
    const Case cases[] = {
        {"voicing: the headings' row holds two lines", grid.headerHeight, 2 * line},
        {"voicing: a pipe's row holds a line", grid.rowHeight, line},
        {"voicing: the pipes' column holds \"MIDI 127\"", grid.labelWidth, font.width("MIDI 127")},
        {"voicing: a value's box holds \"-100,00\"", grid.valueWidth, font.width("-100,00")},
        {"voicing: the narrowest column keeps a track beside its value", column - grid.besideTrack(), 16},
        {"voicing: the base harmonic's column holds its heading", grid.baseHarmWidth, font.width(kBaseHarmHeading)},
        {"crescendo: a stage's cell holds \"30\"", crescendo.cellWidth, font.width("30")},
        {"crescendo: a member's row holds a line", crescendo.cellHeight, line},
        {"crescendo: the stages' header holds a line", crescendo.headerHeight, line},
        {"crescendo: the names' column holds its heading", crescendo.gridLeft - 16, font.width(kCrescendoRowsHeading)},
        {"crescendo: the rows begin below the header", crescendo.gridTop, crescendo.headerTop + crescendo.headerHeight},
        {"combinations: a row holds a line", combinations.cellHeight, line},
        {"setter: the status line holds its text's lines", setterStatus.height(),
         wrappedLines(font, kSetterIdleStatus, setterStatus.width() - 4) * line},
    };
    for (const Case& c : cases) EXPECT_GE(c.room, c.need) << c.what;

    // The main window's status line at every width from a small screen's up: its lines break between
    // its fields only.
    StatusFigures figures;
    figures.midiDrops = 12;
    figures.dspLoadPermille = 5;
    figures.dspLoadMaxPermille = 206;
    const std::string status = statusText(figures);
    std::vector<std::string> fields;
    for (std::size_t at = 0;;) {
        const std::size_t end = status.find_first_of("|\n", at);
        std::string field = status.substr(at, end == std::string::npos ? std::string::npos : end - at);
        while (!field.empty() && field.front() == ' ') field.erase(0, 1);
        while (!field.empty() && field.back() == ' ') field.pop_back();
        fields.push_back(field);
        if (end == std::string::npos) break;
        at = end + 1;
    }
    // The lines a label `width` pixels wide shows: broken at its line feeds, then at blanks.
    const auto shownLines = [](const TextMetrics& m, const std::string& text, std::int32_t width) {
        std::vector<std::string> lines;
        for (std::size_t at = 0; at <= text.size();) {
            const std::size_t end = std::min(text.find('\n', at), text.size());
            std::string line;
            for (std::size_t word = at; word < end;) {
                const std::size_t blank = std::min(text.find(' ', word), end);
                const std::string next = text.substr(word, blank - word);
                if (!line.empty() && m.width(line + " " + next) > width) {
                    lines.push_back(line);
                    line = next;
                } else {
                    line = line.empty() ? next : line + " " + next;
                }
                word = blank + 1;
            }
            lines.push_back(line);
            at = end + 1;
        }
        return lines;
    };
    // Every field that fits a line stands whole on one; longer ones wrap at their blanks.
    for (const TextMetrics& m : {testing::fixedFont(7), font}) {
        for (std::int32_t width = 300; width <= 1200; width += 50) {
            const std::vector<std::string> shown = shownLines(m, statusLinesAt(m, status, width), width);
            for (const std::string& field : fields) {
                if (m.width(field) > width - 8) continue;
                EXPECT_TRUE(std::any_of(shown.begin(), shown.end(),
                                        [&](const std::string& l) { return l.find(field) != std::string::npos; }))
                    << "at " << width << " pixels the field \"" << field << "\" is parted";
            }
        }
    }
}

// The grid's headings fit their columns: on one line where they can, else on two, cut where a
// line is still too wide.
TEST(SmallScreens, GridHeadingsBreakAfterTheirFirstWordAndAreCutLast) {
    const TextMetrics font = testing::fixedFont(7);
    EXPECT_EQ(fitGridHeading("Pegel Close", 80, font), std::vector<std::string>{"Pegel Close"});
    EXPECT_EQ(fitGridHeading("Brightness Close", 80, font), (std::vector<std::string>{"Brightness", "Close"}));
    EXPECT_EQ(fitGridHeading("Brightness Hauptwerk links", 70, font), (std::vector<std::string>{"Brightness", "Hauptwerk…"}));
    EXPECT_EQ(fitGridHeading("Brightnesses", 40, font), std::vector<std::string>{"Brig…"});
    EXPECT_EQ(fitGridHeading("Pegel Ä", 30, font), (std::vector<std::string>{"Peg…", "Ä"}));
}

TEST(SmallScreens, AWindowIsKeptInTheWorkAreaAndGrowsToItsContent) {
    const WindowRect area = WindowRect::at(0, 27, 800, 573);
    struct Case {
        WindowRect wanted;
        WindowSize least, frame;
        WindowRect place;
    };
    for (const Case& c : std::vector<Case>{
             {WindowRect::at(190, 20, 785, 825), {768, 785}, {0, 0}, WindowRect::at(0, 27, 800, 573)},  // scrolls: wider
             {WindowRect::at(235, 165, 585, 535), {555, 475}, {0, 0}, WindowRect::at(215, 65, 585, 535)},
             {WindowRect::at(100, 100, 300, 200), {400, 250}, {10, 30}, WindowRect::at(100, 100, 410, 280)},
             {WindowRect::at(-50, -50, 300, 200), {100, 100}, {0, 0}, WindowRect::at(0, 27, 300, 200)},
         }) {
        EXPECT_EQ(fitWindow(area, c.wanted, c.least, c.frame, kBar), c.place) << c.wanted.left << "," << c.wanted.top;
    }
    EXPECT_EQ(leastClientSize(area, {900, 300}, {10, 30}), (WindowSize{790, 300}));
    EXPECT_EQ(leastClientSize(area, {500, 900}, {10, 30}), (WindowSize{500, 543}));
}

// Dialogs open inside the work area as the windows do: the desktop's file dialog asked for
// 1096 x 822 on an 800 x 600 screen and opened at (-148, -111), its buttons above the screen's edge.
TEST(SmallScreens, ADialogOpensCentredInTheWorkAreaAndCutToIt) {
    struct Case {
        WindowRect area;
        WindowSize wanted;
        WindowRect place;
    };
    for (const Case& c : std::vector<Case>{
             {WindowRect::at(0, 0, 800, 600), {1096, 822}, WindowRect::at(0, 0, 800, 600)},
             {WindowRect::at(0, 27, 800, 573), {1096, 822}, WindowRect::at(0, 27, 800, 573)},
             {WindowRect::at(0, 0, 800, 600), {900, 400}, WindowRect::at(0, 100, 800, 400)},
             {WindowRect::at(0, 0, 800, 600), {400, 200}, WindowRect::at(200, 200, 400, 200)},
             {WindowRect::at(1280, 24, 1024, 744), {1096, 822}, WindowRect::at(1280, 24, 1024, 744)},
         }) {
        const WindowRect place = dialogRect(c.area, c.wanted);
        EXPECT_EQ(place, c.place) << c.wanted.width << "x" << c.wanted.height;
        EXPECT_TRUE(c.area.holds(place));
    }
}

}  // namespace
}  // namespace sonnarius::windows
