/*
 * Decides when to ask for read-ahead of a held slot's release layers and loops. After rendering, a
 * worker calls listForHints, which enters the slot in that worker's list while something is still
 * due; between passes runPrefetchHints visits the listed or the active slots and makes the
 * requests. The hint flags in the slot connect the two: once set, they stop both the release
 * requests and the listing for them.
 */
#include "player/engine/voice/prefetch_hints.h"

#include <algorithm>

#include "common/realtime.h"

namespace sonnarius::engine::voice {
namespace {

// Whether a held player of the slot has played at least this many frames.
bool heldPlayerPlayed(const VoiceSlot& slot, std::uint64_t frames) {
    return std::any_of(slot.players.begin(), slot.players.end(), [&](const SlotPlayer& p) {
        return p.present && p.state == PlayerState::Held && p.framesPlayed >= frames;
    });
}

void hintSlot(VoiceSlot& slot, std::uint32_t sampleRate, const PrefetchSetup& setup, VoicePrefetch& prefetch,
              std::uint64_t& requests) {
    if (slot.held == 0) return;
    if (slot.alternativeKind == 0) {
        // The stand-in players carry no sample rate of their own: the engine's rate stands for
        // the main layer's.
        if (setup.r2Prefetch != 0 && slot.r2HintSent == 0 && heldPlayerPlayed(slot, sampleRate * 4ull / 100u)) {
            // At 48000 frames per second the threshold is 1920 frames. The flag is set even when
            // no request was made, so the slot is not asked again.
            requests += prefetch.prefetchRelease(slot, 2);
            slot.r2HintSent = 1;
        }
        if (slot.r0HintSent == 0 && heldPlayerPlayed(slot, sampleRate * 5ull / 100u)) {
            requests += prefetch.prefetchRelease(slot, 0);
            slot.r0HintSent = 1;
        }
    }
    if (prefetch.needsLoopPrefetch(slot)) prefetch.prefetchLoops(slot);
}

}  // namespace

NewSlotLists::NewSlotLists(std::uint32_t workers, std::uint32_t capacity)
    : capacity_(capacity), lists_(std::max<std::uint32_t>(workers, 1)) {
    for (auto& list : lists_) list.reserve(capacity_);
}

void listForHints(NewSlotLists& lists, std::uint32_t worker, std::uint16_t index, const VoiceSlot& slot,
                  const PrefetchSetup& setup, const VoicePrefetch& prefetch) noexcept {
    SONNARIUS_REALTIME_FUNCTION();
    if (!setup.perWorkerLists || slot.held == 0) return;
    // A slot with a nonzero alternativeKind gets no release hints in hintSlot, and with R2 hints
    // off r2HintSent is not set there; waiting for either would list the slot for as long as it is
    // held.
    const bool hintsDone =
        slot.alternativeKind != 0 || (slot.r0HintSent != 0 && (slot.r2HintSent != 0 || setup.r2Prefetch == 0));
    if (hintsDone && !prefetch.needsLoopPrefetch(slot)) return;
    lists.add(worker, index);
}

std::uint64_t runPrefetchHints(VoicePool& pool, NewSlotLists& lists, const PrefetchSetup& setup,
                               VoicePrefetch& prefetch) noexcept {
    SONNARIUS_REALTIME_FUNCTION();
    std::uint64_t requests = 0;
    if (setup.perWorkerLists) {
        // Every list, also of workers that a smaller worker count left idle since they listed.
        for (std::uint32_t w = 0; w < lists.workers(); ++w) {
            for (const std::uint16_t index : lists.list(w))
                hintSlot(pool.slot(index), pool.sampleRate(), setup, prefetch, requests);
            lists.clear(w);
        }
    } else {
        for (const std::uint16_t index : pool.activeSlots())
            hintSlot(pool.slot(index), pool.sampleRate(), setup, prefetch, requests);
    }
    return requests;
}

}  // namespace sonnarius::engine::voice
