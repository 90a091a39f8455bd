#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "player/windows/text_metrics.h"
#include "player/windows/window_control.h"

namespace sonnarius::registration::crescendo {
struct View;
}

// The crescendo window as pure functions: its controls, the grid of members (rows) against stages
// (columns) with its hit test and paging, the status line and the slider's position. Any thread;
// the window calls them on the main thread.
namespace sonnarius::windows {

inline constexpr int kCrescendoSliderId = 8701;
inline constexpr int kCrescendoEnableId = 8702;
inline constexpr int kCrescendoDefaultsId = 8703;
inline constexpr int kCrescendoSaveId = 8704;
inline constexpr int kCrescendoLoadId = 8705;
inline constexpr int kCrescendoPreviousId = 8706;
inline constexpr int kCrescendoNextId = 8707;
inline constexpr int kCrescendoRefreshMs = 80;
inline constexpr int kCrescendoWindowWidth = 1010;  // the window as it opens where the screen has room
inline constexpr int kCrescendoWindowHeight = 790;
inline constexpr const char* kCrescendoTitle = "Sonnarius – Crescendo";

// The grid: the stage header 30 pixels above the member rows of 25 pixels, up to 24 stage columns
// of 25 pixels from x 230; the hint and the buttons above it.
inline constexpr std::int32_t kCrescendoGridLeft = 230;
inline constexpr std::int32_t kCrescendoGridTop = 120;  // where the rows begin in a window of the given size
inline constexpr std::int32_t kCrescendoCell = 25;
inline constexpr std::int32_t kCrescendoColumns = 24;
inline constexpr std::int32_t kCrescendoRowPage = 12;

inline constexpr const char* kCrescendoHint = "Angeklickte Stufe und folgende: EIN; grünes Feld: Zeile AUS.";

// The window at one client size: its controls, and the grid they leave. The given window (1010 x
// 790) shows 24 stages beside the buttons' row; a narrower one shows as many stages as it holds
// (at least 8), moves "<" and ">" to its right edge, narrows the slider and, when the hint no
// longer fits beside the buttons in two lines, gives it a row of its own above the grid.
struct CrescendoLayout {
    std::vector<WindowControl> controls;  // the status line last
    std::int32_t headerTop = 90;          // the stage numbers' row (27 high)
    std::int32_t gridTop = kCrescendoGridTop;
    std::int32_t columns = kCrescendoColumns;  // stages shown, and how far "<" and ">" page
    std::int32_t visibleRows = 1;              // member rows above the status line (at least 1)
    WindowRect rowScrollBar;
    WindowSize least;  // the client size below which the window scrolls rather than cut
};
CrescendoLayout crescendoLayout(WindowSize client, const TextMetrics& metrics = {});

// The member and stage a click at (x, y) sets, if any.
struct CrescendoCell {
    std::int32_t member = 0;
    std::int32_t stage = 0;
    bool operator==(const CrescendoCell&) const = default;
};
std::optional<CrescendoCell> crescendoCellAt(const CrescendoLayout& layout, std::int32_t x, std::int32_t y,
                                             std::int32_t firstStage, std::int32_t firstRow, std::int32_t steps,
                                             std::size_t members);

// The first visible stage after moving it by `delta`: within 1 .. max(steps - columns + 1, 1).
std::int32_t pageCrescendoStages(std::int32_t firstStage, std::int32_t delta, std::int32_t steps,
                                 std::int32_t columns = kCrescendoColumns);
// The first visible row clamped so that the rows below it fill the visible rows.
std::int32_t clampCrescendoRow(std::int32_t firstRow, std::size_t members, std::int32_t visibleRows);

// "Blind – Stufe 3 / 12", with "  (Belegung geändert)" when unsaved and "  FEHLER: <error>".
std::string crescendoStatusLine(const registration::crescendo::View& view, bool unsaved);
// The slider's position (0 .. 1000) for a crescendo position (0 .. 1), halves away from zero.
int crescendoSliderValue(double position);
// Whether a cell of a member with `memberStage` is green in the column of `stage`.
bool crescendoCellSounds(std::int32_t memberStage, std::int32_t stage);

}  // namespace sonnarius::windows
