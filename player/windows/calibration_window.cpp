#include "player/windows/calibration_window.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/settings.h>
#include <wx/stattext.h>

#include "gui/outside_destroy.h"
#include "player/windows/calibration_layout.h"
#include "player/windows/window_fit.h"
#include "gui/window_text.h"

namespace sonnarius::windows {

namespace {

wxRect rect(const WindowRect& r) { return wxRect(r.left, r.top, r.width(), r.height()); }

std::size_t indexOf(measure::AcousticCommand command) { return static_cast<std::size_t>(command) - 1; }

}  // namespace

CalibrationWindow::CalibrationWindow(ViewSource view, Poster post)
    : gui::TopLevel<wxFrame>(nullptr, wxID_ANY, gui::windowText(kCalibrationTitle),
              wxPoint(kCalibrationPlace.left, kCalibrationPlace.top),
              wxSize(kCalibrationPlace.width(), kCalibrationPlace.height()),
              wxSTAY_ON_TOP | wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX, gui::nameText(kCalibrationClassName)),
      view_(std::move(view)),
      post_(std::move(post)),
      refresh_(this) {
    // The window of a measuring run, which its close ends: Escape does not.
    keepOpenOnEscape();
    // The controls take the default GUI font in bold, as a plain dialog's system font reads.
    wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    font.SetWeight(wxFONTWEIGHT_BOLD);
    // Where given, moved into the work area. A screen narrower than the given window narrows the
    // status and the buttons to the window, down to what their texts need; one smaller still
    // scrolls the content.
    WindowSize least = controlsExtent(calibrationControls(), kCalibrationStatusArea.left);
    auto* viewport = new ScrollingContent(this, [this](std::int32_t) { return least_; });
    panel_ = &viewport->content();
    panel_->SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE));
    panel_->SetFont(font);
    status_ = new wxStaticText(panel_, wxID_ANY, wxString(), rect(kCalibrationStatusArea).GetPosition(),
                               rect(kCalibrationStatusArea).GetSize(), wxST_NO_AUTORESIZE);
    int widest = 0;
    for (const CalibrationButton& b : kCalibrationButtons) {
        const int id = static_cast<int>(b.command);
        wxButton* button = new wxButton(panel_, id, gui::windowText(b.label), rect(b.area).GetPosition(),
                                        rect(b.area).GetSize());
        buttons_[indexOf(b.command)] = button;
        button->Bind(wxEVT_BUTTON, [this, command = b.command](wxCommandEvent&) { post_(command); });
        widest = std::max(widest, button->GetBestSize().GetWidth());
    }
    least.width = std::min(least.width, widest + 2 * kCalibrationStatusArea.left);
    least_ = least;
    viewport->refit();
    panel_->Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        const int width = std::clamp(event.GetSize().GetWidth() - 2 * kCalibrationStatusArea.left,
                                     least_.width - 2 * kCalibrationStatusArea.left, kCalibrationStatusArea.width());
        status_->SetSize(wxSize(width, kCalibrationStatusArea.height()));
        for (wxButton* button : buttons_) button->SetSize(wxSize(width, button->GetSize().GetHeight()));
        event.Skip();
    });
    placeInWorkArea(*this, kCalibrationPlace, least, nullptr);
    Bind(wxEVT_CLOSE_WINDOW, &CalibrationWindow::onClose, this);
    // Destroyed by another program, it cannot stay as its close button keeps it: the test is
    // aborted as that close aborts it, and the window goes.
    gui::watchOutsideDestroy(*this, [this] {
        if (othersOpen()) post_(measure::AcousticCommand::abort);
        Destroy();
    });
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) { refreshStatus(); });
    refreshStatus();
    refresh_.Start(kCalibrationRefreshMs);
    Show();
}

CalibrationWindow::~CalibrationWindow() { refresh_.Stop(); }

wxButton& CalibrationWindow::button(measure::AcousticCommand command) { return *buttons_[indexOf(command)]; }

void CalibrationWindow::refreshStatus() {
    const measure::AcousticView view = view_().value_or(measure::AcousticView{});
    // The control keeps a text that did not change, so it does not flicker every 250 ms.
    std::string text = calibrationStatusText(view);
    for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) text.erase(at, 1);
    const wxString shown = gui::windowText(text);
    if (status_->GetLabel() != shown) status_->SetLabel(shown);
    const std::array<bool, 4> enabled = calibrationButtonsEnabled(view.state);
    for (std::size_t i = 0; i < buttons_.size(); ++i) buttons_[i]->Enable(enabled[i]);
}

// Whether another top-level window stays: when the last one goes, the toolkit closes this one too
// and the program ends.
bool CalibrationWindow::othersOpen() const {
    for (wxWindow* w : wxTopLevelWindows)
        if (w != this && !w->IsBeingDeleted() && !wxPendingDelete.Member(w)) return true;
    return false;
}

void CalibrationWindow::onClose(wxCloseEvent& event) {
    // The title bar's close aborts the test; the window stays, so the listener still sees the end.
    if (event.CanVeto() && othersOpen()) {
        post_(measure::AcousticCommand::abort);
        event.Veto();
        return;
    }
    Destroy();
}

CalibrationHost::CalibrationHost(std::function<void(const std::string&)> said)
    : said_(std::move(said)), watch_(this) {
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) { check(); });
    watch_.Start(kCalibrationRefreshMs);
}

// The loop has ended by then, so the window goes at once rather than at the next idle time.
CalibrationHost::~CalibrationHost() {
    watch_.Stop();
    delete window_.get();
}

void CalibrationHost::check() {
    if (made_ || !link_.everAttached()) return;
    made_ = true;
    window_ = new CalibrationWindow([this] { return link_.view(); },
                                    [this](measure::AcousticCommand command) { return link_.post(command); });
    if (said_) said_("acoustic calibration window: shown");
}

}  // namespace sonnarius::windows
