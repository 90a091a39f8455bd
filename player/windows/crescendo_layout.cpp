#include "player/windows/crescendo_layout.h"

#include <algorithm>
#include <cmath>

#include "player/registration/crescendo.h"

namespace sonnarius::windows {

std::vector<CrescendoControl> crescendoControls(std::int32_t clientHeight, const TextMetrics& metrics) {
    using Kind = CrescendoControl::Kind;
    // The hint between the load and "<" buttons, on as many lines as it wraps to, reaching down at
    // most to the grid's stage header (y 90).
    const std::int32_t hintWidth = 827 - 8 - 446;
    const std::int32_t hintHeight = std::max(26, wrappedLines(metrics, kCrescendoHint, hintWidth) * metrics.lineHeight + 2);
    const std::int32_t hintTop = std::clamp(89 - hintHeight, 44, 55);
    return {
        {Kind::Label, 0, "Crescendowalze", WindowRect::at(12, 10, 135, 24)},
        {Kind::Slider, kCrescendoSliderId, "", WindowRect::at(146, 4, 430, 40)},
        {Kind::CheckBox, kCrescendoEnableId, "Crescendo An", WindowRect::at(590, 12, 150, 26)},
        {Kind::Button, kCrescendoDefaultsId, "Orgelvorgabe", WindowRect::at(12, 53, 140, 29)},
        {Kind::Button, kCrescendoSaveId, "Speichern unter...", WindowRect::at(161, 53, 156, 29)},
        {Kind::Button, kCrescendoLoadId, "Laden...", WindowRect::at(326, 53, 110, 29)},
        {Kind::Label, 0, kCrescendoHint, WindowRect::at(446, hintTop, hintWidth, std::min(hintHeight, 89 - hintTop))},
        {Kind::Button, kCrescendoPreviousId, "<", WindowRect::at(827, 53, 46, 29)},
        {Kind::Button, kCrescendoNextId, ">", WindowRect::at(882, 53, 46, 29)},
        // Below the last row: at the grid's header it would hide the stage numbers.
        {Kind::Status, 0, "", WindowRect::at(12, std::max(clientHeight - 20, kCrescendoGridTop), 890, 20)},
    };
}

std::optional<CrescendoCell> crescendoCellAt(std::int32_t x, std::int32_t y, std::int32_t firstStage,
                                             std::int32_t firstRow, std::int32_t steps, std::size_t members) {
    const std::int32_t right = kCrescendoGridLeft + kCrescendoColumns * kCrescendoCell - 1;
    if (x < kCrescendoGridLeft || x > right || y < kCrescendoGridTop) return std::nullopt;
    const std::int32_t stage = firstStage + (x - kCrescendoGridLeft) / kCrescendoCell;
    const std::int32_t row = firstRow + (y - kCrescendoGridTop) / kCrescendoCell;
    if (stage > steps || row < 0 || static_cast<std::size_t>(row) >= members) return std::nullopt;
    return CrescendoCell{row, stage};
}

std::int32_t pageCrescendoStages(std::int32_t firstStage, std::int32_t delta, std::int32_t steps) {
    const std::int32_t last = std::max(steps - (kCrescendoColumns - 1), 1);
    return std::clamp(firstStage + delta, 1, last);
}

std::int32_t crescendoVisibleRows(std::int32_t clientHeight) {
    return std::max((clientHeight - 140) / kCrescendoCell, 1);
}

std::int32_t clampCrescendoRow(std::int32_t firstRow, std::size_t members, std::int32_t visibleRows) {
    const std::int32_t count = static_cast<std::int32_t>(std::min<std::size_t>(members, 1u << 30));
    return std::clamp(firstRow, 0, std::max(count - visibleRows, 0));
}

std::string crescendoStatusLine(const registration::crescendo::View& view, bool unsaved) {
    std::string line = view.mode == "visible" ? "Sichtbar – " : "Blind – ";
    line += "Stufe " + std::to_string(view.stage) + " / " + std::to_string(view.steps);
    if (unsaved) line += "  (Belegung geaendert)";
    if (!view.errorText.empty()) line += "  FEHLER: " + view.errorText;
    return line;
}

int crescendoSliderValue(double position) {
    if (!(position > 0.0)) return 0;  // also NaN
    return static_cast<int>(std::lround(std::min(position, 1.0) * 1000.0));
}

bool crescendoCellSounds(std::int32_t memberStage, std::int32_t stage) { return memberStage > 0 && stage >= memberStage; }

}  // namespace sonnarius::windows
