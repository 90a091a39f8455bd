#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "launcher/texts/command_line_texts.h"

// The launcher's command line. Every option is matched as a whole argument, exactly; a value
// option takes the next argument whatever it looks like (so "--settings --auto" names a settings
// file called "--auto"), and a later occurrence overrides an earlier one. Pure: any thread.
namespace sonnarius::app {

struct LauncherOptions {
    std::optional<std::int32_t> language;  // 0 German, 1 English
    double simSeconds = 60.0;
    std::string submitUrl;
    std::string submitCaFile;  // authorities to trust for the submission instead of the system's
    std::string settingsPath;
    bool autoMode = false;
    std::string autoSavePath;
    bool autoSubmit = false;
    bool autoExit = false;
    std::string autoShotsFolder;
    bool realDisk = false;
    double realDiskGb = 2.0;
    bool simulate = false;
    bool quick = false;  // the short limits of a test run (for tests and CI)
    std::string listDevicesPath;
    std::string checkEmbeddedPath;
    bool help = false;
};

// What is wrong with a malformed line, naming the argument, in either language.
struct CommandLineRefusal {
    std::optional<texts::CommandLineText> what;  // none: the line is well formed
    // The option or value it names; for a refused submission address, why, in the English of the
    // address check (checkSubmitUrl), which the reasons' table says in German.
    std::string argument;

    bool empty() const { return !what.has_value(); }
    std::string text(texts::Language language) const;
};

struct ParsedCommandLine {
    LauncherOptions options;
    CommandLineRefusal error;
    // The language a well-formed --lang of the line asks for, wherever it stands (the last one): a
    // refusal is said in it, as every later line would be.
    std::optional<std::int32_t> language;
};

// `args` without the program name. Refused: an argument that is no option, an option without its
// value, a number option whose value is no number, a language other than "de" or "en", a submission
// address other than https (plain http only to this computer) or with a user part, and a number
// option whose value is no number as written (no blank, no sign it does not need) within its
// range: --sim-seconds 1 to 10,000,000, --real-disk-gb 0.25 to 64. Numbers are read
// independently of the locale.
ParsedCommandLine parseCommandLine(const std::vector<std::string>& args);


}  // namespace sonnarius::app
