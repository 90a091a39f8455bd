#include "launcher/app/launcher_options.h"

#include <charconv>
#include <cmath>
#include <utility>

#include "launcher/app/submission.h"
#include "launcher/texts/reason_texts.h"
#include "launcher/texts/text_format.h"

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

// The range each number option takes, as the usage says it, and its refusal.
struct NumberRange {
    const char* name;
    double low, high;
    texts::CommandLineText refusal;
};
constexpr NumberRange kNumberRanges[] = {
    {"--sim-seconds", 1.0, 1e7, texts::CommandLineText::secondsNeeded},
    {"--real-disk-gb", 0.25, 64.0, texts::CommandLineText::gibNeeded},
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

std::string CommandLineRefusal::text(texts::Language language) const {
    if (!what) return {};
    const std::string said =
        *what == texts::CommandLineText::submitUrlRefused ? texts::localizeReason(argument, language) : argument;
    return texts::formatText(texts::commandLineText(language, *what), {said});
}

ParsedCommandLine parseCommandLine(const std::vector<std::string>& args) {
    using texts::CommandLineText;
    ParsedCommandLine parsed;
    LauncherOptions& o = parsed.options;
    const auto refuse = [&parsed](CommandLineText what, std::string argument) {
        parsed.error = {what, std::move(argument)};
        return parsed;
    };
    const auto specOf = [](const std::string& arg) -> const OptionSpec* {
        for (const OptionSpec& s : kOptions)
            if (arg == s.name) return &s;
        return nullptr;
    };
    // The language first: a refusal of anything before or after it is said in it.
    for (std::size_t i = 0; i < args.size(); ++i) {
        const OptionSpec* spec = specOf(args[i]);
        if (spec == nullptr || spec->kind == Kind::Switch || i + 1 >= args.size()) continue;
        const std::string& value = args[++i];
        if (spec->kind == Kind::Language && (value == "de" || value == "en")) parsed.language = value == "de" ? 0 : 1;
    }
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const OptionSpec* spec = specOf(arg);
        if (spec == nullptr)
            return refuse(arg.rfind("-", 0) == 0 ? CommandLineText::unknownOption : CommandLineText::unexpectedArgument,
                          arg);
        if (spec->kind == Kind::Switch) {
            apply(o, arg, {});
            continue;
        }
        if (i + 1 >= args.size()) return refuse(CommandLineText::needsValue, arg);
        const std::string& value = args[++i];
        if (spec->kind == Kind::Language) {
            if (value == "de") o.language = 0;
            else if (value == "en") o.language = 1;
            else return refuse(CommandLineText::languageNeeded, value);
        } else if (spec->kind == Kind::Number) {
            // A value outside what the usage says is refused, not bent into range: "--sim-seconds 0"
            // is no test of one second.
            const NumberRange* range = nullptr;
            for (const NumberRange& r : kNumberRanges)
                if (arg == r.name) range = &r;
            double number = 0.0;
            if (!readNumber(value, number) || number < range->low || number > range->high) return refuse(range->refusal, value);
            if (arg == "--sim-seconds") o.simSeconds = number;
            else o.realDiskGb = number;
        } else {
            // A file or folder option with an empty value would quietly do nothing (an empty
            // --auto-save saved no report and ended with 0).
            if (value.empty() && arg != "--submit-url") return refuse(CommandLineText::nameNeeded, arg);
            if (arg == "--submit-url" && !value.empty()) {
                if (const SubmitAddress address = checkSubmitUrl(value); !address.error.empty())
                    return refuse(CommandLineText::submitUrlRefused, address.error);
            }
            apply(o, arg, value);
        }
    }
    // What only the automation does would be left undone without it, and the run would end with 0
    // as if it had been done: a report asked for and never written.
    if (!o.autoMode) {
        if (!o.autoSavePath.empty()) return refuse(CommandLineText::autoSaveWithoutAuto, {});
        if (o.autoSubmit) return refuse(CommandLineText::autoSubmitWithoutAuto, {});
        if (o.autoExit) return refuse(CommandLineText::autoExitWithoutAuto, {});
    }
    return parsed;
}

}  // namespace sonnarius::app
