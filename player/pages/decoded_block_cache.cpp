/*
 * Heap-allocates the cache zeroed, each entry's sourceId of 0 marking it empty.
 */
#include "player/pages/decoded_block_cache.h"

namespace sonnarius::snstream {

std::unique_ptr<DecodedBlockCache> makeDecodedBlockCache() { return std::make_unique<DecodedBlockCache>(); }

}  // namespace sonnarius::snstream
