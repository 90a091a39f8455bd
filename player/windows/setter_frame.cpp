/*
 * Builds the window from the controls that setterPanelLayout computes, then works in two
 * directions: press turns a button's id into a command posted through the session, and refresh,
 * run by the timer, copies the setter's published state back into the labels and repaints the
 * buttons. The armed SET and the last digit live in this window and not in the setter, so the
 * change counter says nothing of them and a change of SET needs a forced refresh. refresh also
 * settles a profile load that the session is still waiting for.
 */
#include "player/windows/setter_frame.h"

#include <wx/panel.h>
#include <wx/settings.h>
#include <wx/stattext.h>

#include <memory>

#include "player/windows/outside_close.h"
#include "player/windows/setter_session.h"
#include "player/windows/text_metrics.h"
#include "player/windows/toggle_button.h"
#include "player/windows/window_fit.h"
#include "gui/window_text.h"

namespace sonnarius::windows {
namespace {

const ButtonColours kPistonColours{wxColour(63, 144, 98), wxColour(223, 229, 233), wxColour(255, 255, 255),
                                   wxColour(25, 45, 56)};

wxString pistonText(const std::string& utf8) { return gui::windowText(utf8); }

}  // namespace

// Without an organ the list is empty and the window has no divisional rows. The order does not
// matter here, as setterPanelLayout sorts the rows itself.
std::vector<SetterManual> setterManuals(const organ::Organ* organ) {
    std::vector<SetterManual> manuals;
    if (organ == nullptr) return manuals;
    for (const auto& [id, manual] : organ->manuals) manuals.push_back({id, manual.name});
    return manuals;
}

SetterFrame::SetterFrame(wxWindow* owner, SetterSession& session, const std::vector<SetterManual>& manuals)
    : gui::TopLevel<wxFrame>(owner, wxID_ANY, gui::windowText(kSetterTitle), wxPoint(0, 0), wxSize(kSetterWindowWidth, 420),
              wxCAPTION | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxCLOSE_BOX | wxFRAME_FLOAT_ON_PARENT),
      session_(session),
      timer_(this) {
    // Must come before the first refresh, which writes to the labels and walks the buttons created
    // here.
    build(manuals);
    // The pistons row by row, then the sequencer's and the profile's buttons.
    focus_ = std::make_unique<FocusOrder>(*this, [this] { return order_; });
    Bind(wxEVT_CLOSE_WINDOW, &SetterFrame::onClose, this);
    closeWhenDestroyedFromOutside(*this);
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) { refresh(); });
    timer_.Start(kSetterRefreshMs);
    // Where the setter is not loaded yet this returns at once and lastSeenChange_ stays -1, so the
    // first tick after loading fills the window whatever the counter says.
    refresh(true);
}

SetterFrame::~SetterFrame() { timer_.Stop(); }

void SetterFrame::build(const std::vector<SetterManual>& manuals) {
    registration::Setter& setter = session_.setter();
    // Scrolls where the screen is too small for the rows of many manuals.
    auto least = std::make_shared<WindowSize>();
    // The viewport wants its size callback now, but the layout can only be computed from the font
    // of the panel inside it. The shared `least` bridges that: the callback keeps it alive after
    // build returns, and it is filled in below.
    auto* viewport = new ScrollingContent(this, [least](std::int32_t) { return *least; });
    wxPanel* panel = &viewport->content();
    panel->SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));
    // Sized for the texts in the window's own font.
    const SetterPanel layout =
        setterPanelLayout(manuals, setter.divisionalsPerManual(), setter.generalCount(), metricsOf(*panel));
    *least = layout.least;
    // Only now does the callback give the real least size, so the viewport has to measure again.
    viewport->refit();
    for (const WindowControl& c : layout.controls) {
        const wxPoint at(c.rect.left, c.rect.top);
        const wxSize size(c.rect.width(), c.rect.height());
        switch (c.kind) {
            case WindowControl::Kind::Toggle: {
                // Copied because the button's callbacks outlive the loop and the local layout. The
                // panel owns the widgets; buttons_ and order_ only point to them.
                const int id = c.id;
                auto* b = new ToggleButton(
                    panel, id, [this, id] { return lit(id); }, [this, id] { press(id); }, kPistonColours);
                b->SetLabel(pistonText(c.label));
                b->SetSize(c.rect.left, c.rect.top, c.rect.width(), c.rect.height());
                buttons_[id] = b;
                order_.push_back(b);
                break;
            }
            case WindowControl::Kind::Label:
                new wxStaticText(panel, wxID_ANY, pistonText(c.label), at, size);
                break;
            case WindowControl::Kind::Position:
                position_ = new wxStaticText(panel, wxID_ANY, pistonText(c.label), at, size,
                                             wxALIGN_CENTRE_HORIZONTAL | wxST_NO_AUTORESIZE);
                break;
            default:  // the status line
                status_ = new wxStaticText(panel, wxID_ANY, pistonText(c.label), at, size, wxST_NO_AUTORESIZE);
                break;
        }
    }
    // Sized to its panel and centred in the work area, cut to the area where it is smaller.
    const WindowSize outer = outerSizeFor(*this, {layout.width, layout.height});
    centreInWorkArea(*this, outer.width, outer.height, layout.least, GetParent());
}

