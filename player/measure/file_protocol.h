#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "player/measure/run_record.h"

// The launcher's file protocol, host side: "ready.txt" after every applied configuration,
// "request.txt" read and deleted, "windows-<seq>.csv" and then "result-<seq>.txt" per request.
// Lines are key=value ended by '\n'; numbers as "%g" in the classic locale. Audio worker thread.
namespace sonnarius::measure {

struct RunRequest {
    std::uint32_t seq = 0;      // names the answer files; 0 when missing
    std::uint32_t workers = 0;  // 0 keeps the current count
    std::uint32_t buffer = 0;   // 0 keeps the current size
    std::uint32_t manuals = 0;  // the first ones of the plan's list; 0: all
    std::uint32_t hold = 0;     // 0: the MIDI piece; above 0: hold-key test with this many keys
    double speed = 0.0;         // percent of the piece's tempo
    double seconds = 0.0;       // run length of steady playing
    bool idle = false;          // "idle=1": the run plays nothing (the audio path's baseline)
    bool quit = false;
    bool pending = false;  // valid and not answered yet
};

// The request file's name in the exchange folder.
inline constexpr const char* kRequestFile = "request.txt";

// A request's text, read by a plan's rules: keys in any order, each once (a key given twice is
// refused: which of its values was meant?), a byte-order mark before the first key skipped, lines
// without '=' passed over, keys the host does not know listed (a known key with blanks around it is
// refused). Each value is whole: the number alone, no blank around it and no sign, nothing after it,
// within its key's range:
// seq from 1, workers 0 to 64, buffer 0 or 16 to 8192 frames, manuals 0 to 64, hold 0 to 3904 keys
// (whole numbers); speed 0.1 to 10000 percent, seconds 0.1 to 3600 (finite numbers); quit and idle
// 0 or 1. The first value that is not (`complete` false) is what is wrong with the request, in
// words naming key and value ("speed=1,5: text after the number: ",5""); the keys before it keep
// their values, but a wrong or repeated seq leaves the request none (0).
struct ParsedRequest {
    RunRequest request;
    bool complete = true;
    // What is wrong with the first value that is wrong: the key and value as written ("speed=1,5",
    // or the key in quotes where it is wrong itself), its line, and why.
    std::string conversionAt;
    std::uint32_t conversionLine = 0;
    std::string conversionWhy;
    bool hasSeq = false, hasSpeed = false, hasSeconds = false;  // the keys were given
    std::vector<std::string> unknownKeys;
    std::vector<std::uint32_t> unknownKeyLines;  // the line of each
    // Lines that are no key=value lines (nor empty), as found, and the number of each.
    std::vector<std::string> otherLines;
    std::vector<std::uint32_t> otherLineNumbers;
    // What makes the request invalid, naming the key and value; empty when it is valid.
    std::string problem() const;
    // The same, naming also where: the line of `source` the value stands on ("speed=1,5 (line 2 of
    // request.txt): text after the number: \",5\""), or the file a key is missing from ("no speed
    // in request.txt"), as a plan's refusal does.
    std::string refusal(std::string_view source) const;
    bool valid() const { return problem().empty(); }
};
ParsedRequest parseRunRequest(std::string_view text);

// Requests are written whole, by a rename. One written in place may be read half-written: it is
// whole once its last line is ended and it names what a run needs (seq, speed and seconds), or a
// quit, or holds a value that is wrong whatever follows. `text` is what was read, `parsed` its
// reading.
bool requestWhole(std::string_view text, const ParsedRequest& parsed);
// How long a request that is not whole may stay as it is before it is taken as it stands.
inline constexpr double kUnfinishedRequestSeconds = 2.0;

inline constexpr std::uint32_t kMaxRequestManuals = 64;
inline constexpr std::uint32_t kMaxRequestHold = 61 * kMaxRequestManuals;  // 61 keys on each manual
inline constexpr double kMinRequestSeconds = 0.1;

std::string readyText(std::uint32_t workers, std::uint32_t buffer, bool ok, const std::string& message);
// The full answer of a played run: the 17 fixed keys, then "d_<name>=<change>" per counter.
std::string runResultText(const RunRecord& record, std::uint32_t hold, std::uint32_t manualsPlayed, std::size_t windows,
                          const std::vector<std::string>& counterNames);
// The answer of a request that was not played: seq, pass=0, reason, windows=0.
std::string failureResultText(std::uint32_t seq, const std::string& reason);
std::string windowsCsv(const std::vector<DspWindow>& windows);

// The number of manuals a request plays: its count when not 0 and smaller than the plan's list,
// else the whole list.
std::uint32_t manualsPlayed(std::uint32_t requested, std::size_t planManuals);

// The exchange folder: created with its missing parents, the folder itself mode 0700. An
// existing folder must belong to the user and be closed to other users' writes, since whoever
// can write there can drive the host or plant files under the names it writes. Throws
// std::runtime_error naming the folder: as the "exchange folder" of a host the launcher drives,
// as the "out folder" of a stand-alone series (`launcherExchange` false).
void prepareExchangeFolder(const std::filesystem::path& folder, bool launcherExchange = true);
// What prepareExchangeFolder refuses of a folder that is there, in its words; empty when it is
// fine or not there.
std::string exchangeFolderRefusal(const std::filesystem::path& folder, bool launcherExchange = true);

// Writes `text` to a temporary file of the writer's own beside the path and renames it over the
// path (no flush to the disk; a link in the path's place is replaced, not followed). The temporary
// file is created exclusively without following a link, mode 0600 for a new file. The empty string
// on success, else what failed.
std::string writeFileAtomic(const std::filesystem::path& path, std::string_view text);

// The largest request a host reads.
inline constexpr std::size_t kMaxExchangeFileBytes = 1 << 20;

// Reads a file the launcher wrote into the exchange folder: a regular file of this user of at
// most kMaxExchangeFileBytes, opened without following a link. The empty string when read, else
// why not, worded to follow the file's name ("is a folder", "is too large (2097152 bytes, at most
// 1048576)").
std::string readExchangeFile(const std::filesystem::path& path, std::string& text);

}  // namespace sonnarius::measure
