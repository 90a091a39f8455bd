#include "player/windows/tuning_window.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/panel.h>
#include <wx/radiobut.h>
#include <wx/settings.h>
#include <wx/slider.h>
#include <wx/stattext.h>

namespace sonnarius::windows {

namespace {

wxString tuningText(const std::string& utf8) { return wxString::FromUTF8(utf8.data(), utf8.size()); }

struct SliderPlace {
    TuningSlider which;
    int id;
    wxRect slider;
    wxRect value;
};
constexpr int kTuningSliders = 6;
const SliderPlace kSliderPlaces[kTuningSliders] = {
    {TuningSlider::A1, 9065, {20, 199, 530, 38}, {560, 203, 180, 28}},
    {TuningSlider::Flue, 9066, {165, 298, 395, 40}, {580, 304, 95, 26}},
    {TuningSlider::Reed, 9067, {165, 351, 395, 40}, {580, 357, 95, 26}},
    {TuningSlider::AttractionStrength, 9100, {165, 454, 395, 40}, {580, 464, 115, 27}},
    {TuningSlider::AttractionTime, 9101, {165, 504, 395, 40}, {580, 514, 115, 27}},
    {TuningSlider::Wind, 9120, {165, 678, 395, 40}, {580, 689, 115, 27}},
};

struct Label {
    const char* text;
    wxRect rect;
    bool reedOnly = false;
};
const Label kLabels[] = {
    {"Temperierung", {20, 18, 180, 24}},
    {"Stimmtonhöhe (a¹)", {20, 104, 220, 24}},
    {"Zufallsverstimmung beim Laden – Normalverteilung, max. ±6 Cent bei 100 %", {20, 262, 705, 30}},
    {"Labiale", {20, 304, 145, 26}},
    {"Zungen", {20, 357, 145, 26}, true},
    {"Zufallswerte werden pro Pfeife einmal beim Laden neu gezogen.", {20, 398, 740, 25}},
    {"Pfeifenanziehung (Mitnahme-Effekt)", {20, 431, 545, 24}},
    {"Stärke", {20, 464, 140, 25}},
    {"Angleichungszeit", {20, 514, 145, 25}},
    {"Zeit bis ca. 95 % Angleichung; 0 s = sofort. Beide Werte werden automatisch gespeichert.", {20, 605, 735, 26}},
    {"Windmodell: Effektstärke (0-200 %)", {20, 650, 565, 24}},
};

}  // namespace

TuningWindow::TuningWindow(wxWindow* owner, settings::OrganSettings& settings, WindowPrompter& prompter)
    : wxFrame(owner, wxID_ANY, wxString::FromUTF8("Sonnarius – Stimmung & Stimmtonhöhe"), wxPoint(190, 20),
              wxSize(785, 825),
              wxCAPTION | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxCLOSE_BOX | wxFRAME_TOOL_WINDOW | wxFRAME_FLOAT_ON_PARENT),
      settings_(settings),
      prompter_(prompter),
      editor_(settings.tuning.currentTuning,
              TuningHooks{[this] { settings_.updates.queueAllVoicingUpdates(); },
                          [this] { settings_.tuning.publishEngineValues(); },
                          [this] { settings_.tuning.saveTuningSettings(); }, [this] { updateTuningStatus(); }}) {
    // Its buttons are its own: none reaches the main window's handlers.
    SetExtraStyle(GetExtraStyle() | wxWS_EX_BLOCK_EVENTS);
    panel_ = new wxPanel(this);
    panel_->SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE));
    const bool reeds = settings_.tuning.anyReedRank;
    for (const Label& label : kLabels)
        if (!label.reedOnly || reeds)
            new wxStaticText(panel_, wxID_ANY, tuningText(label.text), label.rect.GetPosition(), label.rect.GetSize());
    choice_ = new wxChoice(panel_, kTemperamentChoiceId, wxPoint(20, 44), wxSize(610, -1));
    fillTemperamentCombo();
    new wxButton(panel_, kDefineTemperamentId, "Stimmung definieren ...", wxPoint(485, 78), wxSize(260, 27));
    status_ = new wxStaticText(panel_, wxID_ANY, "", wxPoint(20, 128), wxSize(610, 27), wxST_NO_AUTORESIZE);
    const char* radioTexts[3] = {"Original", "440 Hz", "Frei (350–500 Hz)"};
    const wxRect radioRects[3] = {{20, 161, 145, 26}, {173, 161, 140, 26}, {320, 161, 255, 26}};
    for (int i = 0; i < 3; ++i)
        radios_[static_cast<std::size_t>(i)] =
            new wxRadioButton(panel_, kFirstA1RadioId + i, tuningText(radioTexts[i]), radioRects[i].GetPosition(),
                              radioRects[i].GetSize(), i == 0 ? wxRB_GROUP : 0);
    for (const SliderPlace& place : kSliderPlaces) {
        const auto index = static_cast<std::size_t>(place.which);
        if (place.which == TuningSlider::Reed && !reeds) continue;
        const SliderRange range = sliderRange(place.which);
        wxSlider* slider = new wxSlider(panel_, place.id, sliderPosition(place.which, settings_.tuning.currentTuning),
                                        range.low, range.high, place.slider.GetPosition(), place.slider.GetSize(),
                                        wxSL_HORIZONTAL | wxSL_AUTOTICKS);
        if (place.which == TuningSlider::A1) slider->SetTickFreq(100);
        sliders_[index] = slider;
        values_[index] = new wxStaticText(panel_, wxID_ANY, "", place.value.GetPosition(), place.value.GetSize(),
                                          wxST_NO_AUTORESIZE);
        const TuningSlider which = place.which;
        const std::pair<wxEventTypeTag<wxScrollEvent>, SliderMove> moves[] = {
            {wxEVT_SCROLL_THUMBTRACK, SliderMove::ThumbTrack}, {wxEVT_SCROLL_THUMBRELEASE, SliderMove::ThumbPosition},
            {wxEVT_SCROLL_CHANGED, SliderMove::EndScroll},     {wxEVT_SCROLL_LINEUP, SliderMove::Step},
            {wxEVT_SCROLL_LINEDOWN, SliderMove::Step},         {wxEVT_SCROLL_PAGEUP, SliderMove::Step},
            {wxEVT_SCROLL_PAGEDOWN, SliderMove::Step},         {wxEVT_SCROLL_TOP, SliderMove::Step},
            {wxEVT_SCROLL_BOTTOM, SliderMove::Step}};
        for (const auto& [type, move] : moves)
            slider->Bind(type, [this, which, move = move](wxScrollEvent&) { onSlider(which, move); });
    }
    new wxButton(panel_, kRestoreAttractionId, "Hersteller-Standard wiederherstellen", wxPoint(20, 566),
                 wxSize(315, 30));
    auto* close = new wxButton(panel_, kCloseTuningId, wxString::FromUTF8("Schließen"), wxPoint(615, 741),
                               wxSize(130, 32));
    close->SetDefault();
    Bind(wxEVT_BUTTON, &TuningWindow::onCommand, this);
    Bind(wxEVT_CHOICE, &TuningWindow::onCommand, this);
    Bind(wxEVT_RADIOBUTTON, &TuningWindow::onCommand, this);
    Bind(wxEVT_CLOSE_WINDOW, &TuningWindow::onClose, this);
    updateTuningStatus();
    // The timer's tuning line asks for fresh labels once the original a¹ is measured.
    settings_.tuning.updateTuningStatus = [this] { updateTuningStatus(); };
}

