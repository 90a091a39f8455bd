/*
 * Draws a grid of switches against combinations and turns clicks and buttons into session calls.
 * The constructor builds the child windows from the computed layout, and relayout later moves
 * those same children. Each refresh takes the published view into shown_, which painting and the
 * row and column counts read until the next one, while clicks and paging ask the session for the
 * view of the moment. Commands are only posted, so a changed program or selection appears once a
 * later refresh finds it in the view.
 */
#include "player/windows/combinations_window.h"

#include <wx/button.h>
#include <wx/dc.h>
#include <wx/panel.h>
#include <wx/settings.h>
#include <wx/stattext.h>

#include <algorithm>
#include <string>

#include "player/windows/combinations_layout.h"
#include "player/windows/combinations_session.h"
#include "player/windows/text_metrics.h"
#include "player/windows/window_texts.h"

namespace sonnarius::windows {
namespace {

using registration::CombinationCommand;

const wxColour kName(40, 48, 56), kSet(220, 243, 224), kUnset(248, 249, 250), kProgramTick(26, 137, 69);

}  // namespace

// build runs first because controlsMade takes the children it creates and refresh labels the
// triggers. The session is kept by reference and must outlive the window.
CombinationsWindow::CombinationsWindow(wxWindow* owner, CombinationsSession& session)
    : AidGridWindow(owner, kCombinationsTitle, wxSize(kCombinationsWindowWidth, kCombinationsWindowHeight),
                    kCombinationsRefreshMs),
      session_(session) {
    build();
    controlsMade(controls_, triggers_.empty() ? nullptr : triggers_.front());
    refresh();
}

void CombinationsWindow::build() {
    // The triggers are those of the view there is now; the combinations never change in a run.
    if (const auto view = session_.view())
        for (const registration::RomanticCombination& c : view->combinations) names_.push_back(c.name);
    // Without a view names_ stays empty, so the layout has no trigger buttons and trigger() gives
    // null for every index.
    wxPanel& p = panel();
    metrics_ = metricsOf(p);
    const wxSize size = p.GetClientSize();
    layout_ = combinationsLayout(names_, {size.GetWidth(), size.GetHeight()}, metrics_);
    for (const WindowControl& c : layout_.controls) {
        const wxPoint at(c.rect.left, c.rect.top);
        const wxSize extent(c.rect.width(), c.rect.height());
        wxWindow* made = nullptr;
        switch (c.kind) {
            case WindowControl::Kind::Button: {
                auto* b = new wxButton(&p, c.id, gridText(c.label), at, extent);
                // Trigger ids start at 8950, above those of the six other buttons (8911 to 8916),
                // and come in combination order, so a position in triggers_ is the combination's
                // index.
                if (c.id >= kCombinationsFirstTriggerId) triggers_.push_back(b);
                made = b;
                break;
            }
            case WindowControl::Kind::Status:
                placeStatus(c.rect);
                break;
            default:
                made = new wxStaticText(&p, wxID_ANY, gridText(c.label), at, extent);
                break;
        }
        // The status entry is pushed as null, which keeps controls_ index for index with
        // layout_.controls; relayout depends on that.
        controls_.push_back(made);
    }
    placeRowScrollBar(layout_.rowScrollBar);
    // Button events propagate from the children to the panel, so one binding serves them all and
    // the id tells them apart.
    p.Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) { press(e.GetId()); });
}

// Height 0 is enough here, because the least size follows from the width, the names and the
// metrics. The width affects the least height too, since a narrower window can wrap the heading
// and the triggers onto more rows.
WindowSize CombinationsWindow::leastContent(std::int32_t width) const {
    return combinationsLayout(names_, {width, 0}, metrics_).least;
}

// names_ is unchanged since build, so the new layout lists the same controls in the same order and
// the existing children can be placed by index.
void CombinationsWindow::relayout() {
    const wxSize size = panel().GetClientSize();
    layout_ = combinationsLayout(names_, {size.GetWidth(), size.GetHeight()}, metrics_);
    for (std::size_t i = 0; i < layout_.controls.size() && i < controls_.size(); ++i) {
        const WindowRect& r = layout_.controls[i].rect;
        if (controls_[i] != nullptr) controls_[i]->SetSize(r.left, r.top, r.width(), r.height());
        else if (layout_.controls[i].kind == WindowControl::Kind::Status) placeStatus(r);
    }
    placeRowScrollBar(layout_.rowScrollBar);
    // Step 0 turns no page; the old first column goes through the paging rule again because the
    // number of columns shown may have changed.
    firstColumn_ = pageCombinationColumns(firstColumn_, 0, names_.size(), layout_.columns);
    setFirstRow(firstRow());
}

