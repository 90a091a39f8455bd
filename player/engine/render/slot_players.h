#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "player/engine/kernels/pipe_design.h"
#include "player/engine/living/enclosure_state.h"
#include "player/engine/voice/pipe_record_refresh.h"
#include "player/engine/voice/prefetch_hints.h"
#include "player/engine/voice/voice.h"
#include "player/engine/voice/voice_pool.h"

// The perspective players of every voice slot, the start of a slot's players from its sample sets
// and the slot-level release, restrike damping and filter refresh. `VoiceSlot::sampleSet` is read
// as the pipe's `loading::NoteSampleSets`.
//
// A player is some 50 KB. Each slot has one per perspective the organ has, in mappings of
// untouched pages of 256 slots each, so only slots that sounded cost memory; and the mappings are
// made as the organ needs them, not for the whole pool at once: the address space they take
// counts against a process limit (`ulimit -v`) however little of it is used. The pool hands out
// only slots whose players have room (`VoicePool::usableSlots`).
namespace sonnarius::engine::render {

struct SlotPlayersSetup {
    voice::VoiceSettings settings;
    const kernels::PipeParamTables* params = nullptr;  // live records by rank × 61 + pipe; null: neutral
    std::vector<float> rankDamping;           // per rank, > 0 enables one-shot damping
    std::uint32_t workers = 1;                // render threads with their own scratch
    // The current tremulant variant per rank (0 base, 1 or 2), kept by the registration logic;
    // null: every rank plays its base layers. Read at player starts.
    const std::atomic<std::int32_t>* rankVariants = nullptr;
    std::size_t rankVariantCount = 0;
    // The table entry of each rank the players see (-1: none, plays its base layers) where the
    // table is indexed otherwise (by loaded rank); empty: the entry of the same index.
    std::vector<std::int32_t> rankVariantEntries;
    std::uint8_t r2Prefetch = 1;   // r2prefetch=: 0 asks for R2 at every player start
    double loopLeadMs = 300.0;     // loopleadms=: loop read-ahead lead of container sources
    bool loopPrefetchOnce = true;  // loopprefetchonce=
    // Perspectives the organ's pipes have (1..3; a perspective index at or above it has no player).
    std::uint32_t perspectives = voice::kPerspectives;
    // Slots whose players have room from the start (0: the whole pool); more are made with
    // reservePlayers as slots sound.
    std::uint32_t initialSlots = 0;
};

class SlotPlayers final : public voice::SlotPlayerHooks, public voice::VoicePrefetch, public voice::PipeRecordRefresh {
public:
    SlotPlayers(voice::VoicePool& pool, const kernels::RepitchTables& tables, const SlotPlayersSetup& setup);
    ~SlotPlayers() override;
    SlotPlayers(const SlotPlayers&) = delete;
    SlotPlayers& operator=(const SlotPlayers&) = delete;

    // Null when the perspective has no player.
    voice::Voice* player(std::uint16_t slot, std::size_t perspective);
    // The context of render thread `worker` (workers .. the engine thread's own).
    voice::VoiceContext context(std::uint32_t worker) { return {tables_, setup_.settings, *scratch_[worker]}; }
    std::uint32_t engineThreadScratch() const { return setup_.workers; }

