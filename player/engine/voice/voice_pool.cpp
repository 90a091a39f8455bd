/*
 * Hands the slots of one preallocated mapping to struck pipes, gives them up again, and decides
 * which voices yield when there are too many. A strike goes through startPipeVoice: an older voice
 * of the same pipe is released, the budget and then an admission rule are checked, and a slot
 * moves from the free stack to the active list. A released voice leaves the pipe map at once but
 * keeps its slot as a tail until it is reaped or stolen. The free stack, active list, pipe map and
 * stereoVoices_ must change together. They carry no lock, while the statistics are relaxed
 * atomics.
 */
#include "player/engine/voice/voice_pool.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>

#include "common/realtime.h"
#include "platform/page_memory.h"
#include "player/base/memory_ran_out.h"

namespace sonnarius::engine::voice {
namespace {

// Raises the peak without ever lowering it. A failed exchange reloads `seen`, so the loop ends as
// soon as another thread has stored as much: with a peak of 10 and a value of 12, a concurrent 15
// stays.
void raiseToAtLeast(std::atomic<std::uint32_t>& peak, std::uint32_t value) {
    std::uint32_t seen = peak.load(std::memory_order_relaxed);
    while (seen < value && !peak.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {}
}

}  // namespace

std::uint64_t voicePoolBytes(std::uint32_t slots) { return std::uint64_t{slots} * sizeof(VoiceSlot); }

// Sizes the lists and the map here, so that taking, freeing and shedding slots later needs no
// allocation. No slot object exists yet after this; takeSlot builds them.
VoicePool::VoicePool(std::uint32_t sampleRate, const VoicePoolSetup& setup, const PipeSampleLookup& samples)
    : setup_(setup), sampleRate_(sampleRate), samples_(samples), slotCount_(setup.slotCount) {
    if (slotCount_ == 0 || slotCount_ > 65536) {
        throw std::invalid_argument("voice pool: " + std::to_string(slotCount_) +
                                    " slots is outside 1..65536 (slot indices are 16-bit)");
    }
    if (setup.rankCount < 0) throw std::invalid_argument("voice pool: negative rank count");
    mappedBytes_ = std::size_t{slotCount_} * sizeof(VoiceSlot);
    // Anonymous pages stay uncommitted until a slot is first built in them.
    void* memory =
        ::mmap(nullptr, mappedBytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (memory == MAP_FAILED)
        throw base::MemoryRanOut("the voice pool of " + std::to_string(slotCount_) + " slots (poolslots=)", mappedBytes_);
    slots_ = static_cast<VoiceSlot*>(memory);
    free_.resize(slotCount_);
    // Filled downwards because takeSlot pops from the end: with 4 slots the stack is 3, 2, 1, 0
    // and slot 0 goes out first.
    for (std::uint32_t i = 0; i < slotCount_; ++i) free_[i] = static_cast<std::uint16_t>(slotCount_ - 1 - i);
    freeCount_ = slotCount_;
    usableSlots_.store(slotCount_, std::memory_order_relaxed);
    active_.resize(slotCount_);
    shedOrder_.resize(slotCount_);
    // −1 marks a pipe without a mapped voice.
    map_.assign(static_cast<std::size_t>(setup.rankCount) * kPipesPerRank, -1);
}

VoicePool::~VoicePool() {
    // Built slots form the prefix [0, constructed_); beyond it there are no objects to destroy.
    std::destroy_n(slots_, constructed_);
    ::munmap(slots_, mappedBytes_);
}

// Row by rank, column by pipe. Gives −1 for a pair outside the map, which callers must test before
// indexing map_.
std::int32_t VoicePool::mapIndex(std::int32_t rank, std::int32_t pipe) const {
    if (rank < 0 || rank >= setup_.rankCount || pipe < 0 || pipe >= kPipesPerRank) return -1;
    return rank * kPipesPerRank + pipe;
}

std::int32_t VoicePool::mappedSlot(std::int32_t rank, std::int32_t pipe) const {
    const std::int32_t index = mapIndex(rank, pipe);
    return index < 0 ? -1 : map_[static_cast<std::size_t>(index)];
}

// Loads the counters one by one, so values read while the pool is working need not belong to the
// same instant.
VoicePoolCounters VoicePool::counters() const {
    VoicePoolCounters c;
    c.starts = starts_.load(std::memory_order_relaxed);
    c.startedPerspectives = startedPerspectives_.load(std::memory_order_relaxed);
    c.rejected = rejected_.load(std::memory_order_relaxed);
    c.stolen = stolen_.load(std::memory_order_relaxed);
    c.reaped = reaped_.load(std::memory_order_relaxed);
    c.tailFades = tailFades_.load(std::memory_order_relaxed);
    c.shedTails = shedTails_.load(std::memory_order_relaxed);
    c.overBudget = overBudget_.load(std::memory_order_relaxed);
    c.peakActive = peakActive_.load(std::memory_order_relaxed);
    c.peakStereoVoices = peakStereoVoices_.load(std::memory_order_relaxed);
    return c;
}

std::int32_t VoicePool::tailFadeFrames() const {
    // Multiplies in 64 bits before dividing, and rounds down: 5 ms at 44100 Hz is 220500 / 1000,
    // so 220 frames.
    return static_cast<std::int32_t>(std::uint64_t{sampleRate_} * setup_.classic.tailFadeMs / 1000u);
}

// Needs freeCount_ above 0, which is not checked here. Returned slots lie on top of the stack and
// are reused before fresh ones: after 0, 1 and 2 are taken and 1 comes back, the next two takes
// give 1 and 3.
std::uint16_t VoicePool::takeSlot() {
    const std::uint16_t s = free_[--freeCount_];
    // Fresh slots leave the free list in rising order, so the next unbuilt slot is the one taken.
    while (constructed_ <= s) {
        new (&slots_[constructed_]) VoiceSlot{};
        ++constructed_;
    }
    builtSlots_.store(constructed_, std::memory_order_relaxed);
    active_[activeCount_++] = s;
    return s;
}

// Touches the memory of slots [first, end) ahead of use, with `end` cut to the pool size. With
// `write` it zeroes the bytes, which would wipe built slots, so such a range must lie wholly at or
// above constructed_.
void VoicePool::prefault(std::uint32_t first, std::uint32_t end, bool write) {
    end = std::min(end, slotCount_);
    if (first >= end) return;
    const std::size_t bytes = std::size_t{end - first} * sizeof(VoiceSlot);
    if (write) {
        std::memset(static_cast<void*>(slots_ + first), 0, bytes);
    } else {
        platform::populateWritable(slots_ + first, bytes);
    }
    if (hooks_ != nullptr) hooks_->prefault(first, end, write);
}

// Fills the gap with the last active entry, so the list stays dense but loses its order, and an
// index kept across this call may name another slot. Callers clear the map entry and lower
// stereoVoices_ first, while the slot still has its rank, pipe and players.
void VoicePool::freeActiveEntry(std::uint64_t i) {
    const std::uint16_t s = active_[i];
    slots_[s].resetToEmpty();
    free_[freeCount_++] = s;
    active_[i] = active_[--activeCount_];
}

// Starts a voice for a key press, or returns without one when the pipe is unknown, has no
// perspectives or is refused. The old voice of a pipe struck again is released before those last
// checks, so it ends even if the new one is refused.
void VoicePool::startPipeVoice(std::int32_t rank, std::int32_t pipe) {
    SONNARIUS_REALTIME_FUNCTION();
    const VoiceSectionTimer startNote(sections_, VoiceSection::startNote);
    const std::int32_t index = mapIndex(rank, pipe);
    if (index < 0) return;
    const PipeSamples found = samples_.find(rank, pipe);
    if (found.sampleSet == nullptr) return;
    if (const std::int32_t old = map_[static_cast<std::size_t>(index)]; old >= 0) {
        // Struck again: the old slot plays on as a tail, and a damped one-shot pipe's tail is cut
        // short by its damper.
        releasePipeVoice(rank, pipe);
        if (hooks_ != nullptr && hooks_->rankDamped(rank)) hooks_->flagRestrike(static_cast<std::uint16_t>(old));
    }
    const std::uint32_t p = std::min<std::uint32_t>(found.perspectives, kPerspectives);
    if (p == 0) return;

    // Moves 5% of the way to each new count and publishes tenths: from 2.0, a pipe with 3
    // perspectives gives 2.05, published as 20. Strikes refused below are included.
    smoothedPerspectives_ += (p - smoothedPerspectives_) * 0.05;
    publishedAverage_.store(static_cast<std::int32_t>(smoothedPerspectives_ * 10.0), std::memory_order_relaxed);

    if (!withinBudget(p)) {
        rejected_.fetch_add(1, std::memory_order_relaxed);
        overBudget_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    // An engaged admission rule replaces the classic limit. Its refusals are counted here, whereas
    // admitClassic counts its own.
    if (admission_ != nullptr && admission_->engaged(poolOnlyGuard())) {
        if (!admission_->admit(*this, p)) {
            rejected_.fetch_add(1, std::memory_order_relaxed);
            return;
        }
    } else if (!admitClassic(p)) {
        return;
    }

    if (records_ != nullptr) records_->pipeStarted(rank, pipe);
    // Held in an optional so that the creation timing can stop at the reset below, before the
    // players start.
    std::optional<VoiceSectionTimer> create(std::in_place, sections_, VoiceSection::voiceCreate);
    const std::uint16_t s = takeSlot();
    stereoVoices_ += p;
    // A separate load and store is enough while one thread does the counting; with a second
    // writer, increments could be lost.
    starts_.store(starts_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    startedPerspectives_.store(startedPerspectives_.load(std::memory_order_relaxed) + p, std::memory_order_relaxed);
    VoiceSlot& slot = slots_[s];
    slot.resetToEmpty();
    slot.pipe = pipe;
    slot.rank = rank;
    slot.held = 1;
    slot.sampleSet = found.sampleSet;
    slot.alternativeKind = found.alternativeKind ? 1 : 0;
    slot.startPerspectives = static_cast<std::uint8_t>(p);
    // Keeps reapVoiceSlots from taking the slot for a finished one before its players have begun
    // to sound.
    slot.pendingStart = 1;
    create.reset();
    if (!setup_.deferredStart) {
        if (hooks_ != nullptr) {
            hooks_->startPlayersNow(s);
        } else {
            slot.startPlayers();
        }
    }

    map_[static_cast<std::size_t>(index)] = s;
    raiseToAtLeast(peakActive_, static_cast<std::uint32_t>(activeCount_));
    raiseToAtLeast(peakStereoVoices_, stereoVoices_);
}

// Turns the mapped voice of a pipe into a tail. A second release of the same pipe finds −1 in the
// map and does nothing.
void VoicePool::releasePipeVoice(std::int32_t rank, std::int32_t pipe) {
    SONNARIUS_REALTIME_FUNCTION();
    const std::int32_t index = mapIndex(rank, pipe);
    if (index < 0) return;
    const std::int32_t s = map_[static_cast<std::size_t>(index)];
    if (s < 0) return;
    VoiceSlot& slot = slots_[s];
    // Here the release is just flagged; the slot's players are not touched in this call.
    if (setup_.releaseOnWorkers) {
        slot.pendingRelease = 1;
    } else if (hooks_ != nullptr) {
        hooks_->releaseNow(static_cast<std::uint16_t>(s));
    } else {
        slot.release();
    }
    slot.held = 0;
    // Rises with each release, so the smallest value marks the oldest tail when one is chosen to
    // fade, shed or steal.
    slot.releaseOrder = ++releaseCounter_;
    slot.releaseTimeMs = engineTimeMs_;
    limitTailsOfPipe(rank, pipe);
    map_[static_cast<std::size_t>(index)] = -1;
    if (records_ != nullptr) records_->pipeReleased(rank, pipe);
}

// Frees slots that have neither a start pending nor a sounding player, including held ones whose
// sound has run out.
void VoicePool::reapVoiceSlots() {
    SONNARIUS_REALTIME_FUNCTION();
    std::uint64_t i = 0;
    while (i < activeCount_) {
        const std::uint16_t s = active_[i];
        VoiceSlot& slot = slots_[s];
        if (slot.pendingStart != 0 || slot.anyPlayerSounding()) {
            ++i;
            continue;
        }
        const std::int32_t index = mapIndex(slot.rank, slot.pipe);
        // Cleared only if it still names this slot: the pipe may have been struck again, and its
        // newer voice must stay reachable for its release.
        if (index >= 0 && map_[static_cast<std::size_t>(index)] == s) map_[static_cast<std::size_t>(index)] = -1;
        stereoVoices_ -= slot.playerCount();
        reaped_.fetch_add(1, std::memory_order_relaxed);
        freeActiveEntry(i);  // the entry moved into i is examined next
    }
}

// Makes room for p more perspectives under budget_, cheapest means first. With a budget of 100 and
// 98 in use, p = 4 makes 102, so silent slots are reaped and then voices stolen until the sum is
// at most 100. Voices stolen on the way stay gone even if the result is false.
bool VoicePool::withinBudget(std::uint32_t p) {
    auto over = [&] { return std::uint64_t{stereoVoices_} + p > budget_; };
    if (!over()) return true;
    reapVoiceSlots();
    // A tail first, as a full pool takes one; then whatever released voice still sounds (a one-shot
    // pipe ringing on, a voice in its release crossfade): a key played now matters more.
    while (over() && (stealVoiceSlot() || stealReleasedVoice())) {
    }
    return !over();
}

// Takes the voice released longest ago, without the tail and stealable tests of stealVoiceSlot.
// Silent slots are passed over, since reaping handles those.
bool VoicePool::stealReleasedVoice() {
    std::uint64_t chosen = activeCount_;
    for (std::uint64_t i = 0; i < activeCount_; ++i) {
        const VoiceSlot& slot = slots_[active_[i]];
        if (slot.held != 0 || slot.pendingStart != 0 || !slot.anyPlayerSounding()) continue;
        if (chosen == activeCount_ || slot.releaseOrder < slots_[active_[chosen]].releaseOrder) chosen = i;
    }
    if (chosen == activeCount_) return false;
    const std::uint16_t s = active_[chosen];
    VoiceSlot& slot = slots_[s];
    const std::int32_t index = mapIndex(slot.rank, slot.pipe);
    if (index >= 0 && map_[static_cast<std::size_t>(index)] == s) map_[static_cast<std::size_t>(index)] = -1;
    stereoVoices_ -= slot.playerCount();
    freeActiveEntry(chosen);
    stolen_.fetch_add(1, std::memory_order_relaxed);
    return true;
}

// Starts fades of `frames` length on the oldest tails until the rest fits the budget, and returns
// the perspectives affected. With 120 in use, 10 already fading and a budget of 100, 110 count;
// tails of 4 perspectives are shed three times, giving 12.
std::uint32_t VoicePool::shedTails(std::int32_t frames) {
    SONNARIUS_REALTIME_FUNCTION();
    std::uint32_t fading = 0;
    std::size_t tails = 0;
    for (std::uint64_t i = 0; i < activeCount_; ++i) {
        const std::uint16_t s = active_[i];
        const VoiceSlot& slot = slots_[s];
        // Fading voices remain in stereoVoices_ until their slots are freed. Leaving them out of
        // the comparison stops repeated calls from shedding more tails for the same excess.
        if (slot.fading != 0) fading += slot.playerCount();
        if (slot.isSheddable()) shedOrder_[tails++] = s;
    }
    const std::uint32_t sounding = stereoVoices_ - std::min(fading, stereoVoices_);
    if (sounding <= budget_ || tails == 0) return 0;
    // The oldest release first: it has decayed furthest.
    std::sort(shedOrder_.begin(), shedOrder_.begin() + static_cast<std::ptrdiff_t>(tails),
              [&](std::uint16_t a, std::uint16_t b) { return slots_[a].releaseOrder < slots_[b].releaseOrder; });
    std::uint32_t shed = 0;
    for (std::size_t k = 0; k < tails && sounding - shed > budget_; ++k) {
        VoiceSlot& slot = slots_[shedOrder_[k]];
        slot.startShedFade(frames);
        shed += slot.playerCount();
        tailFades_.fetch_add(1, std::memory_order_relaxed);
        shedTails_.fetch_add(1, std::memory_order_relaxed);
    }
    return shed;
}

// Applies the classic voice limit and needs a free slot. Under the pool-only guard the limit is
// ignored and nothing is stolen: a pool still full after reaping refuses the note and sets
// noteRefused_.
bool VoicePool::admitClassic(std::uint32_t p) {
    const bool guard = poolOnlyGuard();
    const std::uint32_t limit = setup_.classic.limit;
    // Testing p > limit first keeps limit - p from wrapping below zero. With a limit of 64 and p =
    // 4, up to 60 perspectives may already be in use.
    auto overLimit = [&] { return p > limit || stereoVoices_ > limit - p; };
    const bool within = guard || !overLimit();
    if (!within || freeCount() == 0) reapVoiceSlots();
    if (!guard) {
        while (overLimit() || freeCount() == 0) {
            if (!stealVoiceSlot()) break;
        }
    }
    if ((!guard && overLimit()) || freeCount() == 0) {
        rejected_.fetch_add(1, std::memory_order_relaxed);
        if (guard) noteRefused_.store(1, std::memory_order_relaxed);
        return false;
    }
    // Begins fading a tail before the limit is reached, so that room appears gradually and later
    // strikes need fewer steals.
    if (!guard && stereoVoices_ + p >= setup_.classic.fadeThreshold()) fadeOneTail(p);
    return true;
}

void VoicePool::fadeOneTail(std::uint32_t /*perspectives*/) {
    if (activeCount_ == 0) return;
    // The list may have shrunk since the last call, so the cursor is clamped to the last entry;
    // the search then wraps round to the front.
    const std::uint64_t start = std::min(tailFadeCursor_, activeCount_ - 1);
    for (std::uint64_t n = 0; n < activeCount_; ++n) {
        const std::uint64_t i = (start + n) % activeCount_;
        VoiceSlot& slot = slots_[active_[i]];
        if (!slot.isFadeableTail()) continue;
        slot.startFade(tailFadeFrames(), kClassicFadeStage);
        tailFades_.fetch_add(1, std::memory_order_relaxed);
        tailFadeCursor_ = i + 1;
        return;
    }
}

// Fades at most one tail per call, the pipe's oldest, once it has tailsPerPipe fadeable ones. A
// setting of 0 turns this off, and below the fade threshold tails ring on.
void VoicePool::limitTailsOfPipe(std::int32_t rank, std::int32_t pipe) {
    const std::uint32_t perPipe = setup_.classic.tailsPerPipe;
    if (perPipe == 0 || poolOnlyGuard() || stereoVoices_ < setup_.classic.fadeThreshold()) return;
    std::uint32_t count = 0;
    VoiceSlot* oldest = nullptr;
    for (std::uint64_t i = 0; i < activeCount_; ++i) {
        VoiceSlot& slot = slots_[active_[i]];
        if (slot.rank != rank || slot.pipe != pipe || !slot.isFadeableTail()) continue;
        ++count;
        if (oldest == nullptr || slot.releaseOrder < oldest->releaseOrder) oldest = &slot;
    }
    if (count >= perPipe && oldest != nullptr) {
        oldest->startFade(tailFadeFrames(), kClassicFadeStage);
        tailFades_.fetch_add(1, std::memory_order_relaxed);
    }
}

// Frees one released voice at once, searching round the active list from where the last steal
// ended. The first pass accepts just voices near the end of their fade, where a cut is least
// audible; the second accepts a fade at any stage or a fadeable tail.
bool VoicePool::stealVoiceSlot() {
    SONNARIUS_REALTIME_FUNCTION();
    const std::uint64_t a = activeCount_;
    if (a == 0) return false;
    const std::uint64_t d = stealCursor_ % a;
    for (int pass = 1; pass <= 2; ++pass) {
        for (std::uint64_t n = 0; n < a; ++n) {
            const std::uint64_t i = (d + n) % a;
            const std::uint16_t s = active_[i];
            VoiceSlot& slot = slots_[s];
            if (slot.held != 0 || (slot.pendingStart == 0 && !slot.anyPlayerSounding())) continue;
            // True in the last quarter of a fade: of 960 frames, 240 left passes (4 × 240 = 960)
            // and 241 does not. The 64-bit product cannot overflow.
            const bool nearlyFaded = slot.fading != 0 && slot.fadeFramesTotal > 0 &&
                                     std::int64_t{slot.fadeFramesTotal} >= 4 * std::int64_t{slot.fadeFramesLeft};
            const bool accepted = pass == 1 ? nearlyFaded : (slot.fading != 0 || slot.isFadeableTail());
            if (!accepted || !slot.playersStealable()) continue;
            const std::int32_t index = mapIndex(slot.rank, slot.pipe);
            if (index >= 0 && map_[static_cast<std::size_t>(index)] == s) map_[static_cast<std::size_t>(index)] = -1;
            stereoVoices_ -= slot.playerCount();
            freeActiveEntry(i);
            // Stays at i, where the former last entry now sits. If i was itself the last, the
            // remainder wraps to 0; an empty list is handled apart to avoid dividing by zero.
            stealCursor_ = activeCount_ == 0 ? 0 : i % activeCount_;
            stolen_.fetch_add(1, std::memory_order_relaxed);
            return true;
        }
    }
    return false;
}

}  // namespace sonnarius::engine::voice
