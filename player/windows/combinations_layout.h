#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "player/windows/aid_grid_layout.h"
#include "player/windows/text_metrics.h"
#include "player/windows/window_control.h"

namespace sonnarius::registration::romantic {
struct View;
}

// The historical combinations window as pure functions: its trigger buttons (eight to a row, fewer
// when their captions or the window's width need the room) and other controls, the grid of
// switches (rows) against combinations (seven columns at a time, fewer in a narrow window), the
// buttons' captions and the status line. Any thread; the window calls them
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
struct CombinationsLayout : AidGridLayout {
    CombinationTriggers triggers;  // how wide the triggers are and how many stand in a row
};
// Trigger captions are measured with the selected mark, as push buttons in the window's font.
CombinationsLayout combinationsLayout(const std::vector<std::string>& names, WindowSize client,
                                      const TextMetrics& metrics = {});

// A trigger's caption: "● " before the name while its combination is selected.
std::string combinationTriggerLabel(const std::string& name, bool selected);
// "Belegung geändert" or "Werkseinstellung / gespeicherte Belegung", with " | FEHLER: <error>".
std::string combinationsStatusLine(const registration::romantic::View& view, bool unsaved);

}  // namespace sonnarius::windows
