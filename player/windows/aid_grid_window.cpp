/*
 * Shows a grid of cells with its controls and lets mouse, keyboard, scroll bar and a timer act on
 * it. build must run once after construction: it takes the first layout and makes the controls,
 * and until then layout_ is null and clicks and resizing are ignored. firstRow_, firstColumn_ and
 * the cursor are the shared state; a new first row goes through setFirstRow, which clamps it,
 * moves the scroll bar, keeps the cursor in view and repaints. What a cell looks like and what a
 * press does come from functions such as cellLook and pressGridCell.
 */
#include "player/windows/aid_grid_window.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dcbuffer.h>
#include <wx/panel.h>
#include <wx/scrolbar.h>
#include <wx/settings.h>
#include <wx/slider.h>
#include <wx/stattext.h>

#include <algorithm>
#include <utility>

#include "player/windows/outside_close.h"
#include "gui/window_text.h"

namespace sonnarius::windows {
namespace {

const wxColour kCellFrame(200, 205, 210);
// The cursor's frame: dark enough on every cell's fill.
const wxColour kGridCursor(24, 84, 196);
constexpr int kGridCursorPen = 2;

}  // namespace

void paintGridCell(wxDC& dc, const WindowRect& cell, const wxColour& fill, const std::string& text, const wxColour& ink) {
    dc.SetPen(wxPen(kCellFrame));
    dc.SetBrush(wxBrush(fill));
    dc.DrawRectangle(cell.left, cell.top, cell.width(), cell.height());
    if (text.empty()) return;
    dc.SetTextForeground(ink);
    dc.DrawLabel(gui::windowText(text), wxRect(cell.left, cell.top, cell.width(), cell.height()), wxALIGN_CENTRE);
}

// dc must already have its font, as only the colour is set here; paintGrid selects the font first.
void paintGridText(wxDC& dc, const WindowRect& box, const std::string& text, const wxColour& ink, bool centred) {
    dc.SetTextForeground(ink);
    const wxString shown = gui::ellipsized(gui::windowText(text), dc, box.width());
    dc.DrawLabel(shown, wxRect(box.left, box.top, box.width(), box.height()),
                 (centred ? wxALIGN_CENTRE_HORIZONTAL : wxALIGN_LEFT) | wxALIGN_CENTRE_VERTICAL);
}

void paintGridCursor(wxDC& dc, const WindowRect& cell) {
    dc.SetPen(wxPen(kGridCursor, kGridCursorPen));
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    // The frame lies 2 / 2 + 1 = 2 pixels inside the cell, so that the stroke, which straddles the
    // rectangle's edge, does not spill into the neighbours.
    dc.DrawRectangle(wxRect(cell.left, cell.top, cell.width(), cell.height()).Deflate(kGridCursorPen / 2 + 1));
}

AidGridWindow::AidGridWindow(wxWindow* owner, AidGridSpec spec)
    : gui::TopLevel<wxFrame>(owner, wxID_ANY, gui::windowText(spec.title), wxDefaultPosition,
                             wxSize(spec.width, spec.height), wxCAPTION | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxCLOSE_BOX),
      spec_(std::move(spec)),
      owner_(owner),
      timer_(this) {
    // The content: as large as the window shows, or as its controls need (then it scrolls).
    viewport_ = new ScrollingContent(this, [this](std::int32_t width) {
        return layout_ != nullptr ? layoutAt({width, 0}, false).least : WindowSize{};
    });
    panel_ = &viewport_->content();
    metrics_ = metricsOf(*panel_);
    // wxAutoBufferedPaintDC needs this style, and the paint handler then has to clear the
    // background itself.
    panel_->SetBackgroundStyle(wxBG_STYLE_PAINT);
    panel_->Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
        if (layout_ != nullptr) relayout();
        e.Skip();
    });
    panel_->Bind(wxEVT_PAINT, [this](wxPaintEvent&) {
        wxAutoBufferedPaintDC dc(panel_);
        dc.SetBackground(wxBrush(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE)));
        dc.Clear();
        paintGrid(dc);
    });
    panel_->Bind(wxEVT_LEFT_UP, [this](wxMouseEvent& e) { clickAt(e.GetX(), e.GetY()); });
    panel_->Bind(wxEVT_MOUSEWHEEL, [this](wxMouseEvent& e) {
        // A wheel delta of 0 would divide by zero, hence 120. Two notches up, a rotation of 240,
        // pass -6 to scrollRows.
        const int delta = e.GetWheelDelta() > 0 ? e.GetWheelDelta() : 120;
        scrollRows(-3 * (e.GetWheelRotation() / delta));
    });
    panel_->Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) { press(e.GetId()); });
    panel_->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent& e) { press(e.GetId()); });
    Bind(wxEVT_CLOSE_WINDOW, &AidGridWindow::onClose, this);
    closeWhenDestroyedFromOutside(*this);
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) { refresh(); });
    timer_.Start(spec_.refreshMs);
}

