/*
 * Carries a startup cache through one organ load: the constructor decides whether there is a cache
 * and reads it, attach hooks it into the page cache, and finish unhooks it, saves it after
 * anything but a full hit and reports the outcome. cache_ stays empty while the session is off, so
 * the methods test it or loadedCache() before they use the cache. What a save writes is gathered
 * beforehand as raw Source pointers into the loaded note sets, which therefore have to live until
 * finish returns.
 */
#include "player/loading/startup_cache_session.h"

#include <new>
#include <system_error>

#include "player/base/memory_ran_out.h"
#include "player/base/start_log.h"
#include "player/pages/page_cache.h"

namespace sonnarius::loading {

namespace {

// The memory a copy of a phase record asks for.
std::uint64_t phaseRecordBytes(const samples::PhaseRecord& record) {
    // Counts the points by size rather than capacity and leaves out the heap memory of the entry's
    // path, so the result is an estimate.
    std::uint64_t bytes = sizeof(StartupPhaseEntry);
    for (const auto& points : record.match.points) bytes += points.size() * sizeof(samples::ReleaseMatchPoint);
    return bytes;
}

void gatherStartupCacheEntries(const std::map<int, NoteSampleSets>& notes, bool r2CuePagesResident,
                               StartupCacheEntries& out) {
    // A sample held without a Source has nothing to list and is passed over.
    const auto take = [&](const SampleData& d) {
        if (d.source) out.sources.push_back(d.source.get());
    };
    for (const auto& [note, sets] : notes)
        for (const auto& set : sets.sets) {
            if (!set) continue;
            for (const SampleData* d : {&set->main, &set->r0, &set->r1, &set->r2}) take(*d);
            // These Sources are in `sources` as well, through take above; this second list only
            // marks them.
            if (!r2CuePagesResident && !set->mainOnly && set->r2.source)
                out.headersOnly.push_back(set->r2.source.get());
            if (!set->mainOnly) out.phases.push_back({set->mainFile, {set->phase, set->match}});
            for (const auto& pair : set->tremulant) {
                if (!pair) continue;
                take(pair->main);
                take(pair->release);
                // Keyed by the file, as the phase preparation looks it up: a resident main (mainram)
                // has no Source to name it.
                if (!pair->mainFile.empty()) out.phases.push_back({pair->mainFile, {pair->phase, pair->match}});
            }
        }
}

}  // namespace

void collectStartupCacheEntries(const std::map<int, NoteSampleSets>& notes, bool r2CuePagesResident,
                                StartupCacheEntries& out) {
    // Calls add to the same `out`, and an earlier failure sticks: gathering on after it would
    // leave a partial list that looks whole.
    if (!out.notGathered.empty()) return;
    try {
        gatherStartupCacheEntries(notes, r2CuePagesResident, out);
    } catch (const std::bad_alloc&) {
        // Summed before `out` is reset, because the figures come from the phases gathered so far.
        std::uint64_t bytes = 0;
        for (const StartupPhaseEntry& e : out.phases) bytes += phaseRecordBytes(e.record);
        const std::size_t records = out.phases.size();
        // Gives the gathered memory back before the message below needs some for its own strings.
        out = StartupCacheEntries{};
        out.notGathered = base::memoryRanOutText(
            "the startup cache's copy of the release analysis (" + std::to_string(records) + " records so far)", bytes);
    }
}

StartupCacheSession::StartupCacheSession(const StartupCacheSessionSetup& setup) : setup_(setup) {
    if (!setup_.enabled) {
        offReason_ = "sample container mounted";
        base::startLogString("startup cache: off (" + offReason_ + ")");
        return;
    }
    std::string error;
    const auto secret = loadOrCreateStartupCacheSecret(setup_.secretFolder, error);
    // Without the secret cache_ stays empty, and finish passes the reason on through offReason_.
    if (!secret) {
        base::startLogString("startup cache off: " + error);
        offReason_ = error;
        return;
    }
    StartupCacheSetup cs;
    cs.root = setup_.root;
    cs.file = setup_.file;
    cs.identity = setup_.identity;
    cs.organName = setup_.organName;
    cs.sampleKey = setup_.sampleKey;
    cs.userSecret = *secret;
    cs.pcm24Pages = setup_.pcm24Pages;
    cs.metadata = setup_.metadata;
    // Made even when it will not be read, so that finish has a cache to save.
    cache_.emplace(std::move(cs));
    if (setup_.loadCache)
        loadStartupCacheLogged(*cache_);
    else
        base::startLogString("startup cache: not read (loadcache=0)");
}

// The page cache holds a pointer into this object, which would dangle if it stayed. An attached
// page cache must still exist here, since detach reads it.
StartupCacheSession::~StartupCacheSession() { detach(); }

void StartupCacheSession::attach(snstream::PageCache& cache) {
    // Returning here leaves attachedTo_ null, which makes the later detach a no-op.
    if (loadedCache() == nullptr) return;
    cache.setStartupCacheSlots(&*cache_);
    attachedTo_ = &cache;
}

void StartupCacheSession::detach() {
    if (attachedTo_ == nullptr) return;
    // Clears the slots only if they still point at this cache, so one that was wired in afterwards
    // stays in place.
    if (attachedTo_->hooks.startupCache.load() == &*cache_) attachedTo_->setStartupCacheSlots(nullptr);
    attachedTo_ = nullptr;
}

bool StartupCacheSession::deferReleasePages(const std::filesystem::path& mainFile) const {
    const StartupCache* cache = loadedCache();
    return setup_.probe && cache != nullptr && cache->hasPhaseRecord(mainFile);
}

StartupCacheOutcome StartupCacheSession::finish(const StartupCacheEntries& entries) {
    // Comes before every return, so the hooks are gone whether the session is off, a hit or about
    // to save.
    detach();
    StartupCacheOutcome outcome;
    outcome.offReason = offReason_;
    // An off session keeps the defaults, state "off" and status 0, and adds only its reason.
    if (!cache_) return outcome;
    if (cache_->complete()) {
        outcome.state = "hit";
        outcome.csvStatus = 1;
    } else {
        // Asked for before the save, while the cache still shows how the load went.
        outcome.rebuildReason = rebuildReason();
        if (const std::uint64_t lacking = cache_->stats().unexpectedPageFallbacks; lacking != 0)
            base::startLogString("startup cache: " + std::to_string(lacking) +
                                 " page(s) it lacked were read from their files, rebuilt");
        if (entries.notGathered.empty()) {
            outcome.saveError = saveStartupCacheLogged(*cache_, entries.sources, entries.phases, entries.headersOnly);
        } else {
            base::startLogString("startup cache save FAILED: " + entries.notGathered);
            outcome.saveError = entries.notGathered;
        }
        // Set even when the save failed; saveError alone tells the two cases apart.
        outcome.state = "rebuilt";
        outcome.csvStatus = 2;
    }
    std::error_code ec;
    // The error_code form reports a missing file without throwing, and the size then becomes 0.
    const auto size = std::filesystem::file_size(setup_.file, ec);
    outcome.fileBytes = ec ? 0 : size;
    outcome.stats = cache_->stats();
    return outcome;
}

std::string StartupCacheSession::rebuildReason() const {
    // Tested first, because a cache that was skipped on request is not loaded either and would
    // otherwise be reported as a failure.
    if (!setup_.loadCache) return "not read (loadcache=0)";
    if (!cache_->loaded()) return cache_->failure();
    const std::size_t changed = cache_->staleFiles().size();
    if (changed != 0)
        return std::to_string(changed) + (changed == 1 ? " sample file" : " sample files") + " changed since the save";
    return std::to_string(cache_->stats().unexpectedPageFallbacks) + " page(s) it lacked";
}

// A rebuild after two changed files whose save failed reads "rebuilt (2 sample files changed since
// the save), not saved: " and then the error.
std::string StartupCacheSession::statusText(const StartupCacheOutcome& outcome) {
    // The status line's word for a hit, in the window and after loading alike.
    std::string text = outcome.state == "hit" ? "loaded" : outcome.state;
    // Off and rebuilt exclude each other: at most one of the two reasons is set.
    if (!outcome.offReason.empty()) text += " (" + outcome.offReason + ")";
    if (!outcome.rebuildReason.empty()) text += " (" + outcome.rebuildReason + ")";
    if (!outcome.saveError.empty()) text += ", not saved: " + outcome.saveError;
    return text;
}

}  // namespace sonnarius::loading
