#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "player/engine/voice/voice_pool.h"

namespace sonnarius::engine::voice {

// What the sample players do for a hint; the stand-in players have no samples to read ahead, so
// every call does nothing.
class VoicePrefetch {
public:
    virtual ~VoicePrefetch() = default;
    // Asks for the release layer (0: R0, 2: R2) of every player of the slot that has one to be
    // read ahead; returns the number of requests made.
    virtual std::uint32_t prefetchRelease(VoiceSlot& /*slot*/, std::uint8_t /*layer*/) { return 0; }
    // Whether a player of the slot comes near the end of a loop whose start is not read ahead.
    virtual bool needsLoopPrefetch(const VoiceSlot& /*slot*/) const { return false; }
    // Reads ahead the current loop of every player that needs it and marks it in the player.
    virtual void prefetchLoops(VoiceSlot& /*slot*/) {}
};

// The slots each render worker listed for hints during the last pass. Each worker appends to its
// own list only; the block reads and empties them between passes. The capacity is reserved at
// set-up and a full list drops the index, so a pass never allocates.
class NewSlotLists {
public:
    NewSlotLists(std::uint32_t workers, std::uint32_t capacity);

    void add(std::uint32_t worker, std::uint16_t slot) noexcept {
        std::vector<std::uint16_t>& list = lists_[worker];
        if (list.size() < capacity_) list.push_back(slot);
    }
    std::span<const std::uint16_t> list(std::uint32_t worker) const { return lists_[worker]; }
    void clear(std::uint32_t worker) noexcept { lists_[worker].clear(); }
    std::uint32_t workers() const { return static_cast<std::uint32_t>(lists_.size()); }

private:
    std::uint32_t capacity_;
    std::vector<std::vector<std::uint16_t>> lists_;
};

struct PrefetchSetup {
    bool perWorkerLists = true;   // prefetchlist=: visit only the listed slots (else every active slot)
    std::uint8_t r2Prefetch = 1;  // r2prefetch=: 0 no R2 hints
};

// The worker's side, after it rendered a held slot: lists it while a release hint is still due,
// and afterwards only while a loop needs reading ahead.
void listForHints(NewSlotLists& lists, std::uint32_t worker, std::uint16_t index, const VoiceSlot& slot,
                  const PrefetchSetup& setup, const VoicePrefetch& prefetch) noexcept;

// The block's side, between passes: the R2 and R0 release hints (each once per slot, once a held
// player has played 40 and 50 ms) and the loop read-ahead of the visited slots. Returns the
// number of release requests made.
std::uint64_t runPrefetchHints(VoicePool& pool, NewSlotLists& lists, const PrefetchSetup& setup,
                               VoicePrefetch& prefetch) noexcept;

}  // namespace sonnarius::engine::voice