TuningWindow::~TuningWindow() { settings_.tuning.updateTuningStatus = nullptr; }

void TuningWindow::fillTemperamentCombo() {
    if (choice_ == nullptr) return;
    choice_->Clear();
    for (const std::string& entry : temperamentEntries(settings_.tuning.customTemperaments)) choice_->Append(tuningText(entry));
    choice_->SetSelection(temperamentEntryOf(settings_.tuning.currentTuning.temperament,
                                             settings_.tuning.customTemperaments));
}

void TuningWindow::updateTuningStatus() {
    settings::PipeTuning& tuning = settings_.tuning;
    const auto [originalHz, known] = tuning.originalA1();
    TuningFigures figures;
    figures.originalKnown = known;
    figures.originalHz = originalHz;
    figures.estimationFinished = tuning.tuningGeneration() > 0;
    figures.effectiveCouplingPercent = tuning.effectiveCouplingPercent();
    figures.effectiveWindPercent = tuning.effectiveWindPercent();
    const TuningLabels labels = tuningLabels(tuning.currentTuning, figures);
    auto set = [](wxStaticText* label, const std::string& value) {
        if (label != nullptr && label->GetLabel().utf8_string() != value) label->SetLabel(tuningText(value));
    };
    set(status_, labels.status);
    set(values_[static_cast<std::size_t>(TuningSlider::A1)], labels.a1);
    set(values_[static_cast<std::size_t>(TuningSlider::Flue)], labels.flue);
    set(values_[static_cast<std::size_t>(TuningSlider::Reed)], labels.reed);
    set(values_[static_cast<std::size_t>(TuningSlider::AttractionStrength)], labels.attraction);
    set(values_[static_cast<std::size_t>(TuningSlider::AttractionTime)], labels.time);
    set(values_[static_cast<std::size_t>(TuningSlider::Wind)], labels.wind);
    radios_[static_cast<std::size_t>(labels.a1Radio)]->SetValue(true);
    slider(TuningSlider::A1)->Enable(labels.a1SliderEnabled);
}

