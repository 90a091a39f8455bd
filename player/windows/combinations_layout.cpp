#include "player/windows/combinations_layout.h"

#include <algorithm>

#include "player/registration/romantic_combinations.h"

namespace sonnarius::windows {
namespace {

std::int32_t count32(std::size_t n) { return static_cast<std::int32_t>(std::min<std::size_t>(n, 1u << 30)); }

}  // namespace

CombinationTriggers combinationTriggers(std::int32_t widestCaption) {
    CombinationTriggers t;
    t.width = std::max(t.width, widestCaption);
    t.perRow = std::clamp((kCombinationsWindowWidth - 24 + 7) / (t.width + 7), 1, 8);
    return t;
}

std::int32_t combinationsTriggerRows(std::size_t combinations, const CombinationTriggers& triggers) {
    const std::int32_t perRow = std::max(triggers.perRow, 1);
    return (count32(combinations) + perRow - 1) / perRow * 35;
}

std::int32_t combinationsGridTop(std::size_t combinations, const CombinationTriggers& triggers) {
    return std::max(combinationsTriggerRows(combinations, triggers) + 107, 175);
}

std::vector<CombinationsControl> combinationsControls(const std::vector<std::string>& names,
                                                      const CombinationTriggers& triggers) {
    using Kind = CombinationsControl::Kind;
    std::vector<CombinationsControl> out;
    out.push_back({Kind::Label, 0, "Freie und feste Kombinationen – nur die gewaehlte Belegung erklingt; Handregister bleiben stehen.",
                   WindowRect::at(12, 9, 950, 22)});
    const std::int32_t perRow = std::max(triggers.perRow, 1);
    for (std::int32_t j = 0; j < count32(names.size()); ++j)
        out.push_back({Kind::Button, kCombinationsFirstTriggerId + j, names[static_cast<std::size_t>(j)],
                       WindowRect::at(12 + (triggers.width + 7) * (j % perRow), 37 + 35 * (j / perRow),
                                      triggers.width, 30)});
    const std::int32_t f = combinationsTriggerRows(names.size(), triggers);
    out.push_back({Kind::Button, kCombinationsReleaseId, "Ausloeser / Handregister", WindowRect::at(12, f + 37, 205, 29)});
    out.push_back({Kind::Button, kCombinationsFactoryId, "Orgelvorgabe", WindowRect::at(224, f + 37, 125, 29)});
    out.push_back({Kind::Button, kCombinationsSaveId, "Speichern unter...", WindowRect::at(356, f + 37, 145, 29)});
    out.push_back({Kind::Button, kCombinationsLoadId, "Laden...", WindowRect::at(508, f + 37, 110, 29)});
    out.push_back({Kind::Button, kCombinationsPreviousId, "<", WindowRect::at(833, f + 37, 43, 29)});
    out.push_back({Kind::Button, kCombinationsNextId, ">", WindowRect::at(883, f + 37, 43, 29)});
    out.push_back({Kind::Status, 0, "", WindowRect::at(12, f + 72, 900, 24)});
    return out;
}

std::optional<CombinationsCell> combinationsCellAt(std::int32_t x, std::int32_t y, std::int32_t gridTop,
                                                   std::int32_t firstColumn, std::int32_t firstRow,
                                                   std::size_t combinations, std::size_t switches) {
    const std::int32_t right = kCombinationsGridLeft + kCombinationsColumns * kCombinationsColumnWidth - 1;
    if (x < kCombinationsGridLeft || x > right || y < gridTop) return std::nullopt;
    const std::int32_t column = firstColumn + (x - kCombinationsGridLeft) / kCombinationsColumnWidth;
    const std::int32_t row = firstRow + (y - gridTop) / kCombinationsRowHeight;
    if (column < 0 || column >= count32(combinations) || row < 0 || row >= count32(switches)) return std::nullopt;
    return CombinationsCell{column, row};
}

std::int32_t pageCombinationColumns(std::int32_t firstColumn, std::int32_t delta, std::size_t combinations) {
    return std::clamp(firstColumn + delta, 0, std::max(count32(combinations) - kCombinationsColumns, 0));
}

std::int32_t combinationsVisibleRows(std::int32_t clientHeight, std::int32_t gridTop) {
    return std::max((clientHeight - gridTop - 12) / kCombinationsRowHeight, 1);
}

std::int32_t clampCombinationsRow(std::int32_t firstRow, std::size_t switches, std::int32_t visibleRows) {
    return std::clamp(firstRow, 0, std::max(count32(switches) - visibleRows, 0));
}

std::string combinationTriggerLabel(const std::string& name, bool selected) { return selected ? "● " + name : name; }

std::string combinationsStatusLine(const registration::romantic::View& view, bool unsaved) {
    std::string line = unsaved ? "Belegung geaendert" : "Werkseinstellung / gespeicherte Belegung";
    if (!view.errorText.empty()) line += "  FEHLER: " + view.errorText;
    return line;
}

}  // namespace sonnarius::windows
