#pragma once
#include <wx/frame.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gui/top_level.h"
#include "player/settings/organ_settings.h"
#include "player/windows/focus_order.h"
#include "player/windows/main_window_model.h"
#include "player/windows/temperament_form.h"
#include "player/windows/tuning_layout.h"

class wxTextCtrl;

// The window in which the player defines an own temperament, or edits the current one: a name
// and twelve deviations in cents from equal temperament. Saving stores the temperament document,
// reloads the own temperaments and makes the saved one current. Main thread only.
namespace sonnarius::windows {

// Writes `record`, reloads the own temperaments from the folder above its temperament folder and
// makes it the current temperament. When it could not be written nothing changes, and this says
// why and where, in the window's words ("<file>: im Ordner ... kann keine Datei angelegt werden:
// ..."); empty when it was stored.
std::string storeCustomTemperament(settings::PipeTuning& tuning, const settings::CustomTemperament& record);

class CustomTemperamentWindow final : public gui::TopLevel<wxFrame> {
public:
    // `saved` runs after a temperament was stored and made current (the tuning window's list).
    CustomTemperamentWindow(wxWindow* owner, settings::OrganSettings& settings, WindowPrompter& prompter,
                            std::function<void()> saved);

    // The save button: checks the form, stores the temperament and closes, or tells why not.
    void save();

    // What tests drive and read.
    wxTextCtrl* nameField() const { return name_; }
    wxTextCtrl* centsField(int i) const { return cents_[static_cast<std::size_t>(i)]; }
    const std::string& editingId() const { return editingId_; }
    FocusOrder& focusOrder() { return *focus_; }

private:
    settings::OrganSettings& settings_;
    WindowPrompter& prompter_;
    std::function<void()> saved_;
    wxTextCtrl* name_ = nullptr;
    std::array<wxTextCtrl*, 12> cents_{};
    std::string editingId_;
    std::vector<wxWindow*> order_;  // the name, the cents from C to H, Speichern, Abbrechen
    std::unique_ptr<FocusOrder> focus_;
};

}  // namespace sonnarius::windows
