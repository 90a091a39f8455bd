#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/clipbrd.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/dialog.h>
#include <wx/display.h>
#include <wx/gauge.h>
#include <wx/settings.h>
#include <wx/timer.h>

#include <csignal>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "gui/window_capture.h"
#include "launcher/app/dialog_prompter.h"
#include "launcher/app/run_ending.h"
#include "launcher/procedure/engine_executor.h"
#include "launcher/texts/ui_texts.h"
#include "tests/launcher/app/windows/wizard_fixture.h"
#include "tests/support/gui/artefacts.h"
#include "tests/support/gui/screen_windows.h"
#include "tests/support/procedure/scripted_executor.h"

namespace {

namespace app = sonnarius::app;
namespace procedure = sonnarius::procedure;
using app::Control;
using app::testing::Wizard;
using sonnarius::gui::testing::runEventsUntil;
using sonnarius::gui::testing::runPendingEvents;

constexpr const char* kSuite = "wizard";

std::string tr(unsigned id) { return std::string(sonnarius::texts::tr(1, id)); }
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

void keepScreenshot(Wizard& w, const std::string& name) {
    const std::string error = sonnarius::gui::testing::saveScreenshot(*w.frame, kSuite, name);
    EXPECT_EQ(error, "") << name;
}

const procedure::AudioDevice kOutput{procedure::kApiPcm, "default", "Default ALSA Output (default)", true};
const procedure::AudioDevice kServer{procedure::kApiDriver, "JACK", "default (system:playback_1)", false};

TEST(WizardWindow, PagesFollowNextAndBackAndTheAddressIsChecked) {
    Wizard w(true);
    w.state.settings.testerName = "Saved Name";
    auto& frame = w.open();
    EXPECT_EQ(w.state.page, app::kWelcomePage);
    EXPECT_EQ(frame.labelText(Control::Title), "Welcome");
    EXPECT_EQ(w.field(Control::NameField)->GetValue(), "Saved Name");
    EXPECT_TRUE(frame.control(Control::Button200)->IsShown());
    EXPECT_FALSE(frame.control(Control::Button201)->IsShown());
    keepScreenshot(w, "welcome");

    w.field(Control::NameField)->ChangeValue("  Organist  ");
    w.field(Control::EmailField)->ChangeValue("organist@example");
    frame.command(200);
    EXPECT_EQ(w.state.page, app::kWelcomePage);
    ASSERT_EQ(w.prompter.told.size(), 1u);
    EXPECT_EQ(w.prompter.told[0], tr(86));

    w.field(Control::EmailField)->ChangeValue(" organist@example.org ");
    frame.command(200);
    EXPECT_EQ(w.state.page, app::kSetupPage);
    EXPECT_EQ(w.state.settings.testerName, "Organist");
    EXPECT_EQ(w.state.settings.testerEmail, "organist@example.org");
    EXPECT_EQ(frame.labelText(Control::Title), "Settings");
    EXPECT_TRUE(frame.control(Control::DeviceChoice)->IsShown());
    EXPECT_FALSE(frame.control(Control::NameField)->IsShown());
    keepScreenshot(w, "setup");

    frame.command(201);
    EXPECT_EQ(w.state.page, app::kWelcomePage);
    // A build without an operator says so, names no page to visit and offers no voucher.
    frame.command(300);
    EXPECT_EQ(w.prompter.privacyContent, tr(127));
    EXPECT_EQ(w.prompter.privacyLink, "");
    EXPECT_EQ(frame.labelText(Control::VoucherNote), tr(sonnarius::texts::kEmailNoteNoOperator));
    EXPECT_FALSE(has(frame.labelText(Control::VoucherNote), "voucher"));
}

TEST(WizardWindow, ABuildWithAnOperatorOffersItsVoucher) {
    Wizard w(true);
    w.operatorInfo = {"Example Organ Works GmbH", "Orgelweg 1, 12345 Orgelstadt, Germany", "https://organ.example.org"};
    auto& frame = w.open();
    EXPECT_EQ(frame.labelText(Control::VoucherNote), tr(85));
}

TEST(WizardWindow, EnterInAFieldPressesTheDefaultButton) {
    Wizard w(true);
    auto& frame = w.open();
    ASSERT_TRUE(sonnarius::gui::testing::activate(frame)) << "the window did not get the keyboard";
    w.field(Control::NameField)->SetFocus();
    ASSERT_TRUE(runEventsUntil([&] { return w.field(Control::NameField)->HasFocus(); }, std::chrono::minutes(2)))
        << "the name field did not get the focus";
    ASSERT_TRUE(sonnarius::gui::testing::typeKey(WXK_RETURN)) << "the window did not take Enter";
    EXPECT_TRUE(w.waitForPage(app::kSetupPage));
}

// Tab on the keyboard takes the setup page's buttons as they stand, from the left: "Zurück",
// "Test starten", "Beenden". It took "Test starten" before "Zurück", the order they were made in.
TEST(WizardWindow, TabTakesTheButtonsAsThePageShowsThem) {
    Wizard w(true);
    w.state.settings.testerEmail = "organist@example.org";
    auto& frame = w.open();
    frame.command(200);
    ASSERT_EQ(w.state.page, app::kSetupPage);
    ASSERT_TRUE(sonnarius::gui::testing::activate(frame)) << "the window did not get the keyboard";
    std::vector<Control> buttons = {Control::Button201, Control::Button200, Control::Button203};
    std::sort(buttons.begin(), buttons.end(), [&](Control a, Control b) {
        return frame.control(a)->GetScreenPosition().x < frame.control(b)->GetScreenPosition().x;
    });
    ASSERT_EQ(buttons.front(), Control::Button201) << "\"Zurück\" does not stand at the left";
    frame.control(Control::Button201)->SetFocus();
    ASSERT_TRUE(runEventsUntil([&] { return frame.control(Control::Button201)->HasFocus(); }, std::chrono::minutes(2)))
        << "the first button did not get the focus";
    for (std::size_t next = 1; next < buttons.size(); ++next) {
        ASSERT_TRUE(sonnarius::gui::testing::typeKey(WXK_TAB)) << "the window did not take Tab";
        EXPECT_TRUE(runEventsUntil([&] { return frame.control(buttons[next])->HasFocus(); }, std::chrono::minutes(2)))
            << "Tab did not go on to button " << static_cast<int>(buttons[next]) - static_cast<int>(Control::Button200) + 200;
    }
}

TEST(WizardWindow, TheSetupPageShowsTheMachineAndRefusesALatencyOutsideItsRange) {
    Wizard w(true);
    w.machine.devices = {kOutput};
    w.machine.system.power = {3, false, true};  // a laptop on battery in the balanced profile
    auto& frame = w.open();
    frame.command(200);
    ASSERT_EQ(w.state.page, app::kSetupPage);
    EXPECT_EQ(w.choice(Control::DeviceChoice)->GetString(0), tr(45));
    EXPECT_EQ(w.choice(Control::DeviceChoice)->GetSelection(), 0);  // the simulation entry
    EXPECT_EQ(frame.labelText(Control::AudioHint), tr(96));       // no server listed
    EXPECT_EQ(frame.labelText(Control::DriveNote), "Detected: Test Disk (NVMe, SSD)");
    EXPECT_TRUE(has(frame.labelText(Control::SystemSummary), "Power mode: Balanced, on battery"));
    const std::string notes = frame.labelText(Control::SetupNotes);
    EXPECT_TRUE(has(notes, tr(122))) << notes;
    EXPECT_TRUE(has(notes, tr(60))) << notes;

    w.select(Control::DeviceChoice, 1, 101);
    EXPECT_TRUE(frame.control(Control::LatencyField)->IsEnabled());
    w.field(Control::LatencyField)->ChangeValue("4");
    frame.command(200);
    EXPECT_EQ(w.state.page, app::kSetupPage);
    ASSERT_EQ(w.prompter.told.size(), 1u);
    EXPECT_EQ(w.prompter.told[0], "Please enter a latency between 5 and 200 milliseconds.");
    EXPECT_EQ(w.state.settings.device, "ALSA: Default ALSA Output (default)");  // kept although refused
    EXPECT_EQ(w.machine.probes, 0);

    // On battery the start asks first; No keeps the setup page.
    w.field(Control::LatencyField)->ChangeValue("200");
    frame.command(200);
    ASSERT_EQ(w.prompter.asked.size(), 1u);
    EXPECT_TRUE(has(w.prompter.asked[0], tr(122)));
    EXPECT_EQ(w.state.page, app::kSetupPage);

    w.prompter.answers = {true};
    frame.command(200);
    EXPECT_EQ(w.state.page, app::kRunningPage);
    EXPECT_EQ(w.state.settings.latencyMs, 200);
    EXPECT_EQ(w.state.record.driver, "ALSA: Default ALSA Output (default)");
    EXPECT_EQ(w.state.record.toolVersion, "1.0.0-sim");  // the simulation, whatever the device
    EXPECT_EQ(w.state.record.engineVersion, "simulation");
    ASSERT_TRUE(w.waitForPage(app::kResultPage));
}

// A drive whose folder is not UTF-8 (a home folder "M\xfcller" in another encoding) is listed with
// its stray byte shown as U+FFFD (its entry was empty), and the setting saved for it selects it
// again; the test still goes to the folder itself.
TEST(WizardWindow, ADriveNamedInAnotherEncodingIsListedAndRemembered) {
    Wizard w(true);
    const std::string home = (w.folder / "M\xfcller").string();
    w.machine.driveList = {{home, "", 100}, {w.folder.path().string(), "Data", 500}};
    w.state.settings.drive = (w.folder / "M\xEF\xBF\xBDller").string();
    auto& frame = w.open();
    frame.command(200);
    ASSERT_EQ(w.state.page, app::kSetupPage);
    const std::string shown = w.choice(Control::DriveChoice)->GetString(0).utf8_string();
    EXPECT_TRUE(has(shown, "M\xEF\xBF\xBDller")) << shown;
    EXPECT_EQ(w.choice(Control::DriveChoice)->GetSelection(), 0);
    frame.command(200);
    ASSERT_EQ(w.state.page, app::kRunningPage);
    EXPECT_EQ(w.state.record.system.testDrive, home);
    EXPECT_EQ(w.state.settings.drive, (w.folder / "M\xEF\xBF\xBDller").string());
    ASSERT_TRUE(w.waitForPage(app::kResultPage));
}

// A drive and a device chosen last time that the page does not offer now (a drive not mounted, a
// server not running) are said on the setup page with what the test uses instead, and stay the
// settings until the user picks others: the test runs on what is offered, and the settings file
// keeps the user's (the drive was replaced by the one offered, and "/" saved, without a word).
TEST(WizardWindow, ARememberedDriveAndDeviceNotOfferedAreSaidAndKept) {
    for (const bool picked : {false, true}) {
        SCOPED_TRACE(picked);
        Wizard w(true);
        w.machine.devices = {kOutput};
        w.state.settings.drive = "/media/usb";
        w.state.settings.device = "JACK: studio (system:playback_1)";
        auto& frame = w.open();
        frame.command(200);
        ASSERT_EQ(w.state.page, app::kSetupPage);
        const std::string drive = w.folder.path().string();
        const std::string notes = frame.labelText(Control::SetupNotes);
        EXPECT_TRUE(has(notes, "The drive chosen last time, /media/usb, is not offered now; the test uses " + drive +
                                   ". The setting stays /media/usb until you choose another drive."))
            << notes;
        EXPECT_TRUE(has(notes, "The audio device chosen last time, JACK: studio (system:playback_1), is not offered "
                               "now; the test uses " + std::string(tr(45))))
            << notes;
        if (picked) {
            w.select(Control::DriveChoice, 0, 102);
            w.select(Control::DeviceChoice, 1, 101);
            EXPECT_FALSE(has(frame.labelText(Control::SetupNotes), "chosen last time")) << "said no more once picked";
        }
        frame.command(200);
        ASSERT_EQ(w.state.page, app::kRunningPage);
        EXPECT_EQ(w.state.record.system.testDrive, drive);
        ASSERT_TRUE(w.waitForPage(app::kResultPage));
        ASSERT_TRUE(w.close());
        const std::string saved = sonnarius::fixtures::readWholeFile(w.state.settingsPath);
        EXPECT_TRUE(has(saved, picked ? "Drive=\"" + drive + "\"" : std::string("Drive=\"/media/usb\""))) << saved;
        EXPECT_TRUE(has(saved, picked ? std::string("Device=\"ALSA: Default ALSA Output (default)\"")
                                      : std::string("Device=\"JACK: studio (system:playback_1)\"")))
            << saved;
    }
}

// The setup page at about 770 pixels wide with more notes than the window holds (too little memory,
// a laptop on battery saver): the window grows until the notes end above the buttons whole; their
// last line was drawn under Back, Start test and Quit. Nothing is drawn in the buttons' row.
TEST(WizardWindow, TheSetupNotesWrapAboveTheButtons) {
    Wizard w(true);
    w.machine.system.ramFreeGb = 1.0;
    w.machine.system.power = {1, false, true};
    auto& frame = w.open();
    frame.SetSize(770, 520);
    // The display server applies the size when it gets to it.
    ASSERT_TRUE(runEventsUntil([&] { return frame.GetSize() == wxSize(770, 520); }, std::chrono::minutes(2)));
    frame.command(200);
    ASSERT_EQ(w.state.page, app::kSetupPage);
    wxWindow* notes = frame.control(Control::SetupNotes);
    wxWindow* backButton = frame.control(Control::Button201);
    // The display server reports the first size and then the grown one, each laid out as it
    // comes: what the page shows is read once the grown size has arrived.
    EXPECT_TRUE(runEventsUntil(
        [&] {
            return frame.GetSize().y > 520 && notes->GetRect().height > 0 &&
                   notes->GetRect().GetBottom() < backButton->GetRect().GetTop();
        },
        std::chrono::minutes(3)))
        << "the grown window did not lay the notes out above the buttons";
    const wxRect placed = notes->GetRect();
    const wxRect back = backButton->GetRect();
    EXPECT_LT(placed.GetBottom(), back.GetTop()) << "the notes end above the buttons";
    notes->InvalidateBestSize();
    EXPECT_GE(placed.height, notes->GetBestSize().y) << "whole";
    EXPECT_GT(frame.GetSize().y, 520) << "the window grew for them";
    EXPECT_EQ(frame.GetSize().x, 770);

    // The screen shows the grown window once the window manager has applied its size: read again
    // until the last line is there (or as it stands after a minute).
    sonnarius::gui::Pixels image;
    const auto dark = [&](int top, int bottom, int right) {
        int n = 0;
        for (int y = std::max(top, 0); y <= std::min(bottom, image.height - 1); ++y)
            for (int x = 0; x < std::min(right, image.width); ++x) {
                const std::uint32_t p = image.at(x, y);
                n += ((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF) < 3 * 100;
            }
        return n;
    };
    EXPECT_TRUE(runEventsUntil(
        [&] {
            image = sonnarius::gui::captureWindow(frame).image;
            return dark(placed.GetBottom() - 16, placed.GetBottom(), placed.GetRight()) > 20;
        },
        std::chrono::minutes(2)))
        << "the screen did not show the notes' last line";
    ASSERT_FALSE(image.empty());
    EXPECT_EQ(dark(back.GetTop(), back.GetBottom(), back.GetLeft() - 2), 0) << "nothing beside the buttons";
    EXPECT_GT(dark(placed.GetBottom() - 16, placed.GetBottom(), placed.GetRight()), 20) << "the last line is drawn";
    keepScreenshot(w, "setup-notes-above-buttons");
}

TEST(WizardWindow, AServerTakesTheDriverBufferAndTheTestItsFrames) {
    Wizard w(true);
    w.machine.devices = {kServer, kOutput};
    w.state.settings.device = "default (system:playback_1)";  // a driver's bare name selects it
    auto& frame = w.open();
    frame.command(200);
    EXPECT_EQ(w.choice(Control::DeviceChoice)->GetSelection(), 1);
    EXPECT_EQ(frame.labelText(Control::AudioHint), tr(95));
    EXPECT_TRUE(frame.control(Control::BufferChoice)->IsShown());
    EXPECT_FALSE(frame.control(Control::LatencyField)->IsShown());
    EXPECT_EQ(frame.labelText(Control::LatencyLabel), tr(104));
    // Each number bound to its unit, as every window text writes it.
    EXPECT_EQ(w.choice(Control::BufferChoice)->GetString(1).utf8_string(), "256\u00a0frames (5.3\u00a0ms, default)");
    w.select(Control::BufferChoice, 2, 106);
    EXPECT_EQ(w.state.settings.asioBuffer, 512);
    EXPECT_TRUE(has(frame.labelText(Control::LatencyHint), "512 frames = 10.7 ms"));

    w.select(Control::DeviceChoice, 2, 101);  // back to an output: the latency field again
    EXPECT_FALSE(frame.control(Control::BufferChoice)->IsShown());
    EXPECT_TRUE(frame.control(Control::LatencyField)->IsShown());
    w.select(Control::DeviceChoice, 1, 101);
    EXPECT_EQ(w.choice(Control::BufferChoice)->GetSelection(), 2);

    frame.command(200);
    ASSERT_EQ(w.state.page, app::kRunningPage);
    EXPECT_EQ(w.state.record.planFrames, 512u);
    EXPECT_EQ(w.state.record.doubledFrames, 1024u);
    EXPECT_EQ(w.state.settings.device, "JACK: default (system:playback_1)");
    ASSERT_TRUE(w.waitForPage(app::kResultPage));
}

// The server runs at 1,024 frames: the page offers that period and takes it unless told otherwise,
// and says what the test does to the period before it starts; the test then runs at it.
TEST(WizardWindow, TheServersOwnPeriodIsOfferedAndItsChangeIsSaid) {
    Wizard w(true);
    w.machine.devices = {kServer, kOutput};
    w.machine.period = 1024;
    w.state.settings.device = "JACK: default (system:playback_1)";
    w.state.settings.asioBuffer = 2048;  // none of the offered ones
    auto& frame = w.open();
    frame.command(200);
    ASSERT_EQ(w.choice(Control::BufferChoice)->GetCount(), 4u);
    EXPECT_EQ(w.choice(Control::BufferChoice)->GetString(3).utf8_string(),
              "1,024\u00a0frames (21.3\u00a0ms, the JACK server's period)");
    EXPECT_EQ(w.choice(Control::BufferChoice)->GetSelection(), 3);
    // Wide enough for its longest entry, not cut after "the JACK".
    EXPECT_GE(w.choice(Control::BufferChoice)->GetSize().x, w.choice(Control::BufferChoice)->GetBestSize().x);
    EXPECT_TRUE(has(frame.labelText(Control::LatencyHint), "The JACK server runs at 1,024 frames, the test's buffer"))
        << frame.labelText(Control::LatencyHint);

    w.select(Control::BufferChoice, 1, 106);  // 256: the test changes the server's period, and says so
    EXPECT_TRUE(has(frame.labelText(Control::LatencyHint),
                    "The JACK server runs at 1,024 frames. The test sets its period to 256 frames"))
        << frame.labelText(Control::LatencyHint);
    w.select(Control::BufferChoice, 3, 106);
    frame.command(200);
    ASSERT_EQ(w.state.page, app::kRunningPage);
    EXPECT_EQ(w.state.record.planFrames, 1024u);
    EXPECT_EQ(w.state.record.doubledFrames, 2048u);
    EXPECT_EQ(w.state.settings.asioBuffer, 1024);
    ASSERT_TRUE(w.waitForPage(app::kResultPage));
}

// A first start (no buffer chosen before) takes the JACK server's own period, as the page says it
// does; a buffer chosen before is taken again, also one the page would not offer otherwise (it
// was replaced by the server's period, and saved so, without a word).
TEST(WizardWindow, AFirstStartTakesTheServersOwnPeriod) {
    struct Case {
        bool chosenBefore;
        std::int32_t saved;
        unsigned entries;
        int selected;  // of 128, 256, 512, 1024 (and 2048)
    };
    for (const Case c : {Case{false, 256, 4, 3}, Case{true, 256, 4, 1}, Case{true, 2048, 5, 4}}) {
        SCOPED_TRACE(c.chosenBefore);
        SCOPED_TRACE(c.saved);
        Wizard w(true);
        w.machine.devices = {kServer, kOutput};
        w.machine.period = 1024;
        w.state.settings.device = "JACK: default (system:playback_1)";
        w.state.settings.asioBuffer = c.saved;
        w.state.settings.asioBufferChosen = c.chosenBefore;
        auto& frame = w.open();
        frame.command(200);
        ASSERT_EQ(w.choice(Control::BufferChoice)->GetCount(), c.entries);
        EXPECT_EQ(w.choice(Control::BufferChoice)->GetSelection(), c.selected);
        EXPECT_EQ(w.state.settings.asioBuffer, c.chosenBefore ? c.saved : 1024);
    }
}

// A player carried by the build whose test loses its audio server in test 5 (a scripted executor
// stands in for it).
class ServerLosingEngine final : public app::EngineSupport {
public:
    bool resourcesPresent() override { return true; }
    int checkEmbedded(procedure::SelfCheckReport&, std::string&) override { return 0; }
    bool loadTestData(std::string&) override { return true; }
    std::unique_ptr<procedure::RunExecutor> createEngineExecutor(const std::string&, bool, const procedure::AudioDevice*,
                                                                 std::int32_t, std::string&,
                                                                 const procedure::RunLimits&, std::string&) override {
        auto executor = std::make_unique<sonnarius::fixtures::ScriptedExecutor>();
        auto* e = executor.get();
        e->answer = [e](const procedure::StageRequest& r) {
            if (r.mode != procedure::kModeAllRam || r.workers != 6) return e->model(r);
            e->engineGone = true;
            e->serverLost = "engine: ended by an error: the audio server stopped";
            procedure::StageResult lost;
            lost.reason = e->serverLost;
            lost.engineLost = true;
            return lost;
        };
        return executor;
    }
};

// A test that did not run to its end is no complete result: the result page says which tests did
// not run and why, and an unattended run ends with exit code 1.
TEST(WizardWindow, AnUnattendedTestThatDidNotRunToItsEndFails) {
    ServerLosingEngine engine;
    Wizard w(false);
    w.engine = &engine;
    w.machine.devices = {kServer};
    w.state.options.autoMode = true;
    auto& frame = w.open();
    ASSERT_TRUE(w.waitForPage(app::kResultPage));
    EXPECT_TRUE(w.state.automationFailed);
    const std::string status = frame.labelText(Control::Status);
    EXPECT_EQ(status.rfind("The test is incomplete: tests 5", 0), 0u) << status;
    EXPECT_TRUE(has(status, "9 did not run: engine: ended by an error: the audio server stopped")) << status;
}

// A player whose host is killed in a run of test 5: that test did not run to its end, the rest
// measure.
class HostLosingEngine final : public app::EngineSupport {
public:
    bool resourcesPresent() override { return true; }
    int checkEmbedded(procedure::SelfCheckReport&, std::string&) override { return 0; }
    bool loadTestData(std::string&) override { return true; }
    std::unique_ptr<procedure::RunExecutor> createEngineExecutor(const std::string&, bool, const procedure::AudioDevice*,
                                                                 std::int32_t, std::string&,
                                                                 const procedure::RunLimits&, std::string&) override {
        auto executor = std::make_unique<sonnarius::fixtures::ScriptedExecutor>();
        auto* e = executor.get();
        e->answer = [e](const procedure::StageRequest& r) {
            if (r.mode != procedure::kModeAllRam || r.workers != 6) return e->model(r);
            return e->loseEngine(r, "engine stopped during the run (exit code 137, ended by signal 9)");
        };
        return executor;
    }
};

// Every way an automated run ends before its test completed (Cancel and Yes, the window's close,
// a termination signal, a host lost) saves the report --auto-save asked for with what the test
// finished, marked incomplete, and ends the program with 1: a close and a signal saved none, and a
// cancelled run ended with 0.
TEST(WizardWindow, EveryEndingOfAnAutomatedRunSavesWhatItFinishedAndFails) {
    HostLosingEngine losing;
    const struct {
        const char* name;
        std::function<void(Wizard&)> end;  // empty: the test ends by itself
        const char* incomplete;            // the report's line under the answer, as it begins
    } cases[] = {
        {"Cancel",
         [](Wizard& w) {
             w.prompter.answers = {true};
             w.frame->command(200);
         },
         "Incomplete: tests 2\u20139 did not run: cancelled by the user"},
        {"close button", [](Wizard& w) { w.frame->Close(); }, "Incomplete: tests 2\u20139 did not run: cancelled by the user"},
        {"SIGTERM", [](Wizard& w) { w.frame->closeForSignal(SIGTERM); },
         "Incomplete: tests 2\u20139 did not run: cancelled by the user"},
        {"host lost", {},
         "Incomplete: test 5 did not run: engine stopped during the run (exit code 137, ended by signal 9)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool byItself = !c.end;
        Wizard w(!byItself, byItself ? 200.0 : 1.0);  // real time where the test runs until it is ended
        if (byItself) {
            w.engine = &losing;
            w.machine.devices = {kServer};
        }
        w.state.options.autoMode = true;
        w.state.options.autoExit = true;
        const auto report = w.folder / "rep.txt";
        w.state.options.autoSavePath = report.string();
        wxWindow* window = &w.open();
        if (!byItself) {
            // Test 4 begins once the test data is written: seen there, test 1 has finished.
            ASSERT_TRUE(runEventsUntil([&] { return w.frame->labelText(Control::Headline) == "Test 2 of 9 (test 4)"; },
                                       std::chrono::seconds(120)));
            c.end(w);
        }
        ASSERT_TRUE(runEventsUntil([&] { return wxTopLevelWindows.Find(window) == nullptr; }, std::chrono::seconds(120)));
        w.frame = nullptr;
        EXPECT_EQ(app::runExitCode(w.state), 1);
        const std::string text = sonnarius::fixtures::readWholeFile(report);
        EXPECT_NE(text.find(std::string("\r\n") + c.incomplete), std::string::npos) << text;
        EXPECT_NE(text.find("  Test 1 "), std::string::npos) << text;
        EXPECT_TRUE(std::filesystem::exists(w.folder / "rep.json"));
    }
}

TEST(WizardWindow, WithoutADeviceOrTheSimulationNothingStarts) {
    Wizard w(false);
    auto& frame = w.open();
    frame.command(200);
    ASSERT_EQ(w.state.page, app::kSetupPage);
    EXPECT_EQ(w.choice(Control::DeviceChoice)->GetCount(), 0u);
    EXPECT_FALSE(frame.control(Control::Button200)->IsEnabled());
    EXPECT_EQ(frame.labelText(Control::SetupNotes).rfind(tr(44), 0), 0u);
    EXPECT_TRUE(has(frame.labelText(Control::SetupNotes), tr(32)));  // the plan's reason
    frame.command(200);
    EXPECT_EQ(w.state.page, app::kSetupPage);
}

// A real run that cannot start says why, and advises about the drive's free space only where the
// drive may be the cause: not for damaged test data, nor for another test on the audio server.
TEST(WizardWindow, ARealRunThatCannotStartSaysWhy) {
    const std::string taken = std::string(procedure::kServerTakenRefusal) +
                              " 'default' (process 4711): two tests on one server set its period for each other";
    struct Case {
        bool player;
        std::string dataError, executorError, told;
    };
    const Case cases[] = {
        {false, "", "",
         "The test could not be prepared (this build carries no player to test with). Please check the free space on "
         "the selected drive."},
        {true, "", "cannot create a work folder in /data: No space left on device",
         "The test could not be prepared (cannot create a work folder in /data: No space left on device). Please "
         "check the free space on the selected drive."},
        {true, "truncated data pack", "",
         "The test data built into this program is damaged (truncated data pack). Please install the program again."},
        {true, "", taken, "The test cannot start now: " + taken + "."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.told);
        Wizard w(false);
        w.machine.devices = {kOutput};
        app::testing::RefusingEngine engine;
        engine.dataError = c.dataError;
        engine.executorError = c.executorError;
        if (c.player) w.engine = &engine;
        auto& frame = w.open();
        frame.command(200);
        frame.command(200);
        EXPECT_EQ(w.state.page, app::kSetupPage);
        ASSERT_EQ(w.prompter.told.size(), 1u);
        EXPECT_EQ(w.prompter.told[0], c.told);
        EXPECT_FALSE(w.state.testRunning);
    }
}

TEST(WizardWindow, ASimulatedRunShowsItsProgressAndEndsOnTheResultPage) {
    Wizard w(true, 40.0);  // the simulated minute in about two seconds
    w.state.options.simSeconds = 30.0;
    auto& frame = w.open();
    // The run waits in its first step until its progress has been seen: a loaded machine may hold
    // the window's thread for the whole run.
    w.clock.hold();
    frame.command(200);
    frame.command(200);
    ASSERT_EQ(w.state.page, app::kRunningPage);
    EXPECT_EQ(frame.labelText(Control::Title), tr(50));
    EXPECT_EQ(frame.control(Control::Button200)->GetLabel(), tr(64));
    auto* gauge = static_cast<wxGauge*>(frame.control(Control::Progress));
    const bool sawProgress = runEventsUntil(
        [&] {
            return has(frame.labelText(Control::Headline), " of 9") &&
                   has(frame.labelText(Control::PercentLine), "% done");
        },
        std::chrono::seconds(120));
    w.clock.letGo();
    bool sawBar = false;
    ASSERT_TRUE(runEventsUntil(
        [&] {
            if (w.state.page != app::kRunningPage) return true;
            if (!sawBar && gauge->GetValue() > 250 && gauge->GetValue() < 750) {
                sawBar = true;
                keepScreenshot(w, "running");
                // The bar's filled start and its empty end are painted differently (the theme draws
                // the bar as a band somewhere inside the control's height).
                const auto image = sonnarius::gui::captureWindow(*frame.GetChildren().front()).image;
                const wxRect bar = gauge->GetRect();
                bool filledDiffers = false;
                for (int y = bar.y; y < bar.GetBottom(); ++y)
                    filledDiffers = filledDiffers || image.at(bar.x + 3, y) != image.at(bar.x + bar.width - 4, y);
                EXPECT_TRUE(filledDiffers);
            }
            return false;
        },
        std::chrono::seconds(120)));
    EXPECT_TRUE(sawProgress);
    ASSERT_EQ(w.state.page, app::kResultPage);
    EXPECT_FALSE(w.state.testCancelled);
    EXPECT_EQ(frame.labelText(Control::Title), tr(57));
    EXPECT_EQ(frame.labelText(Control::Status).rfind(tr(58) + " " + tr(60), 0), 0u);
    // No address to submit to: said beside the greyed Submit, not in the status line.
    EXPECT_FALSE(has(frame.labelText(Control::Status), tr(82)));
    EXPECT_EQ(frame.labelText(Control::SubmitNote), tr(82));
    EXPECT_TRUE(frame.control(Control::SubmitNote)->IsShown());
    const wxRect note = frame.control(Control::SubmitNote)->GetRect();
    const wxRect submit = frame.control(Control::Button202)->GetRect();
    EXPECT_FALSE(note.Intersects(submit));
    EXPECT_FALSE(note.Intersects(frame.control(Control::Report)->GetRect()));
    const std::string report = w.field(Control::Report)->GetValue().utf8_string();
    EXPECT_TRUE(has(report, "Test 1")) << report;
    EXPECT_TRUE(has(report, "Test 9")) << report;
    EXPECT_FALSE(frame.control(Control::Button202)->IsEnabled());
    EXPECT_TRUE(frame.control(Control::Button201)->IsEnabled());
    EXPECT_GT(w.state.record.durationS, 0.0);
    EXPECT_TRUE(w.state.record.powerAtEndKnown);
    keepScreenshot(w, "result");

    frame.command(201);
    EXPECT_TRUE(has(frame.labelText(Control::Status), tr(72)));
    if (wxTheClipboard->Open()) {
        wxTextDataObject data;
        if (wxTheClipboard->GetData(data)) {
            EXPECT_TRUE(has(data.GetText().utf8_string(), "Test 1"));
        }
        wxTheClipboard->Close();
    }
}

// The automation with screenshots around a simulated test far shorter than the running page's
// timer (the simulated minute in 60 ms): the running page still gets its screenshot, taken as the
// test ends, and the result page is the fourth, where the running page's used to be skipped and
// the result numbered third.
TEST(WizardWindow, TheAutomationKeepsTheRunningPageOfATestShorterThanItsTimer) {
    Wizard w(true);
    const auto shots = w.folder / "shots";
    std::filesystem::create_directory(shots);
    w.state.options.autoMode = true;
    w.state.options.autoShotsFolder = shots.string();
    const auto taken = [&] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(shots))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    w.open();
    // Until the result page's screenshot is there.
    ASSERT_TRUE(runEventsUntil(
        [&] {
            const auto names = taken();
            return std::any_of(names.begin(), names.end(), [](const std::string& n) { return has(n, "_result"); });
        },
        std::chrono::seconds(120)));
    EXPECT_EQ(taken(), (std::vector<std::string>{"01_welcome.bmp", "02_setup.bmp", "03_running.bmp", "04_result.bmp"}));
}

TEST(WizardWindow, CancelAsksThenEndsTheTestEarly) {
    Wizard w(true, 1.0);  // real time: the test runs until cancelled
    auto& frame = w.open();
    frame.command(200);
    frame.command(200);
    ASSERT_EQ(w.state.page, app::kRunningPage);
    frame.command(200);  // the prompter says No
    ASSERT_EQ(w.prompter.asked.size(), 1u);
    EXPECT_EQ(w.prompter.asked[0], tr(55));
    EXPECT_TRUE(frame.control(Control::Button200)->IsEnabled());
    EXPECT_FALSE(w.state.test.cancelRequested());
    w.prompter.answers = {true};
    frame.command(200);
    EXPECT_FALSE(frame.control(Control::Button200)->IsEnabled());
    ASSERT_TRUE(w.waitForPage(app::kResultPage));
    EXPECT_TRUE(w.state.testCancelled);
    EXPECT_TRUE(w.state.record.cancelled);
    EXPECT_EQ(frame.labelText(Control::Status).rfind(tr(59), 0), 0u);
    EXPECT_TRUE(has(w.field(Control::Report)->GetValue().utf8_string(), "aborted: cancelled by the user"));
}

// Cancelled at "Test 2 of 9", which the running page names as the report numbers it ("(test 4)"),
// the test keeps what it finished: the test data's speed, which the saved report once read as
// "aborted: cancelled by the user" beside a later test's figure. Every other row of the report is
// a figure or aborted, the figures first in the order the tests run.
TEST(WizardWindow, ACancelKeepsTheFiguresOfTheTestsFinishedBeforeIt) {
    Wizard w(true, 1.0);  // real time: test 4's runs last seconds
    auto& frame = w.open();
    // A simulated test's pages quote no real test: "takes about 20 to 40 minutes" and "The test needs
    // about 10.8 GiB on /" stood on them.
    for (const Control c : {Control::Intro, Control::Notice})
        EXPECT_EQ(frame.labelText(c).find("20 to 40"), std::string::npos) << frame.labelText(c);
    EXPECT_NE(frame.labelText(Control::Intro).find("takes about 1 min"), std::string::npos) << frame.labelText(Control::Intro);
    frame.command(200);
    EXPECT_EQ(frame.labelText(Control::SetupNotes).find("The test needs about"), std::string::npos)
        << frame.labelText(Control::SetupNotes);
    EXPECT_NE(frame.labelText(Control::SetupNotes).find("The simulation writes no test file."), std::string::npos)
        << frame.labelText(Control::SetupNotes);
    frame.command(200);
    ASSERT_EQ(w.state.page, app::kRunningPage);
    // Test 4 begins only once the test data is written: seen there, test 1 has finished.
    ASSERT_TRUE(runEventsUntil([&] { return frame.labelText(Control::Headline) == "Test 2 of 9 (test 4)"; },
                               std::chrono::seconds(120)))
        << frame.labelText(Control::Headline);
    keepScreenshot(w, "running_test_4");
    w.clock.hold();  // the simulation waits where it stands until the cancel has been asked
    w.prompter.answers = {true};
    frame.command(200);
    ASSERT_EQ(w.prompter.asked.size(), 1u);
    EXPECT_EQ(w.prompter.asked[0], tr(55));
    w.clock.letGo();
    ASSERT_TRUE(w.waitForPage(app::kResultPage));
    EXPECT_TRUE(w.state.record.cancelled);
    const std::string report = w.field(Control::Report)->GetValue().utf8_string();
    const auto row = [&](int t) {
        const std::size_t at = report.find("  Test " + std::to_string(t) + " ");
        if (at == std::string::npos) return std::string();
        std::string line = report.substr(at, report.find('\n', at) - at);
        if (line.ends_with('\r')) line.pop_back();  // the field may keep the report's CR LF
        return line;
    };
    EXPECT_TRUE(has(row(1), " MiB/s ")) << row(1);
    // A simulated test's figure: generated, not measured.
    EXPECT_TRUE(row(1).ends_with(" generated")) << row(1);
    bool abortedBefore = false;
    for (const int t : {1, 4, 5, 6, 7, 9, 2, 3, 8}) {
        const bool figure = !row(t).empty() && !has(row(t), "   \u2013  ");
        const bool aborted = !figure && row(t).ends_with("aborted: cancelled by the user");
        EXPECT_TRUE(aborted || (figure && !has(row(t), "aborted"))) << row(t);
        EXPECT_FALSE(abortedBefore && !aborted) << "a figure after an aborted test: " << row(t);
        abortedBefore = abortedBefore || aborted;
    }
    EXPECT_TRUE(abortedBefore) << report;
    keepScreenshot(w, "cancelled_result");
}

// The modal box on screen, if any.
wxDialog* openBox() {
    for (wxWindow* window : wxTopLevelWindows)
        if (auto* dialog = dynamic_cast<wxDialog*>(window); dialog != nullptr && dialog->IsModal()) return dialog;
    return nullptr;
}

// SIGTERM or SIGINT while one of the program's boxes is open (with its own loop inside the event
// that opened it): the box ends first, then the window closes as on its close button (a test is
// cancelled and joined, the settings are saved), where the window used to be destroyed under the
// box and the program crashed.
TEST(WizardWindow, ATerminationSignalEndsTheOpenBoxThenTheWindow) {
    const struct {
        const char* box;
        bool running;                 // opened during a test
        std::function<void(app::WizardFrame&, Wizard&)> open;
    } cases[] = {
        {"privacy notice", false, [](app::WizardFrame& f, Wizard&) { f.command(300); }},
        {"malformed address", false,
         [](app::WizardFrame& f, Wizard& w) {
             w.field(Control::EmailField)->ChangeValue("organist@example");
             f.command(200);
         }},
        {"really cancel the test", true, [](app::WizardFrame& f, Wizard&) { f.command(200); }},
    };
    for (const auto& c : cases) {
        Wizard w(true, 1.0);
        app::DialogPrompter boxes;
        auto& frame = w.open(&boxes);
        boxes.setParent(&frame);
        if (c.running) {
            frame.command(200);
            frame.command(200);
            ASSERT_EQ(w.state.page, app::kRunningPage) << c.box;
        }
        // The signal arrives as the signal watch delivers it, once the box is on screen.
        bool signalled = false, returned = false;
        wxTimer watch;
        watch.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            if (signalled || openBox() == nullptr) return;
            signalled = true;
            frame.closeForSignal();
        });
        watch.Start(50);
        wxWindow* window = &frame;
        wxTheApp->CallAfter([&] {
            c.open(frame, w);
            returned = true;
        });
        EXPECT_TRUE(runEventsUntil([&] { return returned && wxTopLevelWindows.Find(window) == nullptr; },
                                   std::chrono::seconds(120)))
            << c.box;
        watch.Stop();
        EXPECT_TRUE(signalled) << c.box;
        EXPECT_EQ(openBox(), nullptr) << c.box;
        if (wxTopLevelWindows.Find(window) == nullptr) w.frame = nullptr;
        EXPECT_FALSE(w.state.testRunning) << c.box;
        EXPECT_NE(sonnarius::fixtures::readWholeFile(w.state.settingsPath).find("[PerfTest]"), std::string::npos)
            << c.box;
        // The box asked nothing more once the signal came: the address is not taken.
        EXPECT_EQ(w.state.settings.testerEmail, "") << c.box;
    }
}

