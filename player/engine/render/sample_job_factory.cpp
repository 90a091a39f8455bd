#include "player/engine/render/sample_job_factory.h"

#include "common/installed.h"
#include "player/pages/page_cache.h"

namespace sonnarius::engine::render {

namespace {

// Reads the players found no page or chunk in memory for (each played silence), so far; 0 where
// no page cache is installed (a job over resident recordings alone).
std::uint64_t streamedMisses() {
    const snstream::PageCache* cache = Installed<snstream::PageCache>::find();
    if (cache == nullptr) return 0;
    return cache->counters.misses.load(std::memory_order_relaxed) +
           cache->chunkIo.counters.misses.load(std::memory_order_relaxed);
}

SlotPlayersSetup withWorkers(SlotPlayersSetup setup, std::uint32_t workers) {
    setup.workers = workers;
    return setup;
}

}  // namespace

SampleBusJob::SampleBusJob(voice::VoicePool& pool, const SlotPlayersSetup& players, const SampleJobOptions& options,
                           std::uint32_t workers)
    : players_(pool, tables_, withWorkers(players, workers)),
      job_(players_, options, workers),
      missesBefore_(streamedMisses()) {}

std::uint64_t SampleBusJob::misses() const { return streamedMisses() - missesBefore_; }

std::unique_ptr<BusRenderJob> SampleJobFactory::make(voice::VoicePool& pool, const RenderJobSetup& setup) const {
    return std::make_unique<SampleBusJob>(pool, players_, options_, setup.workers);
}

}  // namespace sonnarius::engine::render
