#pragma once
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <climits>
#include <span>
#include <string>
#include <vector>

#include "player/engine/voice/voice_slot.h"
#include "player/engine/voice/voice_start_sections.h"
#include "player/logic/voice_seams.h"

namespace sonnarius::engine::voice {

// Where note-on finds a pipe's samples (the loaded organ, or a test's table).
class PipeSampleLookup {
public:
    virtual ~PipeSampleLookup() = default;
    virtual PipeSamples find(std::int32_t rank, std::int32_t pipe) const = 0;
};

// The bytes a pool of `slots` voice slots maps.
std::uint64_t voicePoolBytes(std::uint32_t slots);

class VoicePool;

// A polyphony rule that can take note-on's admission over from the classic limit (the staged
// manager). `admit` may reap, fade and steal; on false the pool counts the note as rejected.
class NoteAdmission {
public:
    virtual ~NoteAdmission() = default;
    virtual bool engaged(bool poolOnlyGuard) const noexcept = 0;
    virtual bool admit(VoicePool& pool, std::uint32_t perspectives) noexcept = 0;
};

// Where the sample players of a slot are built and released when note-on or note-off does it at
// once (deferred starts and releases are carried out by the render job on its worker).
class SlotPlayerHooks {
public:
    virtual ~SlotPlayerHooks() = default;
    virtual void startPlayersNow(std::uint16_t slot) = 0;
    virtual void releaseNow(std::uint16_t slot) = 0;
    // Whether the rank's one-shot players are damped (its damper has a decay).
    virtual bool rankDamped(std::int32_t /*rank*/) const { return false; }
    // Engages the damping of the slot's damped players: the pipe was struck again, or its rank's
    // damper acts on a released slot.
    virtual void flagRestrike(std::uint16_t /*slot*/) {}
    // Faults in the players' memory of slots [first, end) before their first use. Neither the
    // output thread nor a render thread; `write` (zeros written) only while no block runs.
    virtual void prefault(std::uint32_t /*first*/, std::uint32_t /*end*/, bool /*write*/) {}
    // Makes room for the players of slots [0, slots) and returns the slots there is room for (the
    // pool hands out no other). The first refusal says why in `refusal`. Neither the output
    // thread nor a render thread.
    virtual std::uint32_t reservePlayers(std::uint32_t slots, std::string& /*refusal*/) { return slots; }
};

// What happens to a pipe's live record when a note of it starts or ends: at note-on it takes the
// designed record (whatever the wind or a drawn pitch had made of it) and loses its pull, at
// note-off its pull. Engine thread, between passes.
class PipeNoteRecords {
public:
    virtual ~PipeNoteRecords() = default;
    virtual void pipeStarted(std::int32_t rank, std::int32_t pipe) noexcept = 0;
    virtual void pipeReleased(std::int32_t rank, std::int32_t pipe) noexcept = 0;
};

// The classic polyphony rule, counted in stereo voices.
struct ClassicLimit {
    std::uint32_t limit = 3 * 16384;   // stereo voices
    std::uint32_t fadeAtPercent = 85;  // 1..99
    std::uint32_t tailFadeMs = 250;    // 50..2000
    std::uint32_t tailsPerPipe = 0;    // 0..16, 0 = no per-pipe cap

    // The stereo voice count at which note-on starts fading tails: the percentage of the limit,
    // taken upwards.
    std::uint32_t fadeThreshold() const { return (limit * fadeAtPercent + 99u) / 100u; }
};

struct VoicePoolSetup {
    std::uint32_t slotCount = 16384;  // at most 65536: slot indices are 16-bit
    std::int32_t rankCount = 0;
    ClassicLimit classic;
    bool deferredStart = true;     // the render worker builds the players at its next pass
    bool releaseOnWorkers = true;  // the render worker starts the release at its next pass
};

struct VoicePoolCounters {
    std::uint64_t starts = 0;              // pipe voices started (slots taken)
    std::uint64_t startedPerspectives = 0;  // their perspectives (stereo voices)
    std::uint64_t rejected = 0;
    std::uint64_t stolen = 0;
    std::uint64_t reaped = 0;
    std::uint64_t tailFades = 0;
    std::uint64_t shedTails = 0;      // tails faded to bring the voices within the voice budget
    std::uint64_t overBudget = 0;     // notes refused (among `rejected`) because the budget was full
    std::uint32_t peakActive = 0;
    std::uint32_t peakStereoVoices = 0;
};

// The fixed pool of voice slots with its free list, compact active list and pipe-to-slot map.
// Everything is allocated here; nothing allocates afterwards. The slot storage is one mapping of
// untouched pages, and a slot is constructed the first time it is taken, so a large pool costs
// resident memory only for the slots that have sounded. Every operation runs on the engine
// thread between render passes.
class VoicePool final : public logic::PipeVoices {
public:
    // `sampleRate`: the engine's, which the recordings are played at.
    VoicePool(std::uint32_t sampleRate, const VoicePoolSetup& setup, const PipeSampleLookup& samples);
    ~VoicePool() override;
    VoicePool(const VoicePool&) = delete;
    VoicePool& operator=(const VoicePool&) = delete;

