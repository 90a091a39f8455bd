#pragma once
#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "player/base/startup_csv.h"
#include "player/loading/analysis_exports.h"
#include "player/loading/full_ram_preload.h"
#include "player/loading/organ_load_rules.h"
#include "player/loading/sample_data.h"
#include "player/loading/startup_cache_session.h"
#include "player/logic/logic_loading.h"
#include "player/logic/logic_runtime.h"
#include "player/organ/organ.h"
#include "player/program/register_tables.h"
#include "player/program/run_options.h"
#include "player/program/sampled_tremulants.h"
#include "player/program/window_sink.h"

// The audio worker's first half: from the organ project, the sample folders and the options to a
// loaded organ with its samples, register index and logic, reported to the window as it goes.
namespace sonnarius::program {

using loading::RankFolder;

// The rate the organ's recordings play at, told before anything loads from the header of the
// first stereo Main recording the load will meet (rank folders in their order, notes from 36,
// perspectives in order): the load takes the organ's rate from it. nullopt when none can be read
// (the load then says why). Main thread, before loading; reads a few header bytes.
std::optional<std::uint32_t> organRateBeforeLoading(const organ::Organ& organ, const RunOptions& options);

// The rate a piece is judged at before the recordings load (midifile::overlongPieceReason): the
// organ's as organRateBeforeLoading tells it, else midifile::kRateBeforeLoading.
std::int32_t pieceRateBeforeLoading(const organ::Organ& organ, const RunOptions& options);

// The text the startup cache's identity is the hash of: perspective folders, sample format, which
// layer folders exist per rank folder and every pipe's layer files.
std::string layoutIdentityText(const organ::Organ& organ, const std::filesystem::path& sampleRoot,
                               const std::vector<RankFolder>& folders, bool wax);
// "explicit-samples-v5:" and the 64 lower-case hex digits of the text's SHA-256.
std::string layoutIdentity(const std::string& text);

// The startup cache file this run reads and writes: under the results root of a reference run
// (SONNARIUS_REFERENCE_ROOT/cache), else the user's cache folder; empty with a container, which
// keeps no cache.
std::filesystem::path startupCacheFile(const RunOptions& options);

// The player plays the organ through its logic document; a run without one ends with this.
inline constexpr const char* kNoLogicDocument =
    "logicjson= is missing: the player plays the organ through its logic document (logic.json, exported with "
    "organ.json); give logicjson=<path to logic.json>";

// exp(-1000 / (decayMs x rate)); 1.0 when either is not a positive finite number.
float damperCoefficient(double decayMs, double sampleRate);

// Progress of the sample loading: ranks and pipes done of all.
struct LoadProgress {
    std::size_t rank = 0, ranks = 0;
    std::uint64_t pipesDone = 0, pipes = 0;
    std::uint64_t residentBytes = 0;  // the process's resident memory after the rank
};
using LoadProgressSink = std::function<void(const LoadProgress&)>;

struct DamperEnable {
    std::int32_t loadedIndex = 0;
    std::string enablePath;
};

// Everything the loading built; owned by the audio worker until teardown.
struct LoadedPlayerOrgan {
    std::vector<std::int32_t> rankIds;                          // loaded index -> organ rank id
    std::vector<std::map<int, loading::NoteSampleSets>> notes;  // loaded index -> MIDI note -> sets
    std::map<std::int32_t, std::int32_t> rankRows;              // organ rank id -> loaded index
    std::uint32_t sampleRate = 0;
    std::uint64_t pipes = 0;
    int perspectivesWithSets = 0;
    std::string layoutIdentity;
    std::vector<DamperEnable> dampers;
    RegisterIndex index;
    SampledTremulants tremulants;
    std::vector<std::uint64_t> tremulantMasks;  // loaded index -> tremulants acting on the rank
    std::unique_ptr<logic::LogicRuntime> runtime;
    logic::LoadedLogic logic;
    std::uint64_t loadMs = 0;
    std::uint64_t residentBytes = 0;            // the process's resident memory when loading ended
    loading::StartupCacheOutcome startupCache;  // hit, rebuilt or off, with the cache's counters
    unsigned analysedSets = 0;                  // sets and pairs whose release analysis ran
    loading::BandProfilingCounts bandProfiles;  // recorded, or analysed from the recordings
    std::uint64_t bandProfileMs = 0;            // time taken by that analysis
    // Set when an export mode (bandsout=, qualityout=, derivedout=) ran: the run ends after it with
    // this exit code (0 written, 3 failed) and nothing after the exports happens.
    loading::FullRamFigures fullRam;            // fullram=1: the preload's figures
    std::uint64_t streamCacheLimitMiB = 0;      // the page cache's budget once loading ended
    std::uint64_t sampleLoadUs = 0;             // the ranks' sample loading alone
    std::uint64_t directoryScanUs = 0;          // finding the rank folders and every layer folder
    std::uint64_t indexedDirectories = 0;       // rank folders found
    std::uint64_t r2ResidentPages = 0;          // R2 recordings whose cue page stayed in memory
    std::optional<int> exportExitCode;
    std::string exportReport;  // what the export did, for the terminal: "<line>: <path or error>"
};

struct LoadingInputs {
    const organ::Organ* organ = nullptr;
    // The organ's and the logic's documents as the start read and checked them (OrganOfRun): the
    // loading reads neither file again.
    const std::string* organDocument = nullptr;
    const std::string* logicText = nullptr;
    const RunOptions* options = nullptr;
    RegisterTables* tables = nullptr;
    WindowSink* window = nullptr;
    const SampledTremulants* tremulants = nullptr;  // the organ's sampled tremulants; null: none
    LoadProgressSink progress;                      // may be empty
    // Cleared when the run is to end (SIGINT, SIGTERM): loading stops between ranks. Null: never.
    const std::atomic<bool>* run = nullptr;
    std::uint64_t cacheLimitMiB = 8192;  // the cache limit the entry set (cache=, or fullramlimit=)
};

// What loadOrganForPlay throws when the run flag was cleared while it loaded: nothing after the
// rank it had begun was loaded, and nothing was written (no startup cache, no start-up table).
struct LoadingStopped : std::runtime_error {
    LoadingStopped() : std::runtime_error("loading stopped: the run was asked to end") {}
};

// What the process RAM target (ramlimit=) leaves the page cache after loading.
inline constexpr std::uint64_t kStreamRamReserveBytes = 512ull << 20;  // kept free beside the target
struct StreamRamBudget {
    std::string refusal;              // not empty: the process already holds the target, or leaves no room
    std::uint64_t budgetMiB = 0;      // target less the reserve and the memory that is not page cache,
                                      // at most the cache limit
    std::uint64_t nonCacheBytes = 0;  // the process's memory less the committed page bytes
    bool cacheAboveBudget = false;    // the pages loaded already exceed the budget
};
StreamRamBudget streamRamBudget(std::uint32_t ramLimitMiB, std::uint64_t processBytes, std::uint64_t cacheBytes,
                                std::uint64_t cacheLimitMiB);

// The load sequence; throws with the message of the first failing step, or LoadingStopped.
// Optional steps (dampers) log their failure and go on.
LoadedPlayerOrgan loadOrganForPlay(const LoadingInputs& inputs);

// The startup cache's figures of the start-up table (status, file size, reads of the cache file,
// authentication and metadata counters) and the directory scan's.
void addStartupCacheFigures(const LoadedPlayerOrgan& loaded, const RunOptions& options, base::StartupFigures& figures);

// The failure handling of the worker: the start-up log line ("Loader stopped after sample error: "
// when an error line came first, else an error line) and "ERROR: <message>" to the window, and to
// standard error when the window's status line is not the terminal's.
void reportLoadingFailure(const std::string& message, WindowSink& window);

}  // namespace sonnarius::program
