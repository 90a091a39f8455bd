/*
 * Makes wx controls from the tuningControls list and connects them to a TuningEditor working on
 * the organ's current tuning. A user's action passes through onCommand or onSlider to the editor,
 * which writes the setting and calls the hooks given in the constructor. The refresh hook leads
 * back to updateTuningStatus, which reads the settings again into labels and radio buttons.
 * Setting a control's value from code sends no wx event, so the circle ends there. The settings
 * hold a callback into the window while it lives and must outlive it.
 */
#include "player/windows/tuning_window.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/panel.h>
#include <wx/radiobut.h>
#include <wx/settings.h>
#include <wx/slider.h>
#include <wx/stattext.h>

#include <algorithm>
#include <memory>

#include "player/windows/outside_close.h"
#include "player/windows/text_metrics.h"
#include "player/windows/tuning_layout.h"
#include "player/windows/window_fit.h"
#include "player/windows/window_texts.h"
#include "gui/window_text.h"

namespace sonnarius::windows {

namespace {

wxString tuningText(const std::string& utf8) { return gui::windowText(utf8); }

}  // namespace

TuningWindow::TuningWindow(wxWindow* owner, settings::OrganSettings& settings, WindowPrompter& prompter)
    : gui::TopLevel<wxFrame>(owner, wxID_ANY, gui::windowText(kTuningTitle),
              wxPoint(kTuningWindowPlace.left, kTuningWindowPlace.top),
              wxSize(kTuningWindowPlace.width(), kTuningWindowPlace.height()),
              wxCAPTION | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxCLOSE_BOX | wxFRAME_TOOL_WINDOW | wxFRAME_FLOAT_ON_PARENT),
      settings_(settings),
      prompter_(prompter),
      editor_(settings.tuning.currentTuning,
              TuningHooks{[this] { settings_.updates.queueAllVoicingUpdates(); },
                          [this] { settings_.tuning.publishEngineValues(); },
                          [this] { settings_.tuning.saveTuningSettings(); }, [this] { updateTuningStatus(); }}) {
    // Its buttons are its own: none reaches the main window's handlers.
    SetExtraStyle(GetExtraStyle() | wxWS_EX_BLOCK_EVENTS);
    // The size is known only after the controls are listed, but the viewport takes its function
    // now. The shared pointer lets that function see the later value and keeps it alive beyond the
    // constructor; refit below applies it.
    auto least = std::make_shared<WindowSize>();
    auto* viewport = new ScrollingContent(this, [least](std::int32_t) { return *least; });
    panel_ = &viewport->content();
    panel_->SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE));
    // Placed for the texts in the window's own font.
    const std::vector<WindowControl> controls = tuningControls(settings_.tuning.anyReedRank, metricsOf(*panel_));
    *least = controlsExtent(controls, 8);
    viewport->refit();
    std::vector<std::pair<WindowRect, wxWindow*>> focusable;
    for (const WindowControl& c : controls) {
        const wxPoint at(c.rect.left, c.rect.top);
        const wxSize size(c.rect.width(), c.rect.height());
        switch (c.kind) {
            case WindowControl::Kind::Label:
                new wxStaticText(panel_, wxID_ANY, tuningText(c.label), at, size);
                break;
            case WindowControl::Kind::Choice:
                choice_ = new wxChoice(panel_, c.id, at, size);
                // Needs choice_ already set, since it returns at once without one.
                fillTemperamentCombo();
                focusable.emplace_back(c.rect, choice_);
                break;
            case WindowControl::Kind::Button: {
                auto* button = new wxButton(panel_, c.id, tuningText(c.label), at, size);
                if (c.id == kCloseTuningId) button->SetDefault();
                focusable.emplace_back(c.rect, button);
                break;
            }
            case WindowControl::Kind::Radio: {
                const int i = c.id - kFirstA1RadioId;
                // wxRB_GROUP on the first button opens the group and the following ones join it,
                // so the list must give the three in order and next to each other.
                radios_[static_cast<std::size_t>(i)] =
                    new wxRadioButton(panel_, c.id, tuningText(c.label), at, size, i == 0 ? wxRB_GROUP : 0);
                focusable.emplace_back(c.rect, radios_[static_cast<std::size_t>(i)]);
                break;
            }
            case WindowControl::Kind::Status: {
                // wxST_NO_AUTORESIZE keeps the fitted size when the text changes. The label starts
                // empty and is filled by updateTuningStatus at the end of the constructor.
                auto* label = new wxStaticText(panel_, wxID_ANY, "", at, size, wxST_NO_AUTORESIZE);
                // A value label carries its slider's id; the a¹ status line has id 0, matches no
                // slider and becomes status_.
                if (const auto which = tuningSliderOf(c.id)) values_[static_cast<std::size_t>(*which)] = label;
                else status_ = label;
                break;
            }
            case WindowControl::Kind::Slider: {
                // Dereferenced without a check: listed sliders take their ids from the same table
                // tuningSliderOf searches.
                const TuningSlider which = *tuningSliderOf(c.id);
                const SliderRange range = sliderRange(which);
                wxSlider* slider = new wxSlider(panel_, c.id, sliderPosition(which, settings_.tuning.currentTuning),
                                                range.low, range.high, at, size, wxSL_HORIZONTAL | wxSL_AUTOTICKS);
                // In tenths of a hertz, so a mark every 10 Hz.
                if (which == TuningSlider::A1) slider->SetTickFreq(100);
                sliders_[static_cast<std::size_t>(which)] = slider;
                focusable.emplace_back(c.rect, slider);
                // The editor saves by kind of move, so each scroll event type must map to the
                // right one: THUMBTRACK mapped to Step would write the preference during a drag.
                const std::pair<wxEventTypeTag<wxScrollEvent>, SliderMove> moves[] = {
                    {wxEVT_SCROLL_THUMBTRACK, SliderMove::ThumbTrack}, {wxEVT_SCROLL_THUMBRELEASE, SliderMove::ThumbPosition},
                    {wxEVT_SCROLL_CHANGED, SliderMove::EndScroll},     {wxEVT_SCROLL_LINEUP, SliderMove::Step},
                    {wxEVT_SCROLL_LINEDOWN, SliderMove::Step},         {wxEVT_SCROLL_PAGEUP, SliderMove::Step},
                    {wxEVT_SCROLL_PAGEDOWN, SliderMove::Step},         {wxEVT_SCROLL_TOP, SliderMove::Step},
                    {wxEVT_SCROLL_BOTTOM, SliderMove::Step}};
                // `move = move` copies the value into the handler, which outlives this array;
                // C++17 also does not allow a structured binding to be captured by its plain name.
                for (const auto& [type, move] : moves)
                    slider->Bind(type, [this, which, move = move](wxScrollEvent&) { onSlider(which, move); });
                break;
            }
            default:
                break;
        }
    }
    // Tab goes through the controls as they are read, from the top; the focus starts on the
    // temperament.
    std::stable_sort(focusable.begin(), focusable.end(), [](const auto& a, const auto& b) {
        // Needed because the list is not in reading order: by the given places the restore button,
        // at top 566, comes after the wind slider at 678. Controls with equal tops, such as the
        // radio buttons, go by their left edge.
        return a.first.top != b.first.top ? a.first.top < b.first.top : a.first.left < b.first.left;
    });
    for (const auto& [rect, control] : focusable) order_.push_back(control);
    // Both functions read members of this window; focus_ is declared after order_ and is therefore
    // destroyed before it.
    focus_ = std::make_unique<FocusOrder>(*this, [this] { return order_; }, [this] { return choice_; });
    // Where the screen has room as given; a shorter screen scrolls it.
    placeInWorkArea(*this, kTuningWindowPlace, *least, owner);
    // Command events travel up from the controls through their parents to the frame, so one
    // handler serves them all and tells them apart by id.
    Bind(wxEVT_BUTTON, &TuningWindow::onCommand, this);
    Bind(wxEVT_CHOICE, &TuningWindow::onCommand, this);
    Bind(wxEVT_RADIOBUTTON, &TuningWindow::onCommand, this);
    Bind(wxEVT_CLOSE_WINDOW, &TuningWindow::onClose, this);
    closeWhenDestroyedFromOutside(*this);
    updateTuningStatus();
    // The timer's tuning line asks for fresh labels once the original a¹ is measured.
    settings_.tuning.updateTuningStatus = [this] { updateTuningStatus(); };
}

