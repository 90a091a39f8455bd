#pragma once
#include <cstdint>
#include <optional>
#include <string>

// The main window's status line as a pure function of the figures the engine, the page cache and
// the loading publish. Numbers are written the same in every locale. Any thread; the window's
// timer calls it every 60 ms.
namespace sonnarius::windows {

struct BenchmarkStageFigures {
    std::int32_t stage = -1;  // -1: no benchmark stage set
    bool midiFile = false;    // a MIDI file is configured (seven stages)
    double dspAvgPercent = 0.0, dspMaxPercent = 0.0, mixAvgPercent = 0.0;
    std::uint32_t voicesMax = 0;
};

struct StatusFigures {
    std::uint32_t workers = 0;
    std::uint64_t voices = 0, poolSlots = 0, peak = 0;
    std::uint64_t stolen = 0, rejected = 0, midiDrops = 0;
    std::uint32_t dspLoadPermille = 0, dspLoadMaxPermille = 0;  // tenths of a percent
    std::uint64_t cacheBytes = 0;
    std::uint32_t cacheEffectiveMiB = 0;
    std::uint64_t evicted = 0, misses = 0;
    std::uint64_t pinnedBytes = 0, activeMainBytes = 0, evictableBytes = 0, releaseBytes = 0;
    BenchmarkStageFigures bench;

    std::uint32_t stereoVoices = 0, polyLimit = 0, stereoPeak = 0;
    double fadeAtPercent = 0.0;
    std::uint32_t tailFadeMs = 0;

    bool startupCacheLoading = true;
    // The startup cache in the loading's own words ("loaded", "rebuilt (<why>)", "off (<why>)"),
    // which the line says in the window's, and its file's size when there is one.
    std::string startupCache = "off";
    std::optional<double> startupCacheGiB;
    double loadSeconds = 0.0;

    std::optional<std::string> startupFailure;  // the start log's failure text
    // Direct sample reads that failed while the start-up read directly: the system's error number
    // and how many reads failed (0: none).
    std::int32_t directReadError = 0;
    std::uint64_t directReadFailures = 0;
};

// The benchmark stage's name ("short chord" .. "MIDI performance"), the stage clamped to 0..6.
std::string benchmarkStageName(std::int32_t stage);

// "START FEHLGESCHLAGEN: <the failure in the window's words>": what the status line keeps once the
// start log holds a failure.
std::string startupFailureText(const std::string& failure);

// The whole status text: the start-up failure when there is one, else a failed direct read's
// alarm, else the counters, the stereo voices and the start-up cache line.
std::string statusText(const StatusFigures& figures);

// The alarm once per run in the start log: "DIRECT WAX I/O FAILED: errno <n>, failed reads=<k>".
std::string directReadLogLine(std::int32_t error, std::uint64_t failures);

}  // namespace sonnarius::windows
