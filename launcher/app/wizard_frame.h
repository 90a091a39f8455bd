#pragma once
#include <wx/frame.h>
#include <wx/timer.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gui/top_level.h"
#include "gui/event_poster.h"
#include "gui/modal_boxes.h"
#include "launcher/app/app_state.h"
#include "launcher/app/engine_support.h"
#include "launcher/app/machine.h"
#include "launcher/app/page_layout.h"
#include "launcher/app/privacy_notice.h"
#include "launcher/app/report_files.h"
#include "launcher/app/run_ending.h"
#include "launcher/app/prompter.h"
#include "launcher/app/terminal.h"
#include "launcher/procedure/clock.h"

class wxPanel;
class wxScrolledWindow;
class wxFont;
class wxCommandEvent;
class wxCloseEvent;
class wxSizeEvent;
class wxMoveEvent;
class wxTimerEvent;

// The launcher's window: a wizard of four pages (welcome, setup, running, result) whose controls
// all exist for the window's life; a page change hides the others' controls and lays the page out
// again. The window owns the application state while it lives. Main thread only; the test thread
// reaches it through posted tasks.
namespace sonnarius::app {

struct WizardServices {
    Machine* machine = nullptr;
    Prompter* prompter = nullptr;
    EngineSupport* engine = nullptr;               // none: every test is simulated
    procedure::Clock* simulationClock = nullptr;   // none: the steady clock
    const Terminal* terminal = nullptr;            // what has no place in the window; none: unsaid
    SubmitLimits submitLimits;                     // how long a submission may take
    OperatorInfo operatorInfo = builtInOperator();  // whom the privacy notice names
};

class WizardFrame final : public gui::TopLevel<wxFrame> {
public:
    // Creates the controls, restores the saved placement and shows the welcome page (not yet the
    // window itself: `present` does).
    WizardFrame(AppState& state, const WizardServices& services, const std::string& title);
    ~WizardFrame() override;

    // Shows the window (without taking the focus in automation mode), maximised when it was.
    void present();
    // Window thread: SIGTERM, SIGINT, SIGHUP or SIGQUIT (`signal`, 0 when not known) came. Ends
    // any box that is open first, then closes as the window's close button does, without the
    // question: the run ends as run_ending.h says (a running test cancelled and joined, which is
    // said, the report asked for saved with what was finished), and the settings are saved.
    void closeForSignal(int signal = 0);

    // What tests drive and read.
    wxWindow* control(Control c) const { return controls_[static_cast<int>(c)]; }
    AppState& state() { return state_; }
    void showPage(std::int32_t page);
    // Runs a command as a press of button `id` (200-203), the menu item 300, or a choice change
    // (101 device, 106 buffer, 102 drive).
    void command(int id);
    // The text a static control shows, before wrapping.
    std::string labelText(Control c) const;

private:
    void createControls();
    void createFonts();
    void applyFonts();
    void setLabel(Control c, const std::string& text);
    int textHeight(Control c, int width);
    // What the layout of the shown page is computed from: the client size and the controls' texts.
    LayoutInput layoutInput();
    void layoutPage();
    void showControl(Control c, bool shown);

    // Setup page.
    void fillSetupPage();
    void onDeviceChanged();
    void fillBufferChoice();
    void updateBufferHint();
    void onDriveChanged();
    void updateSystemSummary();
    // Lays the setup page out and grows the window (within its display) until its notes end above
    // the buttons whole.
    void fitSetupPage();
    std::string setupNotes() const;
    const procedure::AudioDevice* selectedDevice() const;
    const DriveEntry* selectedDrive() const;
    // Whether the page offers the device or drive the settings remember.
    bool savedDeviceOffered() const;
    bool savedDriveOffered() const;
    bool simulationEntrySelected() const;

    // Test.
    void startTest();
    void onProgress();
    void onTestFinished();

