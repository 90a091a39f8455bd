#pragma once
#include "player/engine/living/living_organ_setup.h"
#include "player/engine/polyphony/poly_manager.h"
#include "player/pages/chunk_io_service.h"
#include "player/pages/page_cache.h"
#include "player/pages/stream_counters.h"

// The streaming counters as the polyphony manager judges I/O pressure by them. A player streams
// pages of recording files, chunks of container entries or both, so the two services' figures
// are added: queued work, reads that found their audio missing, reads done and their time.
namespace sonnarius::engine::living {

class StreamPressureCounters final : public polyphony::PolyIoSource {
public:
    // Both outlive this.
    StreamPressureCounters(const snstream::StreamCounters& pages, const snstream::ChunkIoCounters& chunks)
        : pages_(pages), chunks_(chunks) {}
    polyphony::PolyIoCounters ioCounters() const noexcept override;

private:
    const snstream::StreamCounters& pages_;
    const snstream::ChunkIoCounters& chunks_;
};

// Feeds the manager of `set` (when it has one) from `cache`'s counters; the cache outlives the
// set's engine.
void feedStreamPressure(LivingOrganSet& set, const snstream::PageCache& cache);

}  // namespace sonnarius::engine::living
