#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "player/windows/window_control.h"

// The grid of a registration aid's window (the crescendo's members against stages, the historical
// combinations' stops and couplers against combinations) as pure functions: where its cells lie,
// which cell a click falls on, and how far its columns page and its rows scroll. Any thread; the
// windows call them on the main thread.
namespace sonnarius::windows {

// A grid window at one client size: its controls, and the grid of cells they leave.
struct AidGridLayout {
    std::vector<WindowControl> controls;  // in the order Tab reaches them, the status line last
    std::int32_t gridLeft = 0, gridTop = 0;      // the first visible cell's top left corner
    std::int32_t cellWidth = 1, cellHeight = 1;  // a cell with its one pixel of gap
    std::int32_t columns = 1;      // columns shown, and how far "<" and ">" page
    std::int32_t visibleRows = 1;  // rows above the status line (at least 1)
    WindowRect rowScrollBar;
    WindowSize least;  // the client size below which the window scrolls rather than cut
};

// A cell of the grid: its row and column from 0.
struct GridCell {
    std::int32_t row = 0;
    std::int32_t column = 0;
    bool operator==(const GridCell&) const = default;
};

// A count of rows or columns as the layouts reckon them (a huge one held to 2^30).
inline std::int32_t gridCount(std::size_t n) { return static_cast<std::int32_t>(n < (1u << 30) ? n : (1u << 30)); }

// The cell a click at (x, y) falls on with `firstColumn` and `firstRow` shown first, if any.
std::optional<GridCell> gridCellAt(const AidGridLayout& layout, std::int32_t x, std::int32_t y,
                                   std::int32_t firstColumn, std::int32_t firstRow, std::size_t columns,
                                   std::size_t rows);

// The first visible column after moving it by `delta`: within 0 .. max(columns - shown, 0).
std::int32_t pageGridColumns(std::int32_t firstColumn, std::int32_t delta, std::size_t columns,
                             std::int32_t shown);

// The first visible row clamped so that the rows below it fill the visible rows.
std::int32_t clampGridRow(std::int32_t firstRow, std::size_t rows, std::int32_t visibleRows);

}  // namespace sonnarius::windows
