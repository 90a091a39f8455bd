#include "player/windows/crescendo_layout.h"

#include <algorithm>
#include <cmath>

#include "player/base/window_words.h"
#include "player/registration/crescendo.h"
#include "player/windows/window_texts.h"

namespace sonnarius::windows {
namespace {

constexpr std::int32_t kLeastStageColumns = 8;
constexpr std::int32_t kLeastMemberRows = 3;
constexpr std::int32_t kCrescendoStatusHeight = 20;
// The first row: the label, the slider (430 wide where there is room, 200 at least) and the box.
constexpr std::int32_t kSliderLeft = 146, kSliderWidth = 430, kLeastSliderWidth = 200;
constexpr std::int32_t kBoxGap = 14, kBoxWidth = 150;
// The second row: the three buttons (up to x 436 as given), the hint, "<" and ">" (at 827 and 882
// where the window is as wide as given, else at its right edge).
constexpr GivenButton kCrescendoRowButtons[] = {{kCrescendoDefaultsId, "Orgelvorgabe", 140},
                                              {kCrescendoSaveId, "Speichern unter …", 156},
                                              {kCrescendoLoadId, "Laden …", 110}};
constexpr std::int32_t kCrescendoPagerLeft = 827, kCrescendoPagerGap = 9, kCrescendoPagerWidth = 46;
constexpr std::int32_t kCrescendoMargin = 12;
// The hint beside the buttons lies between the slider (y 44) and the stage header (y 89).
constexpr std::int32_t kHintTop = 44, kHintBottom = 89;

}  // namespace

CrescendoLayout crescendoLayout(WindowSize client, const TextMetrics& metrics) {
    using Kind = WindowControl::Kind;
    CrescendoLayout out;
    const std::int32_t w = client.width, h = client.height;

    // The three buttons 9 apart, as wide as given or as their labels need; "<" and ">" where given
    // while the window holds them, else flush with its right edge.
    const std::vector<WindowControl> buttons = buttonRow(kCrescendoRowButtons, kCrescendoMargin, 53, 29, 9, metrics);
    const std::int32_t buttonsRight = buttons.back().rect.right, hintLeft = std::max(446, buttonsRight + 10);
    // "<" and ">" as wide as given, or as a button needs for them in the window's font.
    const std::int32_t pagerWidth = std::max({kCrescendoPagerWidth, metrics.buttonWidth("<"), metrics.buttonWidth(">")});
    const std::int32_t pagerRight = kCrescendoPagerLeft + 2 * pagerWidth + kCrescendoPagerGap;
    const std::int32_t pager = std::max(buttonsRight + 8, std::min(kCrescendoPagerLeft, w - kCrescendoMargin - (pagerRight - kCrescendoPagerLeft)));
    const std::int32_t slider = std::clamp(w - kCrescendoMargin - kBoxWidth - kBoxGap - kSliderLeft, kLeastSliderWidth, kSliderWidth);

    // The hint beside the buttons when its lines fit there, else on a row of its own.
    const std::int32_t besideWidth = pager - 8 - hintLeft;
    const std::int32_t besideHeight = wrappedLines(metrics, kCrescendoHint, besideWidth) * metrics.lineHeight + 2;
    WindowRect hint;
    std::int32_t shift = 0;
    if (besideHeight <= kHintBottom - kHintTop) {
        const std::int32_t height = std::max(26, besideHeight);
        const std::int32_t top = std::clamp(kHintBottom - height, kHintTop, 55);
        hint = WindowRect::at(hintLeft, top, besideWidth, std::min(height, kHintBottom - top));
    } else {
        const std::int32_t width = w - 2 * kCrescendoMargin;
        const std::int32_t height = wrappedLines(metrics, kCrescendoHint, width) * metrics.lineHeight + 2;
        hint = WindowRect::at(kCrescendoMargin, kHintBottom, width, height);
        shift = height + 4;
    }
    std::vector<WindowControl> rows = {
        {Kind::Label, 0, "Crescendowalze", WindowRect::at(12, 10, kSliderLeft - 18, 24)},
        {Kind::Slider, kCrescendoSliderId, "", WindowRect::at(kSliderLeft, 4, slider, 40)},
        {Kind::CheckBox, kCrescendoEnableId, "Crescendo An", WindowRect::at(kSliderLeft + slider + kBoxGap, 12, kBoxWidth, 26)},
        buttons[0],
        buttons[1],
        buttons[2],
        {Kind::Label, 0, kCrescendoHint, hint},
        {Kind::Button, kCrescendoPreviousId, "<", WindowRect::at(pager, 53, pagerWidth, 29)},
        {Kind::Button, kCrescendoNextId, ">", WindowRect::at(pager + pagerWidth + kCrescendoPagerGap, 53, pagerWidth, 29)},
    };
    // In a font larger than the given sizes assume, the first rows grow and move (fitToTexts) and
    // the grid moves down by as much as they grew.
    const WindowSize given = controlsExtent(rows, 0);
    rows = fitToTexts(std::move(rows), metrics);
    const WindowSize fitted = controlsExtent(rows, 0);
    shift += std::max(0, fitted.height - given.height);
    // A cell holds a stage's number of two digits and a line of the font; the header a line; the
    // members' names column its heading.
    const std::int32_t line = std::max(metrics.lineHeight, 1);
    const std::int32_t cell = std::max({kCrescendoCell, metrics.width("88") + 8, line + 8});
    out.headerTop = 90 + shift;
    out.headerHeight = std::max(kCrescendoCell + 2, line + 10);
    out.gridLeft = std::max(kCrescendoGridLeft, metrics.width(kCrescendoRowsHeading) + 24);
    out.gridTop = std::max(kCrescendoGridTop + shift, out.headerTop + out.headerHeight + 3);
    out.cellWidth = out.cellHeight = cell;
    out.columns = std::clamp((w - out.gridLeft - kScrollBarWidth - 8) / cell, kLeastStageColumns, kCrescendoColumns);

    // The rows end above the status line at the bottom.
    const std::int32_t statusHeight = std::max(kCrescendoStatusHeight, metrics.lineHeight + 3);
    const std::int32_t statusTop = std::max(h - statusHeight, out.gridTop);
    out.visibleRows = std::max((statusTop - out.gridTop) / cell, 1);
    out.rowScrollBar = WindowRect::at(w - kScrollBarWidth, out.gridTop, kScrollBarWidth,
                                      std::max(statusTop - 2 - out.gridTop, 20));
    out.controls = rows;
    // Below the last row: at the grid's header it would hide the stage numbers.
    out.controls.push_back({Kind::Status, 0, "",
                            WindowRect::at(kCrescendoMargin, statusTop, std::min(890, w - 2 * kCrescendoMargin), statusHeight)});

    // The least size: the first two rows at their narrowest, eight stages, three rows.
    const std::int32_t rowsWidth = std::max({kSliderLeft + kLeastSliderWidth + kBoxGap + kBoxWidth,
                                             buttonsRight + 8 + pagerRight - kCrescendoPagerLeft,
                                             out.gridLeft + kLeastStageColumns * cell + kScrollBarWidth + 8}) +
                                   kCrescendoMargin + std::max(0, fitted.width - given.width);
    out.least = {rowsWidth, out.gridTop + kLeastMemberRows * cell + statusHeight};
    return out;
}

std::string crescendoStatusLine(const registration::crescendo::View& view, bool unsaved) {
    std::string line = view.mode == "visible" ? "Sichtbar – " : "Blind – ";
    line += "Stufe " + std::to_string(view.stage) + " / " + std::to_string(view.steps);
    if (unsaved) line += " (Belegung geändert)";
    // Said through the table's "ERROR: <0>", which begins the message as a sentence.
    if (!view.errorText.empty()) line += " | " + base::windowWords("ERROR: " + view.errorText);
    return line;
}

int crescendoSliderValue(double position) {
    if (!(position > 0.0)) return 0;  // also NaN
    return static_cast<int>(std::lround(std::min(position, 1.0) * 1000.0));
}

bool crescendoCellSounds(std::int32_t memberStage, std::int32_t stage) { return memberStage > 0 && stage >= memberStage; }

}  // namespace sonnarius::windows
