#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

#include "common/installed.h"
#include "common/mutex.h"
#include "player/pages/chunk_io_service.h"
#include "player/pages/container_chunk_regions.h"
#include "player/pages/page_pool.h"
#include "player/pages/request_ring.h"
#include "player/pages/source_data.h"
#include "player/pages/source_shared.h"
#include "player/pages/stream_counters.h"
#include "player/pages/stream_options.h"
#include "player/pages/unreadable_files.h"

// The state of page streaming for one run of the player: the stream settings and loading flags,
// the counters, the stream clock, the page pools, the request ring, the Source hooks and the
// stream service with its threads. The program's entry constructs one after the sample layer's
// owner and installs it with PageCacheInstallation; streamSettings(), streamCounters(),
// streamService() and the other names of this library reach the installed one.
namespace sonnarius::snstream {

class StreamService;

// What a PageCache is constructed with.
struct PageCacheSetup {
    // The stream clock; null reads the steady clock. Outlives the cache.
    const StreamClock* clock = nullptr;
    // The upper layer's implementations of the Source hooks (also wired later with the setters
    // below, once the entry knows the sample key). Each outlives the cache.
    SourceDataProvider* dataProvider = nullptr;
    StartupCacheSlots* startupCache = nullptr;
};

// The members the Sources share are those of its SourceShared base (source_shared.h).
class PageCache : public SourceShared {
public:
    explicit PageCache(const PageCacheSetup& setup = {});
    // Stops the service's threads first, then releases its Sources while the pools still exist.
    ~PageCache();
    PageCache(const PageCache&) = delete;
    PageCache& operator=(const PageCache&) = delete;

    void setSourceDataProvider(SourceDataProvider* provider) { hooks.dataProvider.store(provider); }
    void setStartupCacheSlots(StartupCacheSlots* slots) { hooks.startupCache.store(slots); }

    // The stream service, made on first use with its threads running.
    StreamService& service();
    // Stops the service's threads (no-op when it was never made); nothing loads afterwards.
    void stopService();

    const StreamClock* const clock;
    std::atomic<std::uint8_t> chunkStreaming{0};
    std::atomic<std::uint64_t> useSequence{0};
    std::atomic<bool> fullRamMode{false};
    std::atomic<bool> fullRamReady{false};
    std::atomic<bool> diagnosticSyncRead{false};
    SourceRequestRing requestRing;
    // Loads the chunks of streamed coded entries; started by the entry when a loading mode
    // streams them, stopped (its workers joined) before anything else here goes away.
    ChunkIoService chunkIo{clock, &unreadable};
    // The regions of streamed container entries, made in chunkIo with the pins the flags ask for
    // (the entry wires it into the SampleReading owner with ChunkRegionsInstallation).
    ContainerChunkRegions chunkRegions{chunkIo, loadFlags};

private:
    // Last, so that it goes first: the service and its Sources use everything above.
    Mutex serviceMutex_;
    std::unique_ptr<StreamService> service_;
};

// The installed owner (a wiring fault when none is installed).
PageCache& pageCache();
// The installed PageCache's chunk I/O service.
ChunkIoService& chunkIoService();

// Installs a PageCache for a scope. Its end stops the stream service while the cache is still
// installed, because the service's threads reach the cache through the names above.
class PageCacheInstallation {
public:
    explicit PageCacheInstallation(PageCache& cache) : cache_(cache), installed_(cache) {}
    ~PageCacheInstallation() { cache_.stopService(); }
    PageCacheInstallation(const PageCacheInstallation&) = delete;
    PageCacheInstallation& operator=(const PageCacheInstallation&) = delete;

private:
    PageCache& cache_;
    Installed<PageCache> installed_;
};

}  // namespace sonnarius::snstream
