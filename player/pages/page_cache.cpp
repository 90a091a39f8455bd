/*
 * Builds and tears down the shared streaming state and forwards the library's free functions to
 * the installed PageCache. The stream service is made on demand under serviceMutex_, which
 * stopping it also takes, so two threads asking at once get the same one. Reading the stream clock
 * goes through the installed cache too, so a cache must be installed before any of these functions
 * is called.
 */
#include "player/pages/page_cache.h"

#include "platform/clock.h"
#include "player/pages/render_scope.h"
#include "player/pages/stream_service.h"

namespace sonnarius::snstream {

PageCache::PageCache(const PageCacheSetup& setup) : clock(setup.clock) {
    hooks.dataProvider.store(setup.dataProvider);
    hooks.startupCache.store(setup.startupCache);
}

PageCache::~PageCache() {
    // Chunk loading ends before the stream service does; the lock then spans stop and reset, so no
    // service() call can come between them.
    chunkIo.stop();
    LockGuard lock(serviceMutex_);
    if (service_) service_->stop();
    service_.reset();
}

StreamService& PageCache::service() {
    LockGuard lock(serviceMutex_);
    if (!service_) service_ = std::make_unique<StreamService>(requestRing, true);
    return *service_;
}

void PageCache::stopService() {
    LockGuard lock(serviceMutex_);
    // The stopped object stays in service_, so a later service() returns it instead of making a
    // new one.
    if (service_) service_->stop();
}

PageCache& pageCache() { return Installed<PageCache>::get(); }
SourceShared& installedSourceShared() { return pageCache(); }

// The names the rest of the player uses, each reaching the installed cache.
StreamSettings& streamSettings() { return pageCache().settings; }
std::atomic<std::uint8_t>& chunkStreamingActive() { return pageCache().chunkStreaming; }
LoadOptionFlags& loadOptionFlags() { return pageCache().loadFlags; }
StreamCounters& streamCounters() { return pageCache().counters; }
// fetch_add returns the old value, so the first stamp is 1 and currentStreamUseStamp() reads 0
// until then.
std::uint64_t nextStreamUseStamp() { return pageCache().useSequence.fetch_add(1, std::memory_order_relaxed) + 1; }
std::uint64_t currentStreamUseStamp() { return pageCache().useSequence.load(std::memory_order_relaxed); }
std::atomic<bool>& fullRamMode() { return pageCache().fullRamMode; }
std::atomic<bool>& fullRamReady() { return pageCache().fullRamReady; }
std::atomic<bool>& diagnosticSyncRead() { return pageCache().diagnosticSyncRead; }
PagePool& floatPagePool() { return pageCache().floatPages; }
PagePool& pcm24PagePool() { return pageCache().pcm24Pages; }
SourceRequestRing& sourceRequestRing() { return pageCache().requestRing; }
SourceHooks& sourceHooks() { return pageCache().hooks; }
ChunkIoService& chunkIoService() { return pageCache().chunkIo; }
StreamService& streamService() { return pageCache().service(); }
void shutdownStreamService() { pageCache().stopService(); }

std::uint64_t streamClockMs() {
    const StreamClock* clock = pageCache().clock;
    return clock != nullptr ? clock->nowMs() : nowMs();
}

}  // namespace sonnarius::snstream
