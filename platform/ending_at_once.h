#pragma once
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// An ending that cannot finish what the program does (a second termination signal, std::terminate,
// the display lost again while the run ends) says what the user needs to know and nothing waits
// for it: what the program was waiting for (platform/library_wait.h), the files of the user's a
// cleanup moved but had not named yet, and where each file that grows lies whole
// (platform/unfinished_files.h); and it still writes what its program kept ready for it (LastWrite:
// the launcher's report of what its test finished, and every unattended output's summing part that
// platform/ready_output.h keeps ready). Any thread but a real-time one.
namespace sonnarius::platform {

// "signal 15 again: the process ends at once"
std::string signalAgainText(int signal);

// Why the parts of a run an ending at once did not let it finish are missing, as what it kept
// ready says it (a series' FAILED.txt, a report's tests not reached).
inline constexpr const char* kEndedAtOnceReason = "ended at once by a second termination signal";

// The lines of such an ending, in that order; each owed line taken here is said by no one else.
std::vector<std::string> takeEndingLines();

// How long an ending at once gives what it writes beside its words (LastWrite, copyLastWordsTo)
// before the process ends without them: as long as any wait may go unsaid. A loaded machine's drive
// took longer than one second for a series' three small files, and the ending dropped what the run
// had kept ready for it.
inline constexpr std::chrono::seconds kLastWordsLimit{3};

// Ends the process with exit code 1: `first` (unless empty), then takeEndingLines(), each said on
// standard error without waiting for its reader (sayAtOnce) as the program words it
// (LastWordsWording); then each living LastWrite's write, in the order they were made, and its
// lines; every line given to the program's copy (copyLastWordsTo). The writes and the copy have
// kLastWordsLimit together: the process ends then, written and copied or not, saying what was
// still being written.
[[noreturn]] void endProcessAtOnce(std::string_view first);

// Where an ending at once also writes its lines (the player: its start log); null: nowhere.
void copyLastWordsTo(void (*copy)(std::string_view line));

// While it lives, each line of an ending at once is said as `word` gives it for the English line
// (the launcher: its name before the line, in its window's language); without one, as it is.
// `word` runs on the ending's thread, never waits, and may throw (the line is then said as it is).
// One at a time; made and gone on one thread.
class LastWordsWording {
public:
    explicit LastWordsWording(std::function<std::string(std::string_view english)> word);
    // Waits for an ending that words its lines now: the process ends within kLastWordsLimit.
    ~LastWordsWording();
    LastWordsWording(const LastWordsWording&) = delete;
    LastWordsWording& operator=(const LastWordsWording&) = delete;
};

// What an ending at once still writes of a run's outputs, kept ready by the program off the
// ending's way (the launcher: the report --auto-save asked for, made whenever a test finishes; a
// series: its summary and failure; a command: its numbered results), so that the ending only
// writes it, through the output layer's whole-or-nothing write: while it lives, the ending calls
// `write` after its lines, within kLastWordsLimit, and says the lines it gives in English (what it
// wrote, or why not). `writing` names what it writes ("the report /x/rep.txt") for the line said
// should the limit end the process first. Several may live at once (a series inside a test's
// host); the ending writes them in the order they were made. Made and gone on one thread, never
// while its `write`'s own lock is held (an ending that writes holds theirs while it calls it).
class LastWrite {
public:
    LastWrite(std::string writing, std::function<std::vector<std::string>()> write);
    // Waits for an ending that writes now: the process ends within kLastWordsLimit.
    ~LastWrite();
    LastWrite(const LastWrite&) = delete;
    LastWrite& operator=(const LastWrite&) = delete;
};

}  // namespace sonnarius::platform