wxButton* CombinationsWindow::trigger(std::size_t combination) const {
    return combination < triggers_.size() ? triggers_[combination] : nullptr;
}

void CombinationsWindow::press(int id) {
    CombinationCommand command;
    switch (id) {
        case kCombinationsReleaseId:
            command.kind = CombinationCommand::Release;
            session_.post(std::move(command));
            return;
        case kCombinationsFactoryId:
            command.kind = CombinationCommand::FactoryAll;
            session_.post(std::move(command));
            return;
        case kCombinationsSaveId:
            session_.saveInteractive();
            return;
        case kCombinationsLoadId:
            session_.loadInteractive();
            return;
        case kCombinationsPreviousId:
        case kCombinationsNextId:
            if (const auto view = session_.view()) {
                // A page is the number of columns now shown, 7 in a wide window and 3 in the
                // narrowest. The cursor is handled after firstColumn_ moves and before the grid is
                // refreshed.
                firstColumn_ = pageCombinationColumns(
                    firstColumn_, id == kCombinationsNextId ? layout_.columns : -layout_.columns,
                    view->combinations.size(), layout_.columns);
                keepCursorShown();
                refreshGrid();
            }
            return;
        default:
            // Accepts ids 8950 to 8973, which give combinations 0 to 23; other ids do nothing.
            if (id >= kCombinationsFirstTriggerId && id < kCombinationsFirstTriggerId + 24) {
                command.kind = CombinationCommand::Press;
                command.combination = id - kCombinationsFirstTriggerId;
                session_.post(std::move(command));
            }
            return;
    }
}

void CombinationsWindow::refresh() {
    const auto view = session_.view();
    // Without a view the labels, the status and the grid stay as they were.
    if (view == nullptr) return;
    session_.completePendingLoad();
    shown_ = view;
    for (std::size_t i = 0; i < triggers_.size() && i < view->combinations.size(); ++i) {
        // Where the selection list is shorter than the combinations, the rest count as not
        // selected.
        const bool selected = i < view->selected.size() && view->selected[i] != 0;
        const wxString label = gridText(combinationTriggerLabel(view->combinations[i].name, selected));
        // This runs on every refresh, so an unchanged label is left alone to spare the button a
        // needless repaint.
        if (triggers_[i]->GetLabel() != label) triggers_[i]->SetLabel(label);
    }
    setStatus(combinationsStatusLine(*view, session_.unsaved()));
    // Set again only after shown_ is replaced, since the row count is read from it.
    setFirstRow(firstRow());
}

void CombinationsWindow::clickAt(std::int32_t x, std::int32_t y) {
    const auto view = session_.view();
    if (view == nullptr) return;
    const auto cell = combinationsCellAt(layout_, x, y, firstColumn_, firstRow(), view->combinations.size(),
                                         view->switches.size());
    if (!cell) return;
    setGridCursor(cell->member, cell->combination);
    pressGridCell(cell->member, cell->combination);
}

// The row is the switch and the column the combination, both counted over the whole grid and not
// from the first one shown. shown_ is not touched, so the tick waits for a refresh.
void CombinationsWindow::pressGridCell(std::int32_t row, std::int32_t column) {
    CombinationCommand command;
    command.kind = CombinationCommand::Toggle;
    command.combination = column;
    command.member = row;
    session_.post(std::move(command));
}

// Gives 0 until a refresh has taken a view, as gridRowCount does.
std::int32_t CombinationsWindow::gridColumnCount() const {
    return shown_ != nullptr ? static_cast<std::int32_t>(shown_->combinations.size()) : 0;
}

std::int32_t CombinationsWindow::visibleGridColumns() const { return layout_.columns; }

