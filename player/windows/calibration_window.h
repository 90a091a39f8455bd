#pragma once
#include <wx/frame.h>
#include <wx/timer.h>
#include <wx/weakref.h>

#include <array>
#include <functional>
#include <optional>
#include <string>

#include "gui/top_level.h"
#include "player/measure/acoustic_test.h"
#include "player/program/calibration_link.h"
#include "player/windows/window_rect.h"

class wxButton;
class wxStaticText;

// The acoustic calibration window: the test's status and four buttons with which a listener says
// what he hears (start, dropout audible, clean again, abort). It stays on top, cannot be resized,
// rereads the status every 250 ms, and closing it through its title bar aborts the test and keeps
// it open (while another window, the main window, is open). Main thread only.
namespace sonnarius::windows {

class CalibrationWindow final : public gui::TopLevel<wxFrame> {
public:
    // `view` gives the test's state (none: the window shows the ready state); `post` sends an
    // answer. Both are called on the main thread.
    using ViewSource = std::function<std::optional<measure::AcousticView>()>;
    using Poster = std::function<bool(measure::AcousticCommand)>;
    CalibrationWindow(ViewSource view, Poster post);
    ~CalibrationWindow() override;

    // Rewrites the status text and the buttons' states from the view now.
    void refreshStatus();

    wxStaticText& status() { return *status_; }
    wxButton& button(measure::AcousticCommand command);
    wxWindow& panel() { return *panel_; }
    // The main window's close ends the program; this window does not keep it running.
    bool ShouldPreventAppExit() const override { return false; }

private:
    void onClose(wxCloseEvent& event);
    bool othersOpen() const;

    ViewSource view_;
    Poster post_;
    wxWindow* panel_ = nullptr;
    wxStaticText* status_ = nullptr;
    std::array<wxButton*, 4> buttons_{};
    WindowSize least_;  // what the content needs: the texts' widths, the given height
    wxTimer refresh_;
};

// The main thread's side of a reference run's calibration with the main window: the window appears
// once the audio worker attaches the run's calibration to `link()` and stays until the program
// ends. Made after the toolkit started.
class CalibrationHost final : public wxEvtHandler {
public:
    // `said` takes the line that the window is shown (null: not said).
    explicit CalibrationHost(std::function<void(const std::string&)> said = {});
    ~CalibrationHost() override;

    program::CalibrationLink& link() { return link_; }
    // The window while it is shown (null before a calibration was attached).
    CalibrationWindow* window() const { return window_.get(); }
    // Makes the window once a calibration was attached; the host's timer calls it.
    void check();

private:
    program::CalibrationLink link_;
    std::function<void(const std::string&)> said_;
    // Tracked: the toolkit closes the window itself when the main window, the last other, goes.
    wxWeakRef<CalibrationWindow> window_;
    bool made_ = false;  // once only
    wxTimer watch_;
};

}  // namespace sonnarius::windows
