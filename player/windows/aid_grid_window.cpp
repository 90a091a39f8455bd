#include "player/windows/aid_grid_window.h"

#include <wx/dcbuffer.h>
#include <wx/panel.h>
#include <wx/scrolbar.h>
#include <wx/settings.h>
#include <wx/stattext.h>

#include <algorithm>

#include "player/windows/outside_close.h"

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
    dc.DrawLabel(wxString::FromUTF8(text), wxRect(cell.left, cell.top, cell.width(), cell.height()), wxALIGN_CENTRE);
}

void paintGridText(wxDC& dc, const WindowRect& box, const std::string& text, const wxColour& ink, bool centred) {
    dc.SetTextForeground(ink);
    wxString shown = wxString::FromUTF8(text);
    const int room = box.width();
    if (dc.GetTextExtent(shown).GetWidth() > room) {
        // Cut to what fits with the ellipsis.
        const wxString ellipsis = wxString::FromUTF8("…");
        while (!shown.empty() && dc.GetTextExtent(shown + ellipsis).GetWidth() > room) shown.RemoveLast();
        shown += ellipsis;
    }
    dc.DrawLabel(shown, wxRect(box.left, box.top, box.width(), box.height()),
                 (centred ? wxALIGN_CENTRE_HORIZONTAL : wxALIGN_LEFT) | wxALIGN_CENTRE_VERTICAL);
}

void paintGridCursor(wxDC& dc, const WindowRect& cell) {
    dc.SetPen(wxPen(kGridCursor, kGridCursorPen));
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    dc.DrawRectangle(wxRect(cell.left, cell.top, cell.width(), cell.height()).Deflate(kGridCursorPen / 2 + 1));
}

AidGridWindow::AidGridWindow(wxWindow* owner, const std::string& title, wxSize size, int refreshMs)
    : gui::TopLevel<wxFrame>(owner, wxID_ANY, wxString::FromUTF8(title), wxDefaultPosition, size,
              wxCAPTION | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxCLOSE_BOX),
      timer_(this) {
    // The content: as large as the window shows, or as its controls need (then it scrolls).
    viewport_ = new ScrollingContent(this, [this](std::int32_t width) { return made_ ? leastContent(width) : WindowSize{}; });
    panel_ = &viewport_->content();
    panel_->SetBackgroundStyle(wxBG_STYLE_PAINT);
    panel_->Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
        if (made_) relayoutAll();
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
        const int delta = e.GetWheelDelta() > 0 ? e.GetWheelDelta() : 120;
        scrollRows(-3 * (e.GetWheelRotation() / delta));
    });
    Bind(wxEVT_CLOSE_WINDOW, &AidGridWindow::onClose, this);
    closeWhenDestroyedFromOutside(*this);
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) { refresh(); });
    timer_.Start(refreshMs);
}

AidGridWindow::~AidGridWindow() {
    timer_.Stop();
    // Its handlers reach into this window: it goes while the window is whole.
    if (gridArea_ != nullptr) gridArea_->Destroy();
}

void AidGridWindow::controlsMade(std::vector<wxWindow*> order, wxWindow* start) {
    made_ = true;
    // The grid lies below every other control but the status line: Tab reaches it last.
    PaintedArea::Handlers handlers;
    handlers.paint = [this](wxDC& dc) { paintGrid(dc); };
    handlers.keyDown = [this](const wxKeyEvent& event) { return gridKeyDown(event); };
    handlers.focus = [this](bool) { keepCursorShown(); };
    gridArea_ = new PaintedArea(*panel_, std::move(handlers));
    order_ = std::move(order);
    order_.push_back(gridArea_);
    start_ = start;
    focus_ = std::make_unique<FocusOrder>(*this, [this] { return order_; }, [this] { return start_; });
    viewport_->refit();
    relayoutAll();
}

void AidGridWindow::relayoutAll() {
    relayout();
    if (gridArea_ != nullptr) gridArea_->place(gridCells());
}

