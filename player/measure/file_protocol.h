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

// A request's text: keys in any order, the last of a repeated key wins, unknown keys and lines
// without '=' ignored. `complete` is false when a number did not convert (the keys before it keep
// their values; `conversion` says which and why). A request is valid when complete, with a seq,
// a finite speed of 0.1 to 10000 percent, finite seconds above 0 and at most 3600, at most 64
// workers and a buffer of 0 or 16 to 8192 frames.
struct ParsedRequest {
    RunRequest request;
    bool complete = true;
    std::string conversion;  // "speed=fast: invalid stod argument" when a value did not convert
    bool hasSpeed = false, hasSeconds = false;  // the keys were given
    // What makes the request invalid, naming the key and value; empty when it is valid.
    std::string problem() const;
    bool valid() const { return problem().empty(); }
};
ParsedRequest parseRunRequest(std::string_view text);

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