// The hook captures this window; left in place, its next call would reach a destroyed object.
TuningWindow::~TuningWindow() { settings_.tuning.updateTuningStatus = nullptr; }

// Also called by the custom temperament window. Clear drops the selection, so it is set again by
// id, as entry numbers may have shifted. If the current id is gone, the list shows entry 0 while
// the setting keeps its value.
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
    // Sets only texts that differ, which spares needless repainting when the timer calls. The null
    // check covers the reed label, which does not exist without reed ranks.
    auto set = [](wxStaticText* label, const std::string& value) {
        if (label != nullptr && label->GetLabel() != tuningText(value)) label->SetLabel(tuningText(value));
    };
    set(status_, labels.status);
    set(values_[static_cast<std::size_t>(TuningSlider::A1)], labels.a1);
    set(values_[static_cast<std::size_t>(TuningSlider::Flue)], labels.flue);
    set(values_[static_cast<std::size_t>(TuningSlider::Reed)], labels.reed);
    set(values_[static_cast<std::size_t>(TuningSlider::AttractionStrength)], labels.attraction);
    set(values_[static_cast<std::size_t>(TuningSlider::AttractionTime)], labels.time);
    set(values_[static_cast<std::size_t>(TuningSlider::Wind)], labels.wind);
    // Neither this button nor the a¹ slider below is checked for null: tuningControls lists them
    // for every organ.
    radios_[static_cast<std::size_t>(labels.a1Radio)]->SetValue(true);
    slider(TuningSlider::A1)->Enable(labels.a1SliderEnabled);
}