bool AidGridWindow::gridFocused() const { return gridArea_ != nullptr && gridArea_->HasFocus(); }

GridExtent AidGridWindow::gridExtent() const {
    return {gridRowCount(), gridColumnCount(), visibleGridRows(), visibleGridColumns()};
}

bool AidGridWindow::gridKeyDown(const wxKeyEvent& event) {
    const int key = event.GetKeyCode();
    const GridExtent extent = gridExtent();
    if (key == WXK_SPACE || key == WXK_RETURN || key == WXK_NUMPAD_ENTER) {
        if (cursorRow_ < extent.rows && cursorColumn_ < extent.columns) pressGridCell(cursorRow_, cursorColumn_);
        return true;
    }
    const std::optional<GridMove> move = gridMoveForKey(key);
    if (!move) return false;
    const GridPlace to = moveGridCursor({cursorRow_, cursorColumn_, firstRow_, firstGridColumn()}, *move, extent);
    cursorRow_ = to.row;
    cursorColumn_ = to.column;
    setFirstGridColumn(to.firstColumn);
    setFirstRow(to.firstRow);
    refreshGrid();
    return true;
}

void AidGridWindow::setGridCursor(std::int32_t row, std::int32_t column) {
    const GridPlace to = showGridCursor({row, column, firstRow_, firstGridColumn()}, gridExtent());
    cursorRow_ = to.row;
    cursorColumn_ = to.column;
    refreshGrid();
}

void AidGridWindow::keepCursorShown() {
    const GridExtent extent = gridExtent();
    const std::int32_t firstColumn = firstGridColumn();
    cursorRow_ =
        std::clamp(cursorRow_, firstRow_, std::max(firstRow_ + std::max(extent.visibleRows, 1) - 1, firstRow_));
    cursorColumn_ = std::clamp(cursorColumn_, firstColumn,
                               std::max(firstColumn + std::max(extent.visibleColumns, 1) - 1, firstColumn));
    // Within the grid there is (the view may show fewer cells than it has room for).
    cursorRow_ = std::clamp(cursorRow_, 0, std::max(extent.rows - 1, 0));
    cursorColumn_ = std::clamp(cursorColumn_, 0, std::max(extent.columns - 1, 0));
}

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

void AidGridWindow::updateRowScrollBar(std::int32_t count, std::int32_t visible) {
    if (rows_ == nullptr) return;
    const int range = std::max(count, 1);
    const int page = std::clamp(visible, 1, range);
    if (rows_->GetRange() != range || rows_->GetThumbSize() != page || rows_->GetThumbPosition() != firstRow_)
        rows_->SetScrollbar(firstRow_, page, range, page, true);
}

void AidGridWindow::setFirstRow(std::int32_t row) {
    const std::int32_t visible = visibleGridRows();
    firstRow_ = std::clamp(row, 0, std::max(gridRowCount() - visible, 0));
    updateRowScrollBar(gridRowCount(), visible);
    keepCursorShown();
    refreshGrid();
}

void AidGridWindow::setStatus(const std::string& text) {
    if (status_ != nullptr && status_->GetLabel().utf8_string() != text) status_->SetLabel(wxString::FromUTF8(text));
}

void AidGridWindow::openCentred(const wxWindow* owner, std::int32_t width, std::int32_t height) {
    // The content's least size at the width the window opens with where the screen has room.
    const WindowSize given = outerSizeFor(*this, {0, 0});
    centreInWorkArea(*this, width, height, leastContent(width - given.width), owner);
}

std::string AidGridWindow::statusText() const { return status_ != nullptr ? status_->GetLabel().utf8_string() : std::string(); }

void AidGridWindow::onClose(wxCloseEvent& event) {
    if (event.CanVeto()) {
        Hide();
        event.Veto();
        return;
    }
    Destroy();
}

}  // namespace sonnarius::windows
