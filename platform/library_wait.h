#pragma once
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A call into a library that can wait without end (a JACK server that does not answer, an ALSA
// device another program holds, a display that does not answer, a results server, a drive that
// stopped answering): the thread that makes it holds a LibraryWait for as long as the call lasts.
// Once it has lasted kLibraryWaitWord, the wait is said, once, in the program's words ("waiting
// for the JACK server 'default' to answer …"), so that a person knows why nothing shows; and an
// ending at once (a second termination signal) names every wait under way. The signals' watcher
// of the living TerminationSignals says them; scripts/check-calls.py refuses such a call in a
// function that holds none. Any thread but a real-time one.
namespace sonnarius::platform {

// How long a call may wait before it is said.
inline constexpr std::chrono::seconds kLibraryWaitWord{3};
// How long a call under way when the first termination signal comes may still wait before it is
// said with that signal: a call about to return says nothing, one that holds the program's end up
// is said at once to a person, who learns that a second signal ends the process.
inline constexpr std::chrono::milliseconds kLibraryWaitAtSignal{250};

class LibraryWait {
public:
    // `what` completes "waiting for …": "the JACK server 'default' to answer".
    explicit LibraryWait(std::string_view what);
    ~LibraryWait();
    LibraryWait(const LibraryWait&) = delete;
    LibraryWait& operator=(const LibraryWait&) = delete;

private:
    std::uint64_t id_ = 0;
};

// A name as a wait shows it: 'default' between single quotes, or as shownName shows one that holds
// a control character.
std::string waitName(std::string_view name);

// What each call waits for, as its wait is said (the windows' words have each one).
// A JACK call: "the JACK server '<name>' to answer", of the server this process reaches.
std::string jackServerWait(std::string_view serverName);
// An ALSA playback device's open: "the ALSA device '<name>' to open".
std::string alsaDeviceWait(std::string_view name);
// ALSA's list of playback devices: "the ALSA library to list its playback devices".
std::string alsaDeviceListWait();
// The ALSA sequencer's open: "the ALSA sequencer to open".
std::string alsaSequencerWait();
// The toolkit's start on a display: "the display '<name>' to answer".
std::string displayWait(std::string_view name);
// A window just shown, until the window manager shows it on the screen: "the window manager to show
// the window '<title>'".
std::string windowShownWait(std::string_view title);
// A submission's transfer: "the results server '<host>' to answer".
std::string resultsServerWait(std::string_view host);
// A question to the file system that holds a path (its free space, its kind), which a drive that
// stopped answering holds in the kernel: "the drive holding '<path>' to answer".
std::string driveWait(std::string_view path);

// A child asked to end, whose own ending the program waits for: "the program it started (process
// <pid>) to end".
std::string childProgramWait(int pid);

// The words a wait is said in once due: "waiting for <what> …".
std::string libraryWaitNote(std::string_view what);
// The words once the program was asked to end by `signal`: "waiting for <what> … (asked to end by
// signal 2: a second signal ends the process at once)".
std::string libraryWaitNote(std::string_view what, int signal);

// Where a program says its waits, installed for as long as it lives (the player: its start log and
// the reporter that reaches its window, in the window's language); without one, the output layer's
// note (sayOutputNote). A say under way when it goes is finished first.
class LibraryWaitWords {
public:
    explicit LibraryWaitWords(std::function<void(const std::string& line)> say);
    ~LibraryWaitWords();
    LibraryWaitWords(const LibraryWaitWords&) = delete;
    LibraryWaitWords& operator=(const LibraryWaitWords&) = delete;
};

// The signals' watcher's side.
namespace library_waits {

// A descriptor (an eventfd) written as each wait begins, so that the watcher looks at its due
// time; -1: none. Either way no signal is taken yet (signalTaken).
void setWake(int fd);
// When the earliest wait not said yet comes due; nothing while there is none.
std::optional<std::chrono::steady_clock::time_point> nextDue();
// Says each wait that has lasted kLibraryWaitWord by `now` and was not said yet, once.
void sayDue(std::chrono::steady_clock::time_point now);
// The first termination signal was taken at `now`: every wait under way then that still waits
// kLibraryWaitAtSignal later is said again with the signal (libraryWaitNote(what, signal)), said
// or not before, and a wait that comes due later is said so too. Wakes the watcher.
void signalTaken(int signal, std::chrono::steady_clock::time_point now);
// A line for each wait under way, for an ending at once: "it had been waiting 12 s for the JACK
// server 'default' to answer". Never waits for a lock another thread keeps (a wait beginning or
// ending at that moment may be left out).
std::vector<std::string> endingLines(std::chrono::steady_clock::time_point now);

}  // namespace library_waits

}  // namespace sonnarius::platform