AidGridWindow::~AidGridWindow() {
    timer_.Stop();
    // Its handlers reach into this window: it goes while the window is whole.
    if (gridArea_ != nullptr) gridArea_->Destroy();
}

// Makes the controls, so it runs once; later size changes go through relayout, which only moves
// them. controls_ must keep the order of layout_->controls, because relayout matches the two by
// index.
void AidGridWindow::build(int startId) {
    wxPanel& p = *panel_;
    const wxSize size = p.GetClientSize();
    layout_ = &layoutAt({size.GetWidth(), size.GetHeight()}, true);
    for (const WindowControl& c : layout_->controls) {
        const wxPoint at(c.rect.left, c.rect.top);
        const wxSize extent(c.rect.width(), c.rect.height());
        wxWindow* control = nullptr;
        switch (c.kind) {
            case WindowControl::Kind::Slider:
                control = new wxSlider(&p, c.id, 0, 0, 1000, at, extent, wxSL_HORIZONTAL);
                break;
            case WindowControl::Kind::CheckBox:
                control = new wxCheckBox(&p, c.id, gridText(c.label), at, extent);
                break;
            case WindowControl::Kind::Button:
                control = new wxButton(&p, c.id, gridText(c.label), at, extent);
                break;
            case WindowControl::Kind::Status:
                placeStatus(c.rect);
                break;
            default:
                control = new wxStaticText(&p, wxID_ANY, gridText(c.label), at, extent);
                break;
        }
        if (control != nullptr) made(c, control);
        // The status line pushes a null, which holds its place in the index.
        controls_.push_back(control);
    }
    placeRowScrollBar(layout_->rowScrollBar);
    // The grid lies below every other control but the status line: Tab reaches it last.
    PaintedArea::Handlers handlers;
    handlers.paint = [this](wxDC& dc) { paintGrid(dc); };
    handlers.keyDown = [this](const wxKeyEvent& event) { return gridKeyDown(event); };
    handlers.focus = [this](bool) { keepCursorShown(); };
    gridArea_ = new PaintedArea(p, std::move(handlers));
    order_ = controls_;
    order_.push_back(gridArea_);
    start_ = startId != wxID_ANY ? p.FindWindow(startId) : nullptr;
    focus_ = std::make_unique<FocusOrder>(*this, [this] { return order_; }, [this] { return start_; });
    viewport_->refit();
    relayout();
    refresh();
}

void AidGridWindow::relayout() {
    const wxSize size = panel_->GetClientSize();
    layout_ = &layoutAt({size.GetWidth(), size.GetHeight()}, true);
    for (std::size_t i = 0; i < layout_->controls.size() && i < controls_.size(); ++i) {
        const WindowRect& r = layout_->controls[i].rect;
        if (controls_[i] != nullptr) controls_[i]->SetSize(r.left, r.top, r.width(), r.height());
        else if (layout_->controls[i].kind == WindowControl::Kind::Status) placeStatus(r);
    }
    placeRowScrollBar(layout_->rowScrollBar);
    if (gridArea_ != nullptr) gridArea_->place(gridCells());
    // Fewer columns or rows shown: the first ones shown keep them filled.
    setFirstColumn(firstColumn_);
    // Comes last because it also pulls the cursor into view and repaints, and needs firstColumn_
    // settled for that.
    setFirstRow(firstRow_);
}

// Handles only the two paging buttons itself. A page is the number of columns shown: with 30
// columns, 8 shown and 16 first, next asks for 24 and setFirstColumn holds it at 30 - 8 = 22.
void AidGridWindow::press(int id) {
    if (id != spec_.previousId && id != spec_.nextId) {
        pressControl(id);
        return;
    }
    const std::int32_t page = layout_ != nullptr ? layout_->columns : 1;
    setFirstColumn(firstColumn_ + (id == spec_.nextId ? page : -page));
    keepCursorShown();
    refreshGrid();
}

void AidGridWindow::refresh() {
    if (!takeView()) return;
    setStatus(statusLine());
    // The row count may have changed with the view, so the first row is clamped anew; this also
    // updates the scroll bar and repaints.
    setFirstRow(firstRow_);
}

