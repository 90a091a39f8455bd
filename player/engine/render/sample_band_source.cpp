/*
 * Gathers the band profiles of the loaded sample sets into one table and answers each slot's band
 * query from it. The constructor does the lookups and conversions, then orders the entries by set
 * address. After that bandInput only reads: for each perspective the slot has a set for, profileOf
 * finds the entry by binary search. The table holds plain set addresses and owns no set.
 */
#include "player/engine/render/sample_band_source.h"

#include <algorithm>

#include "common/realtime.h"
#include "player/loading/sample_data.h"

namespace sonnarius::engine::render {

polyphony::BandProfileData bandProfileData(const samples::BandProfile& recorded) {
    polyphony::BandProfileData d;
    // Only the low four bits have a slot to describe, so a mask of 0x15 becomes 0x05.
    d.variantMask = recorded.mask & 0x0F;
    for (std::size_t v = 0; v < 4; ++v) {
        // Reading the byte as signed turns 0xF8 into -8, which is -2 dB.
        d.levelQuarterDb[v] = static_cast<std::int8_t>(recorded.slots[v][0]);
        std::copy(recorded.slots[v].begin() + 1, recorded.slots[v].end(), d.attenuation[v].begin());
    }
    return d;
}

SampleBandSource::SampleBandSource(const std::vector<const LoadedPipeSamples::NoteSets*>& rows) {
    for (const LoadedPipeSamples::NoteSets* row : rows) {
        if (row == nullptr) continue;
        for (const auto& [note, sets] : *row) {
            for (const auto& set : sets.sets) {
                if (!set) continue;
                // The answer the set remembered stays; otherwise the container's table is asked.
                const std::optional<samples::BandProfile> recorded =
                    set->bandProfileLookedUp ? set->cachedBandProfile : loading::lookUpBandProfile(*set);
                if (recorded) profiles_.emplace_back(set.get(), bandProfileData(*recorded));
            }
        }
    }
    // profileOf's search relies on this order, and unique drops only neighbouring duplicates, so
    // sorting must come first.
    std::sort(profiles_.begin(), profiles_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    profiles_.erase(std::unique(profiles_.begin(), profiles_.end(),
                                [](const auto& a, const auto& b) { return a.first == b.first; }),
                    profiles_.end());
}

const polyphony::BandProfileData* SampleBandSource::profileOf(const loading::PipeSampleSet* set) const noexcept {
    const auto it =
        std::lower_bound(profiles_.begin(), profiles_.end(), set,
                         [](const auto& entry, const loading::PipeSampleSet* s) { return entry.first < s; });
    // lower_bound may stop at the next higher address, so a set without a profile needs the
    // equality test to yield null.
    return it != profiles_.end() && it->first == set ? &it->second : nullptr;
}

polyphony::VoiceBandInput SampleBandSource::bandInput(const voice::VoiceSlot& slot) const noexcept {
    SONNARIUS_REALTIME_FUNCTION();
    polyphony::VoiceBandInput in;
    in.held = slot.held != 0;
    in.level = slot.level;
    const auto* note = static_cast<const loading::NoteSampleSets*>(slot.sampleSet);
    if (note == nullptr) return in;
    bool first = true;
    for (std::size_t p = 0; p < voice::kPerspectives; ++p) {
        const loading::PipeSampleSet* set = note->sets[p].get();
        if (set == nullptr) continue;
        in.hasSet[p] = true;
        in.profile[p] = profileOf(set);
        in.releaseLayer[p] = slot.players[p].releaseLayer;
        // The first perspective with a set decides the pitch, even when its value is 0.
        if (first) in.mainPitch = static_cast<float>(set->main.pitch);
        first = false;
    }
    // A main sample without a recorded pitch: the pipe's own note stands in, so pipes of one rank
    // still spread over the bands.
    if (in.mainPitch <= 0 && slot.pipe >= 0) in.mainPitch = static_cast<float>(slot.pipe + 36);
    return in;
}

}  // namespace sonnarius::engine::render
