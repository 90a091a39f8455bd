#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/memory_status.h"
#include "player/loading/sample_data.h"

// The full-RAM mode's preload (fullram=1): every page of every streamed layer read once at the
// end of loading, so that playback reads no disk at all.
namespace sonnarius::loading {

// The free memory kept beyond the preload: playback must never page.
inline constexpr std::uint64_t kFullRamHeadroomBytes = 3ull << 30;

struct FullRamFigures {
    std::uint64_t sources = 0;
    std::uint64_t pages = 0;             // pages of every source
    std::uint64_t residentBefore = 0;    // already resident when the preload began
    std::uint64_t neededBytes = 0;       // pages x 16384 frames x 2 channels x bytes per sample
    std::uint64_t loadedPages = 0;
    std::uint64_t preloadMs = 0;
    std::uint64_t missingSamples = 0;    // sources whose frames are not in pages (coded, chunked)
};

struct FullRamSetup {
    std::uint64_t limitMiB = 49152;  // fullramlimit=
    bool pcm24 = true;               // the page format (cacheformat=pcm24)
    platform::MemoryStatus memory;   // the machine's memory now
    // Told every 8192 pages ("Full RAM: <loaded>/<total> pages"); may be empty.
    std::function<void(const std::string&)> progress;
};

// "Full RAM: <loaded>/<total> pages": the progress told every 8192 pages.
std::string fullRamProgressText(std::uint64_t loadedPages, std::uint64_t pages);

// The distinct page-streamed Sources of every layer of `ranks` (tremulant recordings included).
std::vector<snstream::Source*> fullRamSources(const std::vector<std::map<int, NoteSampleSets>>& ranks,
                                              std::uint64_t& missingSamples);

// Checks the limit and the headroom, logs the preflight line, loads every missing page and logs
// the ready line; throws with the message of the check or the page that failed. Loading thread.
FullRamFigures preloadFullRam(const std::vector<snstream::Source*>& sources, std::uint64_t missingSamples,
                              const FullRamSetup& setup);

}  // namespace sonnarius::loading
