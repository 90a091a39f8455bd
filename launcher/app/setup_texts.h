#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/app/drive_list.h"
#include "launcher/procedure/audio_device.h"
#include "launcher/procedure/records.h"
#include "launcher/procedure/system_info.h"

// What the welcome and setup pages compute from their inputs: the checks of the tester's entries,
// which device and drive are selected, the buffer choices, the power texts, the system summary and
// the notes under it. Texts are the launcher's table's (language 0 German, else English), lines
// separated by CR LF. Pure: any thread.
namespace sonnarius::app {

// Without leading and trailing blanks and tabs.
std::string trimBlanks(std::string_view text);

// At most 96 characters; one '@', not first; no blank, tab, ',', ';', '<', '>' or '"'; a '.' at
// least two places after the '@' that is not the last character. The empty address is not valid.
bool isValidEmail(std::string_view address);

// A decimal integer at the start of the trimmed text (sign and digits; what follows is ignored);
// none without digits or outside 32 bits.
std::optional<std::int32_t> leadingInteger32(std::string_view text);

// Whether the Device setting `saved` names the device: its device line, or a driver's bare name.
bool namesDevice(const procedure::AudioDevice& device, const std::string& saved);
// The combo index to select: the first device `saved` names (namesDevice); else 0 when the
// simulation entry leads or no driver is listed, else the first driver. Indexes count the
// simulation entry when it is shown; -1 when the combo is empty.
int chooseDevice(const std::vector<procedure::AudioDevice>& devices, const std::string& saved, bool simulationShown);

// The Drive setting that names a drive: its folder, each byte that is not UTF-8 as U+FFFD (the
// settings file is UTF-8; a home folder "M\xfcller" is not).
std::string driveSetting(const DriveEntry& drive);
// Whether the Drive setting `saved` names the drive: its root or its setting (driveSetting).
bool namesDrive(const DriveEntry& drive, const std::string& saved);

// The drive `saved` names; else the first with the most free space; else 0; -1 for none.
int chooseDrive(const std::vector<DriveEntry>& drives, const std::string& saved);

// A remembered choice (the Device or Drive setting) is the user's until the user chooses another:
// the value to keep for `saved` when the test runs with `chosen`. That is `chosen` where `saved`
// named it (in the setting's own form), where nothing was saved, or where the user picked on the
// page; else `saved` stays, although the page could not offer it now (a drive not mounted, a
// device not connected: the next start offers it again).
std::string rememberedChoice(const std::string& saved, bool savedOffered, bool userPicked, const std::string& chosen);

// The setup page's note on a remembered drive (kSavedDriveNotOffered) or device
// (kSavedDeviceNotOffered) it does not offer now, naming it and the one the test uses instead.
std::string notOfferedNote(unsigned textId, const std::string& saved, const std::string& used, std::int32_t language);

inline constexpr std::uint32_t kBufferChoices[] = {128, 256, 512};
// What the buffer choice offers for a JACK server: 128, 256 and 512 frames, the server's own period
// (0 when unknown) and the buffer chosen before (0 when none: a JACK period, kept as the user's
// choice whatever the server runs at now) where they are none of them; ascending.
std::vector<std::uint32_t> bufferChoices(std::uint32_t serverPeriod, std::uint32_t chosenBefore = 0);
// "256 frames (5.3 ms, default)", "1024 frames (21.3 ms, the JACK server's period)".
std::string bufferEntryText(std::uint32_t frames, std::uint32_t serverPeriod, std::int32_t language);
// The entry to select: the saved buffer where it is offered, else the server's period, else the
// default (256 frames), else the first.
int chooseBuffer(const std::vector<std::uint32_t>& choices, std::int32_t saved, std::uint32_t serverPeriod);
// What the test does to the server's period with `frames` chosen: sets it for the measurements
// (and test 7's doubled buffer) and back at the end; empty when the server's period is unknown.
std::string periodNote(std::uint32_t frames, std::uint32_t serverPeriod, std::int32_t language);
// The hint under the buffer choice: the frames and milliseconds, and twice that for the doubled test.
std::string bufferHintText(std::uint32_t frames, std::int32_t language);

// "Balanced", "Best performance", ...; empty for 0 and unknown modes.
std::string powerModeName(std::uint32_t mode, std::int32_t language);
// The mode's name, with ", on battery" / ", plugged in" when the source is known and the computer
// has a battery or runs on it.
std::string powerLabel(const procedure::PowerState& power, std::int32_t language);

struct PowerWarning {
    std::string text;
    bool serious = false;  // asks before a test starts
};
PowerWarning powerWarning(const procedure::PowerState& power, std::int32_t language);

// The setup page's summary: processor, memory with free memory, operating system, power mode.
std::string systemSummary(const procedure::SystemInfo& system, std::int32_t language);

// A simulated test as its pages describe it: how long it runs at most (--sim-seconds) and the real
// test file it writes (--real-disk, --real-disk-gb), if any. It measures nothing and is no real
// test's length: its pages quote neither the real test's duration nor its data.
struct SimulatedRun {
    double seconds = 60.0;
    bool realDisk = false;
    double realDiskGb = 2.0;
};

// The welcome page's introduction: the real test's (text 39), or the simulation's with its length
// and test file.
std::string welcomeText(const std::optional<SimulatedRun>& simulation, std::int32_t language);

// The running page's notice: the real test's duration and advice (text 94), or the simulation's.
std::string runningNotice(const std::optional<SimulatedRun>& simulation, std::int32_t language);

// The note lines: the data the test needs and where (the simulation's test file, or none), the
// tests that will be skipped, the power warning.
std::vector<std::string> setupNotes(const procedure::TestPlan& plan, const procedure::SystemInfo& system,
                                    const std::optional<SimulatedRun>& simulation, std::int32_t language);

// The whole notes text: "no audio device" when the list is empty, the note lines, and the
// simulation's notice in simulation mode.
std::string setupNotesText(bool noDevices, const procedure::TestPlan& plan, const procedure::SystemInfo& system,
                           const std::optional<SimulatedRun>& simulation, std::int32_t language);

// floor(fraction × 100) held to 0..100.
int percentDone(double fraction);
// The progress bar's position 0..1000.
int progressPosition(double fraction);

// The result page's status: completed, incomplete (`incomplete` says which tests did not run and
// why) or cancelled, and the simulation notice.
std::string resultStatusText(bool cancelled, const std::string& incomplete, bool simulation, std::int32_t language);

// Why Submit is greyed out, said beside it: the results went in already; there is no address to
// submit to (in simulation mode only a test address, --submit-url, takes them). Empty while Submit
// can be pressed or a submission is under way.
std::string submitNoteText(bool submitEnabled, bool submitting, bool submitted, bool simulation,
                           std::int32_t language);

}  // namespace sonnarius::app
