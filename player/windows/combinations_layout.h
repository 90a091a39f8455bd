#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "player/windows/window_rect.h"

namespace sonnarius::registration::romantic {
struct View;
}

// The historical combinations window as pure functions: its trigger buttons (eight to a row, fewer
// when their captions need the room) and
// other controls, the grid of switches (rows) against combinations (seven columns at a time) with
// its hit test and paging, the buttons' captions and the status line. Any thread; the window calls
// them on the main thread.
namespace sonnarius::windows {

inline constexpr int kCombinationsReleaseId = 8911;
inline constexpr int kCombinationsFactoryId = 8912;
inline constexpr int kCombinationsSaveId = 8913;
inline constexpr int kCombinationsLoadId = 8914;
inline constexpr int kCombinationsPreviousId = 8915;
inline constexpr int kCombinationsNextId = 8916;
inline constexpr int kCombinationsFirstTriggerId = 8950;  // 8950 + j for combination j (at most 24)
inline constexpr int kCombinationsRefreshMs = 85;
inline constexpr int kCombinationsWindowWidth = 1030;
inline constexpr int kCombinationsWindowHeight = 780;
inline constexpr const char* kCombinationsTitle = "Sonnarius – Freie und feste Kombinationen";

// The grid: columns of 107 pixels from x 240, rows of 26 pixels from the grid top.
inline constexpr std::int32_t kCombinationsGridLeft = 240;
inline constexpr std::int32_t kCombinationsColumnWidth = 107;
inline constexpr std::int32_t kCombinationsRowHeight = 26;
inline constexpr std::int32_t kCombinationsColumns = 7;
inline constexpr std::int32_t kCombinationsRowPage = 12;

struct CombinationsControl {
    enum class Kind { Label, Button, Status };
    Kind kind = Kind::Label;
    int id = 0;  // 0 for the texts
    std::string label;
    WindowRect rect;
};

// The trigger buttons' width and how many stand in a row: 111 pixels and eight, unless a caption
// with its selected mark needs more, then as many as the window's width holds, 7 pixels apart.
struct CombinationTriggers {
    std::int32_t width = 111;
    std::int32_t perRow = 8;
};
// For the widest caption a trigger can have ("● " and its name), as a push button in the
// window's font (TextMetrics::buttonWidth).
CombinationTriggers combinationTriggers(std::int32_t widestCaption);

// The height the trigger rows take: 35 pixels per row.
std::int32_t combinationsTriggerRows(std::size_t combinations, const CombinationTriggers& triggers = {});
// Where the grid rows begin: max(trigger rows + 107, 175).
std::int32_t combinationsGridTop(std::size_t combinations, const CombinationTriggers& triggers = {});
// Every control for these combination names (one trigger each, in order).
std::vector<CombinationsControl> combinationsControls(const std::vector<std::string>& names,
                                                      const CombinationTriggers& triggers = {});

// The combination and switch a click at (x, y) toggles, if any.
struct CombinationsCell {
    std::int32_t combination = 0;
    std::int32_t member = 0;
    bool operator==(const CombinationsCell&) const = default;
};
std::optional<CombinationsCell> combinationsCellAt(std::int32_t x, std::int32_t y, std::int32_t gridTop,
                                                   std::int32_t firstColumn, std::int32_t firstRow,
                                                   std::size_t combinations, std::size_t switches);

// The first visible column after moving it by `delta`: within 0 .. max(n - 7, 0).
std::int32_t pageCombinationColumns(std::int32_t firstColumn, std::int32_t delta, std::size_t combinations);
// Switch rows that fit below the grid top (at least one), and the first row clamped to them.
std::int32_t combinationsVisibleRows(std::int32_t clientHeight, std::int32_t gridTop);
std::int32_t clampCombinationsRow(std::int32_t firstRow, std::size_t switches, std::int32_t visibleRows);

// A trigger's caption: "● " before the name while its combination is selected.
std::string combinationTriggerLabel(const std::string& name, bool selected);
// "Belegung geaendert" or "Werkseinstellung / gespeicherte Belegung", with "  FEHLER: <error>".
std::string combinationsStatusLine(const registration::romantic::View& view, bool unsaved);

}  // namespace sonnarius::windows
