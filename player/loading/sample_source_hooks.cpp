/*
 * Hands the installed sample loading's provider to the page cache and stores the three WAX
 * switches, or undoes both on clearing.
 */
#include "player/loading/sample_source_hooks.h"

#include "player/loading/sample_loading.h"
#include "player/pages/page_cache.h"

namespace sonnarius::loading {

void installSampleSourceHooks(const SampleSourceSetup& setup) {
    SampleSourceProvider& provider = sampleLoading().sources;
    // The key goes in before the wiring, as the provider uses its current key for each WAX reader
    // it opens.
    provider.setWaxKey(setup.waxKey);
    snstream::PageCache& cache = snstream::pageCache();
    provider.wireInto(cache);
    snstream::SourceHooks& hooks = cache.hooks;
    hooks.sampleFormatWax.store(setup.sampleFormatWax);
    hooks.waxHeader.store(setup.waxHeader);
    hooks.waxReaderOn.store(setup.waxReader);
}

void clearSampleSourceHooks() {
    sampleLoading().sources.unwire();
    snstream::SourceHooks& hooks = snstream::sourceHooks();
    hooks.sampleFormatWax.store(false);
    hooks.waxHeader.store(true);
    hooks.waxReaderOn.store(true);
}

}  // namespace sonnarius::loading