// takeView comes before the hit test, so that the row and column counts are those that hold after
// it; if it returns false the click is dropped. The cursor moves before the press takes effect.
void AidGridWindow::clickAt(std::int32_t x, std::int32_t y) {
    if (layout_ == nullptr || !takeView()) return;
    const auto cell = gridCellAt(*layout_, x, y, firstColumn_, firstRow_, static_cast<std::size_t>(gridColumnCount()),
                                 static_cast<std::size_t>(gridRowCount()));
    if (!cell) return;
    setGridCursor(cell->row, cell->column);
    pressGridCell(cell->row, cell->column);
}

WindowRect AidGridWindow::gridCells() const {
    if (layout_ == nullptr) return {};
    return WindowRect::at(layout_->gridLeft, layout_->gridTop, layout_->columns * layout_->cellWidth,
                          layout_->visibleRows * layout_->cellHeight);
}

// The panel and the grid area both paint through here, with the same layout coordinates.
void AidGridWindow::paintGrid(wxDC& dc) {
    if (layout_ == nullptr) return;
    const AidGridLayout& l = *layout_;
    const std::int32_t rows = gridRowCount(), columns = gridColumnCount();
    const std::int32_t first = clampGridRow(firstRow_, static_cast<std::size_t>(rows), l.visibleRows);
    // refresh does not clamp firstColumn_, so a view with fewer columns could make the difference
    // negative; then no column is drawn.
    const std::int32_t shown = std::clamp(columns - firstColumn_, 0, l.columns);
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    dc.SetFont(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT));
    paintHeadings(dc, firstColumn_, shown);
    for (std::int32_t r = 0; r < l.visibleRows && first + r < rows; ++r) {
        const std::int32_t y = l.gridTop + l.cellHeight * r;
        paintGridText(dc, WindowRect{12, y, l.gridLeft - 9, y + l.cellHeight}, rowName(first + r),
                      wxColour(37, 49, 58), false);
        for (std::int32_t c = 0; c < shown; ++c) {
            const std::int32_t x = l.gridLeft + l.cellWidth * c;
            const GridCellLook look = cellLook(first + r, firstColumn_ + c);
            paintGridCell(dc, WindowRect{x, y, x + l.cellWidth - 1, y + l.cellHeight - 1}, look.fill, look.text, look.ink);
            if (first + r == cursorRow_ && firstColumn_ + c == cursorColumn_ && gridFocused())
                paintGridCursor(dc, WindowRect{x, y, x + l.cellWidth, y + l.cellHeight});
        }
    }
}

bool AidGridWindow::gridFocused() const { return gridArea_ != nullptr && gridArea_->HasFocus(); }

GridExtent AidGridWindow::gridExtent() const {
    return {gridRowCount(), gridColumnCount(), layout_ != nullptr ? layout_->visibleRows : 1,
            layout_ != nullptr ? layout_->columns : 1};
}

// Returns true for a key the grid uses. Space and Enter count as used even when there is no cell
// under the cursor, as in an empty grid, where 0 < 0 fails and nothing is pressed.
bool AidGridWindow::gridKeyDown(const wxKeyEvent& event) {
    const int key = event.GetKeyCode();
    const GridExtent extent = gridExtent();
    if (key == WXK_SPACE || key == WXK_RETURN || key == WXK_NUMPAD_ENTER) {
        if (cursorRow_ < extent.rows && cursorColumn_ < extent.columns) pressGridCell(cursorRow_, cursorColumn_);
        return true;
    }
    const std::optional<GridMove> move = gridMoveForKey(key);
    if (!move) return false;
    const GridPlace to = moveGridCursor({cursorRow_, cursorColumn_, firstRow_, firstColumn_}, *move, extent);
    cursorRow_ = to.row;
    cursorColumn_ = to.column;
    // The column goes before the row because setFirstRow ends in keepCursorShown. With 8 columns
    // shown and firstColumn_ going from 0 to 1, the other order would pull a cursor at column 8
    // back to 7.
    setFirstColumn(to.firstColumn);
    setFirstRow(to.firstRow);
    refreshGrid();
    return true;
}

// Only clamps: it neither repaints nor moves the cursor, so callers do that after it. A negative
// column count becomes 0 first, as it would turn huge as a size_t.
void AidGridWindow::setFirstColumn(std::int32_t column) {
    firstColumn_ = pageGridColumns(column, 0, static_cast<std::size_t>(std::max(gridColumnCount(), 0)),
                                   layout_ != nullptr ? layout_->columns : 1);
}

void AidGridWindow::setGridCursor(std::int32_t row, std::int32_t column) {
    const GridPlace to = showGridCursor({row, column, firstRow_, firstColumn_}, gridExtent());
    cursorRow_ = to.row;
    cursorColumn_ = to.column;
    refreshGrid();
}

