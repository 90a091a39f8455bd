#pragma once
#include <wx/frame.h>
#include <wx/timer.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gui/top_level.h"
#include "player/windows/focus_order.h"
#include "player/windows/grid_cursor.h"
#include "player/windows/painted_area.h"
#include "player/windows/window_fit.h"
#include "player/windows/window_rect.h"

class wxDC;
class wxPanel;
class wxScrollBar;
class wxStaticText;

// What the crescendo and the combinations windows share: a frame over one panel whose grid the
// window paints, a vertical scroll bar for the grid's rows, a status line, a refresh timer, and
// closing that only hides. The grid is a control of its own that Tab reaches: the arrow keys move
// its cursor cell (the rows and columns shown follow it), Page Up and Page Down page the columns as
// the window's "<" and ">" do, and Space or Return does what a click on the cursor's cell does.
// Main thread only.
namespace sonnarius::windows {

inline wxString gridText(const std::string& utf8) { return wxString::FromUTF8(utf8.data(), utf8.size()); }

// A grid cell: filled, framed in light grey, with `text` centred in `ink` when not empty.
void paintGridCell(wxDC& dc, const WindowRect& cell, const wxColour& fill, const std::string& text, const wxColour& ink);
// A single-line text vertically centred in `box`, cut with an ellipsis (centred horizontally when
// `centred`).
void paintGridText(wxDC& dc, const WindowRect& box, const std::string& text, const wxColour& ink, bool centred);
// The keyboard's cursor on the cell `cell` (a frame inside it) while the grid has the focus.
void paintGridCursor(wxDC& dc, const WindowRect& cell);

class AidGridWindow : public gui::TopLevel<wxFrame> {
public:
    AidGridWindow(wxWindow* owner, const std::string& title, wxSize size, int refreshMs);
    ~AidGridWindow() override;

    // The refresh of the timer (also run by tests in place of waiting for it).
    virtual void refresh() = 0;
    // A left click released at (x, y) of the panel.
    virtual void clickAt(std::int32_t x, std::int32_t y) = 0;
    // The grid's first visible row moved by `delta` rows, or set to `row` (the scroll bar's thumb),
    // clamped so that the rows shown are filled.
    void scrollRows(std::int32_t delta) { setFirstRow(firstRow_ + delta); }
    void setFirstRow(std::int32_t row);
    std::int32_t firstRow() const { return firstRow_; }

    // Its given outer size centred in the work area near `owner`, cut to the area; the content
    // scrolls in a window smaller than its least size.
    void openCentred(const wxWindow* owner, std::int32_t width, std::int32_t height);

    std::string statusText() const;
    wxPanel& panel() const { return *panel_; }
    ScrollingContent& viewport() const { return *viewport_; }
    // Paints the grid (the panel's paint, or a memory bitmap in tests).
    virtual void paintGrid(wxDC& dc) = 0;
    // Tab and Shift+Tab through the window's controls in the layout's order.
    FocusOrder& focusOrder() { return *focus_; }
    // The grid as the control the keyboard uses, and its cursor's cell (row, column from 0).
    PaintedArea* gridArea() const { return gridArea_; }
    std::int32_t cursorRow() const { return cursorRow_; }
    std::int32_t cursorColumn() const { return cursorColumn_; }
    // Whether the grid has the keyboard (its cursor shows).
    bool gridFocused() const;

protected:
    // What the content needs at a width, once the window's controls are made (controlsMade).
    virtual WindowSize leastContent(std::int32_t width) const = 0;
    // Places every control again for the panel's size (on every resize once they are made).
    virtual void relayout() = 0;
    // The window's controls are there: the least size and the relayouts apply from now on. `order`
    // lists them in the layout's order (null entries and texts are passed over by Tab); the focus
    // starts on `start`.
    void controlsMade(std::vector<wxWindow*> order, wxWindow* start);
    // The status line and the rows' scroll bar: made on the first call, moved on the next.
    void placeStatus(const WindowRect& rect);
    void placeRowScrollBar(const WindowRect& rect);
    // The scroll bar after a paint: rows 0 .. max(count - 1, 0), a page of `visible` rows.
    void updateRowScrollBar(std::int32_t count, std::int32_t visible);
    void setStatus(const std::string& text);
    // The grid's rows, and how many the panel shows at its size.
    virtual std::int32_t gridRowCount() const = 0;
    virtual std::int32_t visibleGridRows() const = 0;
    // The grid's columns, how many show, and the first shown (from 0), which the keyboard moves.
    virtual std::int32_t gridColumnCount() const = 0;
    virtual std::int32_t visibleGridColumns() const = 0;
    virtual std::int32_t firstGridColumn() const = 0;
    virtual void setFirstGridColumn(std::int32_t column) = 0;
    // Where the grid's cells lie in the panel (its control is placed there).
    virtual WindowRect gridCells() const = 0;
    // What Space or Return does to the cell: what a click on it does.
    virtual void pressGridCell(std::int32_t row, std::int32_t column) = 0;
    // The cursor on a cell (a click there puts it there), shown.
    void setGridCursor(std::int32_t row, std::int32_t column);
    // The rows or columns shown moved (a page, the scroll bar, the wheel): the cursor stays on the
    // cell nearest to where it was among those shown.
    void keepCursorShown();
    // The panel and the grid's control repainted.
    void refreshGrid();

private:
    void onClose(wxCloseEvent& event);
    void relayoutAll();
    GridExtent gridExtent() const;
    bool gridKeyDown(const wxKeyEvent& event);

    ScrollingContent* viewport_ = nullptr;
    wxPanel* panel_ = nullptr;
    bool made_ = false;
    wxStaticText* status_ = nullptr;
    wxScrollBar* rows_ = nullptr;
    std::int32_t firstRow_ = 0;
    wxTimer timer_;
    std::vector<wxWindow*> order_;
    wxWindow* start_ = nullptr;
    PaintedArea* gridArea_ = nullptr;
    std::int32_t cursorRow_ = 0, cursorColumn_ = 0;
    std::unique_ptr<FocusOrder> focus_;
};

}  // namespace sonnarius::windows
