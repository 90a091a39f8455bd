/*
 * Holds the storage of the voice slots' players, one voice per perspective, and carries out the
 * note events on them: start, release, tremulant switch, filter retarget and prefetch hints. The
 * storage is a table of equal segments mapped in order from the first, so the count of mapped
 * segments alone gives the number of usable slots, which the pool is told whenever it may have
 * changed. A start is first only marked on the slot (pendingStart); startPlayers later builds the
 * voices in place, and release runs it first. The slot's `present` flags tell whether storage
 * holds a voice, so player() is asked before a voice is used. mirror copies the voices' state back
 * into the slot.
 */
#include "player/engine/render/slot_players.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>

#include "common/realtime.h"
#include "platform/page_memory.h"
#include "player/base/memory_ran_out.h"
#include "player/loading/sample_data.h"

namespace sonnarius::engine::render {

namespace {

// The phase data the release analysis gave: gains per release layer and the phase-matched points
// (markers) where a release of each layer may start.
voice::ReleasePhaseData phaseDataOf(const samples::ReleaseMatchData& match) {
    voice::ReleasePhaseData out;
    for (std::size_t k = 0; k < 3; ++k) {
        out.gains[k] = match.gain[k];
        out.markers[k] = match.points[k];
    }
    // Any non-zero `analysed` counts; without it the gains and markers are still copied but marked
    // as not present.
    out.present = match.analysed != 0;
    return out;
}

// The tremulant pair of variant 1 or 2 when the set has it (never for a one-shot set).
const loading::TremulantSamplePair* variantPair(const loading::PipeSampleSet& set, int variant) {
    // Variants count from 1 and the array from 0, so variant 2 reads entry 1. Variant 0 or one out
    // of range gives null, which the callers take as the base layers.
    if (set.mainOnly || (variant != 1 && variant != 2)) return nullptr;
    return set.tremulant[static_cast<std::size_t>(variant - 1)].get();
}

// A layer without frames is passed on as null, so a voice sees it as missing rather than as an
// empty release.
const loading::SampleData* layerOrNull(const loading::SampleData& d) {
    return loading::frameCount(d) > 0 ? &d : nullptr;
}

}  // namespace

SlotPlayers::SlotPlayers(voice::VoicePool& pool, const kernels::RepitchTables& tables, const SlotPlayersSetup& setup)
    : pool_(pool), tables_(tables), setup_(setup), bank_(voice::seedVoiceRngs()) {
    // Clamped before segmentBytes_ is worked out from it: 0 becomes 1, and nothing exceeds the
    // kPerspectives entries a slot has.
    setup_.perspectives = std::clamp<std::uint32_t>(setup_.perspectives, 1, voice::kPerspectives);
    setup_.settings.sampleRate = pool.sampleRate();
    segmentBytes_ = std::size_t{kSegmentSlots} * setup_.perspectives * sizeof(voice::Voice);
    // Rounded up to whole segments: if a segment held 64 slots, a pool of 100 would need (100 +
    // 63) / 64 = 2.
    segmentCount_ = (pool.slotCount() + kSegmentSlots - 1) / kSegmentSlots;
    // Sized for the whole pool at once, so later growth fills in entries and never moves the
    // table.
    segments_ = std::make_unique<std::atomic<voice::Voice*>[]>(segmentCount_);
    const std::uint32_t initial =
        setup_.initialSlots == 0 ? pool.slotCount() : std::min(setup_.initialSlots, pool.slotCount());
    if (!reserveSegments(initial)) {
        const std::string what = playersText(initial);
        const std::uint64_t asked = bytesFor(initial);
        // The destructor does not run for an object whose constructor throws, so the segments
        // mapped so far are given back here.
        for (std::uint32_t s = 0; s < mappedSegments_; ++s) platform::freeBackedMemory(segments_[s].load(), segmentBytes_);
        throw base::MemoryRanOut(what, asked);
    }
    pool_.setUsableSlots(reservedSlots());
    // One scratch more than there are workers: 3 workers give indexes 0 to 3.
    for (std::uint32_t i = 0; i <= setup_.workers; ++i) scratch_.push_back(std::make_unique<voice::VoiceScratch>());
    // Attached last, when storage and scratches exist; a throw above leaves the pool without a
    // pointer to a half-built object.
    pool_.attachPlayers(this);
}

SlotPlayers::~SlotPlayers() {
    // Detached before the segments go, so the pool no longer points here while their memory is
    // freed.
    pool_.attachPlayers(nullptr);
    for (std::uint32_t s = 0; s < mappedSegments_; ++s) platform::freeBackedMemory(segments_[s].load(), segmentBytes_);
}

std::uint32_t SlotPlayers::reservedSlots() const {
    // The last segment may reach past the pool's end (2 segments of 64 slots for a pool of 100),
    // so the pool's own count is the limit.
    return std::min(pool_.slotCount(), mappedSegments_ * kSegmentSlots);
}

std::uint64_t SlotPlayers::bytesFor(std::uint32_t slots) const {
    // Counts whole segments, since that is how memory is mapped; one slot costs as much as a full
    // segment.
    return std::uint64_t{(slots + kSegmentSlots - 1) / kSegmentSlots} * segmentBytes_;
}

std::string SlotPlayers::playersText(std::uint32_t slots) const {
    char player[32];
    std::snprintf(player, sizeof player, "%.1f KiB", static_cast<double>(sizeof(voice::Voice)) / 1024.0);
    return "the players of " + std::to_string(slots) + " voice slots (" + std::to_string(setup_.perspectives) +
           (setup_.perspectives == 1 ? " perspective, " : " perspectives, ") + player + " a player)";
}

// Maps on from the last segment reached until `slots` are covered. On failure the segments already
// mapped stay and stay counted, so a later call carries on from there.
bool SlotPlayers::reserveSegments(std::uint32_t slots) {
    const std::uint32_t wanted = std::min(segmentCount_, (slots + kSegmentSlots - 1) / kSegmentSlots);
    while (mappedSegments_ < wanted) {
        void* memory = platform::reserveLargeMemory(segmentBytes_);
        if (memory == nullptr) return false;
        // Release order lets a thread that loads the pointer with acquire order also see what was
        // written before this store. The count goes up only afterwards, so it never includes an
        // empty entry.
        segments_[mappedSegments_].store(static_cast<voice::Voice*>(memory), std::memory_order_release);
        ++mappedSegments_;
    }
    return true;
}

// Returns the slots there are now, which may be fewer than asked. `refusal` is written at the
// first failure only and is otherwise left as the caller passed it.
std::uint32_t SlotPlayers::reservePlayers(std::uint32_t slots, std::string& refusal) {
    slots = std::min(slots, pool_.slotCount());
    if (slots > reservedSlots()) {
        const std::uint32_t before = reservedSlots();
        // reserveSegments stands first in the condition, so mapping is tried again on each call
        // even after the refusal has been told.
        if (!reserveSegments(slots) && !refusalTold_) {
            refusalTold_ = true;
            refusal = base::memoryRanOutText(playersText(slots), bytesFor(slots) - bytesFor(before));
        }
        // Done after a failure too, since some segments may have been mapped before it.
        pool_.setUsableSlots(reservedSlots());
    }
    return reservedSlots();
}

// With `write` the range is zeroed, which wipes any voice in it, so it must cover only slots whose
// players are not in use.
void SlotPlayers::prefault(std::uint32_t first, std::uint32_t end, bool write) {
    end = std::min(end, reservedSlots());
    while (first < end) {
        // One segment's part at a time: the segments are separate mappings.
        const std::uint32_t last = std::min(end, (first / kSegmentSlots + 1) * kSegmentSlots);
        // Within a segment the slots follow each other, each with its perspectives side by side,
        // so one address and one length cover the part.
        voice::Voice* begin = storage(static_cast<std::uint16_t>(first), 0);
        const std::size_t bytes = std::size_t{last - first} * setup_.perspectives * sizeof(voice::Voice);
        if (write) {
            // Backed in one call first (of huge pages where the system allows), then written: the
            // writes then find every page there, which costs far less than a fault per 4 KiB page,
            // and a virtual machine maps what the processor will touch.
            platform::populateWritable(begin, bytes);
            std::memset(static_cast<void*>(begin), 0, bytes);
        } else {
            platform::populateWritable(begin, bytes);
        }
        // With segments of 64 slots, the range 50 to 140 would go as 50 to 64, 64 to 128 and 128
        // to 140.
        first = last;
    }
}

voice::Voice* SlotPlayers::player(std::uint16_t slot, std::size_t perspective) {
    // The perspective is tested first because segments have room only for the perspectives set up.
    // Storage without `present` holds no voice of the current note.
    if (perspective >= setup_.perspectives || !pool_.slot(slot).players[perspective].present) return nullptr;
    return storage(slot, perspective);
}

const settings::PipeParams* SlotPlayers::recordFor(const voice::VoiceSlot& slot) const {
    const kernels::PipeParamTables* tables = setup_.params;
    if (tables == nullptr || slot.rank < 0 || slot.pipe < 0 || static_cast<std::size_t>(slot.rank) >= tables->ranks ||
        slot.pipe >= static_cast<std::int32_t>(settings::kKeysPerRank))
        return nullptr;
    // One row of kKeysPerRank records per rank: rank 2, pipe 5 is entry 2 * kKeysPerRank + 5. The
    // checks above keep the index inside the table.
    return &tables->live[static_cast<std::size_t>(slot.rank) * settings::kKeysPerRank +
                         static_cast<std::size_t>(slot.pipe)];
}

void SlotPlayers::startPlayers(std::uint16_t index, const voice::VoiceContext& /*context*/) {
    SONNARIUS_REALTIME_FUNCTION();
    voice::VoiceSlot& slot = pool_.slot(index);
    if (slot.pendingStart == 0) return;
    // Cleared at once, so a second call for the same note returns above and does not build the
    // voices again.
    slot.pendingStart = 0;
    const auto* note = static_cast<const loading::NoteSampleSets*>(slot.sampleSet);
    const settings::PipeParams* record = recordFor(slot);
    // Remembers the generation the voices start with, so refreshFilters acts only once the record
    // changes; -1 stands for no record.
    slot.seenGeneration = record != nullptr ? static_cast<std::int32_t>(record->generation) : -1;
    const float damping = slot.rank >= 0 && static_cast<std::size_t>(slot.rank) < setup_.rankDamping.size()
                              ? setup_.rankDamping[static_cast<std::size_t>(slot.rank)]
                              : 0.0f;
    // The note-start sections, each summed over the perspectives (clock reads only while on).
    voice::VoiceStartSections* sections = pool_.startSections();
    const bool timed = sections != nullptr && sections->on();
    for (std::size_t i = 0; i < voice::kPerspectives; ++i) {
        std::uint64_t mark = timed ? voice::VoiceStartSections::now() : 0;
        // Done for every perspective, even one this note has no samples for, so no player or
        // source of the slot's previous note stays behind.
        slot.players[i] = voice::SlotPlayer{};
        voice::releaseVoiceSource(slot.sources[i]);
        if (timed) sections->add(voice::VoiceSection::destroyOnNoteOn, mark);
        const loading::PipeSampleSet* set = note != nullptr ? note->sets[i].get() : nullptr;
        if (set == nullptr || i >= setup_.perspectives) continue;
        if (timed) mark = voice::VoiceStartSections::now();
        // A negative map entry means the perspective's own generators; an entry of 1 at
        // perspective 0 gives it those of perspective 1.
        const int r = note->map[i] >= 0 ? note->map[i] : static_cast<int>(i);
        const voice::VoiceRng& random = bank_.players[static_cast<std::size_t>(r)];
        const voice::VoiceRng& loopRandom = bank_.loops[static_cast<std::size_t>(r)];
        voice::Voice* at = storage(index, i);
        voice::Voice* voice = nullptr;
        if (set->mainOnly) {
            voice = new (at) voice::Voice(set->main, random, loopRandom);
        } else {
            // The rank's tremulant variant where the set has it: its main, R0 and phase data; R1
            // and R2 always come from the base layers.
            const loading::TremulantSamplePair* pair = variantPair(*set, rankVariant(slot.rank));
            voice::LoopedLayers layers;
            layers.main = pair != nullptr ? &pair->main : &set->main;
            // A pair with an empty release leaves R0 null; the base R0 does not take its place.
            layers.releases = {pair != nullptr ? layerOrNull(pair->release) : layerOrNull(set->r0),
                               layerOrNull(set->r1), layerOrNull(set->r2)};
            layers.phase = phaseDataOf(pair != nullptr ? pair->match : set->match);
            voice = new (at) voice::Voice(layers, random, loopRandom);
            // Holds 0 when the set lacks the variant. switchVariant derives its wanted number by
            // the same rule, so such a voice is not switched needlessly.
            voice->variant = pair != nullptr ? rankVariant(slot.rank) : 0;
        }
        if (timed) {
            sections->add(voice::VoiceSection::voiceConstruct, mark);
            mark = voice::VoiceStartSections::now();
        }
        voice->start(setup_.settings, record, static_cast<int>(i), &slot.sources[i], damping);
        if (setup_.r2Prefetch == 0 && !set->mainOnly && set->r2.source) {
            // Without the block's later R2 hint the release is asked for at once.
            slot.sources[i].announceRelease(set->r2.source.get());
            startReleaseHints_.fetch_add(1, std::memory_order_relaxed);
        }
        slot.players[i].present = true;
        slot.players[i].state = voice::PlayerState::Held;
        if (timed) sections->add(voice::VoiceSection::dspConfigKeyDown, mark);
    }
    if (enclosures_ != nullptr) enclosures_->startSlotAtCurrent(slot);
}

void SlotPlayers::release(std::uint16_t index, const voice::VoiceContext& context) {
    SONNARIUS_REALTIME_FUNCTION();
    voice::VoiceSlot& slot = pool_.slot(index);
    // A note released before its start was carried out has no voices yet; they are built here so
    // that there is something to release.
    startPlayers(index, context);
    slot.pendingRelease = 0;
    // -1 leaves the choice to the first voice; the first layer number returned, say 1, is then
    // handed to the remaining perspectives.
    int layer = -1;
    for (std::size_t i = 0; i < voice::kPerspectives; ++i) {
        voice::Voice* voice = player(index, i);
        // Voices already releasing are passed over, so a repeated release does not start them
        // again.
        if (voice == nullptr || voice->state != voice::kHeld) continue;
        const int chosen = voice->startRelease(context, layer);
        if (layer < 0) layer = chosen;
    }
    slot.held = 0;
    mirror(index);
}

void SlotPlayers::startPlayersNow(std::uint16_t index) {
    const voice::VoiceContext c = context(engineThreadScratch());
    startPlayers(index, c);
    mirror(index);
}

void SlotPlayers::releaseNow(std::uint16_t index) {
    const voice::VoiceContext c = context(engineThreadScratch());
    // No mirror call is needed here, as release ends with one.
    release(index, c);
}

int SlotPlayers::rankVariant(std::int32_t rank) const {
    if (setup_.rankVariants == nullptr || rank < 0) return 0;
    // Without an entry table the rank is its own index. With entries {0, 0, 1}, rank 2 reads
    // rankVariants[1]; whatever falls outside a table gives 0, the base layers.
    std::int32_t entry = rank;
    if (!setup_.rankVariantEntries.empty()) {
        if (static_cast<std::size_t>(rank) >= setup_.rankVariantEntries.size()) return 0;
        entry = setup_.rankVariantEntries[static_cast<std::size_t>(rank)];
    }
    if (entry < 0 || static_cast<std::size_t>(entry) >= setup_.rankVariantCount) return 0;
    return setup_.rankVariants[entry].load(std::memory_order_relaxed);
}

// True means nothing is left to do, which includes slots it does not act on; false means a switch
// was begun or is still running, so the caller can ask again.
bool SlotPlayers::switchVariant(std::uint16_t index, int variant) {
    SONNARIUS_REALTIME_FUNCTION();
    voice::VoiceSlot& slot = pool_.slot(index);
    const auto* note = static_cast<const loading::NoteSampleSets*>(slot.sampleSet);
    if (slot.held == 0 || note == nullptr || slot.alternativeKind != 0) return true;
    bool settled = true;
    for (std::size_t i = 0; i < voice::kPerspectives; ++i) {
        voice::Voice* voice = player(index, i);
        const loading::PipeSampleSet* set = note->sets[i].get();
        if (voice == nullptr || set == nullptr || voice->state != voice::kHeld) continue;
        const loading::TremulantSamplePair* pair = variantPair(*set, variant);
        // Variant 2 on a set without that pair becomes 0, so a voice already on the base layers
        // stays there.
        const int wanted = pair != nullptr ? variant : 0;
        if (wanted != voice->variant) {
            if (pair != nullptr) {
                voice->switchLayer(setup_.settings, wanted, &pair->main, layerOrNull(pair->release), nullptr, phaseDataOf(pair->match));
            } else {
                voice->switchLayer(setup_.settings, 0, &set->main, layerOrNull(set->r0), nullptr, phaseDataOf(set->match));
            }
            settled = false;
        }
        if (voice->switchActive()) settled = false;
    }
    return settled;
}

void SlotPlayers::followRankVariants() noexcept {
    SONNARIUS_REALTIME_FUNCTION();
    if (setup_.rankVariants == nullptr) return;
    for (const std::uint16_t index : pool_.activeSlots()) {
        const voice::VoiceSlot& slot = pool_.slot(index);
        // A slot whose start is pending is left out: it has no voices of its note yet, and
        // startPlayers reads the rank's variant itself.
        if (slot.held != 0 && slot.pendingStart == 0) switchVariant(index, rankVariant(slot.rank));
    }
}

bool SlotPlayers::rankDamped(std::int32_t rank) const {
    return rank >= 0 && static_cast<std::size_t>(rank) < setup_.rankDamping.size() &&
           setup_.rankDamping[static_cast<std::size_t>(rank)] > 0.0f;
}

void SlotPlayers::flagRestrike(std::uint16_t index) {
    for (std::size_t i = 0; i < voice::kPerspectives; ++i)
        if (voice::Voice* voice = player(index, i); voice != nullptr && voice->dampingEnabled != 0)
            voice->dampingEngaged = 1;
}

void SlotPlayers::refreshFilters(std::uint16_t index, std::int32_t rampFrames) noexcept {
    SONNARIUS_REALTIME_FUNCTION();
    voice::VoiceSlot& slot = pool_.slot(index);
    const settings::PipeParams* record = recordFor(slot);
    if (record == nullptr) return;
    const auto generation = static_cast<std::int32_t>(record->generation);
    // Compared for equality, not order, so any change of the number counts. It is stored once for
    // the whole slot; voices skipped below are not retargeted for this generation later.
    if (generation == slot.seenGeneration) return;
    slot.seenGeneration = generation;
    for (std::size_t i = 0; i < voice::kPerspectives; ++i) {
        voice::Voice* voice = player(index, i);
        if (voice != nullptr && voice->modulation != 0 && voice->state == voice::kHeld)
            voice->lane.retarget(*record, voice->perspective, rampFrames);
    }
}

std::uint16_t SlotPlayers::indexOf(const voice::VoiceSlot& slot) const {
    // Works by address, so `slot` must be a reference into the pool's own array; a copy would give
    // a meaningless index.
    return static_cast<std::uint16_t>(&slot - &pool_.slot(0));
}

std::uint32_t SlotPlayers::prefetchRelease(voice::VoiceSlot& slot, std::uint8_t layer) {
    SONNARIUS_REALTIME_FUNCTION();
    const std::uint16_t index = indexOf(slot);
    std::uint32_t requests = 0;
    for (std::size_t i = 0; i < voice::kPerspectives; ++i) {
        const voice::Voice* voice = player(index, i);
        // The layer is checked before it indexes the three releases; one-shot voices are skipped.
        if (voice == nullptr || voice->oneShot != 0 || layer > 2) continue;
        const loading::SampleData* release = voice->releases[layer];
        if (release == nullptr || !release->source) continue;
        slot.sources[i].announceRelease(release->source.get());
        // Counts the hints given, not the data that has arrived.
        ++requests;
    }
    return requests;
}

bool SlotPlayers::needsLoopPrefetch(const voice::VoiceSlot& slot) const {
    const std::uint16_t index = indexOf(slot);
    for (std::size_t i = 0; i < voice::kPerspectives; ++i) {
        // Repeats the tests of player(), which is not const and so cannot be called from here.
        if (i >= setup_.perspectives || !slot.players[i].present) continue;
        const voice::Voice& voice = *storage(index, i);
        if (voice.needsLoopPrefetch(setup_.loopPrefetchOnce, setup_.loopLeadMs)) return true;
    }
    return false;
}

void SlotPlayers::prefetchLoops(voice::VoiceSlot& slot) {
    SONNARIUS_REALTIME_FUNCTION();
    const std::uint16_t index = indexOf(slot);
    for (std::size_t i = 0; i < voice::kPerspectives; ++i) {
        voice::Voice* voice = player(index, i);
        if (voice != nullptr && voice->needsLoopPrefetch(setup_.loopPrefetchOnce, setup_.loopLeadMs))
            voice->prefetchLoop();
    }
}

bool SlotPlayers::isIdle(std::uint16_t index) {
    // A pending start has no voices yet but is still work to do; without this test the slot would
    // look idle. A slot with no players present counts as idle.
    if (pool_.slot(index).pendingStart != 0) return false;
    for (std::size_t i = 0; i < voice::kPerspectives; ++i)
        if (voice::Voice* voice = player(index, i); voice != nullptr && voice->state != voice::kIdle) return false;
    return true;
}

void SlotPlayers::mirror(std::uint16_t index) {
    voice::VoiceSlot& slot = pool_.slot(index);
    for (std::size_t i = 0; i < voice::kPerspectives; ++i) {
        voice::Voice* voice = player(index, i);
        if (voice == nullptr) continue;
        voice::SlotPlayer& stand = slot.players[i];
        stand.framesPlayed = voice->framesPlayed;
        // -1 stands for no release layer chosen.
        stand.releaseLayer = voice->releaseLayer != nullptr ? static_cast<std::int8_t>(voice->releaseIndex) : -1;
        switch (voice->state) {
            case voice::kIdle: stand.state = voice::PlayerState::Idle; break;
            case voice::kHeld:
            // A voice waiting out its release delay is still shown as held. States not named here
            // count as releasing, split by whether the crossfade is over.
            case voice::kReleaseDelay: stand.state = voice::PlayerState::Held; break;
            default:
                stand.state =
                    voice->pastReleaseCrossfade() ? voice::PlayerState::Release : voice::PlayerState::ReleaseCrossfade;
        }
    }
}

}  // namespace sonnarius::engine::render
