#pragma once
#include "common/installed.h"
#include "player/loading/sample_loading.h"
#include "player/pages/container_chunk_regions.h"
#include "tests/support/pages/scoped_page_cache.h"
#include "tests/support/samples/scoped_sample_reading.h"

namespace sonnarius::fixtures {

// A freshly constructed SampleLoading installed for a scope (nesting over any installed one).
class ScopedSampleLoading {
public:
    ScopedSampleLoading() : installed_(owner) {}
    ScopedSampleLoading(const ScopedSampleLoading&) = delete;
    ScopedSampleLoading& operator=(const ScopedSampleLoading&) = delete;

    loading::SampleLoading owner;

private:
    Installed<loading::SampleLoading> installed_;
};

// The three owners of the player's sample path, constructed and installed in the entry's order
// (samples, pages, the chunk regions streamed container entries take, loading) and gone in reverse.
struct ScopedPlayerOwners {
    explicit ScopedPlayerOwners(const samples::SampleReadingSetup& sampleSetup = {},
                                const snstream::PageCacheSetup& pageSetup = {})
        : samples(sampleSetup), pages(pageSetup) {}

    ScopedSampleReading samples;
    ScopedPageCache pages;
    snstream::ChunkRegionsInstallation chunkRegions{samples.owner, pages.owner.chunkRegions};
    ScopedSampleLoading loading;
};

}  // namespace sonnarius::fixtures
