/*
 * Lets a test drive the real wizard window without real hardware or message boxes. The test first
 * fills the public fields of a Wizard, then calls open(), which hands the window pointers to the
 * fake machine, the prompter, the engine and the scaled clock. From then on it sends commands,
 * pumps the event loop and reads what the window left in the shared AppState and what the prompter
 * recorded. The Wizard must outlive its window, since the window works on objects the Wizard owns.
 */
#pragma once
#include <wx/choice.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "launcher/app/app_state.h"
#include "launcher/app/engine_support.h"
#include "launcher/app/machine.h"
#include "launcher/app/prompter.h"
#include "launcher/app/wizard_frame.h"
#include "launcher/procedure/clock.h"
#include "tests/support/procedure/scaled_clock.h"
#include "tests/support/common/temp_folder.h"
#include "tests/support/gui/event_loop.h"

// A wizard window on a machine of the test's making, with a prompter that answers from a script.
namespace sonnarius::app::testing {

class FakeMachine final : public Machine {
public:
    std::vector<procedure::AudioDevice> devices;
    std::vector<DriveEntry> driveList;
    SystemInfo system;
    // Counts full probes only: a direct call of probeDisk leaves it alone, so a test can check
    // that a refused start probed nothing.
    int probes = 0;

    std::vector<procedure::AudioDevice> audioDevices() override { return devices; }
    std::vector<DriveEntry> drives() override { return driveList; }
    SystemInfo probeSystem(const std::filesystem::path& path) override {
        ++probes;
        // Works on a copy, so the test's own description stays as it was set. Disk values put into
        // system are lost here, as probeDisk overwrites them.
        SystemInfo s = system;
        probeDisk(path, s);
        return s;
    }
    void probeDisk(const std::filesystem::path& path, SystemInfo& s) override {
        s.testDrive = path.string();
        s.diskModel = "Test Disk";
        s.diskBus = "NVMe";
        s.diskType = "SSD";
        s.diskFreeGb = 500;
    }
    PowerState probePower() override { return system.power; }
    std::uint32_t period = 0;  // a JACK server's
    std::uint32_t serverPeriod(const procedure::AudioDevice* device) override {
        // Only a device of the driver kind has a server period; any other, or none, gives 0 even
        // when period is set.
        return device != nullptr && device->api == procedure::kApiDriver ? period : 0;
    }
};

// A player that is carried but refuses every test, as the real one does when its data is damaged,
// the drive cannot take the work folder or another test holds the audio server.
class RefusingEngine final : public EngineSupport {
public:
    std::string dataError;      // loadTestData's refusal; none when empty
    std::string executorError;  // createEngineExecutor's
    bool resourcesPresent() override { return true; }
    int checkEmbedded(procedure::SelfCheckReport&, std::string&) override { return 0; }
    bool loadTestData(std::string& error) override {
        error = dataError;
        return dataError.empty();
    }
    std::unique_ptr<procedure::RunExecutor> createEngineExecutor(const std::string&, bool, const procedure::AudioDevice*,
                                                                 std::int32_t, std::string&,
                                                                 const procedure::RunLimits&,
                                                                 std::string& error) override {
        error = executorError;
        // Null even when executorError is empty, so a test that gets past loadTestData still
        // cannot start.
        return nullptr;
    }
};

class ScriptedPrompter final : public Prompter {
public:
    std::deque<bool> answers;  // for askYesNo; No when empty
    std::vector<std::string> asked, told;
    std::string privacyContent, privacyLink;

