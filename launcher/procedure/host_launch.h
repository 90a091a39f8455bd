#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/procedure/host_text.h"
#include "launcher/procedure/records.h"

// How the engine executor starts the player as a load-test host, as pure functions: the series
// plan it writes, the argument vector and the private environment it starts the host with, the
// host's start logs and message-box file it watches, and the reading of "ready.txt".
//
// The host gets an argument vector (no shell ever parses anything), and the container's key only
// through SONNARIUS_SAMPLE_KEY in its environment, which other users cannot read, never on its
// command line, which they can. Pure unless said otherwise; any thread.
namespace sonnarius::procedure {

inline constexpr const char* kHostProgramName = "SonnariusPerfHost";
inline constexpr const char* kPieceFileName = "load.mid";
inline constexpr const char* kStartLogPrefix = "SonnariusStart_";
// The file in the host's working folder where a host the launcher started writes each message box
// it would have shown, one "<title>: <text>" line each, instead of showing it.
inline constexpr const char* kHostMessageBoxFile = "SonnariusMessageBoxes.log";

// Everything one host start is composed from.
struct HostStart {
    std::filesystem::path workFolder;
    std::filesystem::path runFolder;
    std::filesystem::path planFile;
    std::filesystem::path organJson;
    std::filesystem::path logicJson;
    std::filesystem::path container;
    std::uint64_t containerBytes = 0;
    std::string keyHex;
    std::string mode = kModeAllRam;
};

// Whether the mode plays from the streaming cache: "streaming-snc2", or the hold test when the
// settings ask for it.
bool streamingHost(const std::string& mode, const EngineSettings& settings);

// The series plan: mode, midi, out, workers, buffers and the fixed control lines.
std::string hostPlanText(const HostStart& start, const TestPlan& plan, const EngineSettings& settings);

// The argument vector, the program first. The key is not in it.
std::vector<std::string> hostArguments(const HostStart& start, const TestPlan& plan, const EngineSettings& settings);

// The stream budget for a container of this many bytes: MiB x 0.18, at least 1024.
std::uint64_t streamBudget(std::uint64_t containerBytes);

// The host's environment: the launcher's own entries except those beginning with "SONNARIUS_"
// and the settings folders ("APPDATA" in any letter case, "XDG_CONFIG_HOME"), then APPDATA and
// XDG_CONFIG_HOME in the work folder's "settings", the results root, the plan, the technical
// switch and the key.
std::vector<std::string> hostEnvironment(const std::vector<std::string>& inherited, const HostStart& start);

// Paths of the entries directly in `folder` named "SonnariusStart_*.log" (at least 15 characters).
// File system; the folder's order.
std::vector<std::filesystem::path> listStartLogs(const std::filesystem::path& folder);
// The first "Loader stopped" (else "SAMPLE ERROR") of the start logs, from the hit to the end of
// its line, bytes outside 32..126 made blanks, at most 300 bytes; empty without a hit. File system.
std::string findStartLogError(const std::filesystem::path& folder);
// The first message box the host wrote into `folder`'s message-box file, line breaks made blanks,
// at most 300 characters; empty when there is none. File system.
std::string findHostMessageBox(const std::filesystem::path& folder);

// The last "ERROR: " of the start logs, from there to the end of its line, bytes outside 32..126
// made blanks, at most 300 bytes; empty without one. File system.
std::string findStartLogLastError(const std::filesystem::path& folder);

// The host's last own line in its output (`output`: the end of it is enough): the last line with
// text that is not a sound library's warning, bytes outside 32..126 made blanks, at most 300
// bytes; empty when there is none.
std::string lastOwnLine(std::string_view output);

// What a host that ended or never got ready last said about why, for a reason that would
// otherwise name only how it ended: its message box, else its own last line of output (`output`:
// the end of what it wrote on standard output and error, HostProcess::outputTail), else the last
// error of its start logs in `workFolder`; empty when it said nothing. File system.
std::string hostLastWords(const std::filesystem::path& workFolder, std::string_view output);

// The first line of the host's "FAILED.txt" in its run folder (why its series failed, such as
// "ended by an error: the audio server stopped"), bytes outside 32..126 made blanks, at most 300
// bytes; empty when there is none. File system.
std::string findHostFailure(const std::filesystem::path& runFolder);

// Why the host could not answer request `seq`, as it said in its output (`output`: whole lines of
// it): the text after "load-test host: request seq <seq> not answered: " (a result file it could
// not write: a folder in its place, a read-only or full folder), bytes outside 32..126 made blanks,
// at most 300 bytes; empty when it said no such thing.
std::string findUnansweredRequest(std::string_view output, std::uint32_t seq);

// Whether a host's reason says that its output's audio server went away: the player's words for it.
bool saysServerStopped(std::string_view reason);
// Whether a run's reason says that the host ended while it played or before it began (a signal, an
// error, a close: "ended by signal 15 (Terminated)", "not played: ended by …"): the player answers
// such a run as it ends, and what it measured is its own end, not the computer's.
bool saysHostEnded(std::string_view reason);

// What "ready.txt" says.
struct ReadyReport {
    bool ok = false;
    std::string api;
    std::uint32_t frames = 0;
    std::int32_t latencyMs = 0;
    // When not ok: "audio configuration failed: ..." or a value refused by the file and its line
    // ("engine: <path>:4: malformed frames "many"").
    std::string error;
};
ReadyReport readReadyText(HostAnswer& answer);

// A path the plan or the host's arguments can carry safely: no control character (a line feed
// would add a line to the plan).
bool planSafePath(const std::string& path);

}  // namespace sonnarius::procedure
