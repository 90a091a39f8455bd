/*
 * Connects the crescendo's published view to a slider, an enable box and a painted grid. Data
 * comes in through takeView(), which keeps the newest view in shown_; the status line, the
 * headings and the cells are then drawn from that one snapshot. Input goes the other way, as
 * commands posted to the session, and what the grid shows changes only when a later view carries
 * the result. Stages count from 1 while grid columns count from 0, so the code converts at each
 * crossing.
 */
#include "player/windows/crescendo_window.h"

#include <wx/checkbox.h>
#include <wx/dc.h>
#include <wx/slider.h>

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
    : AidGridWindow(owner, {kCrescendoTitle, kCrescendoWindowWidth, kCrescendoWindowHeight, kCrescendoRefreshMs,
                            kCrescendoPreviousId, kCrescendoNextId}),
      session_(session) {
    // Called from this body and not from the base constructor: overrides such as made() are
    // reached only from here on, and the null initialisers of slider_ and enable_ run after the
    // base is built, so they would wipe pointers set earlier.
    build(kCrescendoSliderId);
}

// Painting reads layout_, so a call that only measures a size writes to measured_ instead and
// leaves the remembered geometry alone. The reference returned stays valid, but the next call with
// the same `remember` overwrites what it refers to.
const AidGridLayout& CrescendoWindow::layoutAt(WindowSize client, bool remember) {
    CrescendoLayout& out = remember ? layout_ : measured_;
    out = crescendoLayout(client, metrics());
    return out;
}

void CrescendoWindow::made(const WindowControl& control, wxWindow* window) {
    if (control.kind == WindowControl::Kind::CheckBox) enable_ = static_cast<wxCheckBox*>(window);
    if (control.kind != WindowControl::Kind::Slider) return;
    slider_ = static_cast<wxSlider*>(window);
    // Every move posts the position; the drag keeps the timer off the slider until released.
    slider_->Bind(wxEVT_SLIDER, [this](wxCommandEvent&) { slide(slider_->GetValue(), dragging_); });
    // Skip() lets the slider's own handling go on; here and on release only the flag changes.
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
        // With the focus elsewhere the key ends here without Skip(), so no control sees it as
        // well.
        if ((key == WXK_LEFT || key == WXK_RIGHT) && FindFocus() != slider_ && FindFocus() != gridArea()) {
            arrow(key == WXK_RIGHT);
            return;
        }
        e.Skip();
    });
}

// Save and load run through the session's dialogs, while the enable box and the organ's stages
// become posted commands. An id not listed here, such as the slider's, does nothing.
void CrescendoWindow::pressControl(int id) {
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
        default:
            return;
    }
}

// Also callable directly with a drag state of the caller's choosing; while that is true,
// takeView() leaves the slider alone.
void CrescendoWindow::slide(int value, bool dragging) {
    dragging_ = dragging;
    CrescendoCommand command;
    command.kind = CrescendoCommand::SetPosition;
    // The divisor is a double because integer division would turn every position below 1000 into
    // 0. A value of 250 posts 0.25, and 1200 is first clamped to 1000 and posts 1.0.
    command.value = std::clamp(value, 0, 1000) / 1000.0;
    session_.post(std::move(command));
}

void CrescendoWindow::arrow(bool right) {
    // Takes the newest view first, so the paging works with the current number of stages; without
    // a view the key has no effect.
    if (!takeView()) return;
    setFirstColumn(firstColumn() + (right ? 1 : -1));
    keepCursorShown();
    refreshGrid();
}

// Without a published view this returns false and leaves shown_ and the controls as they were.
// Otherwise the controls follow the view, so an enable click that the crescendo did not adopt is
// turned back here.
bool CrescendoWindow::takeView() {
    const auto view = session_.view();
    if (view == nullptr) return false;
    session_.completePendingLoad();
    shown_ = view;
    // During a drag the published position may lag behind the hand, and writing it back would pull
    // the thumb away from the pointer.
    if (!dragging_) {
        const int value = crescendoSliderValue(view->position);
        if (slider_->GetValue() != value) slider_->SetValue(value);
    }
    if (enable_->IsChecked() != view->enabled) enable_->SetValue(view->enabled);
    return true;
}

// Dereferences shown_, so it needs a takeView() that returned true before it; the same holds for
// rowName() and cellLook(). The two counts below accept a missing view and give 0.
std::string CrescendoWindow::statusLine() { return crescendoStatusLine(*shown_, session_.unsaved()); }

std::int32_t CrescendoWindow::gridRowCount() const {
    return shown_ != nullptr ? static_cast<std::int32_t>(shown_->members.size()) : 0;
}

std::int32_t CrescendoWindow::gridColumnCount() const { return shown_ != nullptr ? shown_->steps : 0; }

std::string CrescendoWindow::rowName(std::int32_t row) const {
    return shown_->members[static_cast<std::size_t>(row)].name;
}

wxColour CrescendoWindow::columnFill(std::int32_t stage) const {
    return shown_ != nullptr && stage == shown_->stage ? kCurrentStage : kHeader;
}

void CrescendoWindow::paintHeadings(wxDC& dc, std::int32_t firstColumn, std::int32_t columnsShown) {
    // The members' heading, and each stage's number in a cell of its own.
    const std::int32_t header = layout_.headerTop, high = layout_.headerHeight;
    paintGridText(dc, WindowRect{12, header, layout_.gridLeft - 4, header + high}, kCrescendoRowsHeading, kInk, false);
    for (std::int32_t j = 0; j < columnsShown; ++j) {
        // With firstColumn 5 and j 2 this is stage 8, drawn two cell widths right of the grid's
        // left edge: the number follows the paging, the place only j.
        const std::int32_t stage = firstColumn + j + 1;
        const std::int32_t x = layout_.gridLeft + layout_.cellWidth * j;
        // The right edge stops one pixel short of the next cell, which leaves the gap between
        // them.
        paintGridCell(dc, WindowRect{x, header, x + layout_.cellWidth - 1, header + high}, columnFill(stage),
                      std::to_string(stage), kInk);
    }
}

// The green of a sounding cell wins over the current stage's tint, which therefore shows only in
// the cells without a tick.
GridCellLook CrescendoWindow::cellLook(std::int32_t row, std::int32_t column) const {
    const std::int32_t stage = column + 1;
    const bool sounds = crescendoCellSounds(shown_->members[static_cast<std::size_t>(row)].stage, stage);
    return {sounds ? kSounding : columnFill(stage), sounds ? "✓" : "", kStageTick};
}

void CrescendoWindow::pressGridCell(std::int32_t row, std::int32_t column) {
    CrescendoCommand command;
    command.kind = CrescendoCommand::SetCell;
    command.member = row;
    // Column 0 is stage 1, the inverse of what cellLook() assumes; both must change together.
    command.stage = column + 1;
    session_.post(std::move(command));
}

void openCrescendoWindow(wxWeakRef<CrescendoWindow>& window, wxWindow* owner, CrescendoSession* session,
                         WindowPrompter& prompter) {
    // The lambda dereferences `session`, so it may run only when the crescendo is loaded; it
    // captures by reference and must not outlive this call.
    openAidWindow(window, session, prompter, kCrescendoCaption,
                  kNoCrescendoText,
                  [&] { return new CrescendoWindow(owner, *session); });
}

}  // namespace sonnarius::windows
