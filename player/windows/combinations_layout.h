#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "player/windows/text_metrics.h"
#include "player/windows/window_control.h"

namespace sonnarius::registration::romantic {
struct View;
}

// The historical combinations window as pure functions: its trigger buttons (eight to a row, fewer
// when their captions or the window's width need the room) and other controls, the grid of
// switches (rows) against combinations (seven columns at a time, fewer in a narrow window) with its
// hit test and paging, the buttons' captions and the status line. Any thread; the window calls them
// on the main thread.
namespace sonnarius::windows {

inline constexpr int kCombinationsReleaseId = 8911;
inline constexpr int kCombinationsFactoryId = 8912;
inline constexpr int kCombinationsSaveId = 8913;
inline constexpr int kCombinationsLoadId = 8914;
inline constexpr int kCombinationsPreviousId = 8915;
inline constexpr int kCombinationsNextId = 8916;
inline constexpr int kCombinationsFirstTriggerId = 8950;  // 8950 + j for combination j (at most 24)
inline constexpr int kCombinationsRefreshMs = 85;
inline constexpr int kCombinationsWindowWidth = 1030;  // the window as it opens where the screen has room
inline constexpr int kCombinationsWindowHeight = 780;
inline constexpr const char* kCombinationsTitle = "Sonnarius – Freie und feste Kombinationen";

// The grid: up to seven columns of 107 pixels from x 240, rows of 26 pixels from the grid top.
inline constexpr std::int32_t kCombinationsGridLeft = 240;
inline constexpr std::int32_t kCombinationsColumnWidth = 107;
inline constexpr std::int32_t kCombinationsRowHeight = 26;
inline constexpr std::int32_t kCombinationsColumns = 7;
inline constexpr std::int32_t kCombinationsRowPage = 12;
inline constexpr const char* kCombinationsHeading =
    "Freie und feste Kombinationen – nur die gewählte Belegung erklingt; Handregister bleiben stehen.";

// The trigger buttons' width and how many stand in a row: 111 pixels and eight, unless a caption
// with its selected mark needs more, or the window's width holds fewer; 7 pixels apart.
struct CombinationTriggers {
    std::int32_t width = 111;
    std::int32_t perRow = 8;
};

// The window at one client size for these combination names: its controls, and the grid they
// leave. The given window (1030 x 780) shows seven columns; a narrower one as many as it holds (at
// least three), with "<" and ">" at its right edge, its heading wrapped, and its triggers in rows
// as wide as it is.
struct CombinationsLayout {
    std::vector<WindowControl> controls;  // the heading, one trigger per name in order, ..., the status line last
    CombinationTriggers triggers;
    std::int32_t gridTop = 175;  // the first switch row; the combinations' names in the 29 pixels above
    std::int32_t columns = kCombinationsColumns;  // combinations shown, and how far "<" and ">" page
    std::int32_t visibleRows = 1;
    WindowRect rowScrollBar;
    WindowSize least;  // the client size below which the window scrolls rather than cut
};
// Trigger captions are measured with the selected mark, as push buttons in the window's font.
CombinationsLayout combinationsLayout(const std::vector<std::string>& names, WindowSize client,
                                      const TextMetrics& metrics = {});

// The combination and switch a click at (x, y) toggles, if any.
struct CombinationsCell {
    std::int32_t combination = 0;
    std::int32_t member = 0;
    bool operator==(const CombinationsCell&) const = default;
};
std::optional<CombinationsCell> combinationsCellAt(const CombinationsLayout& layout, std::int32_t x, std::int32_t y,
                                                   std::int32_t firstColumn, std::int32_t firstRow,
                                                   std::size_t combinations, std::size_t switches);

// The first visible column after moving it by `delta`: within 0 .. max(n - columns, 0).
std::int32_t pageCombinationColumns(std::int32_t firstColumn, std::int32_t delta, std::size_t combinations,
                                    std::int32_t columns = kCombinationsColumns);
// The first row clamped so that the rows below it fill the visible rows.
std::int32_t clampCombinationsRow(std::int32_t firstRow, std::size_t switches, std::int32_t visibleRows);

// A trigger's caption: "● " before the name while its combination is selected.
std::string combinationTriggerLabel(const std::string& name, bool selected);
// "Belegung geändert" or "Werkseinstellung / gespeicherte Belegung", with "  FEHLER: <error>".
std::string combinationsStatusLine(const registration::romantic::View& view, bool unsaved);

}  // namespace sonnarius::windows
