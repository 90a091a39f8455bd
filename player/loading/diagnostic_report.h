#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>

#include "player/base/io_statistics_hook.h"
#include "player/organ/perspective_limit.h"

// The text blocks of the measurement runs' profile report: the one-line sample I/O and decode
// statistics, the render kernel's slot cycles and the profiler's top lists.
namespace sonnarius::loading {

// Cycle sums and slot counts of one render thread slot, per kind (kernel, otherRelease, held,
// pendingCreate). The voice engine fills them; until it does they are 0.
struct KernelSlotProfile {
    std::array<std::uint64_t, 4> cycles{};
    std::array<std::uint64_t, 4> slots{};
};
using KernelProfile = std::array<KernelSlotProfile, 64>;

// Counters the sample and page layers do not hold (the voice engine's and the chunk streamer's);
// 0 and empty until their owners feed them.
struct EngineIoCounters {
    std::uint64_t underruns = 0;
    organ::PerPerspective<std::uint64_t> mainUnderrunsByPerspective{}, releaseUnderrunsByPerspective{};
    std::uint64_t ctrCycles = 0, ctrBytes = 0, ctrCalls = 0;
    std::uint64_t kernelLoopCycles = 0, laneFrames = 0;
    std::uint64_t snc2PageDecodes = 0, snc2PageDecodeMicros = 0, snc2PageDecodeBytes = 0;
    std::uint64_t snc2VerifiedFrames = 0, snc2VerifyMismatches = 0;
    int snc2Verify = 0;
    std::string streamStats;  // formatStreamStats, empty while chunk streaming is off
};

// " slot cycles: kernel cycles <c> slots <n>; otherRelease …; held …; pendingCreate …;"
std::string formatKernelProfile(const KernelProfile& profile);

// Appends the statistics line (ending in a line feed) read from the installed sample and page
// owners and `engine`.
void formatIoStatistics(std::string& text, const KernelProfile& profile, const EngineIoCounters& engine);

// The engine's share of the statistics as far as the page, chunk and sample layers count it today:
// reads that found their page absent, snc2 decodes of page reads, the checked frames and mismatches
// of snc2verify= and its setting, and the
// chunk streamer's summary. The voice engine's own counters (CTR cycles, kernel loop, lanes, the
// split of underruns by perspective) stay 0 until it feeds them.
EngineIoCounters currentIoCounters();

// The statistics line of the installed sample and page owners for the profile report: the hook
// the program's entry installs.
class IoStatisticsReport final : public base::IoStatisticsHook {
public:
    void appendIoStatistics(std::string& text) const override;
    // The render kernel's slot records, when a voice engine fills them (null: all 0).
    const KernelProfile* kernelProfile = nullptr;
};

// One top list: "\n<title>\n", then per entry (largest count first, equal counts by name)
// "  <percent> %  <name>\n" for at most `limit` entries.
void printTop(std::ostream& out, const std::map<std::string, std::uint64_t>& counts, const std::string& title,
              std::size_t limit, std::uint64_t totalSamples);

}  // namespace sonnarius::loading
