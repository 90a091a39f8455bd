/*
 * Computes the rectangles of the voicing window's and the filter window's controls from a client
 * size and the font's text measures. placeVoicing arranges the voicing window from fixed sizes,
 * working down from the top for the labels and check boxes and up from the bottom for the hint and
 * buttons, with list and grid taking the height between. voicingWindowLayout runs it twice around
 * fitToTexts, so that rows grown by a large font take their height from list and grid. The grid's
 * own measures come from voicingGridGeometry, which also decides how narrow the grid may become
 * and so whether the list moves above it.
 */
#include "player/windows/voicing_layout.h"

#include <algorithm>
#include <array>
#include <utility>

#include "common/shown_text.h"
#include "player/settings/voicing_values.h"

namespace sonnarius::windows {
namespace {

using Kind = WindowControl::Kind;

constexpr std::int32_t kVoicingMargin = 16;
constexpr std::int32_t kLeastVoicingColumn = 80;
// The list ends at 16 + 240 = 256, which leaves a gap of 14 before the grid.
constexpr std::int32_t kListWidth = 240, kGridLeft = 270;
constexpr std::int32_t kStackedListHeight = 112;
constexpr std::int32_t kLeastGridHeight = 150;
// The row height is the distance from one button row to the next: 28 for the button and 6 between.
constexpr std::int32_t kVoicingButtonHeight = 28, kVoicingButtonRow = 34, kVoicingButtonGap = 10;
constexpr std::int32_t kVoicingBottomMargin = 40;  // below the hint

struct VoicingButton {
    int id;
    const char* label;
    std::int32_t x, width;  // where given
};
// Keep the rightmost button last: only its right edge, 1275 + 165 = 1440, is tested against the
// window, so these places need a client width of at least 1456. The order is also the one in which
// buttons flow into rows.
constexpr std::array<VoicingButton, 7> kVoicingButtons = {{{kUndoVoicingId, "Rückgängig", 280, 110},
                                                 {kSaveProfileId, "Speichern …", 405, 135},
                                                 {kLoadProfileId, "Laden …", 550, 125},
                                                 {kClearVoicingId, "Alle Benutzerwerte löschen", 690, 220},
                                                 {kErasePipeId, "Einzelkorrektur löschen", 925, 180},
                                                 {kZeroPipeId, "Benutzerwerte = 0", 1110, 160},
                                                 {kFilterDetailsId, "Filterdetails …", 1275, 165}}};
constexpr const char* kVoicingHint =
    "Alle Regler zeigen ausschließlich Benutzerabweichungen (0 = Herstellerwert). Filterfrequenzen als Faktor.";

// "…" after as much of `line` as fits `width` with it.
std::string cutToWidth(std::string line, std::int32_t width, const TextMetrics& metrics) {
    // The qualified name is needed, since this function hides the shared one of the same name.
    return sonnarius::cutToWidth(std::move(line), width, [&metrics](const std::string& text) { return metrics.width(text); });
}

}  // namespace

// Each part is the larger of its default and what the font needs. A line height of 16 keeps the
// defaults of 44 and 39, as 42 and 38 are smaller; a line height of 20 gives a header of 50 and
// rows of 42.
VoicingGridGeometry voicingGridGeometry(const TextMetrics& m) {
    VoicingGridGeometry g;
    const std::int32_t line = std::max(m.lineHeight, 1);
    g.headerHeight = std::max(kGridHeaderHeight, 2 * line + 10);
    g.rowHeight = std::max(kGridRowHeight, line + 22);
    g.labelWidth = std::max({kGridLabelWidth, m.width("MIDI 127") + 12, widestWord(m, kPipeHeading) + 12});
    // Goes into besideTrack, so a wider value text also raises the least column width here and in
    // gridColumnWidth.
    g.valueWidth = std::max(g.valueWidth, m.width("-100,00") + 2);
    g.baseHarmWidth = std::max(g.baseHarmWidth, m.width(kBaseHarmHeading) + 12);
    return g;
}

std::int32_t voicingGridLeastWidth(int perspectives, const TextMetrics& metrics) {
    const VoicingGridGeometry g = voicingGridGeometry(metrics);
    // The 16 is the shortest track gridColumnWidth allows; both have to change together, or the
    // window would accept a width at which the columns overflow the grid.
    const std::int32_t column = std::max(kLeastVoicingColumn, g.besideTrack() + 16);
    return g.labelWidth + g.baseHarmWidth + 4 + kScrollBarWidth +
           (2 * std::clamp(perspectives, 1, settings::kMaxPerspectiveCount) + 1) * column;
}

namespace {

// The layout at the given sizes, before fitting its rows to the font.
VoicingLayout placeVoicing(WindowSize client, int perspectives, const TextMetrics& metrics) {
    VoicingLayout out;
    const std::int32_t w = client.width, h = client.height;
    const std::int32_t gridLeast = voicingGridLeastWidth(perspectives, metrics);
    auto& c = out.controls;
    c.push_back({Kind::Label, 0, "Voicing – persönliche Korrekturen (live, zusätzlich zum Hersteller-Voicing)",
                 WindowRect::at(kVoicingMargin, 12, std::min(1100, w - 2 * kVoicingMargin), 22)});
    c.push_back({Kind::Status, 0, "", WindowRect::at(kVoicingMargin, 34, std::min(1100, w - 2 * kVoicingMargin), 20)});
    c.push_back({Kind::Label, 0, "Pfeifenreihen", WindowRect::at(kVoicingMargin, 54, 220, 20)});

    // The check boxes below the live line, side by side where they fit.
    const std::int32_t levels = std::max(250, metrics.width("Pegel der Perspektiven koppeln") + 30);
    const std::int32_t filters = std::max(245, metrics.width("Filter der Perspektiven koppeln") + 30);
    std::int32_t top = 78;
    c.push_back({Kind::CheckBox, kCoupleLevelsId, "Pegel der Perspektiven koppeln", WindowRect::at(280, 54, levels, 24)});
    // At their least widths the boxes end at 280 + 250 + 15 + 245 = 790, so they share a line from
    // a client width of 806.
    if (280 + levels + 15 + filters <= w - kVoicingMargin) {
        c.push_back({Kind::CheckBox, kCoupleFiltersId, "Filter der Perspektiven koppeln",
                     WindowRect::at(280 + levels + 15, 54, filters, 24)});
    } else {
        c.push_back({Kind::CheckBox, kCoupleFiltersId, "Filter der Perspektiven koppeln", WindowRect::at(280, 78, filters, 24)});
        // List and grid start lower, below the second check box, which ends at 78 + 24 = 102.
        top = 104;
    }

    // The buttons where given when each holds its label there and the last one fits, else in rows.
    bool given = kVoicingButtons.back().x + kVoicingButtons.back().width <= w - kVoicingMargin;
    // One label too wide for its place sends all the buttons into rows; given places and flowing
    // ones are not mixed.
    for (const VoicingButton& b : kVoicingButtons) given = given && metrics.buttonWidth(b.label) <= b.width;
    // Their tops count from the first button row for now, because the row's place depends on the
    // number of rows and the height of the hint.
    std::vector<WindowRect> buttons;
    std::int32_t rows = 1;
    if (given) {
        for (const VoicingButton& b : kVoicingButtons) buttons.push_back(WindowRect::at(b.x, 0, b.width, kVoicingButtonHeight));
    } else {
        std::int32_t x = kVoicingMargin;
        for (const VoicingButton& b : kVoicingButtons) {
            const std::int32_t width = std::max(90, metrics.buttonWidth(b.label));
            // The first test keeps a button wider than the window in the row it starts, instead of
            // leaving an empty row above it.
            if (x > kVoicingMargin && x + width > w - kVoicingMargin) {
                x = kVoicingMargin;
                ++rows;
            }
            buttons.push_back(WindowRect::at(x, (rows - 1) * kVoicingButtonRow, width, kVoicingButtonHeight));
            x += width + kVoicingButtonGap;
        }
    }
    const std::int32_t hintLeft = given ? kGridLeft : kVoicingMargin;
    const std::int32_t hintWidth = w - hintLeft - kVoicingMargin;
    const std::int32_t hintHeight = std::max(22, wrappedLines(metrics, kVoicingHint, hintWidth) * metrics.lineHeight + 4);

    // From the bottom: the margin, the hint, the button rows; the list and the grid take the rest.
    const std::int32_t buttonsHeight = (rows - 1) * kVoicingButtonRow + kVoicingButtonHeight;
    // With one button row and a hint of the least height this is 14 + 28 + 4 + 22 + 40 = 108.
    const std::int32_t below = 14 + buttonsHeight + 4 + hintHeight + kVoicingBottomMargin;
    out.stacked = w - kGridLeft - kVoicingMargin < gridLeast;
    const std::int32_t leastAbove = out.stacked ? kStackedListHeight + 8 + kLeastGridHeight : kLeastGridHeight;
    // In a window too low for everything, the content keeps its least height and runs past the
    // client area. With top 78, the list beside the grid and 108 below, the least is 78 + 150 +
    // 108 = 336: a height of 700 puts the bottom at 592, a height of 300 at 228.
    const std::int32_t bottom = std::max(h, top + leastAbove + below) - below;  // where the list and grid end
    if (out.stacked) {
        out.ranks = WindowRect::at(kVoicingMargin, top, w - 2 * kVoicingMargin, kStackedListHeight);
        out.grid = {kVoicingMargin, out.ranks.bottom + 8, w - kVoicingMargin, bottom};
    } else {
        out.ranks = {kVoicingMargin, top, kVoicingMargin + kListWidth, bottom};
        out.grid = {kGridLeft, top, w - kVoicingMargin, bottom};
    }
    c.push_back({Kind::List, kRankListId, "", out.ranks});
    c.push_back({Kind::Area, kVoicingGridId, "", out.grid});
    const std::int32_t buttonsTop = bottom + 14;
    for (std::size_t i = 0; i < kVoicingButtons.size(); ++i) {
        // buttons and kVoicingButtons run in step, so the same index gives the rectangle and its
        // id and label.
        WindowRect r = buttons[i];
        r.top += buttonsTop;
        r.bottom += buttonsTop;
        c.push_back({Kind::Button, kVoicingButtons[i].id, kVoicingButtons[i].label, r});
    }
    c.push_back({Kind::Label, 0, kVoicingHint, WindowRect::at(hintLeft, buttonsTop + buttonsHeight + 4, hintWidth, hintHeight)});

    std::int32_t widestButton = 0;
    for (const VoicingButton& b : kVoicingButtons) widestButton = std::max(widestButton, metrics.buttonWidth(b.label));
    // The width is what the narrowest arrangement needs: list above the grid, check boxes below
    // each other, one button to a row. The height holds for the present client width only, as that
    // decides the stacking, the button rows and the lines of the hint.
    out.least = {std::max({2 * kVoicingMargin + gridLeast, 280 + std::max(levels, filters) + kVoicingMargin, 2 * kVoicingMargin + widestButton}),
                 top + leastAbove + below};
    return out;
}

}  // namespace

VoicingLayout voicingWindowLayout(WindowSize client, int perspectives, const TextMetrics& metrics) {
    // In a font larger than the given heights assume, rows grow and move down (fitToTexts): the list
    // and the grid give up as much height, down to their least, below which the content scrolls.
    const auto grown = [&](const VoicingLayout& l) {
        // Compares the extent of the same controls before and after fitting, so the difference is
        // only what the font adds.
        const WindowSize before = controlsExtent(l.controls, 0), after = controlsExtent(fitToTexts(l.controls, metrics), 0);
        return WindowSize{std::max(0, after.width - before.width), std::max(0, after.height - before.height)};
    };
    const WindowSize grow = grown(placeVoicing(client, perspectives, metrics));
    // If fitting adds 30 pixels to a client height of 700, the second pass arranges for 670 and
    // the fitting below fills the window again. Without it the buttons and the hint would be
    // pushed out at the bottom.
    VoicingLayout out = placeVoicing({client.width, client.height - grow.height}, perspectives, metrics);
    out.controls = fitToTexts(std::move(out.controls), metrics);
    // The second pass gives its least size before fitting, so the growth has to be added.
    out.least.width += grow.width;
    out.least.height += grow.height;
    // Fitting may have moved or enlarged the list and the grid, so their rectangles are read back.
    // This relies on there being just one List and one Area among the controls.
    for (const WindowControl& control : out.controls) {
        if (control.kind == Kind::List) out.ranks = control.rect;
        if (control.kind == Kind::Area) out.grid = control.rect;
    }
    return out;
}

std::string voicingColumnHeading(int column, int perspectives, const std::string& name) {
    if (column <= 0) return "Tonhöhe (ct)";
    // Clamps the count as columnKind does, so heading and slider agree on where the levels end:
    // with 2 perspectives column 2 is a level and column 3 a brightness.
    return (column <= std::clamp(perspectives, 1, settings::kMaxPerspectiveCount) ? "Pegel " : "Helligkeit ") + name;
}

std::vector<std::string> fitGridHeading(const std::string& heading, std::int32_t width, const TextMetrics& metrics) {
    if (metrics.width(heading) <= width) return {heading};
    // Only the first blank breaks the heading, so a name of several words stays together on the
    // second line. There are at most two lines, the number the header row has room for.
    const std::size_t blank = heading.find(' ');
    if (blank == std::string::npos) return {cutToWidth(heading, width, metrics)};
    return {cutToWidth(heading.substr(0, blank), width, metrics), cutToWidth(heading.substr(blank + 1), width, metrics)};
}

// Fields are added row by row, so the field for heading i of perspective p is number 4 * p + i.
// The headings follow the order of the members of FilterSettings; changing one order without the
// other would mix up the values.
std::vector<WindowControl> filterWindowControls(const std::vector<std::string>& perspectives,
                                                const TextMetrics& metrics) {
    std::vector<WindowControl> out;
    out.push_back({Kind::Label, 0, "Perspektive", WindowRect::at(12, 15, 140, 22)});
    const char* headings[4] = {"Helligkeit Faktor", "Helligkeit dB", "Präsenz Faktor", "Präsenz dB"};
    for (int i = 0; i < 4; ++i) out.push_back({Kind::Label, 0, headings[i], WindowRect::at(160 + 150 * i, 15, 143, 22)});
    for (std::size_t p = 0; p < perspectives.size() && p < organ::kMaxPerspectives; ++p) {
        const auto row = static_cast<std::int32_t>(p);
        out.push_back({Kind::Label, 0, perspectives[p], WindowRect::at(12, 52 + 45 * row, 142, 25)});
        // Rows are 45 apart; the third row's fields end at 48 + 90 + 28 = 166, above the buttons
        // at 205.
        for (int i = 0; i < 4; ++i) out.push_back({Kind::Field, 0, "", WindowRect::at(160 + 150 * i, 48 + 45 * row, 125, 28)});
    }
    out.push_back({Kind::Button, kApplyFiltersId, "Übernehmen", WindowRect::at(500, 205, 145, 30)});
    out.push_back({Kind::Button, kCloseFiltersId, "Schließen", WindowRect::at(655, 205, 115, 30)});
    return fitToTexts(std::move(out), metrics);
}

}  // namespace sonnarius::windows
