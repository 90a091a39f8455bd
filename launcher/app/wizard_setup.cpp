// The setup page: the device and drive lists, the latency or driver buffer, the detected disk, the
// system summary and the notes, and whether the test can start.
#include <algorithm>

#include <wx/choice.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "launcher/app/setup_texts.h"
#include "launcher/app/system_lines.h"
#include "launcher/app/widget_text.h"
#include "launcher/app/wizard_frame.h"
#include "launcher/procedure/audio_baseline.h"
#include "launcher/procedure/test_plan.h"
#include "launcher/texts/text_format.h"
#include "launcher/texts/ui_texts.h"

namespace sonnarius::app {

namespace {
// The cast is unchecked: pass only a control that was created as a wxChoice, since controls_ holds
// plain wxWindow pointers.
wxChoice* asChoice(wxWindow* w) { return static_cast<wxChoice*>(w); }
wxTextCtrl* asField(wxWindow* w) { return static_cast<wxTextCtrl*>(w); }
}  // namespace

// Rebuilds both lists from what the machine reports now. Each list control keeps the order of its
// vector in state_, because selections are mapped back by position. Devices come before drives, so
// the notes that onDeviceChanged sets are provisional; updateSystemSummary at the end writes them
// again once the drives are in.
void WizardFrame::fillSetupPage() {
    const std::int32_t lang = state_.language;
    wxChoice* devices = asChoice(control(Control::DeviceChoice));
    devices->Clear();
    // Replacing the vector invalidates any pointer selectedDevice returned earlier, so such
    // pointers must not be kept across a refill.
    state_.devices = services_.machine->audioDevices();
    // Recorded at fill time: the position mapping has to follow the list as it was built, even if
    // simulationMode changes before the next fill.
    state_.simulationEntryShown = state_.simulationMode;
    if (state_.simulationEntryShown) devices->Append(widgetText(std::string(texts::tr(lang, 45))));
    bool anyDriver = false;
    for (const procedure::AudioDevice& device : state_.devices) {
        devices->Append(widgetText(procedure::deviceLabel(device)));
        anyDriver = anyDriver || device.api == procedure::kApiDriver;
    }
    const int selected = chooseDevice(state_.devices, state_.settings.device, state_.simulationEntryShown);
    if (selected >= 0) devices->SetSelection(selected);
    setLabel(Control::AudioHint, std::string(texts::tr(lang, anyDriver ? 95 : 96)));
    // SetSelection sends no event in wxWidgets, so the handler is called directly to bring the
    // dependent fields in line with the preselected device.
    onDeviceChanged();

    wxChoice* drives = asChoice(control(Control::DriveChoice));
    drives->Clear();
    state_.drives = services_.machine->drives();
    for (const DriveEntry& drive : state_.drives) drives->Append(widgetText(driveLabelText(drive, lang)));
    const int drive = chooseDrive(state_.drives, state_.settings.drive);
    // With no drive chosen nothing is probed, and state_.system keeps the disk facts it had.
    if (drive >= 0) {
        drives->SetSelection(drive);
        services_.machine->probeDisk(state_.drives[static_cast<std::size_t>(drive)].root, state_.system);
    }
    updateSystemSummary();
}

bool WizardFrame::simulationEntrySelected() const {
    return state_.simulationEntryShown && asChoice(control(Control::DeviceChoice))->GetSelection() == 0;
}

// Null means either no selection or the simulation entry; simulationEntrySelected tells the two
// apart. The pointer refers into state_.devices.
const procedure::AudioDevice* WizardFrame::selectedDevice() const {
    const int selection = asChoice(control(Control::DeviceChoice))->GetSelection();
    if (selection == wxNOT_FOUND || simulationEntrySelected()) return nullptr;
    // The simulation entry takes position 0 and pushes the devices down by one: selection 2 is
    // devices[1] when it is shown and devices[2] when it is not.
    const int index = selection - (state_.simulationEntryShown ? 1 : 0);
    if (index < 0 || index >= static_cast<int>(state_.devices.size())) return nullptr;
    return &state_.devices[static_cast<std::size_t>(index)];
}

void WizardFrame::onDeviceChanged() {
    const std::int32_t lang = state_.language;
    // latencyFieldEnabled_ still describes the device before this change, so a latency typed for
    // it is stored before the field is reused. Text that is no number or lies outside the limits
    // is dropped, and the last stored value goes back into the field below.
    if (latencyFieldEnabled_) {
        const auto value = leadingInteger32(asField(control(Control::LatencyField))->GetValue().utf8_string());
        if (value && *value >= kMinLatencyMs && *value <= kMaxLatencyMs) state_.settings.latencyMs = *value;
    }
    const procedure::AudioDevice* device = selectedDevice();
    // Must precede setupNotes, which reads state_.realtime for its scheduling note.
    state_.realtime = services_.machine->probeRealtime(device);
    setLabel(Control::SetupNotes, setupNotes());
    driverChosen_ = device != nullptr && device->api == procedure::kApiDriver;
    control(Control::LatencyLabel)->Enable(device != nullptr);
    latencyFieldEnabled_ = device != nullptr && !driverChosen_;
    control(Control::LatencyField)->Enable(latencyFieldEnabled_);
    // The latency field and the buffer list are alternatives. They are switched only while the
    // setup page is up, since showing one during another page would put it among that page's
    // controls.
    if (state_.page == kSetupPage) {
        showControl(Control::LatencyField, !driverChosen_);
        showControl(Control::BufferChoice, driverChosen_);
    }
    setLabel(Control::LatencyLabel, std::string(texts::tr(lang, driverChosen_ ? 104 : 99)));
    serverPeriod_ = driverChosen_ ? services_.machine->serverPeriod(device) : 0;
    // Both paths end in fitSetupPage; this one reaches it through updateBufferHint.
    if (driverChosen_) {
        fillBufferChoice();
        updateBufferHint();
        return;
    }
    // ChangeValue, unlike SetValue, sends no text event.
    asField(control(Control::LatencyField))->ChangeValue(std::to_string(state_.settings.latencyMs));
    setLabel(Control::LatencyHint, std::string(texts::tr(lang, 100)));
    fitSetupPage();
}

void WizardFrame::fillBufferChoice() {
    wxChoice* choice = asChoice(control(Control::BufferChoice));
    choice->Clear();
    // A buffer chosen before is offered whatever the server runs at now: it stays the user's.
    bufferEntries_ = bufferChoices(serverPeriod_, state_.settings.asioBufferChosen
                                                      ? static_cast<std::uint32_t>(state_.settings.asioBuffer)
                                                      : 0u);
    for (const std::uint32_t frames : bufferEntries_)
        choice->Append(widgetText(bufferEntryText(frames, serverPeriod_, state_.language)));
    // A buffer chosen before is taken again; else the server's own period.
    const LauncherSettings& s = state_.settings;
    choice->SetSelection(chooseBuffer(bufferEntries_, s.asioBufferChosen ? s.asioBuffer : 0, serverPeriod_));
}

// Stores the selected entry as the buffer setting, including one that was only preselected.
// asioBufferChosen is not touched here, and fillBufferChoice passes 0 while it is unset, so a
// preselection does not count as the user's choice later. Without a valid selection the setting
// stays and the hint describes it.
void WizardFrame::updateBufferHint() {
    const int selection = asChoice(control(Control::BufferChoice))->GetSelection();
    if (selection >= 0 && selection < static_cast<int>(bufferEntries_.size()))
        state_.settings.asioBuffer = static_cast<std::int32_t>(bufferEntries_[static_cast<std::size_t>(selection)]);
    const auto frames = static_cast<std::uint32_t>(state_.settings.asioBuffer);
    // Whatever the test will do to the server's period is said here, before it starts.
    std::string hint = bufferHintText(frames, state_.language);
    if (const std::string note = periodNote(frames, serverPeriod_, state_.language); !note.empty())
        hint += "\r\n" + note;
    setLabel(Control::LatencyHint, hint);
    fitSetupPage();
}

// The notes under the system summary, and the one on real-time scheduling for the chosen device.
std::string WizardFrame::setupNotes() const {
    // Counts the simulation entry too, so simulation mode has an entry even with no device found.
    const bool haveEntries = asChoice(control(Control::DeviceChoice))->GetCount() > 0;
    std::string text = setupNotesText(!haveEntries, state_.plan, state_.system, state_.simulatedRun(), state_.language);
    const std::string realtime =
        simulationEntrySelected() ? std::string() : procedure::realtimeSetupNote(state_.realtime, state_.language);
    if (!realtime.empty()) text += (text.empty() ? "" : "\r\n") + realtime;
    // A device or drive chosen last time that the page does not offer now is said, with what the
    // test uses instead; the setting stays the user's.
    const LauncherSettings& s = state_.settings;
    // Starts a new line only when something precedes it, so the notes never begin with a blank
    // line.
    const auto note = [&](unsigned id, const std::string& saved, const std::string& used) {
        text += (text.empty() ? "" : "\r\n") + notOfferedNote(id, saved, used, state_.language);
    };
    // The note goes away once the user picks a drive. With none selected, "/" is named as the one
    // used.
    if (const DriveEntry* drive = selectedDrive(); !s.drive.empty() && !drivePicked_ && !savedDriveOffered())
        note(texts::kSavedDriveNotOffered, s.drive, drive != nullptr ? drive->root : std::string("/"));
    if (!s.device.empty() && !devicePicked_ && !savedDeviceOffered()) {
        const procedure::AudioDevice* device = selectedDevice();
        note(texts::kSavedDeviceNotOffered, s.device,
             device != nullptr ? procedure::deviceLabel(*device) : std::string(texts::tr(state_.language, 45)));
    }
    return text;
}

const DriveEntry* WizardFrame::selectedDrive() const {
    const int selection = asChoice(control(Control::DriveChoice))->GetSelection();
    if (selection < 0 || selection >= static_cast<int>(state_.drives.size())) return nullptr;
    return &state_.drives[static_cast<std::size_t>(selection)];
}

bool WizardFrame::savedDriveOffered() const {
    return std::any_of(state_.drives.begin(), state_.drives.end(),
                       [&](const DriveEntry& d) { return namesDrive(d, state_.settings.drive); });
}

// Searches the real devices only; the simulation entry is not in this vector. An empty vector
// gives false.
bool WizardFrame::savedDeviceOffered() const {
    return std::any_of(state_.devices.begin(), state_.devices.end(),
                       [&](const procedure::AudioDevice& d) { return namesDevice(d, state_.settings.device); });
}

void WizardFrame::onDriveChanged() {
    if (const DriveEntry* drive = selectedDrive()) services_.machine->probeDisk(drive->root, state_.system);
    updateSystemSummary();
}

// Refreshes all that depends on the system facts, in order: power is probed before the summary and
// the plan read state_.system, and the plan is made before setupNotes reads state_.plan. Callers
// probe the disk first.
void WizardFrame::updateSystemSummary() {
    const std::int32_t lang = state_.language;
    setLabel(Control::DriveNote, texts::formatText(texts::tr(lang, 48), {driveLine(state_.system, lang, false)}));
    state_.system.power = services_.machine->probePower();
    setLabel(Control::SystemSummary, systemSummary(state_.system, lang));
    const bool haveEntries = asChoice(control(Control::DeviceChoice))->GetCount() > 0;
    state_.plan = procedure::planTests(state_.system, lang, haveEntries, state_.runLimits().plan);
    setLabel(Control::SetupNotes, setupNotes());
    // One entry is enough, and the simulation entry counts; with an empty list the button stays
    // disabled.
    control(Control::Button200)->Enable(haveEntries);
    fitSetupPage();
}

}  // namespace sonnarius::app
