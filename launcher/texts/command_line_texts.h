#pragma once
#include <string>
#include <string_view>

#include "launcher/texts/ui_texts.h"

// What the launcher says of its command line, in German and English: the refusals of a malformed
// line and the usage that --help prints and a refusal follows, in the window's language as every
// other line of the launcher (the --lang the line asks for, else the locale's). Pure data: any
// thread.
namespace sonnarius::texts {

enum class CommandLineText : unsigned {
    unknownOption,        // {0} the argument
    unexpectedArgument,   // {0} the argument
    needsValue,           // {0} the option
    languageNeeded,       // {0} the value given
    secondsNeeded,        // {0} the value given; --sim-seconds
    gibNeeded,            // {0} the value given; --real-disk-gb
    nameNeeded,           // {0} the option given an empty file or folder name
    submitUrlRefused,     // {0} why, in the language's words
    autoSaveWithoutAuto,  // --auto-save without --auto
    autoSubmitWithoutAuto,
    autoExitWithoutAuto,
    count,
};

std::string_view commandLineText(Language language, CommandLineText id);

// The usage, whole, with its line ends.
std::string_view usageText(Language language);

}  // namespace sonnarius::texts
