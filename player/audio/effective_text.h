#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

// "effective.txt": what a reference run with the driver output actually ran with, one key=value
// line each, for the launcher to compare with what it asked for.
namespace sonnarius::audio {

struct EffectiveValues {
    std::uint32_t renderWorkers = 0;
    std::uint32_t ioWorkers = 0;
    std::uint64_t cacheLimitBytes = 0;
    std::uint64_t ramTargetMiB = 0;
    std::int32_t sampleRate = 0;
    std::int32_t asioFrames = 0;
    std::string device;  // the driver output's description
    std::int32_t inputLatencyFrames = 0;
    std::int32_t outputLatencyFrames = 0;
    std::string renderMode;  // "direct", "borrow" or "copy"
    bool preparedMainPath = false;
    std::uint32_t loadedPerspectives = 0;
    std::int32_t dspMode = 0;
    bool fullDsp = false;
    std::uint32_t stops = 0;
    bool startupCacheRestored = false;
    bool technicalMuted = false;
};

std::string effectiveText(const EffectiveValues& values);

// Replaces "<resultsFolder>/effective.txt" whole; false with the reason in `error`, the failure
// reported as the run's output ("effective values <path>").
bool writeEffectiveText(const std::filesystem::path& resultsFolder, const EffectiveValues& values, std::string& error);

}  // namespace sonnarius::audio
