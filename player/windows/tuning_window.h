#pragma once
#include <wx/frame.h>
#include <wx/weakref.h>

#include <array>
#include <memory>
#include <string>

#include "gui/top_level.h"
#include "player/settings/organ_settings.h"
#include "player/windows/custom_temperament_window.h"
#include "player/windows/focus_order.h"
#include "player/windows/main_window_model.h"
#include "player/windows/tuning_editor.h"
#include "player/windows/tuning_layout.h"

class wxButton;
class wxChoice;
class wxPanel;
class wxRadioButton;
class wxSlider;
class wxStaticText;

// The tuning window: temperament, concert pitch a¹, random detuning, pipe attraction and the
// wind model's strength, changed while the organ plays. It edits the organ settings' tuning in
// place; a change reaches the engine at once and is stored as the "tuning" preference. Main
// thread only (the tuning status hook it installs is run by the main window's timer).
namespace sonnarius::windows {

class TuningWindow final : public gui::TopLevel<wxFrame> {
public:
    TuningWindow(wxWindow* owner, settings::OrganSettings& settings, WindowPrompter& prompter);
    ~TuningWindow() override;

    // Refills the temperament list and selects the current temperament.
    void fillTemperamentCombo();
    // Every label, radio button and the a¹ slider's enabled state from the current settings.
    void updateTuningStatus();
    // Shows the custom temperament window (made on the first call).
    void openCustomTemperamentWindow();

    // What tests drive and read.
    wxChoice* temperamentChoice() const { return choice_; }
    wxSlider* slider(TuningSlider which) const { return sliders_[static_cast<std::size_t>(which)]; }
    wxRadioButton* a1Radio(int index) const { return radios_[static_cast<std::size_t>(index)]; }
    std::string valueLabel(TuningSlider which) const;
    std::string statusText() const;
    CustomTemperamentWindow* customWindow() const { return custom_.get(); }
    settings::OrganSettings& settings() { return settings_; }
    FocusOrder& focusOrder() { return *focus_; }

private:
    void onCommand(wxCommandEvent& event);
    void onSlider(TuningSlider which, SliderMove move);
    void onClose(wxCloseEvent& event);

    settings::OrganSettings& settings_;
    WindowPrompter& prompter_;
    TuningEditor editor_;
    wxPanel* panel_ = nullptr;
    wxChoice* choice_ = nullptr;
    wxStaticText* status_ = nullptr;
    std::array<wxRadioButton*, 3> radios_{};
    std::array<wxSlider*, 6> sliders_{};
    std::array<wxStaticText*, 6> values_{};
    wxWeakRef<CustomTemperamentWindow> custom_;
    std::vector<wxWindow*> order_;  // the controls from top to bottom, left to right
    std::unique_ptr<FocusOrder> focus_;
};

// Opens the tuning window, or shows and raises the one `handle` still refers to.
void openTuningWindow(wxWeakRef<TuningWindow>& handle, wxWindow* owner, settings::OrganSettings& settings,
                      WindowPrompter& prompter);

}  // namespace sonnarius::windows
