#include "player/windows/custom_temperament_window.h"

#include <wx/button.h>
#include <wx/panel.h>
#include <wx/settings.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace sonnarius::windows {

namespace {
constexpr const char* kPitchClassNames[12] = {"C",        "Cis (C#)", "D", "Dis (D#)", "E",      "F",
                                              "Fis (F#)", "G",        "Gis (G#)", "A",    "B (A#)", "H (B)"};

wxString formText(const std::string& utf8) { return wxString::FromUTF8(utf8.data(), utf8.size()); }
}  // namespace

bool storeCustomTemperament(settings::PipeTuning& tuning, const settings::CustomTemperament& record) {
    if (!settings::writeCustomTemperament(record)) return false;
    tuning.loadCustomTemperaments(tuning.temperamentFolder.parent_path());
    tuning.currentTuning.temperament = record.id;
    return true;
}

CustomTemperamentWindow::CustomTemperamentWindow(wxWindow* owner, settings::OrganSettings& settings,
                                                 WindowPrompter& prompter, std::function<void()> saved)
    : wxFrame(owner, wxID_ANY, "Stimmung definieren", wxPoint(235, 165), wxSize(585, 535),
              wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxFRAME_TOOL_WINDOW | wxFRAME_FLOAT_ON_PARENT),
      settings_(settings),
      prompter_(prompter),
      saved_(std::move(saved)) {
    SetExtraStyle(GetExtraStyle() | wxWS_EX_BLOCK_EVENTS);
    auto* panel = new wxPanel(this);
    panel->SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE));
    new wxStaticText(panel, wxID_ANY, "Name der Stimmung:", wxPoint(20, 17), wxSize(175, 25));
    name_ = new wxTextCtrl(panel, kTemperamentNameId, "", wxPoint(205, 15), wxSize(340, 26));
    new wxStaticText(panel, wxID_ANY, "Abweichungen in Cent von der gleichstufigen Stimmung:", wxPoint(20, 54),
                     wxSize(530, 24));
    const TemperamentFormStart start =
        temperamentFormStart(settings_.tuning.currentTuning.temperament, settings_.tuning.customTemperaments);
    editingId_ = start.editingId;
    for (int i = 0; i < 12; ++i) {
        const int c = i / 6;
        const int r = i % 6;
        new wxStaticText(panel, wxID_ANY, kPitchClassNames[i], wxPoint(20 + 272 * c, 97 + 43 * r), wxSize(92, 24));
        cents_[static_cast<std::size_t>(i)] =
            new wxTextCtrl(panel, kFirstCentsId + i, formText(centsText(start.cents[static_cast<std::size_t>(i)])),
                           wxPoint(120 + 272 * c, 93 + 43 * r), wxSize(130, 27));
    }
    name_->SetValue(wxString(start.name.c_str()));
    new wxStaticText(panel, wxID_ANY, "Reihenfolge: C, C#, D, D#, E, F, F#, G, G#, A, A#, H.", wxPoint(20, 363),
                     wxSize(550, 25));
    new wxStaticText(panel, wxID_ANY, formText("Auch A darf abweichen; a1 ist die gewählte Grundreferenz."),
                     wxPoint(20, 390), wxSize(550, 25));
    auto* saveButton = new wxButton(panel, kSaveTemperamentId, "Speichern", wxPoint(300, 435), wxSize(125, 32));
    saveButton->SetDefault();
    new wxButton(panel, kCancelTemperamentId, "Abbrechen", wxPoint(437, 435), wxSize(110, 32));
    Bind(wxEVT_BUTTON, [this](wxCommandEvent& event) {
        if (event.GetId() == kSaveTemperamentId)
            save();
        else if (event.GetId() == kCancelTemperamentId)
            Destroy();
        else
            event.Skip();
    });
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { Destroy(); });
    name_->SetFocus();
}

void CustomTemperamentWindow::save() {
    std::array<std::wstring, 12> fields;
    for (std::size_t i = 0; i < 12; ++i) fields[i] = cents_[i]->GetValue().ToStdWstring();
    settings::PipeTuning& tuning = settings_.tuning;
    const auto checked = checkTemperamentForm(name_->GetValue().ToStdWstring(), fields, editingId_,
                                              tuning.customTemperaments, tuning.temperamentFolder);
    if (const auto* refusal = std::get_if<TemperamentRefusal>(&checked)) {
        if (refusal->silent) return;
        prompter_.warn(kTemperamentCaption, refusal->message, false);
        if (refusal->focusField >= 0) cents_[static_cast<std::size_t>(refusal->focusField)]->SetFocus();
        return;
    }
    if (!storeCustomTemperament(tuning, std::get<settings::CustomTemperament>(checked))) {
        prompter_.warn(kTemperamentCaption, std::string(settings::kTemperamentSaveFailedMessage), true);
        return;
    }
    if (saved_) saved_();
    settings_.updates.queueAllVoicingUpdates();
    tuning.saveTuningSettings();
    Destroy();
}

}  // namespace sonnarius::windows