    // Builds the pending players of a slot (the deferred start, on the slot's render worker).
    void startPlayers(std::uint16_t slot, const voice::VoiceContext& context);
    // Starts any pending players, then releases every held player on the layer the first chooses.
    void release(std::uint16_t slot, const voice::VoiceContext& context);
    void startPlayersNow(std::uint16_t slot) override;
    void releaseNow(std::uint16_t slot) override;
    // Asks every held player of the slot to play tremulant variant `variant` (the base layers
    // where its sample set has no such variant); true once every player plays it. The engine
    // thread calls it between passes when the rank's variant changes, and again while false.
    bool switchVariant(std::uint16_t slot, int variant);
    // switchVariant for every held slot with its rank's current variant (none without a table).
    void followRankVariants() noexcept;
    // Engages the damping of the slot's damped (one-shot) players.
    void flagRestrike(std::uint16_t slot) override;
    void prefault(std::uint32_t first, std::uint32_t end, bool write) override;
    std::uint32_t reservePlayers(std::uint32_t slots, std::string& refusal) override;
    // Slots whose players have room.
    std::uint32_t reservedSlots() const;
    // The address space the players of `slots` slots take.
    std::uint64_t bytesFor(std::uint32_t slots) const;
    bool rankDamped(std::int32_t rank) const override;
    // Retargets the held players when the pipe's live record changed (engine thread).
    void refreshFilters(std::uint16_t slot, std::int32_t rampFrames) noexcept;
    void refreshPipeRecord(std::uint16_t slot, std::int32_t rampFrames) noexcept override {
        refreshFilters(slot, rampFrames);
    }
    bool isIdle(std::uint16_t slot);
    // Copies each player's state into the slot's stand-in record that the pool rules read.
    void mirror(std::uint16_t slot);

    // The swell boxes a new voice starts in (at the box's current setting); null for none.
    void setEnclosures(const living::Enclosures* enclosures) { enclosures_ = enclosures; }
    // The block's read-ahead hints (engine thread, between passes): release layers of the slot's
    // players and the next loop start of players near a loop end.
    std::uint32_t prefetchRelease(voice::VoiceSlot& slot, std::uint8_t layer) override;
    bool needsLoopPrefetch(const voice::VoiceSlot& slot) const override;
    void prefetchLoops(voice::VoiceSlot& slot) override;
    // r2prefetch= of the engine the players render for (between passes).
    void setR2Prefetch(std::uint8_t value) { setup_.r2Prefetch = value; }
    // R2 requests made at player starts (r2prefetch=0).
    std::uint64_t startReleaseHints() const { return startReleaseHints_.load(std::memory_order_relaxed); }

    voice::VoicePool& pool() { return pool_; }
    const kernels::RepitchTables& tables() const { return tables_; }
    const voice::VoiceSettings& settings() const { return setup_.settings; }
    const voice::VoiceRngBank& bank() const { return bank_; }

private:
    static constexpr std::uint32_t kSegmentSlots = 256;
    // The storage of a slot's player in one perspective (its segment has room).
    voice::Voice* storage(std::uint16_t slot, std::size_t perspective) const {
        return segments_[slot / kSegmentSlots].load(std::memory_order_acquire) +
               std::size_t{slot % kSegmentSlots} * setup_.perspectives + perspective;
    }
    // Maps segments until `slots` slots have room; false when the system refused one.
    bool reserveSegments(std::uint32_t slots);
    // "the players of 1024 voice slots (2 perspectives, 50.6 KiB a player)"
    std::string playersText(std::uint32_t slots) const;
    const settings::PipeParams* recordFor(const voice::VoiceSlot& slot) const;
    int rankVariant(std::int32_t rank) const;
    std::uint16_t indexOf(const voice::VoiceSlot& slot) const;

    voice::VoicePool& pool_;
    const kernels::RepitchTables& tables_;
    SlotPlayersSetup setup_;
    voice::VoiceRngBank bank_;
    // Segment s holds the players of slots [s × 256, (s + 1) × 256); null until it is mapped.
    // Published before the pool may hand out its slots.
    std::unique_ptr<std::atomic<voice::Voice*>[]> segments_;
    std::uint32_t segmentCount_ = 0;
    std::uint32_t mappedSegments_ = 0;  // the reserving thread's
    std::size_t segmentBytes_ = 0;
    bool refusalTold_ = false;
    std::vector<std::unique_ptr<voice::VoiceScratch>> scratch_;
    const living::Enclosures* enclosures_ = nullptr;
    std::atomic<std::uint64_t> startReleaseHints_{0};
};

}  // namespace sonnarius::engine::render
