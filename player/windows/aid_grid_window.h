#pragma once
#include <wx/colour.h>
#include <wx/frame.h>
#include <wx/timer.h>
#include <wx/weakref.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gui/top_level.h"
#include "player/windows/aid_grid_layout.h"
#include "player/windows/focus_order.h"
#include "player/windows/grid_cursor.h"
#include "player/windows/painted_area.h"
#include "player/windows/window_fit.h"
#include "player/windows/main_window_model.h"
#include "player/windows/text_metrics.h"
#include "player/windows/window_rect.h"
#include "gui/window_text.h"

class wxDC;
class wxPanel;
class wxScrollBar;
class wxStaticText;

// The grid window of a registration aid, which the crescendo and the combinations windows are: a
// frame over one panel holding the aid's controls (made from its layout and placed again at every
// size) and a grid of cells the window paints, rows against columns: a row's name at the left, a
// heading above each column shown, "<" and ">" paging the columns, a vertical scroll bar for the
// rows; a status line, a refresh timer, and closing that only hides. The grid is a control of its
// own that Tab reaches: the arrow keys move its cursor cell (the rows and columns shown follow it),
// Page Up and Page Down page the columns as "<" and ">" do, and Space or Return does what a click
// on the cursor's cell does. What differs between the aids (their controls, the grid's contents,
// what a cell and a control do) is the window's own. Main thread only.
namespace sonnarius::windows {

inline wxString gridText(const std::string& utf8) { return gui::windowText(utf8); }

// A grid cell: filled, framed in light grey, with `text` centred in `ink` when not empty.
void paintGridCell(wxDC& dc, const WindowRect& cell, const wxColour& fill, const std::string& text, const wxColour& ink);
// A single-line text vertically centred in `box`, cut with an ellipsis (centred horizontally when
// `centred`).
void paintGridText(wxDC& dc, const WindowRect& box, const std::string& text, const wxColour& ink, bool centred);
// The keyboard's cursor on the cell `cell` (a frame inside it) while the grid has the focus.
void paintGridCursor(wxDC& dc, const WindowRect& cell);

// What a grid cell shows: its fill, and a text (empty: none) in `ink`.
struct GridCellLook {
    wxColour fill;
    std::string text;
    wxColour ink;
};

// What an aid's window is made with: its title, its size as it opens where the screen has room,
// its refresh and the ids of its "<" and ">".
struct AidGridSpec {
    std::string title;
    std::int32_t width = 0, height = 0;
    int refreshMs = 100;
    int previousId = 0, nextId = 0;
};

class AidGridWindow : public gui::TopLevel<wxFrame> {
public:
    AidGridWindow(wxWindow* owner, AidGridSpec spec);
    ~AidGridWindow() override;

    // What a click on the control `id` does ("<" and ">" page the columns).
    void press(int id);
    // The refresh of the timer (also run by tests in place of waiting for it).
    void refresh();
    // A left click released at (x, y) of the panel.
    void clickAt(std::int32_t x, std::int32_t y);
    // The grid's first visible row moved by `delta` rows, or set to `row` (the scroll bar's thumb),
    // clamped so that the rows shown are filled.
    void scrollRows(std::int32_t delta) { setFirstRow(firstRow_ + delta); }
    void setFirstRow(std::int32_t row);
    std::int32_t firstRow() const { return firstRow_; }
    // The first column shown (from 0).
    std::int32_t firstColumn() const { return firstColumn_; }

    // Its given outer size centred in the work area near the owner, cut to the area; the content
    // scrolls in a window smaller than its least size.
    void openCentred();