// Clamps the cursor twice: to the rows and columns there is room for, then to those that exist.
// With room for 5 rows but only 3 in the grid, a cursor at 4 passes the first step and becomes 2
// in the second. An empty grid leaves it at 0.
void AidGridWindow::keepCursorShown() {
    const GridExtent extent = gridExtent();
    cursorRow_ =
        std::clamp(cursorRow_, firstRow_, std::max(firstRow_ + std::max(extent.visibleRows, 1) - 1, firstRow_));
    cursorColumn_ = std::clamp(cursorColumn_, firstColumn_,
                               std::max(firstColumn_ + std::max(extent.visibleColumns, 1) - 1, firstColumn_));
    // Within the grid there is (the view may show fewer cells than it has room for).
    cursorRow_ = std::clamp(cursorRow_, 0, std::max(extent.rows - 1, 0));
    cursorColumn_ = std::clamp(cursorColumn_, 0, std::max(extent.columns - 1, 0));
}

// The grid area is a window of its own, so repainting the panel alone would leave its cells stale.
void AidGridWindow::refreshGrid() {
    panel_->Refresh(false);
    if (gridArea_ != nullptr) gridArea_->Refresh(false);
}

void AidGridWindow::placeStatus(const WindowRect& rect) {
    if (status_ != nullptr) {
        status_->SetSize(rect.left, rect.top, rect.width(), rect.height());
        return;
    }
    status_ = new wxStaticText(panel_, wxID_ANY, wxString(), wxPoint(rect.left, rect.top),
                               wxSize(rect.width(), rect.height()), wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_END);
}

void AidGridWindow::placeRowScrollBar(const WindowRect& rect) {
    if (rows_ != nullptr) {
        rows_->SetSize(rect.left, rect.top, rect.width(), rect.height());
        return;
    }
    rows_ = new wxScrollBar(panel_, wxID_ANY, wxPoint(rect.left, rect.top), wxSize(rect.width(), rect.height()),
                            wxSB_VERTICAL);
    // Any move of the bar shows the rows from its thumb; its lines are one row, its pages the rows
    // shown.
    for (const auto type : {wxEVT_SCROLL_TOP, wxEVT_SCROLL_BOTTOM, wxEVT_SCROLL_LINEUP, wxEVT_SCROLL_LINEDOWN,
                            wxEVT_SCROLL_PAGEUP, wxEVT_SCROLL_PAGEDOWN, wxEVT_SCROLL_THUMBTRACK,
                            wxEVT_SCROLL_THUMBRELEASE, wxEVT_SCROLL_CHANGED})
        rows_->Bind(type, [this](wxScrollEvent& e) { setFirstRow(e.GetPosition()); });
}

// setFirstRow calls this on timer refreshes too, so the bar is set only when something differs.
// With 40 rows and 12 visible the range is 40 and the thumb 12, which lets it reach row 28, the
// same limit setFirstRow keeps.
void AidGridWindow::updateRowScrollBar() {
    if (rows_ == nullptr || layout_ == nullptr) return;
    const int range = std::max(gridRowCount(), 1);
    const int page = std::clamp(layout_->visibleRows, 1, range);
    if (rows_->GetRange() != range || rows_->GetThumbSize() != page || rows_->GetThumbPosition() != firstRow_)
        rows_->SetScrollbar(firstRow_, page, range, page, true);
}

void AidGridWindow::setFirstRow(std::int32_t row) {
    const std::int32_t visible = layout_ != nullptr ? layout_->visibleRows : 1;
    firstRow_ = std::clamp(row, 0, std::max(gridRowCount() - visible, 0));
    updateRowScrollBar();
    keepCursorShown();
    refreshGrid();
}

void AidGridWindow::setStatus(const std::string& text) {
    if (status_ == nullptr) return;
    if (const wxString shown = gui::windowText(text); status_->GetLabel() != shown) status_->SetLabel(shown);
}

void AidGridWindow::openCentred() {
    // The content's least size at the width the window opens with where the screen has room.
    const WindowSize given = outerSizeFor(*this, {0, 0});
    // given is what the frame adds around an empty client area: if that is 16 pixels, a width of
    // 900 leaves 884 for the layout.
    centreInWorkArea(*this, spec_.width, spec_.height, layoutAt({spec_.width - given.width, 0}, false).least, owner_);
}

std::string AidGridWindow::statusText() const { return status_ != nullptr ? status_->GetLabel().utf8_string() : std::string(); }

// A close that can be vetoed only hides the window, so its state stays for the next showing and
// the timer is not stopped here; a forced one destroys it.
void AidGridWindow::onClose(wxCloseEvent& event) {
    if (event.CanVeto()) {
        Hide();
        event.Veto();
        return;
    }
    Destroy();
}

}  // namespace sonnarius::windows
