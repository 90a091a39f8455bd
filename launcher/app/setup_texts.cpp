/*
 * Turns settings, device and drive lists, power state and test plan into the entries to select and
 * the words to show. The functions share no state; smaller ones feed larger ones. powerModeName
 * names the mode for powerLabel and powerWarning, whose results go into systemSummary and
 * setupNotes, and setupNotesText joins the note lines into one block. An index from a chooser
 * holds only for the list it was given: chooseBuffer needs the very list that bufferChoices
 * returned, in its sorted order.
 */
#include "launcher/app/setup_texts.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "launcher/app/launcher_settings.h"
#include "launcher/app/system_lines.h"
#include "launcher/procedure/test_numbering.h"
#include "launcher/texts/result_texts.h"
#include "launcher/texts/text_format.h"
#include "launcher/texts/ui_texts.h"
#include "platform/text.h"

namespace sonnarius::app {

using texts::formatNumber;
using texts::formatText;
using texts::tr;

std::string trimBlanks(std::string_view text) {
    // The end is cut first. Once a last non-blank character is known to exist, the search for the
    // first one must succeed too, so its result needs no check of its own.
    const auto end = text.find_last_not_of(" \t");
    if (end == std::string_view::npos) return {};
    text = text.substr(0, end + 1);
    return std::string(text.substr(text.find_first_not_of(" \t")));
}

bool isValidEmail(std::string_view address) {
    // The length counts UTF-16 units, so a character outside the basic plane takes two of the 96.
    if (address.empty() || utf16Length(utf8ToWide(address)) > 96) return false;
    const auto at = address.find('@');
    if (at == std::string_view::npos || at == 0) return false;
    if (address.find('@', at + 1) != std::string_view::npos) return false;
    if (address.find_first_of(std::string_view(" \t,;<>\"")) != std::string_view::npos) return false;
    for (std::size_t dot = address.find('.', at + 2); dot != std::string_view::npos; dot = address.find('.', dot + 1))
        if (dot + 1 < address.size()) return true;
    return false;
}

std::optional<std::int32_t> leadingInteger32(std::string_view text) {
    const std::string trimmed = trimBlanks(text);
    std::size_t i = 0;
    bool negative = false;
    if (i < trimmed.size() && (trimmed[i] == '-' || trimmed[i] == '+')) negative = trimmed[i++] == '-';
    std::int64_t value = 0;
    std::size_t digits = 0;
    for (; i < trimmed.size() && trimmed[i] >= '0' && trimmed[i] <= '9'; ++i, ++digits) {
        value = value * 10 + (trimmed[i] - '0');
        // Checked at each digit, so a long run of digits stops here before it can overflow 64
        // bits. The bound is one above the largest positive value because the sign is applied
        // later and "-2147483648" must pass.
        if (value > 2147483648LL) return std::nullopt;
    }
    if (digits == 0) return std::nullopt;
    if (negative) value = -value;
    // Refuses 2147483648 without a minus sign, the one value the loop's bound lets through too
    // far.
    if (value > 2147483647LL) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

bool namesDevice(const procedure::AudioDevice& device, const std::string& saved) {
    return procedure::deviceLabel(device) == saved || (device.api == procedure::kApiDriver && device.name == saved);
}

int chooseDevice(const std::vector<procedure::AudioDevice>& devices, const std::string& saved, bool simulationShown) {
    // The simulation entry takes combo index 0 when shown, so devices[1] is then entry 2.
    const int offset = simulationShown ? 1 : 0;
    for (std::size_t i = 0; i < devices.size(); ++i)
        if (namesDevice(devices[i], saved)) return static_cast<int>(i) + offset;
    if (devices.empty() && !simulationShown) return -1;
    // A saved name that matches nothing falls back to a driver only without the simulation entry,
    // so no offset is added here. With that entry shown, the result is 0, the simulation itself.
    if (!simulationShown)
        for (std::size_t i = 0; i < devices.size(); ++i)
            if (devices[i].api == procedure::kApiDriver) return static_cast<int>(i);
    return 0;
}

std::string driveSetting(const DriveEntry& drive) { return wideToUtf8(utf8ToWide(drive.root)); }

bool namesDrive(const DriveEntry& drive, const std::string& saved) {
    // Both forms are compared because a root with bytes that are not UTF-8 differs from the
    // setting text made of it.
    return drive.root == saved || driveSetting(drive) == saved;
}

int chooseDrive(const std::vector<DriveEntry>& drives, const std::string& saved) {
    if (drives.empty()) return -1;
    for (std::size_t i = 0; i < drives.size(); ++i)
        if (namesDrive(drives[i], saved)) return static_cast<int>(i);
    std::size_t best = 0;
    // The strict comparison keeps the earlier drive on a tie: 50, 80 and 80 GB free select index
    // 1.
    for (std::size_t i = 1; i < drives.size(); ++i)
        if (drives[i].freeGb > drives[best].freeGb) best = i;
    return static_cast<int>(best);
}

std::string rememberedChoice(const std::string& saved, bool savedOffered, bool userPicked, const std::string& chosen) {
    // `saved` survives only when it is not empty, was not offered and the user picked nothing;
    // otherwise the choice in use replaces it.
    return saved.empty() || savedOffered || userPicked ? chosen : saved;
}

std::string notOfferedNote(unsigned textId, const std::string& saved, const std::string& used, std::int32_t language) {
    return formatText(tr(language, textId), {saved, used.empty() ? std::string(tr(language, texts::kUnknown)) : used});
}

std::vector<std::uint32_t> bufferChoices(std::uint32_t serverPeriod, std::uint32_t chosenBefore) {
    std::vector<std::uint32_t> choices(std::begin(kBufferChoices), std::end(kBufferChoices));
    // An earlier buffer that isServerPeriod rejects becomes 0 and is skipped like an unknown
    // period. The search covers values just added, so a period equal to the earlier buffer is
    // listed once. A period of 1024 with no earlier buffer gives 128, 256, 512, 1024.
    for (const std::uint32_t more : {serverPeriod, isServerPeriod(chosenBefore) ? chosenBefore : 0u})
        if (more != 0 && std::find(choices.begin(), choices.end(), more) == choices.end()) choices.push_back(more);
    std::sort(choices.begin(), choices.end());
    return choices;
}

std::string bufferEntryText(std::uint32_t frames, std::uint32_t serverPeriod, std::int32_t language) {
    const bool fallback = frames == static_cast<std::uint32_t>(kDefaultDriverBuffer);
    // Two questions pick one of four texts: whether the entry is the server's period and whether
    // it is the default. An unknown period of 0 matches no real buffer size, so the plain texts
    // are used then.
    const unsigned id = frames != serverPeriod ? (fallback ? 106u : 105u)
                        : fallback             ? unsigned{texts::kBufferDefaultServerPeriod}
                                               : unsigned{texts::kBufferServerPeriod};
    return formatText(tr(language, id), {texts::formatGrouped(frames, language),
                                         formatNumber(frames * 1000.0 / procedure::kTestSampleRate, 1, language)});
}

int chooseBuffer(const std::vector<std::uint32_t>& choices, std::int32_t saved, std::uint32_t serverPeriod) {
    // Candidates are tried in order of preference. A negative saved value is raised to 0 first, as
    // the cast would otherwise wrap it to a huge number, and 0 is passed over as "none". With 128,
    // 256, 512, 1024 offered, a saved 300 and a period of 1024, the result is index 3.
    for (const std::uint32_t wanted : {static_cast<std::uint32_t>(std::max(saved, 0)), serverPeriod,
                                       static_cast<std::uint32_t>(kDefaultDriverBuffer)}) {
        const auto found = std::find(choices.begin(), choices.end(), wanted);
        if (wanted != 0 && found != choices.end()) return static_cast<int>(found - choices.begin());
    }
    return choices.empty() ? -1 : 0;
}

std::string periodNote(std::uint32_t frames, std::uint32_t serverPeriod, std::int32_t language) {
    if (serverPeriod == 0) return {};
    const std::string server = texts::formatGrouped(serverPeriod, language);
    // Doubled in 64 bits, so that a large frame count cannot wrap.
    const std::string doubled = texts::formatGrouped(2 * std::uint64_t{frames}, language);
    if (frames == serverPeriod) return formatText(tr(language, texts::kPeriodKept), {server, doubled});
    return formatText(tr(language, texts::kPeriodChanged), {server, texts::formatGrouped(frames, language), doubled});
}

std::string bufferHintText(std::uint32_t frames, std::int32_t language) {
    return formatText(
        tr(language, 103),
        {texts::formatGrouped(frames, language), formatNumber(frames * 1000.0 / procedure::kTestSampleRate, 1, language),
         texts::formatGrouped(2 * std::uint64_t{frames}, language),
         formatNumber(2.0 * frames * 1000.0 / procedure::kTestSampleRate, 1, language)});
}

std::string powerModeName(std::uint32_t mode, std::int32_t language) {
    // Modes 1 to 7 map to texts 110 to 116. The range check matters because the neighbours are
    // other texts: 109 heads the power line in systemSummary, and 117 and 118 are the power source
    // suffixes.
    if (mode < 1 || mode > 7) return {};
    return std::string(tr(language, 109 + mode));
}

std::string powerLabel(const procedure::PowerState& power, std::int32_t language) {
    std::string label = powerModeName(power.powerMode, language);
    // A computer without a battery that runs on mains gets no suffix, since the source says
    // nothing there. An unknown source adds none either.
    if (power.onAc && (power.hasBattery || !*power.onAc)) {
        const std::string suffix(tr(language, *power.onAc ? 117 : 118));
        // The suffix texts begin with a comma and a blank, which are dropped when no mode name
        // stands before them. A translation must keep those two leading characters.
        label += label.empty() ? suffix.substr(2) : suffix;
    }
    return label;
}

PowerWarning powerWarning(const procedure::PowerState& power, std::int32_t language) {
    PowerWarning warning;
    const std::string name = powerModeName(power.powerMode, language);
    // Modes 1 and 2 are serious on any computer; mode 3 is only mentioned, and only where there is
    // a battery.
    if (power.powerMode == 1 || power.powerMode == 2) {
        warning.text = formatText(tr(language, 120), {name});
        warning.serious = true;
    } else if (power.powerMode == 3 && power.hasBattery) {
        warning.text = formatText(tr(language, 121), {name});
    }
    // Running on battery is added to a mode warning and makes the whole warning serious, even
    // where mode 3 alone would not.
    if (power.onAc && !*power.onAc) {
        if (!warning.text.empty()) warning.text += " ";
        warning.text += tr(language, 122);
        warning.serious = true;
    }
    return warning;
}

std::string systemSummary(const procedure::SystemInfo& system, std::int32_t language) {
    std::string text = std::string(tr(language, 5)) + ": " + cpuLine(system, language) + "\r\n" +
                       std::string(tr(language, 8)) + ": " + memoryLine(system, language, true) + "\r\n" +
                       std::string(tr(language, 13)) + ": " + system.os;
    const std::string power = powerLabel(system.power, language);
    if (!power.empty()) {
        text += "\r\n";
        text += tr(language, 109);
        text += ": ";
        text += power;
    }
    return text;
}

namespace {

// What a simulated test writes: its real test file of --real-disk-gb, or nothing.
std::string simulatedTestFile(const SimulatedRun& simulation, std::int32_t language) {
    if (!simulation.realDisk) return std::string(tr(language, texts::kSimulatedNoTestFile));
    const double gib = simulation.realDiskGb;
    // Sizes under 0.95 get two decimals, so 0.25 is not shown rounded to one; from 0.95 on, one
    // decimal gives at least 1.0.
    return formatText(tr(language, texts::kSimulatedTestFile), {formatNumber(gib, gib < 0.95 ? 2 : 1, language)});
}

}  // namespace

std::string welcomeText(const std::optional<SimulatedRun>& simulation, std::int32_t language) {
    if (!simulation) return std::string(tr(language, 39));
    return formatText(tr(language, texts::kSimulatedWelcome),
                      {texts::formatDuration(simulation->seconds, 0, language), simulatedTestFile(*simulation, language)});
}

std::string runningNotice(const std::optional<SimulatedRun>& simulation, std::int32_t language) {
    if (!simulation) return std::string(tr(language, 94));
    return formatText(tr(language, texts::kSimulatedNotice), {texts::formatDuration(simulation->seconds, 0, language)});
}

std::vector<std::string> setupNotes(const procedure::TestPlan& plan, const procedure::SystemInfo& system,
                                    const std::optional<SimulatedRun>& simulation, std::int32_t language) {
    std::vector<std::string> notes;
    const std::string drive = system.testDrive.empty() ? std::string(tr(language, texts::kUnknown)) : system.testDrive;
    notes.push_back(simulation ? simulatedTestFile(*simulation, language)
                               : formatText(tr(language, 34), {formatNumber(plan.testDataGb, 1, language), drive}));
    std::string reasons;
    for (const std::string* reason : {&plan.engineSkipReason, &plan.streamingSkipReason}) {
        // A reason already contained in the collected text is left out, so two tests skipped for
        // the same cause name it once.
        if (reason->empty() || reasons.find(*reason) != std::string::npos) continue;
        if (!reasons.empty()) reasons += "; ";
        reasons += *reason;
    }
    if (!reasons.empty()) notes.push_back(formatText(tr(language, 35), {reasons}));
    const PowerWarning warning = powerWarning(system.power, language);
    if (!warning.text.empty()) notes.push_back(warning.text);
    return notes;
}

std::string setupNotesText(bool noDevices, const procedure::TestPlan& plan, const procedure::SystemInfo& system,
                           const std::optional<SimulatedRun>& simulation, std::int32_t language) {
    std::string text = noDevices ? std::string(tr(language, 44)) : std::string();
    for (const std::string& line : setupNotes(plan, system, simulation, language)) {
        if (!text.empty()) text += "\r\n";
        text += line;
    }
    if (simulation) {
        // setupNotes returns at least the data line, so there is text above the blank line made
        // here.
        text += "\r\n\r\n";
        text += tr(language, 60);
    }
    return text;
}

int percentDone(double fraction) {
    // Written as a negated comparison so that NaN also gives 0; converting NaN to an integer would
    // be undefined.
    if (!(fraction > 0.0)) return 0;
    // Rounding down keeps 100 for the real end: 0.999 gives 99. The cap is applied before the
    // cast, so an oversized fraction still fits an int.
    return static_cast<int>(std::min(100.0, std::floor(fraction * 100.0)));
}

int progressPosition(double fraction) {
    if (!(fraction > 0.0)) return 0;
    // Rounds to nearest, unlike percentDone: 0.9996 fills the bar at 1000 while the percentage
    // still reads 99.
    return static_cast<int>(std::lround(std::min(fraction, 1.0) * 1000.0));
}

std::string resultStatusText(bool cancelled, const std::string& incomplete, bool simulation, std::int32_t language) {
    // Cancelling takes precedence: a cancelled test shows the cancelled text even when
    // `incomplete` lists tests.
    std::string text = !cancelled && !incomplete.empty()
                           ? formatText(texts::resultText(language, texts::ResultText::testIncomplete), {incomplete})
                           : std::string(tr(language, cancelled ? 59 : 58));
    if (simulation) {
        text += ' ';
        text += tr(language, 60);
    }
    return text;
}

std::string submitNoteText(bool submitEnabled, bool submitting, bool submitted, bool simulation,
                           std::int32_t language) {
    // The order decides: a submission under way hides the note even after an earlier success, and
    // success is reported before a missing address.
    if (submitEnabled || submitting) return {};
    if (submitted) return std::string(tr(language, texts::kSubmitDone));
    return std::string(tr(language, simulation ? 82u : unsigned{texts::kSubmitOffNoServer}));
}

}  // namespace sonnarius::app
