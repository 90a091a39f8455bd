// The tremulant layer switch of a held perspective player: the choice of the switch point in the
// current layer and of the entry point in the new one, both phase-matched where the phase data
// has markers. The wait and the 45 ms crossfade run in the held branch of the player.
#include <algorithm>
#include <cmath>

#include "common/realtime.h"
#include "player/engine/voice/voice.h"
#include "player/pages/source.h"

namespace sonnarius::engine::voice {

namespace {

// The first marker at or after `from`, or null.
const ReleaseMarker* firstMarkerFrom(std::span<const ReleaseMarker> list, std::uint64_t from) {
    const auto it = std::lower_bound(list.begin(), list.end(), from,
                                     [](const ReleaseMarker& m, std::uint64_t f) { return m.frame < f; });
    return it == list.end() ? nullptr : &*it;
}

}  // namespace

void Voice::switchLayer(const VoiceSettings& settings, int newVariant, const SampleData* newMain,
                        const SampleData* newR0, const ReleaseAnalysis* newAnalysis, const ReleasePhaseData& newPhase) {
    SONNARIUS_REALTIME_FUNCTION();
    if (oneShot != 0 || state != kHeld || switchCrossfading != 0) return;
    if (switchWaiting != 0) {
        if (pendingVariant == newVariant) return;
        cancelSwitch();
    }
    if (newVariant == variant || newMain == nullptr || newMain->loops.empty() || loopReady == 0) return;

    const double rate = layerRate(*main, settings);
    const std::uint64_t g = loopReader.position;
    const std::uint64_t x = nearestFrames(0.045 * rate);
    std::uint64_t limit = loading::frameCount(*main);
    if (loopReader.crossfadeLength != 0) {
        const std::uint64_t end = main->loops[loopReader.loopIndex].end;
        limit = std::min(limit, end - loopReader.crossfadeLength + 1);
    }
    // The switch point: a phase marker of this layer's R0 ahead of the reader, else 25 ms ahead.
    std::uint64_t b = 0;
    bool marked = false;
    if (const ReleaseMarker* at = firstMarkerFrom(phase.markers[0], g); at != nullptr && at->frame < limit) {
        b = at->frame;
        marked = true;
    } else {
        b = g + std::max<std::uint64_t>(nearestFrames(0.025 * rate), 1);
    }
    // The entry point in the new layer: two seconds in (or its last frame), at its first marker
    // from there when the switch point is marked and the crossfade fits before the last loop end.
    std::uint64_t e = 0;
    for (const auto& loop : newMain->loops) e = std::max<std::uint64_t>(e, loop.end);
    const std::uint64_t newFrames = loading::frameCount(*newMain);
    const std::uint64_t m = std::min<std::uint64_t>(2ull * newMain->rate, newFrames > 0 ? newFrames - 1 : 0);
    const ReleaseMarker* q = firstMarkerFrom(newPhase.markers[0], m);
    const std::uint64_t t = std::max<std::uint64_t>(x, 1);
    const std::uint64_t u = e > t ? e - t : 0;
    std::uint64_t c = 0;
    if (!marked || q == nullptr || t + q->frame >= e) {
        c = std::min(u, m);
    } else {
        c = q->frame;
    }

    pendingReady = 0;
    pendingReader.start(*newMain, loopRandom);
    pendingReader.position = c >= e ? u : c;
    pendingReady = 1;
    if (newMain->source) {
        newMain->source->prefetchRange(c, t);
        if (use != nullptr) use->acquirePending(newMain->source.get());
    }
    pendingR0 = newR0;
    pendingAnalysis = newAnalysis;
    pendingPhase = newPhase;
    pendingMain = newMain;
    pendingVariant = newVariant;
    switchPoint = b;

    const double ahead = b > g ? static_cast<double>(b - g) : 0.0;
    switchWait = std::max<std::uint64_t>(static_cast<std::uint64_t>(std::ceil(ahead / std::max(pitch, 0.01))), 1);
    switchLength = t;
    switchCount = 0;
    pendingRing.clear();
    switchWaiting = 1;
    switchCrossfading = 0;
}

}  // namespace sonnarius::engine::voice
