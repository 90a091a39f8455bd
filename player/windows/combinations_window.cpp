#include "player/windows/combinations_window.h"

#include <wx/button.h>
#include <wx/dc.h>

#include <string>

#include "player/windows/combinations_layout.h"
#include "player/windows/combinations_session.h"
#include "player/windows/window_texts.h"

namespace sonnarius::windows {
namespace {

using registration::CombinationCommand;

const wxColour kName(40, 48, 56), kSet(220, 243, 224), kUnset(248, 249, 250), kProgramTick(26, 137, 69);

}  // namespace

CombinationsWindow::CombinationsWindow(wxWindow* owner, CombinationsSession& session)
    : AidGridWindow(owner, {kCombinationsTitle, kCombinationsWindowWidth, kCombinationsWindowHeight,
                            kCombinationsRefreshMs, kCombinationsPreviousId, kCombinationsNextId}),
      session_(session) {
    // The triggers are those of the view there is now; the combinations never change in a run.
    if (const auto view = session_.view())
        for (const registration::RomanticCombination& c : view->combinations) names_.push_back(c.name);
    build(kCombinationsFirstTriggerId);
}

const AidGridLayout& CombinationsWindow::layoutAt(WindowSize client, bool remember) {
    CombinationsLayout& out = remember ? layout_ : measured_;
    out = combinationsLayout(names_, client, metrics());
    return out;
}

void CombinationsWindow::made(const WindowControl& control, wxWindow* window) {
    if (control.kind == WindowControl::Kind::Button && control.id >= kCombinationsFirstTriggerId)
        triggers_.push_back(static_cast<wxButton*>(window));
}

wxButton* CombinationsWindow::trigger(std::size_t combination) const {
    return combination < triggers_.size() ? triggers_[combination] : nullptr;
}

void CombinationsWindow::pressControl(int id) {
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
        default:
            if (id >= kCombinationsFirstTriggerId && id < kCombinationsFirstTriggerId + 24) {
                command.kind = CombinationCommand::Press;
                command.combination = id - kCombinationsFirstTriggerId;
                session_.post(std::move(command));
            }
            return;
    }
}

bool CombinationsWindow::takeView() {
    const auto view = session_.view();
    if (view == nullptr) return false;
    session_.completePendingLoad();
    shown_ = view;
    for (std::size_t i = 0; i < triggers_.size() && i < view->combinations.size(); ++i) {
        const bool selected = i < view->selected.size() && view->selected[i] != 0;
        const wxString label = gridText(combinationTriggerLabel(view->combinations[i].name, selected));
        if (triggers_[i]->GetLabel() != label) triggers_[i]->SetLabel(label);
    }
    return true;
}

std::string CombinationsWindow::statusLine() { return combinationsStatusLine(*shown_, session_.unsaved()); }

std::int32_t CombinationsWindow::gridRowCount() const {
    return shown_ != nullptr ? static_cast<std::int32_t>(shown_->switches.size()) : 0;
}

std::int32_t CombinationsWindow::gridColumnCount() const {
    return shown_ != nullptr ? static_cast<std::int32_t>(shown_->combinations.size()) : 0;
}

std::string CombinationsWindow::rowName(std::int32_t row) const {
    return shown_->switches[static_cast<std::size_t>(row)].name;
}

void CombinationsWindow::paintHeadings(wxDC& dc, std::int32_t firstColumn, std::int32_t columnsShown) {
    // Each combination's name centred in the line above its column.
    for (std::int32_t c = 0; c < columnsShown; ++c) {
        const std::int32_t x = layout_.gridLeft + layout_.cellWidth * c;
        paintGridText(dc, WindowRect{x, layout_.gridTop - 29, x + layout_.cellWidth - 2, layout_.gridTop - 2},
                      shown_->combinations[static_cast<std::size_t>(firstColumn + c)].name, kName, true);
    }
}

GridCellLook CombinationsWindow::cellLook(std::int32_t row, std::int32_t column) const {
    const std::size_t bit = static_cast<std::size_t>(column) * shown_->switches.size() + static_cast<std::size_t>(row);
    const bool set = bit < shown_->programs.size() && shown_->programs[bit] != 0;
    return {set ? kSet : kUnset, set ? "✓" : "", kProgramTick};
}

void CombinationsWindow::pressGridCell(std::int32_t row, std::int32_t column) {
    CombinationCommand command;
    command.kind = CombinationCommand::Toggle;
    command.combination = column;
    command.member = row;
    session_.post(std::move(command));
}

void openCombinationsWindow(wxWeakRef<CombinationsWindow>& window, wxWindow* owner, CombinationsSession* session,
                            WindowPrompter& prompter) {
    openAidWindow(window, session, prompter, kCombinationsCaption,
                  kNoCombinationsText,
                  [&] { return new CombinationsWindow(owner, *session); });
}

}  // namespace sonnarius::windows
