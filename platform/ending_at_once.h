#pragma once
#include <string>
#include <string_view>
#include <vector>

// An ending that cannot finish what the program does (a second termination signal, std::terminate,
// the display lost again while the run ends) says what the user needs to know and nothing waits
// for it: what the program was waiting for (platform/library_wait.h), the files of the user's a
// cleanup moved but had not named yet, and where each file that grows lies whole
// (platform/unfinished_files.h). Any thread but a real-time one.
namespace sonnarius::platform {

// "signal 15 again: the process ends at once"
std::string signalAgainText(int signal);

// The lines of such an ending, in that order; each owed line taken here is said by no one else.
std::vector<std::string> takeEndingLines();

// Ends the process with exit code 1: `first` (unless empty), then takeEndingLines(), each said on
// standard error without waiting for its reader (sayAtOnce) and given to the program's copy
// (copyLastWordsTo), which has a second at most: the process ends then, copied or not.
[[noreturn]] void endProcessAtOnce(std::string_view first);

// Where an ending at once also writes its lines (the player: its start log); null: nowhere.
void copyLastWordsTo(void (*copy)(std::string_view line));

}  // namespace sonnarius::platform
