#include "player/windows/crescendo_window.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dc.h>
#include <wx/panel.h>
#include <wx/settings.h>
#include <wx/slider.h>
#include <wx/stattext.h>

#include <algorithm>

#include "player/windows/crescendo_layout.h"
#include "player/windows/crescendo_session.h"
#include "player/windows/window_texts.h"

namespace sonnarius::windows {
namespace {

using registration::CrescendoCommand;

const wxColour kInk(37, 49, 58), kHeader(248, 250, 251), kCurrentStage(226, 237, 250), kSounding(222, 243, 229),
    kStageTick(30, 139, 77);

}  // namespace

CrescendoWindow::CrescendoWindow(wxWindow* owner, CrescendoSession& session)
    : AidGridWindow(owner, kCrescendoTitle, wxSize(kCrescendoWindowWidth, kCrescendoWindowHeight), kCrescendoRefreshMs),
      session_(session) {
    build();
    controlsMade(controls_, slider_);
    refresh();
}

void CrescendoWindow::build() {
    wxPanel& p = panel();
    metrics_ = metricsOf(p);
    const wxSize size = p.GetClientSize();
    layout_ = crescendoLayout({size.GetWidth(), size.GetHeight()}, metrics_);
    for (const WindowControl& c : layout_.controls) {
        const wxPoint at(c.rect.left, c.rect.top);
        const wxSize extent(c.rect.width(), c.rect.height());
        wxWindow* made = nullptr;
        switch (c.kind) {
            case WindowControl::Kind::Slider:
                made = slider_ = new wxSlider(&p, c.id, 0, 0, 1000, at, extent, wxSL_HORIZONTAL);
                break;
            case WindowControl::Kind::CheckBox:
                made = enable_ = new wxCheckBox(&p, c.id, gridText(c.label), at, extent);
                break;
            case WindowControl::Kind::Button:
                made = new wxButton(&p, c.id, gridText(c.label), at, extent);
                break;
            case WindowControl::Kind::Status:
                placeStatus(c.rect);
                break;
            default:
                made = new wxStaticText(&p, wxID_ANY, gridText(c.label), at, extent);
                break;
        }
        controls_.push_back(made);
    }
    placeRowScrollBar(layout_.rowScrollBar);
    p.Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) { press(e.GetId()); });
    p.Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { press(kCrescendoEnableId); });
    // Every move posts the position; the drag keeps the timer off the slider until released.
    slider_->Bind(wxEVT_SLIDER, [this](wxCommandEvent&) { slide(slider_->GetValue(), dragging_); });
    slider_->Bind(wxEVT_SCROLL_THUMBTRACK, [this](wxScrollEvent& e) {
        dragging_ = true;
        e.Skip();
    });
    slider_->Bind(wxEVT_SCROLL_THUMBRELEASE, [this](wxScrollEvent& e) {
        dragging_ = false;
        e.Skip();
    });
    // The arrows page the stages, unless the slider or the grid (whose cursor they move) has the
    // keyboard.
    Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& e) {
        const int key = e.GetKeyCode();
        if ((key == WXK_LEFT || key == WXK_RIGHT) && FindFocus() != slider_ && FindFocus() != gridArea()) {
            arrow(key == WXK_RIGHT);
            return;
        }
        e.Skip();
    });
}

WindowSize CrescendoWindow::leastContent(std::int32_t width) const {
    return crescendoLayout({width, 0}, metrics_).least;
}

void CrescendoWindow::relayout() {
    const wxSize size = panel().GetClientSize();
    layout_ = crescendoLayout({size.GetWidth(), size.GetHeight()}, metrics_);
    for (std::size_t i = 0; i < layout_.controls.size() && i < controls_.size(); ++i) {
        const WindowRect& r = layout_.controls[i].rect;
        if (controls_[i] != nullptr) controls_[i]->SetSize(r.left, r.top, r.width(), r.height());
        else if (layout_.controls[i].kind == WindowControl::Kind::Status) placeStatus(r);
    }
    placeRowScrollBar(layout_.rowScrollBar);
    // Fewer stages or rows shown: the first ones shown keep them filled.
    if (const auto view = session_.view()) firstStage_ = pageCrescendoStages(firstStage_, 0, view->steps, layout_.columns);
    setFirstRow(firstRow());
}

void CrescendoWindow::press(int id) {
    CrescendoCommand command;
    switch (id) {
        case kCrescendoEnableId:
            command.kind = CrescendoCommand::SetEnable;
            command.flag = enable_->IsChecked();
            session_.post(std::move(command));
            return;
        case kCrescendoDefaultsId:
            command.kind = CrescendoCommand::OrganDefaults;
            session_.post(std::move(command));
            return;
        case kCrescendoSaveId:
            session_.saveInteractive();
            return;
        case kCrescendoLoadId:
            session_.loadInteractive();
            return;
        case kCrescendoPreviousId:
        case kCrescendoNextId:
            if (const auto view = session_.view()) {
                firstStage_ = pageCrescendoStages(firstStage_, id == kCrescendoNextId ? layout_.columns : -layout_.columns,
                                                  view->steps, layout_.columns);
                keepCursorShown();
                refreshGrid();
            }
            return;
        default:
            return;
    }
}

