/*
 * Maps clicks to grid cells and clamps the first visible column and row, with no state of its own.
 */
#include "player/windows/aid_grid_layout.h"

#include <algorithm>

namespace sonnarius::windows {
std::optional<GridCell> gridCellAt(const AidGridLayout& layout, std::int32_t x, std::int32_t y,
                                   std::int32_t firstColumn, std::int32_t firstRow, std::size_t columns,
                                   std::size_t rows) {
    const std::int32_t right = layout.gridLeft + layout.columns * layout.cellWidth - 1;
    // Points left of or above the grid must go here, since the divisions below truncate toward
    // zero. With gridLeft 100 and cells 20 wide, x = 145 is the third column shown.
    if (x < layout.gridLeft || x > right || y < layout.gridTop) return std::nullopt;
    const std::int32_t column = firstColumn + (x - layout.gridLeft) / layout.cellWidth;
    const std::int32_t row = firstRow + (y - layout.gridTop) / layout.cellHeight;
    if (column < 0 || column >= gridCount(columns) || row < 0 || row >= gridCount(rows)) return std::nullopt;
    return GridCell{row, column};
}

std::int32_t pageGridColumns(std::int32_t firstColumn, std::int32_t delta, std::size_t columns, std::int32_t shown) {
    // The inner max keeps the upper bound at 0 when all columns fit.
    return std::clamp(firstColumn + delta, 0, std::max(gridCount(columns) - std::max(shown, 1), 0));
}

std::int32_t clampGridRow(std::int32_t firstRow, std::size_t rows, std::int32_t visibleRows) {
    return std::clamp(firstRow, 0, std::max(gridCount(rows) - visibleRows, 0));
}

}  // namespace sonnarius::windows
