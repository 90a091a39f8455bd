#include "player/windows/combinations_layout.h"

#include <algorithm>

#include "player/base/window_words.h"
#include "player/registration/romantic_combinations.h"

namespace sonnarius::windows {
namespace {

constexpr std::int32_t kCombinationsMargin = 12;
constexpr std::int32_t kLeastCombinationColumns = 3;
constexpr std::int32_t kLeastSwitchRows = 3;
constexpr std::int32_t kTriggerGap = 7;
constexpr std::int32_t kTriggerRow = 35;
constexpr std::int32_t kHeadingWidth = 950, kHeadingHeight = 22;
// The buttons' row: four buttons (up to x 618 as given), then "<" and ">" (at 833 and 883 where the
// window is as wide as given, else at its right edge).
constexpr GivenButton kCombinationsRowButtons[] = {{kCombinationsReleaseId, "Auslöser / Handregister", 205},
                                     {kCombinationsFactoryId, "Orgelvorgabe", 125},
                                     {kCombinationsSaveId, "Speichern unter …", 145},
                                     {kCombinationsLoadId, "Laden …", 110}};
constexpr std::int32_t kCombinationsPagerLeft = 833, kCombinationsPagerStep = 50, kCombinationsPagerWidth = 43;

}  // namespace

CombinationsLayout combinationsLayout(const std::vector<std::string>& names, WindowSize client,
                                      const TextMetrics& metrics) {
    using Kind = WindowControl::Kind;
    CombinationsLayout out;
    const std::int32_t w = client.width, h = client.height;

    // The heading on as many lines as the width wraps it to; what it takes beyond its one line
    // moves everything below.
    const std::int32_t headingWidth = std::min(kHeadingWidth, w - 2 * kCombinationsMargin);
    const std::int32_t headingHeight =
        std::max(kHeadingHeight, wrappedLines(metrics, kCombinationsHeading, headingWidth) * metrics.lineHeight + 2);
    const std::int32_t shift = headingHeight - kHeadingHeight;
    out.controls.push_back({Kind::Label, 0, kCombinationsHeading, WindowRect::at(kCombinationsMargin, 9, headingWidth, headingHeight)});

    // Triggers wide enough for every caption with its selected mark, as many to a row as fit.
    std::int32_t widest = 0;
    for (const std::string& name : names) widest = std::max(widest, metrics.buttonWidth(combinationTriggerLabel(name, true)));
    CombinationTriggers& t = out.triggers;
    t.width = std::min(std::max(t.width, widest), w - 2 * kCombinationsMargin);
    t.perRow = std::clamp((w - 2 * kCombinationsMargin + kTriggerGap) / (t.width + kTriggerGap), 1, 8);
    for (std::int32_t j = 0; j < gridCount(names.size()); ++j)
        out.controls.push_back({Kind::Button, kCombinationsFirstTriggerId + j, names[static_cast<std::size_t>(j)],
                                WindowRect::at(kCombinationsMargin + (t.width + kTriggerGap) * (j % t.perRow),
                                               37 + shift + kTriggerRow * (j / t.perRow), t.width, 30)});
    const std::int32_t f = (gridCount(names.size()) + t.perRow - 1) / t.perRow * kTriggerRow + shift;

    // The four buttons 7 apart, as wide as given or as their labels need.
    const std::vector<WindowControl> buttons = buttonRow(kCombinationsRowButtons, kCombinationsMargin, f + 37, 29, 7, metrics);
    out.controls.insert(out.controls.end(), buttons.begin(), buttons.end());
    const std::int32_t buttonsRight = buttons.back().rect.right;
    // "<" and ">" as wide as given, or as a button needs for them in the window's font.
    const std::int32_t pagerWidth = std::max({kCombinationsPagerWidth, metrics.buttonWidth("<"), metrics.buttonWidth(">")});
    const std::int32_t pagerStep = pagerWidth + kCombinationsPagerStep - kCombinationsPagerWidth;
    const std::int32_t pager = std::max(buttonsRight + 8, std::min(kCombinationsPagerLeft, w - kCombinationsMargin - pagerStep - pagerWidth));
    out.controls.push_back({Kind::Button, kCombinationsPreviousId, "<", WindowRect::at(pager, f + 37, pagerWidth, 29)});
    out.controls.push_back({Kind::Button, kCombinationsNextId, ">", WindowRect::at(pager + pagerStep, f + 37, pagerWidth, 29)});
    out.controls.push_back({Kind::Status, 0, "", WindowRect::at(kCombinationsMargin, f + 72, std::min(900, w - 2 * kCombinationsMargin), 24)});
    // In a font larger than the given sizes assume, the rows grow and move (fitToTexts).
    const WindowSize given = controlsExtent(out.controls, 0);
    out.controls = fitToTexts(std::move(out.controls), metrics);
    const WindowSize fitted = controlsExtent(out.controls, 0);
    const WindowRect status = out.controls.back().rect;

    // The combinations' names stand in the 29 pixels (a line of the font) above the rows, below the
    // status line.
    out.gridTop = std::max(status.bottom + 2 + std::max(29, metrics.lineHeight + 12),
                           175 + shift + std::max(0, fitted.height - given.height));
    out.gridLeft = kCombinationsGridLeft;
    out.cellWidth = kCombinationsColumnWidth;
    // A row holds a line of the font.
    const std::int32_t row = std::max(kCombinationsRowHeight, metrics.lineHeight + 6);
    out.cellHeight = row;
    out.columns = std::clamp((w - kCombinationsGridLeft - kScrollBarWidth - 8) / kCombinationsColumnWidth,
                             kLeastCombinationColumns, kCombinationsColumns);
    out.visibleRows = std::max((h - out.gridTop - 12) / row, 1);
    out.rowScrollBar = WindowRect::at(w - kScrollBarWidth, out.gridTop, kScrollBarWidth, std::max(h - 12 - out.gridTop, 20));

    const std::int32_t rowsWidth = std::max({buttonsRight + 8 + pagerStep + pagerWidth +
                                                 std::max(0, fitted.width - given.width),
                                             kCombinationsGridLeft + kLeastCombinationColumns * kCombinationsColumnWidth +
                                                 kScrollBarWidth + 8}) +
                                   kCombinationsMargin;
    out.least = {rowsWidth, out.gridTop + kLeastSwitchRows * row + 12};
    return out;
}

std::string combinationTriggerLabel(const std::string& name, bool selected) { return selected ? "● " + name : name; }

std::string combinationsStatusLine(const registration::romantic::View& view, bool unsaved) {
    std::string line = unsaved ? "Belegung geändert" : "Werkseinstellung / gespeicherte Belegung";
    // Said through the table's "ERROR: <0>", which begins the message as a sentence.
    if (!view.errorText.empty()) line += " | " + base::windowWords("ERROR: " + view.errorText);
    return line;
}

}  // namespace sonnarius::windows