// Drop-downs and fields as high as their font and frame need ("JACK" read "IACK" when the design's
// 25 pixels clipped them), and the report as large as its text, German rows 8 and 9 included.
TEST(WizardWindow, FieldsTakeTheirNaturalHeightAndTheReportShowsWhole) {
    Wizard w(true, 200.0);
    w.state.language = 0;
    w.state.options.simSeconds = 5.0;
    w.machine.devices = {kServer, kOutput};
    auto& frame = w.open();
    // What a fresh control of the kind needs in the control's font (a sized one reports its size).
    const auto tallEnough = [&](Control c) {
        wxWindow* control = frame.control(c);
        wxWindow* fresh = dynamic_cast<wxChoice*>(control) != nullptr
                              ? static_cast<wxWindow*>(new wxChoice(control->GetParent(), wxID_ANY))
                              : static_cast<wxWindow*>(new wxTextCtrl(control->GetParent(), wxID_ANY, "Jg"));
        fresh->SetFont(control->GetFont());
        const int needed = fresh->GetBestSize().y;
        fresh->Destroy();
        return ::testing::AssertionResult(control->GetSize().y >= needed)
               << control->GetSize().y << " high, " << needed << " needed";
    };
    EXPECT_TRUE(tallEnough(Control::NameField));
    EXPECT_TRUE(tallEnough(Control::EmailField));
    frame.command(200);
    ASSERT_EQ(w.state.page, app::kSetupPage);
    w.select(Control::DeviceChoice, 1, 101);  // the JACK server: its buffer choice
    for (const Control c : {Control::DeviceChoice, Control::DriveChoice, Control::BufferChoice})
        EXPECT_TRUE(tallEnough(c)) << static_cast<int>(c);
    // Nothing overlaps what follows it.
    EXPECT_LE(frame.control(Control::DeviceChoice)->GetRect().GetBottom(), frame.control(Control::AudioHint)->GetRect().y);
    keepScreenshot(w, "setup-de");

    w.select(Control::DeviceChoice, 0, 101);  // the simulation entry
    frame.command(200);
    ASSERT_TRUE(w.waitForPage(app::kResultPage));
    EXPECT_TRUE(has(w.field(Control::Report)->GetValue().utf8_string(), "Test 9")) << "the German report has rows 8 and 9";
    // The page asks the window manager for a window as large as the report, and the manager's
    // answers come when it gets to them: under load its late answer to the setup page's size lays
    // the page out at that size for a moment (the report 425 pixels high for 680 of lines). What the
    // page shows is read once the report holds its text, wrapped to the report as it then stands.
    auto* report = w.field(Control::Report);
    wxClientDC dc(report);
    dc.SetFont(report->GetFont());
    const int lineHeight = dc.GetCharHeight();
    int widest = 0, lines = 0, lastInk = 0;
    const auto measure = [&] {
        widest = lines = lastInk = 0;
        for (const wxString& line : wxSplit(report->GetValue(), '\n', '\0')) {
            widest = std::max(widest, dc.GetTextExtent(line).x);
            if (line.find_first_not_of(" \r\t") != wxString::npos) lastInk = lines;
            ++lines;
        }
        return report->GetClientSize().y >= lines * lineHeight && report->GetClientSize().x >= widest;
    };
    // And the screen shows it so: the report's last line of text is drawn inside the report (the
    // band of that line and half the next, short of the report's lower edge).
    const auto darkInLine = [&](const sonnarius::gui::Pixels& image, int line) {
        int dark = 0;
        for (int y = line * lineHeight; y < std::min(image.height, line * lineHeight + lineHeight * 3 / 2); ++y)
            for (int x = 4; x < image.width - 40; ++x) {
                const std::uint32_t p = image.at(x, y);
                dark += ((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF) < 3 * 100;
            }
        return dark;
    };
    sonnarius::gui::Pixels image;
    EXPECT_TRUE(runEventsUntil(
        [&] { return measure() && darkInLine(image = sonnarius::gui::captureWindow(*report).image, lastInk) > 20; },
        std::chrono::minutes(5)))
        << "the report did not show its text whole";
    EXPECT_GE(report->GetClientSize().y, lines * lineHeight);
    EXPECT_GE(report->GetClientSize().x, widest);
    EXPECT_GE(image.height, (lastInk + 1) * lineHeight) << "the report is cut on the screen";
    EXPECT_GT(darkInLine(image, lastInk), 20) << "its last line, " << lastInk << ", is not drawn";
    keepScreenshot(w, "result-de");
}

// A reason wider than the screen (1,280 pixels here) used to run past the report's edge, the rest of
// it lost behind a scroll bar: it wraps instead, and the lines under it are drawn.
TEST(WizardWindow, ALongReasonWrapsWithinTheScreenAndIsDrawnWhole) {
    Wizard w(true);
    auto& frame = w.open();
    std::string reason = "failed: audio dropouts at 10 voices (output_dropouts=2 at 0.233686 s, stereo 10";
    for (int i = 0; i < 40; ++i) reason += "; output_dropouts=" + std::to_string(i);
    reason += "); limited by audio dropouts at idle END-OF-REASON";
    w.state.reportText =
        "Sonnarius load test\r\n\r\n  Test 4   Polyphony, about half the threads   \u2013  voices   " + reason + "\r\n";
    frame.showPage(app::kResultPage);
    // The page asked the window manager to grow the window: read once it has answered.
    ASSERT_TRUE(sonnarius::gui::testing::settledOnScreen(frame)) << "the window manager did not answer the grown size";

    auto* report = w.field(Control::Report);
    wxClientDC dc(report);
    dc.SetFont(report->GetFont());
    // Wrapped to the report as it stands, whatever size the window manager (or the person) gives
    // the window after it asked to grow: here one narrower than it asked for.
    const auto wrappedToTheReport = [&](const char* when) {
        const wxString shown = report->GetValue();
        EXPECT_TRUE(has(shown.utf8_string(), "END-OF-REASON")) << when << shown;
        const wxArrayString lines = wxSplit(shown, '\n', '\0');
        EXPECT_GE(lines.size(), 5u) << when << "the reason takes more than one line";
        for (const wxString& line : lines)
            EXPECT_LE(dc.GetTextExtent(line).x, report->GetClientSize().x) << when << line;
    };
    wrappedToTheReport("grown: ");
    const wxSize grown = frame.GetClientSize();
    ASSERT_TRUE(sonnarius::gui::testing::resizeOnScreen(frame, wxSize(std::min(grown.x, 720), grown.y)))
        << "the window was not narrowed on the screen";
    wrappedToTheReport("narrowed: ");
    ASSERT_TRUE(sonnarius::gui::testing::resizeOnScreen(frame, grown)) << "the window did not grow again on the screen";
    wrappedToTheReport("grown again: ");
    const wxRect display = wxDisplay(0u).GetClientArea();
    EXPECT_TRUE(display.Contains(frame.GetScreenRect())) << "the window stays on the screen";

    // The continuation lines, below the reason's first line, are painted.
    const auto image = sonnarius::gui::captureWindow(*report).image;
    ASSERT_FALSE(image.empty());
    const int lineHeight = dc.GetCharHeight();
    int dark = 0;
    for (int y = lineHeight * 3 + lineHeight / 2; y < std::min(image.height, lineHeight * 5); ++y)
        for (int x = 0; x < image.width - 40; ++x) {
            const std::uint32_t p = image.at(x, y);
            dark += ((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF) < 3 * 100;
        }
    EXPECT_GT(dark, 100);
    keepScreenshot(w, "result-long-reason");
}

TEST(WizardWindow, ClosingDuringATestAsksThenCancelsJoinsAndSavesTheSettings) {
    Wizard w(true, 1.0);
    auto& frame = w.open();
    w.field(Control::NameField)->ChangeValue("Closer");
    frame.command(200);
    frame.command(200);
    ASSERT_EQ(w.state.page, app::kRunningPage);
    EXPECT_FALSE(w.close());  // No: the window stays and the test goes on
    EXPECT_EQ(w.prompter.asked.back(), tr(56));
    EXPECT_TRUE(w.state.testRunning);
    w.prompter.answers = {true};
    ASSERT_TRUE(w.close());
    EXPECT_FALSE(w.state.testRunning);
    EXPECT_FALSE(w.state.test.started() && !w.state.test.cancelRequested());
    const std::string saved = sonnarius::fixtures::readWholeFile(w.state.settingsPath);
    EXPECT_TRUE(has(saved, "TesterName=\"Closer\"")) << saved;
    EXPECT_TRUE(has(saved, "WindowWidth=")) << saved;
}

TEST(WizardWindow, AnInvalidAddressIsNotSavedWhenTheWelcomePageCloses) {
    Wizard w(true);
    w.state.settings.testerEmail = "kept@example.org";
    auto& frame = w.open();
    w.field(Control::EmailField)->ChangeValue("not an address");
    (void)frame;
    ASSERT_TRUE(w.close());
    EXPECT_TRUE(w.prompter.told.empty());
    EXPECT_TRUE(has(sonnarius::fixtures::readWholeFile(w.state.settingsPath), "TesterEmail=\"kept@example.org\""));
}

// Settings that cannot be saved when the window closes are said, and the program ends with 1
// rather than 0 as if they had been.
TEST(WizardWindow, SettingsThatCannotBeSavedAtClosingFailTheProgram) {
    Wizard w(true);
    w.state.settingsPath = w.folder / "gone" / "settings.ini";
    w.open();
    ASSERT_TRUE(w.close());
    EXPECT_TRUE(w.state.settingsNotSaved);
    EXPECT_FALSE(std::filesystem::exists(w.folder / "gone"));
}

TEST(WizardWindow, ASavedPlacementIsRestoredOnlyWhereThePersonCanReachIt) {
    const wxRect area = wxDisplay(0u).GetClientArea();
    {
        Wizard w(true);
        w.state.settings.placementValid = true;
        w.state.settings.x = area.x + 30;
        w.state.settings.y = area.y + 20;
        w.state.settings.width = 700;
        w.state.settings.height = 520;
        auto& frame = w.open();
        // Placed again once the window manager has framed it.
        const wxRect saved(area.x + 30, area.y + 20, 700, 520);
        EXPECT_TRUE(
            sonnarius::gui::testing::runEventsUntil([&] { return frame.GetRect() == saved; }, std::chrono::minutes(2)))
            << "the window was not placed where it was saved";
        EXPECT_EQ(frame.GetRect(), saved);
    }
    // Saved on a wider screen, 164 pixels of it on this one, or on a display that is gone: the
    // window opens centred on this one, at its saved size (it was restored where it could not be
    // reached).
    for (const int x : {area.GetRight() + 1 - 164, 40000}) {
        Wizard w(true);
        w.state.settings.placementValid = true;
        w.state.settings.x = x;
        w.state.settings.y = area.y + 20;
        w.state.settings.width = 700;
        w.state.settings.height = 520;
        auto& frame = w.open();
        const wxRect centred(area.x + (area.width - 700) / 2, area.y + (area.height - 520) / 2, 700, 520);
        EXPECT_TRUE(sonnarius::gui::testing::runEventsUntil([&] { return frame.GetRect() == centred; },
                                                            std::chrono::minutes(2)))
            << "the window was not centred";
        EXPECT_EQ(frame.GetRect(), centred) << x;
    }
}

// Answers the next box that opens as a person does: Escape pressed on it (sent by the display
// server to the focused box), or its close button.
class BoxAnswer {
public:
    enum class How { Escape, CloseButton };
    explicit BoxAnswer(How how) : how_(how) {
        timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { step(); });
        timer_.Start(50);
    }
    ~BoxAnswer() { timer_.Stop(); }
    // Answered, and where by Escape, the box took the key.
    bool answered() const { return answered_ && taken_; }
    std::string text;  // the box's question

private:
    void step() {
        wxDialog* box = openBox();
        if (box == nullptr || answered_ || !box->IsShownOnScreen()) return;
        if (how_ == How::CloseButton) {
            answered_ = taken_ = true;
            box->Close();  // as the window manager's close button does
            return;
        }
        // The keys go to the focused window: the box's No button, once the box has the focus.
        wxWindow* no = box->FindWindow(wxID_NO);
        if (no == nullptr) return;
        if (!no->HasFocus()) {
            box->Raise();
            no->SetFocus();
            return;
        }
        answered_ = true;
        taken_ = sonnarius::gui::testing::typeKey(WXK_ESCAPE);
    }

    How how_;
    bool answered_ = false;
    bool taken_ = false;
    wxTimer timer_;
};

// Escape on a question, and its close button, give its safe answer: the test goes on, the window
// stays open, nothing is submitted, the test is not started on battery. Escape used to answer Yes
// (the toolkit takes the affirmative button when a box has no Cancel), so it cancelled the test or
// quit the program.
TEST(WizardWindow, EscapeAndTheCloseButtonGiveEveryQuestionItsSafeAnswer) {
    const struct {
        const char* question;
        std::function<void(app::WizardFrame&, Wizard&)> before;  // up to the page that asks
        std::function<void(app::WizardFrame&, Wizard&)> ask;
        std::function<void(app::WizardFrame&, Wizard&)> expectSafe;
    } cases[] = {
        {"really cancel the test",
         [](app::WizardFrame& f, Wizard&) {
             f.command(200);
             f.command(200);
         },
         [](app::WizardFrame& f, Wizard&) { f.command(200); },
         [](app::WizardFrame& f, Wizard& w) {
             EXPECT_FALSE(w.state.test.cancelRequested());
             EXPECT_TRUE(w.state.testRunning);
             EXPECT_TRUE(f.control(Control::Button200)->IsEnabled());
         }},
        {"cancel the test and quit",
         [](app::WizardFrame& f, Wizard&) {
             f.command(200);
             f.command(200);
         },
         [](app::WizardFrame& f, Wizard&) { f.Close(); },
         [](app::WizardFrame& f, Wizard& w) {
             EXPECT_FALSE(w.state.test.cancelRequested());
             EXPECT_TRUE(w.state.testRunning);
             EXPECT_FALSE(f.IsBeingDeleted());
             EXPECT_NE(wxTopLevelWindows.Find(&f), nullptr);
         }},
        {"start on battery",
         [](app::WizardFrame& f, Wizard&) { f.command(200); },
         [](app::WizardFrame& f, Wizard&) { f.command(200); },
         [](app::WizardFrame&, Wizard& w) {
             EXPECT_EQ(w.state.page, app::kSetupPage);
             EXPECT_FALSE(w.state.testRunning);
         }},
        {"submit now",
         [](app::WizardFrame& f, Wizard& w) {
             f.command(200);
             f.command(200);
             ASSERT_TRUE(w.waitForPage(app::kResultPage));
         },
         [](app::WizardFrame& f, Wizard&) { f.command(202); },
         [](app::WizardFrame& f, Wizard& w) {
             EXPECT_FALSE(w.state.submitting);
             EXPECT_TRUE(f.control(Control::Button202)->IsEnabled());
         }},
    };
    for (const auto how : {BoxAnswer::How::Escape, BoxAnswer::How::CloseButton})
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.question << (how == BoxAnswer::How::Escape ? ", Escape" : ", close"));
            const bool battery = std::string(c.question) == "start on battery";
            const bool submit = std::string(c.question) == "submit now";
            Wizard w(true, submit ? 1000.0 : 1.0);  // real time where the test must still run
            if (battery) w.machine.system.power = {3, false, true};
            if (submit) w.state.options.submitUrl = "https://127.0.0.1:9/submit";  // refused at once, were it sent
            app::DialogPrompter boxes;
            auto& frame = w.open(&boxes);
            boxes.setParent(&frame);
            frame.Raise();
            c.before(frame, w);
            BoxAnswer answer(how);
            bool returned = false;
            wxTheApp->CallAfter([&] {
                c.ask(frame, w);
                returned = true;
            });
            ASSERT_TRUE(runEventsUntil([&] { return returned; }, std::chrono::minutes(3)));
            EXPECT_TRUE(answer.answered());
            c.expectSafe(frame, w);
        }
}