    std::string statusText() const;
    wxPanel& panel() const { return *panel_; }
    ScrollingContent& viewport() const { return *viewport_; }
    // Paints the grid (the panel's paint, or a memory bitmap in tests).
    void paintGrid(wxDC& dc);
    // Tab and Shift+Tab through the window's controls in the layout's order.
    FocusOrder& focusOrder() { return *focus_; }
    // The grid as the control the keyboard uses, and its cursor's cell (row, column from 0).
    PaintedArea* gridArea() const { return gridArea_; }
    std::int32_t cursorRow() const { return cursorRow_; }
    std::int32_t cursorColumn() const { return cursorColumn_; }
    // Whether the grid has the keyboard (its cursor shows).
    bool gridFocused() const;

protected:
    // Makes the controls of the aid's layout and the grid (the subclass's constructor calls it once
    // it can lay out); the focus starts on the control `startId` (none: the first control).
    void build(int startId = wxID_ANY);
    // The aid's layout at a client size, kept as the window's (`remember`) or only measured.
    virtual const AidGridLayout& layoutAt(WindowSize client, bool remember) = 0;
    // A control of the layout was made (the window keeps those it changes later).
    virtual void made(const WindowControl&, wxWindow*) {}
    // What a click on a control other than "<" and ">" does.
    virtual void pressControl(int id) = 0;
    // Takes the aid's published view for the refresh (false: none yet, nothing to show) and brings
    // the controls up to date with it.
    virtual bool takeView() = 0;
    virtual std::string statusLine() = 0;
    // The grid's rows and columns, and what they show: a row's name, a column's heading (painted
    // over `column`, the column's x range from the top of the window's headings), a cell.
    virtual std::int32_t gridRowCount() const = 0;
    virtual std::int32_t gridColumnCount() const = 0;
    virtual std::string rowName(std::int32_t row) const = 0;
    virtual void paintHeadings(wxDC& dc, std::int32_t firstColumn, std::int32_t columnsShown) = 0;
    virtual GridCellLook cellLook(std::int32_t row, std::int32_t column) const = 0;
    // What Space or Return does to the cell: what a click on it does.
    virtual void pressGridCell(std::int32_t row, std::int32_t column) = 0;
    // The first column shown set (clamped so that the columns shown are filled).
    void setFirstColumn(std::int32_t column);
    // The cursor on a cell (a click there puts it there), shown.
    void setGridCursor(std::int32_t row, std::int32_t column);
    // The rows or columns shown moved (a page, the scroll bar, the wheel): the cursor stays on the
    // cell nearest to where it was among those shown.
    void keepCursorShown();
    // The panel and the grid's control repainted.
    void refreshGrid();
    const TextMetrics& metrics() const { return metrics_; }
    const AidGridLayout& gridLayout() const { return *layout_; }

private:
    void onClose(wxCloseEvent& event);
    void relayout();
    void placeStatus(const WindowRect& rect);
    void placeRowScrollBar(const WindowRect& rect);
    void updateRowScrollBar();
    void setStatus(const std::string& text);
    WindowRect gridCells() const;
    GridExtent gridExtent() const;
    bool gridKeyDown(const wxKeyEvent& event);

    AidGridSpec spec_;
    wxWindow* owner_ = nullptr;
    ScrollingContent* viewport_ = nullptr;
    wxPanel* panel_ = nullptr;
    TextMetrics metrics_;
    const AidGridLayout* layout_ = nullptr;  // the subclass's, once made
    std::vector<wxWindow*> controls_;        // in the layout's order (null for the status line)
    wxStaticText* status_ = nullptr;
    wxScrollBar* rows_ = nullptr;
    std::int32_t firstRow_ = 0, firstColumn_ = 0;
    wxTimer timer_;
    std::vector<wxWindow*> order_;
    wxWindow* start_ = nullptr;
    PaintedArea* gridArea_ = nullptr;
    std::int32_t cursorRow_ = 0, cursorColumn_ = 0;
    std::unique_ptr<FocusOrder> focus_;
};

// Shows an aid's window, making it on first use with `make`; an information box (`caption`,
// `inactive`) while the aid is not loaded. Closing it only hides it; it goes with its owner.
template <typename Window, typename Session, typename Make>
void openAidWindow(wxWeakRef<Window>& window, Session* session, WindowPrompter& prompter, const char* caption,
                   const char* inactive, Make make) {
    if (session == nullptr || !session->active()) {
        prompter.inform(caption, inactive);
        return;
    }
    if (!window) {
        window = make();
        window->openCentred();
    }
    window->Show();
    window->Raise();
}

}  // namespace sonnarius::windows
