#pragma once
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "player/loading/sample_data.h"
#include "player/loading/startup_cache.h"

namespace sonnarius::snstream {
class PageCache;
}

// The startup cache over one load of an organ: made before the first sample is read, loaded
// (unless the options say not to), wired into the page cache while the samples load, and saved
// afterwards when the load did not come from it. With a container mounted there is no cache at
// all: the container's own tables hold what a cache would.
namespace sonnarius::loading {

struct StartupCacheSessionSetup {
    bool enabled = true;    // false with a container mounted: nothing is read or written
    bool loadCache = true;  // loadcache=: read the cache (a fresh one is saved either way)
    bool metadata = true;   // startupmeta=: describe and restore Sources from the cache
    bool probe = true;      // startupprobe=: releases of cached phase records defer their pages
    bool pcm24Pages = false;
    std::filesystem::path root;          // the sample root
    std::filesystem::path file;          // the cache file
    std::filesystem::path secretFolder;  // where the per-user secret lives (the settings folder)
    std::string identity;                // startupCacheIdentity of the organ's sample layout
    std::string organName;               // the organ's name, for a cache made for another organ
    samples::SampleKey sampleKey{};
};

// What a fresh cache keeps: every Source of the loaded sets and the phase records of sets with
// releases and of tremulant pairs (the first of a key wins at the save).
struct StartupCacheEntries {
    std::vector<const snstream::Source*> sources;
    std::vector<StartupPhaseEntry> phases;
    // Sources whose pages a start from the cache never asks for: the R2 recordings of full sets
    // (deferred, and they drop their pages after the phase data) unless R2 cue pages stay resident.
    std::vector<const snstream::Source*> headersOnly;
    // Why they could not all be gathered (memory ran out, said as what asked and how much): the
    // cache is then not saved, and the start goes on without it.
    std::string notGathered;
};
// Adds the Sources and phase records of `notes`; a refusal of memory leaves `out` empty and says
// why in `out.notGathered`.
void collectStartupCacheEntries(const std::map<int, NoteSampleSets>& notes, bool r2CuePagesResident,
                                StartupCacheEntries& out);

// "hit", "rebuilt" or "off", and the start-up table's status (1 loaded, 2 rebuilt, 0 otherwise).
struct StartupCacheOutcome {
    std::string state = "off";
    int csvStatus = 0;
    // Why the cache was rebuilt, as the start log said it ("made for another organ or sample
    // layout", "made with another settings folder", "2 sample files changed since the save", ...);
    // empty on a hit.
    std::string rebuildReason;
    std::string saveError;  // why a rebuilt cache was not saved (the previous file stays); empty when saved
    std::string offReason;  // why the cache is off; empty when it is on or a container is mounted
    std::uint64_t fileBytes = 0;
    StartupCacheStats stats;
};

class StartupCacheSession {
public:
    // Creates and (with loadCache) loads the cache with its start-log lines. Without the per-user
    // secret the session stays off and logs "startup cache off: <why>".
    explicit StartupCacheSession(const StartupCacheSessionSetup& setup);
    // Takes the cache out of the page cache when it is still wired in.
    ~StartupCacheSession();
    StartupCacheSession(const StartupCacheSession&) = delete;
    StartupCacheSession& operator=(const StartupCacheSession&) = delete;

    // The cache's Source hooks go into `cache` while samples load (only a loaded cache serves).
    void attach(snstream::PageCache& cache);
    void detach();

    // The loaded cache for the phase-data preparation, or null.
    const StartupCache* loadedCache() const { return cache_ && cache_->loaded() ? &*cache_ : nullptr; }
    // A release may defer its initial pages: probes are on and the cache holds the main's phase record.
    bool deferReleasePages(const std::filesystem::path& mainFile) const;

    // Whether finish() will save: the cache is on and this load was no full hit (only then does the
    // loader gather what a save writes).
    bool saves() const { return cache_ && !cache_->complete(); }
    // After loading (hooks removed): saves a fresh cache unless the load was a full hit.
    StartupCacheOutcome finish(const StartupCacheEntries& entries);
    // What the user reads of the outcome, on every status line alike: "loaded" (a hit), "off",
    // "off (<why>)", "rebuilt (<why>)", with ", not saved: <why>" when the fresh cache could not be
    // written.
    static std::string statusText(const StartupCacheOutcome& outcome);

private:
    // Why a cache that is on was no full hit, in the start log's words.
    std::string rebuildReason() const;

    StartupCacheSessionSetup setup_;
    std::optional<StartupCache> cache_;
    std::string offReason_;
    snstream::PageCache* attachedTo_ = nullptr;
};

}  // namespace sonnarius::loading