// A double click on Next acts once: the setup page, whose Start test takes Next's place, is shown
// and no test starts; a double click on Start test starts one test and asks nothing, where its
// second press used to press the running page's Cancel and open the question whether to cancel.
// The box a single press opens is painted: read from the screen, it shows its text.
TEST(WizardWindow, ADoubleClickActsOnceAndABoxIsPainted) {
    // Double clicks with the display server's mouse on button 200 of a page; true once both
    // releases were handled.
    const auto doubleClick = [](app::WizardFrame& frame) {
        frame.Raise();
        const bool done = sonnarius::gui::testing::doubleClickWithMouse(*frame.control(Control::Button200));
        // One pass more: what the second release posted runs before the page is read.
        runPendingEvents();
        return done;
    };
    {
        Wizard w(true, 1.0);
        auto& frame = w.open();
        ASSERT_TRUE(doubleClick(frame)) << "Next did not take the double click";
        EXPECT_EQ(w.state.page, app::kSetupPage);
        EXPECT_FALSE(w.state.testRunning);
        EXPECT_TRUE(w.prompter.asked.empty());
    }
    {
        Wizard w(true, 1.0);
        auto& frame = w.open();
        frame.command(200);
        ASSERT_EQ(w.state.page, app::kSetupPage);
        ASSERT_TRUE(doubleClick(frame)) << "Start test did not take the double click";
        EXPECT_EQ(w.state.page, app::kRunningPage);
        EXPECT_TRUE(w.state.testRunning);
        EXPECT_TRUE(w.prompter.asked.empty()) << w.prompter.asked.front();
        EXPECT_FALSE(w.state.test.cancelRequested());
    }

    // One press on Cancel with the real boxes: the question is painted, then Escape keeps the test.
    app::DialogPrompter boxes;
    app::testing::Wizard painted(true, 1.0);
    auto& other = painted.open(&boxes);
    boxes.setParent(&other);
    other.command(200);
    other.command(200);
    ASSERT_EQ(painted.state.page, app::kRunningPage);
    bool drawn = false;
    wxTimer look;
    look.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        wxDialog* box = openBox();
        if (box == nullptr || drawn || !box->IsShownOnScreen()) return;
        // The box as the screen shows it: its background and dark text, not one colour.
        const wxRect r = box->GetScreenRect();
        wxScreenDC screen;
        wxBitmap bitmap(r.width, r.height, 24);
        {
            wxMemoryDC memory(bitmap);
            memory.Blit(0, 0, r.width, r.height, &screen, r.x, r.y);
        }
        const wxImage image = bitmap.ConvertToImage();
        int dark = 0, light = 0;
        for (int y = 0; y < image.GetHeight(); ++y)
            for (int x = 0; x < image.GetWidth(); ++x) {
                const int sum = image.GetRed(x, y) + image.GetGreen(x, y) + image.GetBlue(x, y);
                dark += sum < 3 * 90;
                light += sum > 3 * 200;
            }
        if (light > image.GetWidth() * image.GetHeight() / 2 && dark > 50) {
            drawn = true;
            box->EndModal(wxID_NO);
        }
    });
    look.Start(50);
    bool returned = false;
    wxTheApp->CallAfter([&] {
        other.command(200);
        returned = true;
    });
    EXPECT_TRUE(runEventsUntil([&] { return returned; }, std::chrono::minutes(2)));
    look.Stop();
    EXPECT_TRUE(drawn);
    EXPECT_FALSE(painted.state.test.cancelRequested());
}

