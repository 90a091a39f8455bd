#include "player/base/user_reporter.h"

#include <string>

#include "platform/debug_output.h"
#include "player/base/terminal_words.h"

namespace sonnarius::base {

// The debugger output is the terminal's standard error: its words.
void DebugOutputReporter::showError(std::string_view caption, std::string_view text) {
    debugOutput(terminalWords(caption) + ": " + terminalWords(text) + "\n");
}

void DebugOutputReporter::showStatus(std::string_view text) { debugOutput(terminalWords(text) + "\n"); }

}  // namespace sonnarius::base