void CombinationsWindow::setFirstGridColumn(std::int32_t column) {
    firstColumn_ = pageCombinationColumns(column, 0, names_.size(), layout_.columns);
}

WindowRect CombinationsWindow::gridCells() const {
    return WindowRect::at(kCombinationsGridLeft, layout_.gridTop, layout_.columns * kCombinationsColumnWidth,
                          layout_.visibleRows * kCombinationsRowHeight);
}

std::int32_t CombinationsWindow::gridRowCount() const {
    return shown_ != nullptr ? static_cast<std::int32_t>(shown_->switches.size()) : 0;
}

std::int32_t CombinationsWindow::visibleGridRows() const { return layout_.visibleRows; }

void CombinationsWindow::paintGrid(wxDC& dc) {
    // This copy of the shared pointer keeps the view alive until painting ends.
    const auto view = shown_;
    if (view == nullptr) return;
    const std::int32_t visible = visibleGridRows();
    const std::int32_t first = clampCombinationsRow(firstRow(), view->switches.size(), visible);
    const std::size_t combinations = view->combinations.size();
    const std::size_t switches = view->switches.size();
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    dc.SetFont(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT));
    const auto columnX = [](std::int32_t c) { return kCombinationsGridLeft + kCombinationsColumnWidth * c; };
    // Calls `each` with the column on screen and the combination in it: with firstColumn_ 7,
    // screen column 2 is combination 9, drawn at x 240 + 2 * 107 = 454. It stops after the last
    // combination, so a page that is not full leaves its other columns blank.
    const auto shownColumns = [&](auto&& each) {
        for (std::int32_t c = 0; c < layout_.columns && static_cast<std::size_t>(firstColumn_ + c) < combinations; ++c)
            each(c, static_cast<std::size_t>(firstColumn_ + c));
    };
    shownColumns([&](std::int32_t c, std::size_t combination) {
        paintGridText(dc, WindowRect{columnX(c), layout_.gridTop - 29, columnX(c) + 105, layout_.gridTop - 2},
                      view->combinations[combination].name, kName, true);
    });
    for (std::int32_t r = 0; r < visible && static_cast<std::size_t>(first + r) < switches; ++r) {
        const std::size_t sw = static_cast<std::size_t>(first + r);
        const std::int32_t y = layout_.gridTop + kCombinationsRowHeight * r;
        paintGridText(dc, WindowRect{12, y, 232, y + kCombinationsRowHeight}, view->switches[sw].name, kName, false);
        shownColumns([&](std::int32_t c, std::size_t combination) {
            // The programs lie one combination after another, one entry per switch: with 40
            // switches, switch 5 of combination 2 is entry 2 * 40 + 5 = 85. An entry beyond the
            // list's end is drawn as not set.
            const std::size_t bit = combination * switches + sw;
            const bool set = bit < view->programs.size() && view->programs[bit] != 0;
            paintGridCell(dc, WindowRect{columnX(c), y, columnX(c) + 105, y + 25}, set ? kSet : kUnset, set ? "✓" : "",
                          kProgramTick);
            // Drawn after its cell and one pixel larger, so the cell's own painting does not cover
            // it.
            if (static_cast<std::int32_t>(sw) == cursorRow() &&
                static_cast<std::int32_t>(combination) == cursorColumn() && gridFocused())
                paintGridCursor(dc, WindowRect{columnX(c), y, columnX(c) + 106, y + 26});
        });
    }
}

void openCombinationsWindow(wxWeakRef<CombinationsWindow>& window, wxWindow* owner, CombinationsSession* session,
                            WindowPrompter& prompter) {
    // Checked on every call, so without an active session even a window made earlier is not shown
    // again.
    if (session == nullptr || !session->active()) {
        prompter.inform(kCombinationsCaption,
                        kNoCombinationsText);
        return;
    }
    // The weak reference turns null when the window is destroyed, and the next call then makes a
    // new one. Centring belongs to the making only; a hidden window is just shown and raised.
    if (!window) {
        window = new CombinationsWindow(owner, *session);
        window->openCentred(owner, kCombinationsWindowWidth, kCombinationsWindowHeight);
    }
    window->Show();
    window->Raise();
}

}  // namespace sonnarius::windows