void TuningWindow::openCustomTemperamentWindow() {
    if (!custom_) custom_ = new CustomTemperamentWindow(this, settings_, prompter_, [this] { fillTemperamentCombo(); });
    custom_->Show();
    custom_->Iconize(false);
    custom_->Raise();
}

void TuningWindow::onCommand(wxCommandEvent& event) {
    const int id = event.GetId();
    if (id == kTemperamentChoiceId && event.GetEventType() == wxEVT_CHOICE) {
        editor_.chooseTemperament(event.GetSelection(), settings_.tuning.customTemperaments);
    } else if (id >= kFirstA1RadioId && id < kFirstA1RadioId + 3) {
        editor_.chooseA1Mode(id - kFirstA1RadioId);
    } else if (id == kDefineTemperamentId) {
        openCustomTemperamentWindow();
    } else if (id == kRestoreAttractionId) {
        editor_.restoreAttractionDefaults(settings_.tuning.organCouplingTimeMs);
        for (const TuningSlider which : {TuningSlider::AttractionStrength, TuningSlider::AttractionTime})
            slider(which)->SetValue(sliderPosition(which, settings_.tuning.currentTuning));
    } else if (id == kCloseTuningId) {
        Close(true);
    } else {
        event.Skip();
    }
}

void TuningWindow::onSlider(TuningSlider which, SliderMove move) {
    if (wxSlider* s = slider(which)) editor_.moveSlider(which, s->GetValue(), move);
}

void TuningWindow::onClose(wxCloseEvent&) {
    if (custom_) custom_->Destroy();
    settings_.tuning.saveTuningSettings();
    Destroy();
}

std::string TuningWindow::valueLabel(TuningSlider which) const {
    const wxStaticText* label = values_[static_cast<std::size_t>(which)];
    return label != nullptr ? label->GetLabel().utf8_string() : std::string();
}

std::string TuningWindow::statusText() const { return status_->GetLabel().utf8_string(); }

void openTuningWindow(wxWeakRef<TuningWindow>& handle, wxWindow* owner, settings::OrganSettings& settings,
                      WindowPrompter& prompter) {
    if (!handle) handle = new TuningWindow(owner, settings, prompter);
    handle->Show();
    handle->Iconize(false);
    handle->Raise();
}

}  // namespace sonnarius::windows
