// The players' side of the block's read-ahead hints: a held player on a streamed main layer asks
// for its next loop start's pages shortly before it jumps there.
#include <algorithm>

#include "common/realtime.h"
#include "player/engine/voice/voice.h"
#include "player/pages/source.h"

namespace sonnarius::engine::voice {

bool Voice::needsLoopPrefetch(bool once, double containerLeadMs) const {
    if (state != kHeld || oneShot != 0 || loopReady == 0 || main == nullptr || !main->source) return false;
    const auto& loops = main->loops;
    // A loop is chosen on the first read that needs one; before that there is nothing to ask for.
    if (loops.empty() || (loopReader.crossfadeLength == 0 && loopReader.inCrossfade == 0)) return false;
    const std::uint64_t index = loopReader.loopIndex;
    if (index >= loops.size()) return false;
    const std::uint64_t end = loops[index].end;
    const std::uint64_t position = loopReader.position;
    if (position > end) return false;
    const bool container = main->source->reader() != nullptr;
    const double seconds = container ? containerLeadMs / 1000.0 : 0.15;
    const auto lead = std::max<std::uint64_t>(static_cast<std::uint64_t>(main->rate * seconds), 1);
    if (end - position > lead) return false;
    if (!once) return true;
    const bool sameLoop = end == loopPrefetchEnd && index == loopPrefetchIndex;
    const bool movedOn = loopPrefetchPosition == kNoMark || position > loopPrefetchPosition + 2047;
    return !sameLoop || movedOn;
}

void Voice::prefetchLoop() {
    SONNARIUS_REALTIME_FUNCTION();
    const std::uint64_t index = loopReader.loopIndex;
    const auto& loop = main->loops[index];
    // The crossfade reads the frames just before the loop start, the loop goes on from it.
    main->source->prefetchRange(loop.start, std::max<std::uint64_t>(loopReader.crossfadeLength, 1));
    loopPrefetchEnd = loop.end;
    loopPrefetchIndex = index;
    loopPrefetchPosition = loopReader.position;
}

}  // namespace sonnarius::engine::voice
