#include "launcher/app/launcher_options.h"

#include <charconv>
#include <cmath>
#include <utility>

#include "launcher/app/submission.h"

namespace sonnarius::app {
namespace {

enum class Kind { Text, Number, Language, Switch };

struct OptionSpec {
    const char* name;
    Kind kind;
};

constexpr OptionSpec kOptions[] = {
    {"--lang", Kind::Language},         {"--sim-seconds", Kind::Number},   {"--submit-url", Kind::Text},
    {"--settings", Kind::Text},         {"--auto", Kind::Switch},          {"--auto-save", Kind::Text},
    {"--auto-submit", Kind::Switch},    {"--auto-exit", Kind::Switch},     {"--auto-shots", Kind::Text},
    {"--real-disk", Kind::Switch},      {"--real-disk-gb", Kind::Number},  {"--simulate", Kind::Switch},
    {"--list-devices", Kind::Text},     {"--check-embedded", Kind::Text},  {"--help", Kind::Switch},
    {"--submit-ca", Kind::Text},        {"--quick", Kind::Switch},
};

// The whole text as a finite decimal number as written, in any locale: nothing before or after it.
bool readNumber(const std::string& text, double& value) {
    if (text.empty()) return false;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(first, last, value, std::chars_format::general);
    return ec == std::errc() && ptr == last && std::isfinite(value);
}

// The range each number option takes, as the usage says it.
struct NumberRange {
    const char* name;
    double low, high;
    const char* words;
};
constexpr NumberRange kNumberRanges[] = {
    {"--sim-seconds", 1.0, 1e7, "seconds from 1 to 10000000"},
    {"--real-disk-gb", 0.25, 64.0, "GiB from 0.25 to 64"},
};

void apply(LauncherOptions& o, const std::string& name, const std::string& value) {
    if (name == "--submit-url") o.submitUrl = value;
    else if (name == "--submit-ca") o.submitCaFile = value;
    else if (name == "--settings") o.settingsPath = value;
    else if (name == "--auto-save") o.autoSavePath = value;
    else if (name == "--auto-shots") o.autoShotsFolder = value;
    else if (name == "--list-devices") o.listDevicesPath = value;
    else if (name == "--check-embedded") o.checkEmbeddedPath = value;
    else if (name == "--auto") o.autoMode = true;
    else if (name == "--auto-submit") o.autoSubmit = true;
    else if (name == "--auto-exit") o.autoExit = true;
    else if (name == "--real-disk") o.realDisk = true;
    else if (name == "--simulate") o.simulate = true;
    else if (name == "--quick") o.quick = true;
    else if (name == "--help") o.help = true;
}

}  // namespace

ParsedCommandLine parseCommandLine(const std::vector<std::string>& args) {
    ParsedCommandLine parsed;
    LauncherOptions& o = parsed.options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const OptionSpec* spec = nullptr;
        for (const OptionSpec& s : kOptions)
            if (arg == s.name) spec = &s;
        if (spec == nullptr) {
            parsed.error = arg.rfind("-", 0) == 0 ? "unknown option '" + arg + "'"
                                                  : "unexpected argument '" + arg + "' (the launcher takes options only)";
            return parsed;
        }
        if (spec->kind == Kind::Switch) {
            apply(o, arg, {});
            continue;
        }
        if (i + 1 >= args.size()) {
            parsed.error = arg + " needs a value";
            return parsed;
        }
        const std::string& value = args[++i];
        if (spec->kind == Kind::Language) {
            if (value == "de") o.language = 0;
            else if (value == "en") o.language = 1;
            else {
                parsed.error = "--lang needs de or en, not '" + value + "'";
                return parsed;
            }
        } else if (spec->kind == Kind::Number) {
            // A value outside what the usage says is refused, not bent into range: "--sim-seconds 0"
            // is no test of one second.
            const NumberRange* range = nullptr;
            for (const NumberRange& r : kNumberRanges)
                if (arg == r.name) range = &r;
            double number = 0.0;
            if (!readNumber(value, number) || number < range->low || number > range->high) {
                parsed.error = arg + " needs " + range->words + ", not '" + value + "'";
                return parsed;
            }
            if (arg == "--sim-seconds") o.simSeconds = number;
            else o.realDiskGb = number;
        } else {
            // A file or folder option with an empty value would quietly do nothing (an empty
            // --auto-save saved no report and ended with 0).
            if (value.empty() && arg != "--submit-url") {
                parsed.error = arg + " needs a file or folder name, not an empty text";
                return parsed;
            }
            if (arg == "--submit-url" && !value.empty()) {
                if (const SubmitAddress address = checkSubmitUrl(value); !address.error.empty()) {
                    parsed.error = "--submit-url: " + address.error;
                    return parsed;
                }
            }
            apply(o, arg, value);
        }
    }
    // What only the automation does would be left undone without it, and the run would end with 0
    // as if it had been done: a report asked for and never written.
    if (!o.autoMode) {
        const std::pair<bool, const char*> automationOnly[] = {
            {!o.autoSavePath.empty(), "--auto-save needs --auto: the automation saves the report"},
            {o.autoSubmit, "--auto-submit needs --auto: the automation submits the results"},
            {o.autoExit, "--auto-exit needs --auto: the automation closes the window when it is done"}};
        for (const auto& [given, refusal] : automationOnly) {
            if (!given) continue;
            parsed.error = refusal;
            return parsed;
        }
    }
    return parsed;
}

std::string usageText() {
    return "usage: SonnariusPerfTest [options]\n"
           "Measures how much organ this computer can play: a wizard that probes the machine, runs the\n"
           "load test and shows the result.\n"
           "\n"
           "  --lang de|en          language of the window (default: from the locale)\n"
           "  --simulate            run the test over the simulation, without the player\n"
           "  --sim-seconds S       length of a simulated test in seconds, 1 to 10000000 (default 60)\n"
           "  --real-disk           the simulation writes and reads a real test file\n"
           "  --real-disk-gb GB     size of that file in GiB, 0.25 to 64 (default 2)\n"
           "  --settings FILE       settings file instead of the per-user settings.ini (a file, in a\n"
           "                        folder that is there)\n"
           "  --submit-url URL      where results are submitted: an https address (plain http only to\n"
           "                        this computer); in simulation mode the only address used\n"
           "  --submit-ca FILE      trust the certificate authorities in FILE (PEM) for the submission\n"
           "                        instead of the system's, for a results server of your own\n"
           "  --auto                automation: the pages advance by themselves and the test starts\n"
           "  --auto-exit           the automation closes the window when it is done (with --auto, as\n"
           "                        --auto-save and --auto-submit)\n"
           "  --auto-shots FOLDER   save a BMP screenshot of every page shown into FOLDER\n"
           "  --auto-save FILE      the automation saves the report to FILE and its JSON beside it\n"
           "  --auto-submit         the automation submits the results\n"
           "  --quick               for tests: a short real test (1.5 s stages, about 50 MB of test data,\n"
           "                        at most 4 workers, few repeats) whose figures are rough\n"
           "  --list-devices FILE   write the audio devices to FILE and exit\n"
           "  --check-embedded FILE write the self-check of the embedded player to FILE and exit\n"
           "  --help                this text\n"
           "\n"
           "Exit codes: 0 done, 1 the job failed (a file that cannot be read or written, no display,\n"
           "an unattended save or submission that failed, an automated test that did not run to its\n"
           "end: cancelled, closed, ended by a signal or a lost player, its report keeping what was\n"
           "finished), 2 a malformed command line.\n";
}

}  // namespace sonnarius::app