void CrescendoWindow::slide(int value, bool dragging) {
    dragging_ = dragging;
    CrescendoCommand command;
    command.kind = CrescendoCommand::SetPosition;
    command.value = std::clamp(value, 0, 1000) / 1000.0;
    session_.post(std::move(command));
}

void CrescendoWindow::arrow(bool right) {
    const auto view = session_.view();
    if (view == nullptr) return;
    firstStage_ = pageCrescendoStages(firstStage_, right ? 1 : -1, view->steps, layout_.columns);
    keepCursorShown();
    refreshGrid();
}

void CrescendoWindow::refresh() {
    const auto view = session_.view();
    if (view == nullptr) return;
    session_.completePendingLoad();
    shown_ = view;
    if (!dragging_) {
        const int value = crescendoSliderValue(view->position);
        if (slider_->GetValue() != value) slider_->SetValue(value);
    }
    if (enable_->IsChecked() != view->enabled) enable_->SetValue(view->enabled);
    setStatus(crescendoStatusLine(*view, session_.unsaved()));
    setFirstRow(firstRow());
}

void CrescendoWindow::clickAt(std::int32_t x, std::int32_t y) {
    const auto view = session_.view();
    if (view == nullptr) return;
    const auto cell = crescendoCellAt(layout_, x, y, firstStage_, firstRow(), view->steps, view->members.size());
    if (!cell) return;
    setGridCursor(cell->member, cell->stage - 1);
    pressGridCell(cell->member, cell->stage - 1);
}

void CrescendoWindow::pressGridCell(std::int32_t row, std::int32_t column) {
    CrescendoCommand command;
    command.kind = CrescendoCommand::SetCell;
    command.member = row;
    command.stage = column + 1;
    session_.post(std::move(command));
}

std::int32_t CrescendoWindow::gridColumnCount() const { return shown_ != nullptr ? shown_->steps : 0; }

std::int32_t CrescendoWindow::visibleGridColumns() const { return layout_.columns; }

void CrescendoWindow::setFirstGridColumn(std::int32_t column) {
    firstStage_ = pageCrescendoStages(column + 1, 0, gridColumnCount(), layout_.columns);
}

WindowRect CrescendoWindow::gridCells() const {
    return WindowRect::at(kCrescendoGridLeft, layout_.gridTop, layout_.columns * kCrescendoCell,
                          layout_.visibleRows * kCrescendoCell);
}

std::int32_t CrescendoWindow::gridRowCount() const {
    return shown_ != nullptr ? static_cast<std::int32_t>(shown_->members.size()) : 0;
}

std::int32_t CrescendoWindow::visibleGridRows() const { return layout_.visibleRows; }

void CrescendoWindow::paintGrid(wxDC& dc) {
    const auto view = shown_;
    if (view == nullptr) return;
    const std::int32_t visible = visibleGridRows();
    const std::int32_t first = clampCrescendoRow(firstRow(), view->members.size(), visible);
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    dc.SetFont(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT));
    const std::int32_t header = layout_.headerTop;
    paintGridText(dc, WindowRect{12, header - 5, 226, header + 26}, kCrescendoRowsHeading, kInk, false);
    const auto columnFill = [&](std::int32_t stage) { return stage == view->stage ? kCurrentStage : kHeader; };
    for (std::int32_t j = 0; j < layout_.columns && firstStage_ + j <= view->steps; ++j) {
        const std::int32_t stage = firstStage_ + j;
        const std::int32_t x = kCrescendoGridLeft + kCrescendoCell * j;
        paintGridCell(dc, WindowRect{x, header, x + 24, header + 27}, columnFill(stage), std::to_string(stage), kInk);
    }
    for (std::int32_t r = 0; r < visible && static_cast<std::size_t>(first + r) < view->members.size(); ++r) {
        const registration::CrescendoMember& member = view->members[static_cast<std::size_t>(first + r)];
        const std::int32_t y = layout_.gridTop + kCrescendoCell * r;
        paintGridText(dc, WindowRect{12, y + 2, 221, y + 24}, member.name, kInk, false);
        for (std::int32_t j = 0; j < layout_.columns && firstStage_ + j <= view->steps; ++j) {
            const std::int32_t stage = firstStage_ + j;
            const std::int32_t x = kCrescendoGridLeft + kCrescendoCell * j;
            const bool sounds = crescendoCellSounds(member.stage, stage);
            paintGridCell(dc, WindowRect{x, y, x + 24, y + 24}, sounds ? kSounding : columnFill(stage),
                          sounds ? "✓" : "", kStageTick);
            if (first + r == cursorRow() && stage - 1 == cursorColumn() && gridFocused())
                paintGridCursor(dc, WindowRect{x, y, x + 25, y + 25});
        }
    }
}

void openCrescendoWindow(wxWeakRef<CrescendoWindow>& window, wxWindow* owner, CrescendoSession* session,
                         WindowPrompter& prompter) {
    if (session == nullptr || !session->active()) {
        prompter.inform(kCrescendoCaption,
                        kNoCrescendoText);
        return;
    }
    // Made once, centred in the work area; closing it only hides it, and it goes with its owner.
    if (!window) {
        window = new CrescendoWindow(owner, *session);
        window->openCentred(owner, kCrescendoWindowWidth, kCrescendoWindowHeight);
    }
    window->Show();
    window->Raise();
}

}  // namespace sonnarius::windows