    void startPipeVoice(std::int32_t rank, std::int32_t pipe) override;
    void releasePipeVoice(std::int32_t rank, std::int32_t pipe) override;
    // Returns every active slot that has no pending start and no sounding player to the free list.
    void reapVoiceSlots();
    // Frees one release tail for a new note; false when none could be taken.
    bool stealVoiceSlot();

    // Raised by the block in normal play with a logic runtime: only free slots limit notes, and
    // nothing is faded or stolen. Stays raised.
    void raisePoolOnlyGuard() { poolOnlyGuard_.store(1, std::memory_order_relaxed); }
    bool poolOnlyGuard() const { return poolOnlyGuard_.load(std::memory_order_relaxed) != 0; }
    // Counts a tail fade started by another rule.
    void countTailFade() { tailFades_.fetch_add(1, std::memory_order_relaxed); }
    // The stereo voices live play is held to while its output falls behind (the block's overload
    // guard sets it; by default there is no budget). A note that would go beyond it takes release
    // tails (stolen, as a full pool's note does) or is refused, under the pool-only guard too: the
    // output must go on. Engine thread.
    void setVoiceBudget(std::uint32_t stereoVoices) { budget_ = stereoVoices; }
    std::uint32_t voiceBudget() const { return budget_; }
    // Fades the oldest released voices (tails, and one-shot pipes ringing on) over `frames` until
    // the voices not already fading fit the budget; returns the stereo voices it faded. Engine
    // thread, between passes.
    std::uint32_t shedTails(std::int32_t frames);
    // Hands admission to another rule while it is engaged (null: the classic rule alone).
    void setAdmission(NoteAdmission* admission) { admission_ = admission; }
    bool noteRefused() const { return noteRefused_.load(std::memory_order_relaxed) != 0; }
    // Milliseconds since the engine started, set by the block; stamped on released slots.
    void setEngineTimeMs(std::int32_t ms) { engineTimeMs_ = ms; }
    // The render job whose players the immediate start and release build; null: the stand-ins.
    void attachPlayers(SlotPlayerHooks* hooks) { hooks_ = hooks; }
    SlotPlayerHooks* playerHooks() const { return hooks_; }
    // The note-start sections the pool and its players add to while they are on (the engine's).
    VoiceStartSections* startSections() const { return sections_; }
    void setStartSections(VoiceStartSections* sections) { sections_ = sections; }
    // The live records note-on and note-off reset (null: none; the player without modulation).
    void setNoteRecords(PipeNoteRecords* records) { records_ = records; }
    // Slot of every held pipe by rank × 61 + pipe, −1 for none (the voicing updates read it).
    std::span<const std::int32_t> pipeSlotMap() const { return map_; }