// custom_ is a weak reference that turns null when the window is destroyed, so a closed one is
// made anew. The callback captures this window, which is the parent of the new one.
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
        // Button id 9064 gives 2, the manual mode, and the refresh hook then enables the a¹
        // slider.
        editor_.chooseA1Mode(id - kFirstA1RadioId);
    } else if (id == kDefineTemperamentId) {
        openCustomTemperamentWindow();
    } else if (id == kRestoreAttractionId) {
        // The editor's refresh updates the labels but not the slider positions, so both sliders
        // are moved here, after the settings have changed. SetValue sends no scroll event, so
        // nothing is stored twice.
        editor_.restoreAttractionDefaults(settings_.tuning.organCouplingTimeMs);
        for (const TuningSlider which : {TuningSlider::AttractionStrength, TuningSlider::AttractionTime})
            slider(which)->SetValue(sliderPosition(which, settings_.tuning.currentTuning));
    } else if (id == kCloseTuningId) {
        Close(true);
    } else {
        // Events that are not handled here go on to other handlers.
        event.Skip();
    }
}

// The position comes from the slider itself, not from the event, so all bound event types are
// treated alike.
void TuningWindow::onSlider(TuningSlider which, SliderMove move) {
    if (wxSlider* s = slider(which)) editor_.moveSlider(which, s->GetValue(), move);
}

// The custom window goes first, as it uses this window's callback. Saving here also keeps a drag
// whose end was never reported.
void TuningWindow::onClose(wxCloseEvent&) {
    if (custom_) custom_->Destroy();
    settings_.tuning.saveTuningSettings();
    Destroy();
}

// Empty for the reed slider of an organ without reed ranks.
std::string TuningWindow::valueLabel(TuningSlider which) const {
    const wxStaticText* label = values_[static_cast<std::size_t>(which)];
    return label != nullptr ? label->GetLabel().utf8_string() : std::string();
}

std::string TuningWindow::statusText() const { return status_->GetLabel().utf8_string(); }

// The weak reference turns null once the window is destroyed, so the next call makes a new one.
// While it lives there is only one for the handle, which matters because the settings have a
// single status hook. Iconize(false) brings back a minimised window before it is raised.
void openTuningWindow(wxWeakRef<TuningWindow>& handle, wxWindow* owner, settings::OrganSettings& settings,
                      WindowPrompter& prompter) {
    if (!handle) handle = new TuningWindow(owner, settings, prompter);
    handle->Show();
    handle->Iconize(false);
    handle->Raise();
}

}  // namespace sonnarius::windows
