#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "player/loading/organ_load_rules.h"
#include "player/loading/sample_data.h"
#include "player/organ/organ.h"

// A load generator for the page cache: simulated voices on render threads play random pipes of
// a loaded organ at real-time pace through the Source readers, announcing what they will read
// the way voices do. Used by `sntool stream-sim` and the streaming benchmark.
namespace sonnarius::sim {

struct StreamSimOptions {
    std::string mode = "mainstream";  // the loading word: mainstream, mainram or allram
    std::uint64_t cacheMiB = 256;
    int voices = 64;
    double seconds = 10;
    int ioWorkers = 8;
    int renderThreads = 4;
    std::uint32_t seed = 1;
    std::uint64_t blockFrames = 256;  // frames a voice renders per block (announcements once per block)
    bool blockReads = false;          // read runs of a page's floats as the engine does, not frame by frame
    bool releaseHints = true;         // held voices ask for their R0 and R2 releases' first pages
    // Cleared to end the simulation early (a termination signal): it stops within 10 ms, its
    // threads joined, with the seconds simulated so far. Null: it runs its seconds.
    const std::atomic<bool>* running = nullptr;
};

// One second of the run (counts are for that second).
struct StreamSimSecond {
    int t = 0;
    double residentMiB = 0;
    std::uint64_t loads = 0, misses = 0, evictions = 0;
    double ioCpuMs = 0;  // manager and I/O workers
    // Chunk streaming of coded container entries (zero when no entry is chunk-streamed): chunk
    // loads and chunk misses in that second, and the chunks' committed memory at its end.
    std::uint64_t chunkLoads = 0, chunkMisses = 0;
    double chunkCommittedMiB = 0;
    double chunkUnpinnedMiB = 0;  // the part of it that the chunk budget governs
    double chunkPinnedMiB = 0;    // the pinned part, outside the budget
    // Of the unpinned part, chunks evicted whose memory is still to be returned (after its delay):
    // room making counts them as gone already.
    double chunkPendingMiB = 0;
    double rssMiB = 0;  // the process's resident set at the end of the second
};

struct StreamSimResult {
    std::vector<StreamSimSecond> seconds;
    std::uint64_t totalMisses = 0;
    std::uint64_t missesAfterFirstSecond = 0;
    double maxCommittedMiB = 0;
    double maxChunkCommittedMiB = 0;        // pinned and demand-loaded chunks
    double maxChunkUnpinnedMiB = 0;         // demand-loaded chunks (the chunk budget's share)
    double chunkPinnedMiB = 0;              // pinned chunks at the end of the run
    double rssStartMiB = 0, maxRssMiB = 0;  // the process's resident set before the voices, and its peak
    std::uint64_t chunkMissesAfterFirstSecond = 0;
    std::uint64_t totalLoads = 0;
    double ioCpuSeconds = 0;  // manager and I/O workers
    double managerCpuSeconds = 0, workerCpuSeconds = 0;
    double chunkWorkerCpuSeconds = 0;         // the chunk I/O service's workers (not in ioCpuSeconds)
    double ioCpuSecondsAfterFirstSecond = 0;  // without the start, when every voice begins at once
    std::uint64_t missesInFlight = 0, missesNotRequested = 0, missesEvicting = 0;
    double audioSeconds = 0;
    std::size_t pipes = 0, sources = 0;
    // Page memory at the end of the run: as the budget counts it (whole page buffers) and as
    // really resident (a short page keeps only the system pages it uses), in all and for the
    // initial pages kept resident, which no eviction takes.
    double pageCountedMiB = 0, pageRealMiB = 0, pagePinnedCountedMiB = 0, pagePinnedRealMiB = 0;
    // Committed page memory once warmed up (the seconds after the first quarter of the run, at most
    // the first five): the least and the most at a second's end.
    double settledMinMiB = 0, settledMaxMiB = 0;
    // Use stamps taken during the run (the page cache's least-recently-used clock).
    std::uint64_t useStamps = 0;
};

// The recordings of one pipe that the simulation plays: the main and its releases.
struct SimPipe {
    loading::SampleData main;
    std::vector<loading::SampleData> releases;
    std::array<int, 3> releaseOfLayer{-1, -1, -1};  // index in `releases` of R0, R1 and R2 (-1: none)
};

// The release hints a held voice has had answered (each is sent once per note), and the release
// Sources whose first pages it holds against eviction until its release starts.
struct ReleaseHints {
    bool r2 = false, r0 = false;
    std::array<snstream::Source*, 2> held{};
};

// What the player's block does for a held key between passes: once the key has played 40 ms the
// R2 release's first pages are asked for and held, once it has played 50 ms the R0 release's, so
// that a release starting later finds its cue pages resident. Returns the requests made.
std::uint32_t hintReleases(const SimPipe& pipe, std::uint64_t framesPlayed, std::uint32_t rate, ReleaseHints& sent);
// Gives back the holds of hintReleases (the release reads its own pages now, or the note ended).
void dropReleaseHints(ReleaseHints& sent);

// The pipes the player plays, of the organ's first perspective and without its tremulant
// recordings (the voices play mains and releases), loaded as `mode` (mainstream, mainram, allram)
// streams them: the ranks and pipes `rules` take once their check has judged the whole organ (and
// said what it leaves out), each loaded by them with the player's per-layer loader. A pipe the
// player drops (one or two releases, a looped Main without releases on a rank without a damper,
// loops no crossfade can play, ...) never reaches the page cache. Throws as the player's load does
// for a recording that changed since the check. `beforeEachRank` is told before a rank loads; it
// throws to stop the load (a termination signal).
std::vector<SimPipe> loadSimPipes(const loading::OrganLoadRules& rules, const std::string& mode,
                                  const std::function<void()>& beforeEachRank = {});

// Runs the voices; `onSecond` is called once per simulated second.
StreamSimResult runStreamSimulation(const std::vector<SimPipe>& pipes, const StreamSimOptions& options,
                                    const std::function<void(const StreamSimSecond&)>& onSecond);

}  // namespace sonnarius::sim
