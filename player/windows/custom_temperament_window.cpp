/*
 * Builds the form for a player's own temperament and carries its entries into the tuning settings.
 * The constructor fills the fields from the current temperament and remembers in editingId_ which
 * one is being edited. Saving checks the raw texts, writes the document, reloads the list and
 * selects the new id, and only then informs the caller, queues the voicing updates and stores the
 * settings. A refusal or a failed write leaves the window open with the entries intact.
 */
#include "player/windows/custom_temperament_window.h"

#include <wx/button.h>
#include <wx/panel.h>
#include <wx/settings.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <memory>

#include "player/windows/outside_close.h"
#include "player/windows/profile_file_texts.h"
#include "player/windows/text_metrics.h"
#include "player/windows/tuning_layout.h"
#include "player/windows/window_fit.h"
#include "player/windows/window_texts.h"
#include "gui/window_text.h"

namespace sonnarius::windows {

namespace {
wxString formText(const std::string& utf8) { return gui::windowText(utf8); }
}  // namespace

// The write comes first, so a failure returns before `tuning` is touched. The id is set after the
// reload, when the list has been read again with the new document on disk.
std::string storeCustomTemperament(settings::PipeTuning& tuning, const settings::CustomTemperament& record) {
    const platform::AtomicWriteResult written = settings::writeCustomTemperament(record);
    if (written.failedStep != platform::AtomicWriteStep::None) return fileWriteFailureText(record.path, written);
    // The loader takes the parent: for a temperament folder "a/b" it gets "a".
    tuning.loadCustomTemperaments(tuning.temperamentFolder.parent_path());
    tuning.currentTuning.temperament = record.id;
    return {};
}

CustomTemperamentWindow::CustomTemperamentWindow(wxWindow* owner, settings::OrganSettings& settings,
                                                 WindowPrompter& prompter, std::function<void()> saved)
    : gui::TopLevel<wxFrame>(owner, wxID_ANY, gui::windowText(kCustomTemperamentTitle), wxPoint(kCustomTemperamentPlace.left, kCustomTemperamentPlace.top),
              wxSize(kCustomTemperamentPlace.width(), kCustomTemperamentPlace.height()),
              wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxFRAME_TOOL_WINDOW | wxFRAME_FLOAT_ON_PARENT),
      settings_(settings),
      prompter_(prompter),
      saved_(std::move(saved)) {
    // A frame with an owner would otherwise pass unhandled command events, such as those of its
    // text fields, on to the owner's handlers.
    SetExtraStyle(GetExtraStyle() | wxWS_EX_BLOCK_EVENTS);
    // The scrolling content needs its size function before the controls can be measured with the
    // panel's font. The shared value bridges that: the function reads it at each call, it is
    // filled in below, and the lambda's copy keeps it alive after the constructor ends.
    auto least = std::make_shared<WindowSize>();
    auto* viewport = new ScrollingContent(this, [least](std::int32_t) { return *least; });
    wxPanel* panel = &viewport->content();
    panel->SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE));
    // Placed for the texts in the window's own font.
    const std::vector<WindowControl> controls = customTemperamentControls(metricsOf(*panel));
    *least = controlsExtent(controls, 8);
    viewport->refit();
    const TemperamentFormStart start =
        temperamentFormStart(settings_.tuning.currentTuning.temperament, settings_.tuning.customTemperaments);
    // Set only here, so the form stays tied to the temperament it was opened with, even if another
    // becomes current meanwhile.
    editingId_ = start.editingId;
    for (const WindowControl& c : controls) {
        const wxPoint at(c.rect.left, c.rect.top);
        const wxSize size(c.rect.width(), c.rect.height());
        if (c.kind == WindowControl::Kind::Label) {
            new wxStaticText(panel, wxID_ANY, formText(c.label), at, size);
        } else if (c.kind == WindowControl::Kind::Button) {
            auto* button = new wxButton(panel, c.id, formText(c.label), at, size);
            if (c.id == kSaveTemperamentId) button->SetDefault();
            order_.push_back(button);
        } else if (c.id == kTemperamentNameId) {
            name_ = new wxTextCtrl(panel, c.id, "", at, size);
            order_.push_back(name_);
        } else if (c.kind == WindowControl::Kind::Field) {
            // The ids of the cents fields must run on without a gap from kFirstCentsId: the id
            // three above it fills cents_[3]. The name field has its own branch above, which keeps
            // its id out of this subtraction.
            const auto i = static_cast<std::size_t>(c.id - kFirstCentsId);
            cents_[i] = new wxTextCtrl(panel, c.id, gui::nameText(centsText(start.cents[i])), at, size);
            order_.push_back(cents_[i]);
        }
    }
    name_->SetValue(wxString(start.name.c_str()));
    // Where given when the screen has room, else moved (and cut) into its work area.
    placeInWorkArea(*this, kCustomTemperamentPlace, *least, owner);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent& event) {
        if (event.GetId() == kSaveTemperamentId)
            save();
        else if (event.GetId() == kCancelTemperamentId)
            Destroy();
        else
            event.Skip();
    });
    // Its close box, and Escape (as every window of ours with an owner), are "Abbrechen": the form
    // goes without saving.
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { Destroy(); });
    closeWhenDestroyedFromOutside(*this);
    // The layout's order: the name, the cents column by column (C to H), then the buttons.
    focus_ = std::make_unique<FocusOrder>(*this, [this] { return order_; }, [this] { return name_; });
    name_->SetFocus();
}

void CustomTemperamentWindow::save() {
    std::array<std::wstring, 12> fields;
    for (std::size_t i = 0; i < 12; ++i) fields[i] = cents_[i]->GetValue().ToStdWstring();
    settings::PipeTuning& tuning = settings_.tuning;
    const auto checked = checkTemperamentForm(name_->GetValue().ToStdWstring(), fields, editingId_,
                                              tuning.customTemperaments, tuning.temperamentFolder);
    if (const auto* refusal = std::get_if<TemperamentRefusal>(&checked)) {
        // A silent refusal shows no box, and the window simply stays open.
        if (refusal->silent) return;
        prompter_.warn(kTemperamentCaption, refusal->message, false);
        // A negative focusField means no cents field is to blame, and the focus is not moved.
        if (refusal->focusField >= 0) cents_[static_cast<std::size_t>(refusal->focusField)]->SetFocus();
        return;
    }
    if (const std::string why = storeCustomTemperament(tuning, std::get<settings::CustomTemperament>(checked));
        !why.empty()) {
        prompter_.warn(kTemperamentCaption, std::string(settings::kTemperamentSaveFailedMessage) + "\n" + why, true);
        return;
    }
    // An empty callback is allowed, and calling one would throw. It runs after the new temperament
    // became current, so a list refreshed by it can already select it.
    if (saved_) saved_();
    settings_.updates.queueAllVoicingUpdates();
    tuning.saveTuningSettings();
    // Comes last because the window is finished with; wx deletes a top-level window later, so the
    // button handler that called this can still return.
    Destroy();
}

}  // namespace sonnarius::windows
