/*
 * Works out where a grid's cursor goes and which part of the grid is shown, without keeping state:
 * a key code becomes a move, and the move is applied to a place that is passed in and returned. A
 * move first clamps the incoming place, then steps or pages it, possibly past an edge, and clamps
 * it again, so the edges are handled in one function and not in each case. Rows and columns share
 * one scrolling rule.
 */
#include "player/windows/grid_cursor.h"

#include <wx/defs.h>

#include <algorithm>

namespace sonnarius::windows {
namespace {

// The first of `count` lines shown `visible` at a time so that `line` shows, moved from `first` as
// little as it takes.
std::int32_t firstShowing(std::int32_t first, std::int32_t line, std::int32_t count, std::int32_t visible) {
    // A view of 0 lines or fewer counts as one line, so the cursor's line still has room.
    const std::int32_t shown = std::max(visible, 1);
    if (line < first) first = line;
    if (line >= first + shown) first = line - shown + 1;
    return std::clamp(first, 0, std::max(count - shown, 0));
}

}  // namespace

std::optional<GridMove> gridMoveForKey(int keyCode) {
    switch (keyCode) {
        case WXK_LEFT:
        case WXK_NUMPAD_LEFT: return GridMove::Left;
        case WXK_RIGHT:
        case WXK_NUMPAD_RIGHT: return GridMove::Right;
        case WXK_UP:
        case WXK_NUMPAD_UP: return GridMove::Up;
        case WXK_DOWN:
        case WXK_NUMPAD_DOWN: return GridMove::Down;
        case WXK_PAGEUP:
        case WXK_NUMPAD_PAGEUP: return GridMove::PageBack;
        case WXK_PAGEDOWN:
        case WXK_NUMPAD_PAGEDOWN: return GridMove::PageForward;
        case WXK_HOME:
        case WXK_NUMPAD_HOME: return GridMove::First;
        case WXK_END:
        case WXK_NUMPAD_END: return GridMove::Last;
        default: return std::nullopt;
    }
}

GridPlace showGridCursor(GridPlace at, const GridExtent& extent) {
    // Without this the clamps below would get an upper bound of -1 under a lower bound of 0, which
    // std::clamp does not allow.
    if (extent.rows <= 0 || extent.columns <= 0) return {};
    at.row = std::clamp(at.row, 0, extent.rows - 1);
    at.column = std::clamp(at.column, 0, extent.columns - 1);
    at.firstRow = firstShowing(at.firstRow, at.row, extent.rows, extent.visibleRows);
    at.firstColumn = firstShowing(at.firstColumn, at.column, extent.columns, extent.visibleColumns);
    return at;
}

GridPlace moveGridCursor(GridPlace at, GridMove move, const GridExtent& extent) {
    // A place kept from a larger grid is brought inside first, so the move starts from a real
    // cell.
    at = showGridCursor(at, extent);
    if (extent.rows <= 0 || extent.columns <= 0) return at;
    const std::int32_t page = std::max(extent.visibleColumns, 1);
    const std::int32_t lastFirst = std::max(extent.columns - page, 0);
    switch (move) {
        case GridMove::Left: --at.column; break;
        case GridMove::Right: ++at.column; break;
        case GridMove::Up: --at.row; break;
        case GridMove::Down: ++at.row; break;
        case GridMove::PageBack:
        case GridMove::PageForward:
            if (extent.columns > page) {
                // The columns shown move by a page as far as there are columns; the cursor keeps its
                // place among them (at the first or the last column once they cannot move further).
                const std::int32_t first =
                    std::clamp(at.firstColumn + (move == GridMove::PageForward ? page : -page), 0, lastFirst);
                // With 20 columns, 8 shown and the cursor on 3, paging forward gives first 8 and
                // column 11, then first 12 and column 15; a third page cannot move the view, so
                // the cursor goes to 19.
                if (first == at.firstColumn)
                    at.column = move == GridMove::PageForward ? extent.columns - 1 : 0;
                else
                    at.column += first - at.firstColumn;
                at.firstColumn = first;
            } else {
                // Every column shows: the rows page likewise.
                const std::int32_t rows = std::max(extent.visibleRows, 1);
                const std::int32_t first = std::clamp(at.firstRow + (move == GridMove::PageForward ? rows : -rows), 0,
                                                      std::max(extent.rows - rows, 0));
                if (first == at.firstRow)
                    at.row = move == GridMove::PageForward ? extent.rows - 1 : 0;
                else
                    at.row += first - at.firstRow;
                at.firstRow = first;
            }
            break;
        case GridMove::First: at.column = 0; break;
        case GridMove::Last: at.column = extent.columns - 1; break;
    }
    // A single step may have left the grid, such as column -1; this brings it back and scrolls the
    // view to the cursor.
    return showGridCursor(at, extent);
}

}  // namespace sonnarius::windows
