#pragma once
#include "player/pages/page_cache.h"

namespace sonnarius::fixtures {

// A freshly constructed PageCache installed for a scope (nesting over any installed one); its
// end stops the cache's stream service before the cache goes.
class ScopedPageCache {
public:
    explicit ScopedPageCache(const snstream::PageCacheSetup& setup = {}) : owner(setup), installed_(owner) {}
    ScopedPageCache(const ScopedPageCache&) = delete;
    ScopedPageCache& operator=(const ScopedPageCache&) = delete;

    snstream::PageCache owner;

private:
    snstream::PageCacheInstallation installed_;
};

}  // namespace sonnarius::fixtures