    VoiceSlot& slot(std::uint16_t index) { return slots_[index]; }
    const VoiceSlot& slot(std::uint16_t index) const { return slots_[index]; }
    std::span<const std::uint16_t> activeSlots() const { return {active_.data(), activeCount_}; }
    std::uint64_t activeCount() const { return activeCount_; }
    // Slots built so far: fresh slots are taken in rising order, so the next new voice lands at
    // this index. Any thread.
    std::uint32_t builtSlots() const { return builtSlots_.load(std::memory_order_relaxed); }
    // Faults in the memory of slots [first, end) and of their players, so that a voice's first
    // block takes no page fault there. Neither the output thread nor a render thread; safe while
    // they run. With `write` the memory is written (zeros) instead, from this thread: on a virtual
    // machine that maps a page for the program only at its first touch from the program itself,
    // only that spares the audio path the trap. Only while no block runs, before any slot beyond
    // `first` was built.
    void prefault(std::uint32_t first, std::uint32_t end, bool write = false);
    // The free slots that may be taken: those below the usable count. Fresh slots are taken in
    // rising order, so the ones at or above it are the bottom of the free list.
    std::uint64_t freeCount() const {
        const std::uint32_t hidden = slotCount_ - usableSlots_.load(std::memory_order_acquire);
        return freeCount_ > hidden ? freeCount_ - hidden : 0;
    }
    std::uint32_t slotCount() const { return slotCount_; }
    // The slots whose players have room (all of them unless the players' hooks say fewer); set by
    // the thread that makes the room, after it is made.
    std::uint32_t usableSlots() const { return usableSlots_.load(std::memory_order_acquire); }
    void setUsableSlots(std::uint32_t slots) { usableSlots_.store(std::min(slots, slotCount_), std::memory_order_release); }
    std::uint32_t stereoVoices() const { return stereoVoices_; }
    // The slot that holds the pipe, or -1.
    std::int32_t mappedSlot(std::int32_t rank, std::int32_t pipe) const;
    VoicePoolCounters counters() const;
    // The smoothed perspectives per note × 10, for the polyphony settings.
    std::int32_t publishedAveragePerspectives() const { return publishedAverage_.load(std::memory_order_relaxed); }
    const VoicePoolSetup& setup() const { return setup_; }
    std::uint32_t sampleRate() const { return sampleRate_; }

private:
    std::int32_t mapIndex(std::int32_t rank, std::int32_t pipe) const;
    bool admitClassic(std::uint32_t perspectives);
    bool withinBudget(std::uint32_t perspectives);
    // Frees the slot of the oldest released voice that still sounds, whatever its kind.
    bool stealReleasedVoice();
    void fadeOneTail(std::uint32_t perspectives);
    void limitTailsOfPipe(std::int32_t rank, std::int32_t pipe);
    std::int32_t tailFadeFrames() const;
    std::uint16_t takeSlot();
    // Removes active entry i: the slot goes back to the free list and the last entry fills the gap.
    void freeActiveEntry(std::uint64_t i);

    VoicePoolSetup setup_;
    const std::uint32_t sampleRate_;
    const PipeSampleLookup& samples_;
    SlotPlayerHooks* hooks_ = nullptr;
    VoiceStartSections* sections_ = nullptr;
    PipeNoteRecords* records_ = nullptr;
    std::uint32_t slotCount_ = 0;
    VoiceSlot* slots_ = nullptr;
    std::size_t mappedBytes_ = 0;
    std::uint32_t constructed_ = 0;  // slots 0 .. constructed_ - 1 have been built
    std::atomic<std::uint32_t> builtSlots_{0};  // constructed_, for the threads that prefault
    std::vector<std::uint16_t> free_;
    std::uint64_t freeCount_ = 0;
    std::atomic<std::uint32_t> usableSlots_{0};
    std::vector<std::uint16_t> active_;
    std::uint64_t activeCount_ = 0;
    std::vector<std::int32_t> map_;
    std::uint32_t stereoVoices_ = 0;
    double smoothedPerspectives_ = 0.0;
    std::atomic<std::int32_t> publishedAverage_{0};
    std::uint64_t releaseCounter_ = 0;
    std::int32_t engineTimeMs_ = 0;
    std::uint64_t tailFadeCursor_ = 0;
    std::uint64_t stealCursor_ = 0;
    std::atomic<std::uint64_t> starts_{0}, startedPerspectives_{0};  // one writer: the engine thread
    std::atomic<std::uint64_t> rejected_{0};
    std::atomic<std::uint64_t> stolen_{0};
    std::atomic<std::uint64_t> reaped_{0};
    std::atomic<std::uint64_t> tailFades_{0};
    std::atomic<std::uint64_t> shedTails_{0};
    std::atomic<std::uint64_t> overBudget_{0};
    std::uint32_t budget_ = UINT32_MAX;
    std::vector<std::uint16_t> shedOrder_;  // scratch of shedTails, sized for the pool
    std::atomic<std::uint32_t> peakActive_{0};
    std::atomic<std::uint32_t> peakStereoVoices_{0};
    std::atomic<std::uint8_t> poolOnlyGuard_{0};
    std::atomic<std::uint8_t> noteRefused_{0};
    NoteAdmission* admission_ = nullptr;
};

}  // namespace sonnarius::engine::voice
