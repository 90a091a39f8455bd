#pragma once
#include <wx/frame.h>
#include <wx/timer.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gui/top_level.h"
#include "player/organ/organ.h"
#include "player/windows/focus_order.h"
#include "player/windows/setter_panel.h"

class wxStaticText;

// The setter window: a row of divisional pistons per manual, the generals, the sequencer with
// its position display, final digits and step buttons, SET, MASTER CANCEL and the profile's save
// and load. Its buttons post commands to the setter through the session; an 80 ms timer repaints
// it from what the setter publishes. Closing hides it; the main window shows it again and
// destroys it with itself. Main thread only.
namespace sonnarius::windows {

class SetterSession;
class ToggleButton;

class SetterFrame final : public gui::TopLevel<wxFrame> {
public:
    SetterFrame(wxWindow* owner, SetterSession& session, const std::vector<SetterManual>& manuals);
    ~SetterFrame() override;

    // What a click on the button `id` does (also the keyboard's space and enter).
    void press(int id);
    // The refresh of the timer; `force` also when the setter published nothing new.
    void refresh(bool force = false);

    // What tests look at.
    ToggleButton* button(int id) const;
    bool lit(int id) const;
    bool setArmed() const { return setArmed_; }
    std::string positionText() const;
    std::string statusText() const;
    FocusOrder& focusOrder() { return *focus_; }

private:
    void build(const std::vector<SetterManual>& manuals);
    void onClose(wxCloseEvent& event);

    SetterSession& session_;
    std::map<int, ToggleButton*> buttons_;
    std::vector<wxWindow*> order_;  // the buttons in the panel's reading order
    wxStaticText* position_ = nullptr;
    wxStaticText* status_ = nullptr;
    bool setArmed_ = false;
    std::int32_t lastDigit_ = 0;
    std::int64_t lastSeenChange_ = -1;  // -1: the next refresh runs whatever the setter published
    wxTimer timer_;
    std::unique_ptr<FocusOrder> focus_;
};

// The organ's manuals as the setter window lists them.
std::vector<SetterManual> setterManuals(const organ::Organ* organ);

}  // namespace sonnarius::windows
