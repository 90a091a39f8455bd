#include "player/pages/decoded_block_cache.h"

#include "player/pages/render_scope.h"

namespace sonnarius::snstream {

std::unique_ptr<DecodedBlockCache> makeDecodedBlockCache() { return std::make_unique<DecodedBlockCache>(); }

DecodedBlockCache& decodedBlockCacheForThread() {
    if (RenderRecord* record = currentRenderRecord(); record != nullptr && record->decodedBlocks != nullptr)
        return *record->decodedBlocks;
    // Not a render pass: a loading or tool thread, which may allocate. Freed when it ends.
    thread_local std::unique_ptr<DecodedBlockCache> own = makeDecodedBlockCache();
    return *own;
}

}  // namespace sonnarius::snstream