// Another program destroys the window (a window manager's kill, `xdotool windowclose`): the
// launcher ends its window, cancels a running test, and stores nothing: settings.ini stays as it
// was, where its name and e-mail used to be written empty from the fields that were gone, and the
// program ran on without a window. A box open then ends first.
TEST(WizardWindow, AWindowDestroyedByAnotherProgramEndsWithoutStoringItsFields) {
    for (const bool withBox : {false, true}) {
        SCOPED_TRACE(withBox);
        Wizard w(true, 1.0);
        const std::string saved = "[PerfTest]\nTesterName=\"Anna\"\nTesterEmail=\"anna@example.org\"\n";
        sonnarius::fixtures::writeWholeFile(w.state.settingsPath, saved);
        w.state.settings.testerName = "Anna";
        w.state.settings.testerEmail = "anna@example.org";
        app::DialogPrompter boxes;
        auto& frame = w.open(&boxes);
        boxes.setParent(&frame);
        const std::string title = withBox ? "Wizard under test, a box open" : "Wizard under test";
        frame.SetTitle(title);
        frame.command(200);
        frame.command(200);
        ASSERT_EQ(w.state.page, app::kRunningPage);
        wxWindow* window = &frame;
        bool destroyed = false, returned = !withBox;
        wxTimer destroy;
        destroy.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            if (destroyed || (withBox && openBox() == nullptr)) return;
            destroyed = sonnarius::gui::testing::destroyShownWindowTitled(title);
        });
        destroy.Start(50);
        if (withBox)
            wxTheApp->CallAfter([&] {
                frame.command(200);  // the question whether to cancel
                returned = true;
            });
        EXPECT_TRUE(runEventsUntil([&] { return returned && wxTopLevelWindows.Find(window) == nullptr; },
                                   std::chrono::minutes(3)));
        destroy.Stop();
        if (wxTopLevelWindows.Find(window) == nullptr) w.frame = nullptr;
        EXPECT_TRUE(destroyed);
        EXPECT_EQ(openBox(), nullptr);
        EXPECT_TRUE(w.state.windowDestroyed);
        EXPECT_FALSE(w.state.testRunning);
        EXPECT_EQ(sonnarius::fixtures::readWholeFile(w.state.settingsPath), saved);
    }
}

TEST(WizardWindow, TheBackgroundIsTheWindowColourAndTheTitleIsDrawn) {
    Wizard w(true);
    auto& frame = w.open();
    const auto image = sonnarius::gui::captureWindow(*frame.GetChildren().front()).image;
    ASSERT_FALSE(image.empty());
    const wxColour window = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW);
    const std::uint32_t background =
        (std::uint32_t{window.Red()} << 16) | (std::uint32_t{window.Green()} << 8) | window.Blue();
    EXPECT_EQ(image.at(2, image.height / 2), background);
    const wxRect title = frame.control(Control::Title)->GetRect();
    int drawn = 0;
    for (int y = title.y; y < title.GetBottom(); ++y)
        for (int x = title.x; x < title.x + 120; ++x) drawn += image.at(x, y) != background;
    EXPECT_GT(drawn, 50);
}

}  // namespace
