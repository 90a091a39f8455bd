#pragma once
#include <cstdint>
#include <optional>

// The keyboard's cursor in a grid the windows paint (the crescendo's members against its stages,
// the combinations' switches against the combinations, the voicing grid's pipes against its value
// columns), as pure functions: which key moves it where, and which part of the grid is shown so
// that the cursor's cell is always in view. Any thread.
namespace sonnarius::windows {

// The grid's size and how much of it the window shows at a time.
struct GridExtent {
    std::int32_t rows = 0, columns = 0;
    std::int32_t visibleRows = 1, visibleColumns = 1;
};

// The cursor's cell and the first row and column shown (all from 0).
struct GridPlace {
    std::int32_t row = 0, column = 0;
    std::int32_t firstRow = 0, firstColumn = 0;
    bool operator==(const GridPlace&) const = default;
};

// The arrows move the cursor by one cell; the page keys move the columns shown by as many as show
// (as the window's "<" and ">" buttons do), or the rows where every column shows, the cursor with
// them; Home and End go to the first and the last column.
enum class GridMove { Left, Right, Up, Down, PageBack, PageForward, First, Last };

// The key's move, if it is one of the grid's: the arrow keys, Page Up and Page Down, Home and End
// (the toolkit's key codes).
std::optional<GridMove> gridMoveForKey(int keyCode);

// `at` clamped into the grid, with the rows and columns shown moved as little as it takes to show
// the cursor's cell, and no further than fills the view (an empty grid: everything 0).
GridPlace showGridCursor(GridPlace at, const GridExtent& extent);

// The place after `move`: the cursor stops at the grid's edges (no wrapping), and what is shown
// follows it.
GridPlace moveGridCursor(GridPlace at, GridMove move, const GridExtent& extent);

}  // namespace sonnarius::windows