    bool askYesNo(const std::string&, const std::string& text, PromptIcon) override {
        // Recorded before the answer is looked up, so a question that falls back to No is seen
        // too. With answers = {true} the first question gets Yes and the next one No.
        asked.push_back(text);
        if (answers.empty()) return false;
        const bool answer = answers.front();
        answers.pop_front();
        return answer;
    }
    void tell(const std::string&, const std::string& text, PromptIcon) override { told.push_back(text); }
    std::deque<std::optional<std::string>> savePaths;  // for askSavePath; cancelled when empty
    std::vector<std::string> proposedNames;
    std::optional<std::string> askSavePath(const std::string&, const std::string& proposed, const std::string&,
                                           const std::string&) override {
        proposedNames.push_back(proposed);
        // An entry may itself be nullopt, which cancels one dialog in the middle of a script.
        if (savePaths.empty()) return std::nullopt;
        auto path = savePaths.front();
        savePaths.pop_front();
        return path;
    }
    void showPrivacyNotice(const std::string&, const std::string&, const std::string& content,
                           const std::string& link) override {
        privacyContent = content;
        privacyLink = link;
    }
    bool dismissOpen() override { return false; }
};

// A machine on mains power with 24 of 32 GB free; tests replace single values to bring up the
// battery or memory notes. The disk fields are left to probeDisk.
inline SystemInfo desktop() {
    SystemInfo s;
    s.cpuName = "Test CPU";
    s.coresPhysical = 4;
    s.coresLogical = 8;
    s.ramTotalGb = 32.0;
    s.ramFreeGb = 24.0;
    s.os = "Test OS";
    s.power.powerMode = 5;
    s.power.onAc = true;
    return s;
}

struct Wizard {
    explicit Wizard(bool simulation, double clockSpeedup = 1000.0) : clock(clockSpeedup) {
        state.language = 1;
        state.simulationMode = simulation;
        // At the default speedup of 1000 these 60 simulated seconds pass in about 60 ms; at 1.0
        // they take a real minute, long enough to cancel in.
        state.options.simSeconds = 60.0;
        state.settingsPath = folder / "settings.ini";
        machine.system = desktop();
        machine.driveList = {{folder.path().string(), "Data", 500}};
        // A copy: changing machine.system later does not alter it by itself.
        state.system = machine.system;
    }
    // Runs before any member is destroyed, so the window is gone while the state, machine and
    // clock it uses still exist.
    ~Wizard() { close(true); }

    // The engine, operator and limits are read here, so set them before the call.
    WizardFrame& open(Prompter* boxes = nullptr) {
        WizardServices services;
        services.machine = &machine;
        services.prompter = boxes != nullptr ? boxes : &prompter;
        services.engine = engine;
        services.simulationClock = &clock;
        services.terminal = nullptr;
        services.operatorInfo = operatorInfo;
        services.submitLimits = submitLimits;
        frame = new WizardFrame(state, services, "Sonnarius load test");
        frame->present();
        // EXPECT, because ASSERT cannot be used in a function that returns a value.
        EXPECT_TRUE(sonnarius::gui::testing::runEventsUntilOnScreen(*frame)) << "the window did not come on the screen";
        return *frame;
    }

    // Closes the window as its close box does (or destroys it outright) and waits until it is gone.
    bool close(bool force = false) {
        if (frame == nullptr) return true;
        wxWindow* window = frame;
        if (force) {
            // Cancel comes before join, which would otherwise wait for the test to run its full
            // length. Destroy then sends no close event, so no question can keep the window open.
            state.test.requestCancel();
            state.test.join();
            window->Destroy();
        } else if (!frame->Close()) {
            return false;
        }
        // The toolkit deletes a top-level window later, from the event loop, so its address is
        // looked up in the list and never dereferenced.
        const bool gone = sonnarius::gui::testing::runEventsUntil(
            [&] { return wxTopLevelWindows.Find(window) == nullptr; }, std::chrono::seconds(60));
        if (gone) frame = nullptr;
        return gone;
    }

    // The cast is unchecked: the control must really be a text field, and the window must be open.
    wxTextCtrl* field(Control c) { return static_cast<wxTextCtrl*>(frame->control(c)); }
    wxChoice* choice(Control c) { return static_cast<wxChoice*>(frame->control(c)); }
    // Setting the selection from code sends no event, so the command a user's pick would cause is
    // sent as well, such as 101 for the device or 106 for the buffer.
    void select(Control c, int index, int commandId) {
        choice(c)->SetSelection(index);
        frame->command(commandId);
    }
    bool waitForPage(std::int32_t page, std::chrono::milliseconds limit = std::chrono::seconds(120)) {
        return sonnarius::gui::testing::runEventsUntil([&] { return state.page == page; }, limit);
    }

    // Declared first and so destroyed last, after the members that hold paths into it.
    sonnarius::fixtures::TempFolder folder;
    OperatorInfo operatorInfo;  // none, as this test tree is built
    SubmitLimits submitLimits;  // how long a submission may take: the program's own
    AppState state;
    FakeMachine machine;
    ScriptedPrompter prompter;
    EngineSupport* engine = nullptr;  // none: no player is carried
    sonnarius::fixtures::ScaledClock clock;
    // Not owned through this pointer. A test whose window closes by itself must set it to null, or
    // the destructor would use a deleted window.
    WizardFrame* frame = nullptr;
};

}  // namespace sonnarius::app::testing