// Gathers the lights afresh on each call. Only the divisional entry of the asked button's manual
// is filled, since setterButtonLit reads no other; setterButtonAction gives manual ids 0 to 127
// here, which fit the array.
bool SetterFrame::lit(int id) const {
    const registration::Setter& setter = session_.setter();
    SetterLights lights;
    lights.litSequenceStep = setter.litSequenceStep();
    lights.litGeneral = setter.litGeneral();
    const SetterButtonAction action = setterButtonAction(id);
    if (action.what == SetterButtonAction::What::Divisional)
        lights.litDivisional[static_cast<std::size_t>(action.manualId)] = setter.litDivisional(action.manualId);
    lights.setArmed = setArmed_;
    lights.lastDigit = lastDigit_;
    return setterButtonLit(id, lights);
}

void SetterFrame::press(int id) {
    using What = SetterButtonAction::What;
    const SetterButtonAction action = setterButtonAction(id);
    registration::SetterCommand command;
    switch (action.what) {
        case What::None:
            return;
        case What::ToggleSet:
            // Arming posts nothing to the setter, so an unforced refresh could see an unchanged
            // counter and leave the button and the status line as they were.
            setArmed_ = !setArmed_;
            refresh(true);
            return;
        case What::MasterCancel:
            command.kind = registration::SetterCommand::MasterCancel;
            // Returns before the shared part below, so MASTER CANCEL neither stores nor uses up an
            // armed SET.
            session_.post(command);
            return;
        case What::Save:
            session_.saveInteractive();
            return;
        case What::Load:
            session_.loadInteractive();
            refresh(true);
            return;
        case What::Step:
            command.kind = registration::SetterCommand::Step;
            // On a step that is a multiple of ten this makes "0" light up and not "10".
            lastDigit_ = 0;
            break;
        case What::FinalDigit:
            command.kind = registration::SetterCommand::FinalDigit;
            // Kept because 0 and 10 lead to the same last decimal digit, which alone could not
            // tell the two buttons apart.
            lastDigit_ = action.value;
            break;
        case What::General:
            command.kind = registration::SetterCommand::General;
            break;
        case What::Divisional:
            command.kind = registration::SetterCommand::Divisional;
            command.manualId = action.manualId;
            break;
    }
    command.value = action.value;
    // What reaches this point, steps and final digits included, carries the armed SET as its store
    // flag.
    command.store = setArmed_;
    // A refusal is shown by the session's warning box.
    if (session_.post(command) && setArmed_) {
        // SET serves for one accepted command. After a refusal it stays armed, so the same piston
        // can be pressed again.
        setArmed_ = false;
        refresh(true);
    }
}

void SetterFrame::refresh(bool force) {
    const registration::Setter& setter = session_.setter();
    if (!setter.loaded()) return;
    const std::uint32_t change = setter.changeCounter();
    // Compared as 64-bit values so that the initial -1 differs from every counter value; as 32
    // bits it would equal the highest one.
    if (!force && static_cast<std::int64_t>(change) == lastSeenChange_) return;
    // The counter was read before the state it stands for, so a change that arrives while the
    // labels are being filled shows as a new value on a later tick.
    lastSeenChange_ = change;
    session_.completePendingLoad();
    if (position_ != nullptr) position_->SetLabel(pistonText(setterPositionText(setter.publishedStep())));
    if (status_ != nullptr) status_->SetLabel(pistonText(setterStatusLine(setter.statusText(), setArmed_)));
    // Repaints without erasing the background first, which would flicker.
    for (const auto& [id, b] : buttons_) b->Refresh(false);
}

// A close that can be vetoed keeps the window with its armed SET and its timer. One that cannot be
// vetoed has to destroy it.
void SetterFrame::onClose(wxCloseEvent& event) {
    if (event.CanVeto()) {
        Hide();
        event.Veto();
        return;
    }
    Destroy();
}

// Null for an id without a button, such as a general piston above the tenth.
ToggleButton* SetterFrame::button(int id) const {
    const auto it = buttons_.find(id);
    return it == buttons_.end() ? nullptr : it->second;
}

std::string SetterFrame::positionText() const {
    return position_ != nullptr ? position_->GetLabel().utf8_string() : std::string();
}

std::string SetterFrame::statusText() const {
    return status_ != nullptr ? status_->GetLabel().utf8_string() : std::string();
}

}  // namespace sonnarius::windows
