#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

// The start-up table "SonnariusStartup_v132.csv": a header and one row of start-up figures,
// rewritten at every start. The figures belong to the subsystems that load the organ; the audio
// worker gathers them into a StartupFigures record once loading is done.
namespace sonnarius::base {

inline constexpr const char* kStartupCsvFileName = "SonnariusStartup_v132.csv";

// Times are kept as the loaders count them (microseconds, written as ms with three decimals),
// sizes in bytes (written as MiB with three decimals), unless a field says otherwise.
struct StartupFigures {
    bool benchmark = false;             // mode: the MIDI benchmark runs
    int cacheStatus = 0;                // startup cache: 1 loaded, 2 rebuilt, else unknown
    std::uint64_t loadMs = 0;           // whole start-up load, integer milliseconds
    std::uint64_t cacheBytes = 0;       // size of the startup cache file
    std::uint64_t loadedRegisters = 0;  // ranks of which at least one pipe loaded
    std::uint64_t loadedPipes = 0;      // pipes loaded over all ranks
    std::uint64_t mainSources = 0;      // stream sources of main recordings
    std::uint64_t releaseSources = 0;   // stream sources of release recordings
    std::uint64_t cacheLimitMib = 0;    // stream cache limit, integer MiB
    std::uint64_t ioWorkers = 0;
    bool readAhead = false;
    std::uint64_t mappedActive = 0;
    std::uint64_t mappedCopyBytes = 0;
    std::uint64_t mappedCopyUs = 0;
    std::uint64_t physicalReadBytes = 0;
    std::uint64_t fileReadUs = 0;
    std::uint64_t bufferHits = 0;
    std::uint64_t refills = 0;
    std::uint64_t directoryScanUs = 0;
    std::uint64_t indexedDirectories = 0;
    std::uint64_t sampleLoadUs = 0;
    std::uint64_t cacheIndexUs = 0;
    bool metaEnabled = false;
    std::uint64_t metaHeadersRestored = 0;
    std::uint64_t metaFilesVerified = 0;
    std::uint64_t metaVerifyUs = 0;
    std::uint64_t waxCachedHeaders = 0;
    std::uint64_t waxVerifyUs = 0;
    std::uint64_t waxReaderUs = 0;
    std::uint64_t waxProbeUs = 0;
    bool waxHeaderEnabled = false;
    std::uint64_t waxReadersRestored = 0;
    std::uint64_t cacheAuthUs = 0;
    std::uint64_t cacheAuthBytes = 0;
    std::uint64_t cacheAuthOk = 0;
    std::uint64_t cacheAuthFailed = 0;
    // The recorded values of sampleProcessMemory (ProcessMemoryFigures::recordedWorkingSet and
    // recordedPrivateBytes); on Linux resident set size and private resident plus swapped bytes.
    std::uint64_t workingSetBytes = 0;
    std::uint64_t privateBytes = 0;
    bool skipCachedProbesEnabled = false;
    std::uint64_t skippedProbeSources = 0;
    std::uint64_t skippedProbePages = 0;
    std::uint64_t unexpectedPageFallbacks = 0;
    std::int64_t r2PrefetchMode = 0;
    std::uint64_t r2ResidentPages = 0;
    bool cacheFormatPcm24 = false;  // pages of 98,304 bytes instead of 131,072
    std::uint64_t r2ResidentRestored = 0;
    std::uint64_t r2ResidentFallbackReads = 0;
    bool fullRamMode = false;
    std::uint64_t fullRamExpectedPages = 0;
    std::uint64_t fullRamLoadedPages = 0;
    std::uint64_t fullRamResidentBytes = 0;
    std::uint64_t fullRamPreloadMs = 0;  // integer milliseconds
    std::uint64_t fullRamMissingSamples = 0;
};

// The header line and the data row, each ending with CRLF.
std::string startupCsvText(const StartupFigures& figures);

// Rewrites the table (through a temporary file, so a reader never sees half of it). When it
// cannot be written, the failure is reported as the run's output ("startup table <path>"), said
// "Sonnarius: cannot write startup diagnostics CSV <path>: <why>" on the debug output, and
// "<path>: <why>" returned (the path made absolute); else "".
std::string writeStartupCsv(const StartupFigures& figures, const std::filesystem::path& file = kStartupCsvFileName);

}  // namespace sonnarius::base