    // Result page.
    void showResultStatus(const std::string& line);
    // Why Submit is greyed out, beside it; nothing while it can be pressed.
    void updateSubmitNote();
    // Grows the window (within its display) until the report shows whole.
    void fitReport();
    // The report's text wrapped to the report's present width.
    void wrapReport();
    // Asks for a file and writes the report and its JSON there; false when nothing was saved.
    bool saveReport();
    // The automation's save of the report --auto-save asked for, with its status line.
    void saveAskedReportOnPage();
    // The result page's status line of a save to `target`; false when it failed.
    bool showSaveStatus(const std::string& target, const SavedReport& saved);
    // Starts sending the payload to the endpoint, asking first when `confirm` is set; false when
    // no submission started (no endpoint, one under way, declined, no thread).
    bool submitResults(bool confirm);
    void onSubmitReply(const SubmitReply& reply);
    void copyReport();
    void showPrivacyNotice();

    // Automation.
    void onTimer(wxTimerEvent& event);
    void saveScreenshot(const char* pageName);
    // Closes the window after the current event, or after a screenshot under way: a capture lets
    // pending events run, and the window must outlive it.
    void closeSoon();

    // Another program destroyed the window's display window: the window ends as on a signal, but
    // nothing of it is stored (its fields are gone) and the program ends with 1.
    void onDestroyedFromOutside();
    // A button's click: mouse presses in quick succession act once (the second press of a double
    // click would press the next page's button that took the place: Start test after Next, Cancel
    // after Start test).
    void onButton(wxCommandEvent& event);

    void onClose(wxCloseEvent& event);
    void onSize(wxSizeEvent& event);
    void onMove(wxMoveEvent& event);
    void rememberNormalPlacement();
    // Opens at the saved placement where a person can reach the window there, else centred on the
    // work area; never larger than the work area.
    void placeOnScreen();
    // Automation: a test that cannot start ends the run (exit code 1) after saying why on the
    // terminal (`saysItCannotStart`: the text says so itself).
    void failAutomation(const std::string& why, bool saysItCannotStart = false);
    // How the window's close ends the run.
    RunEnd closingEnd() const;

    AppState& state_;
    WizardServices services_;
    gui::EventPoster poster_;
    wxPanel* panel_ = nullptr;
    wxScrolledWindow* content_ = nullptr;  // the page's controls, above the fixed row of buttons
    std::array<wxWindow*, kControlCount> controls_{};
    wxWindow* fieldProbe_ = nullptr;   // hidden: the natural height of a field
    wxWindow* choiceProbe_ = nullptr;  // hidden: the natural height of a drop-down
    std::array<std::string, kControlCount> labels_{};
    std::unique_ptr<wxFont> fonts_[4];
    wxTimer timer_;
    gui::CloseAfterBoxes signalClose_;  // the close once every open box's event has returned
    int dpi_ = 96;
    bool latencyFieldEnabled_ = false;
    bool driverChosen_ = false;
    // The user picked a device or a drive on the setup page: only then is a remembered one the
    // page does not offer replaced (rememberedChoice).
    bool devicePicked_ = false;
    bool drivePicked_ = false;
    std::vector<std::uint32_t> bufferEntries_;
    std::uint32_t serverPeriod_ = 0;  // the chosen JACK server's period, 0 when none or unknown
    wxRect normalPlacement_;
    bool closing_ = false;
    bool signalled_ = false;  // the close comes from a termination signal: nobody is asked
    int signal_ = 0;          // which one, when known
    bool capturing_ = false;
    bool closeAfterCapture_ = false;
    bool testEndedInCapture_ = false;  // the test ended while a capture ran events: shown after it
    bool closeAsked_ = false;  // the automation has asked to close: its work is done
    bool destroyedFromOutside_ = false;
    long lastPressTime_ = 0;     // the display server's time of the last press on a button
    int pressOf_ = 0;            // the button pressed with the mouse, until its release is handled
    bool pressIgnored_ = false;  // that press followed the one before it too quickly to be its own
};

// Page names of the screenshot files.
const char* pageName(std::int32_t page);
// A screenshot's file name: "<counter, two digits or more>_<name>.bmp" ("03_running.bmp").
std::string screenshotFileName(std::int32_t counter, const char* name);
// Whether a file name is one screenshotFileName makes.
bool isScreenshotFileName(const std::string& name);

}  // namespace sonnarius::app
