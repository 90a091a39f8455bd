#pragma once
#include "player/pages/page_pool.h"
#include "player/pages/source_data.h"
#include "player/pages/stream_counters.h"
#include "player/pages/stream_options.h"
#include "player/pages/unreadable_files.h"

// What the Sources of one run share: the stream settings, the loading flags, the counters, the
// page pools, the hooks to the layer above and the record of unreadable files. The run's PageCache
// (page_cache.h) is one and holds the rest (the request ring, the services); a Source keeps the one
// it was made under, so that its buffers go back to those pools also while the cache shuts down.
// Each member's own header says which thread may use it.
namespace sonnarius::snstream {

struct SourceShared {
    StreamSettings settings;
    LoadOptionFlags loadFlags;
    StreamCounters counters;
    PagePool floatPages{kFloatPageBytes, settings.pagePool};
    PagePool pcm24Pages{kPcm24PageBytes, settings.pagePool};
    SourceHooks hooks;
    // The sample files and streamed entries whose reads failed in this run.
    UnreadableFiles unreadable;
};

// The installed PageCache's share (a wiring fault when none is installed).
SourceShared& installedSourceShared();

}  // namespace sonnarius::snstream
