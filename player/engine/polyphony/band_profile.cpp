/*
 * Spreads a voice's level over the 24 bands and condenses many voices into the loudest and
 * second-loudest level per band. computeVoiceBandProfile uses the first recorded profile it finds
 * and otherwise puts the whole level into a single band. BandStats takes these levels voice by
 * voice, and partial summaries can then be merged.
 */
#include "player/engine/polyphony/band_profile.h"

#include <algorithm>
#include <cmath>

#include "common/realtime.h"

namespace sonnarius::engine::polyphony {
namespace {

struct AttenuationTable {
    std::array<float, 256> factor{};
    AttenuationTable() {
        // Half decibels: j = 12 is 6 dB, a factor of about 0.501. 255 is set apart as true
        // silence.
        for (int j = 0; j < 255; ++j)
            factor[static_cast<std::size_t>(j)] = static_cast<float>(std::pow(10.0, -j / 40.0));
        factor[255] = 0.0f;
    }
};
// Immutable after static initialisation.
const AttenuationTable kAttenuation;

// An edge belongs to the band above: 100 Hz gives band 1.
std::uint8_t bandOfFrequency(double f) {
    for (std::size_t b = 0; b < kBands; ++b) {
        if (kBandUpperEdgesHz[b] > f) return static_cast<std::uint8_t>(b);
    }
    return static_cast<std::uint8_t>(kBands - 1);
}

}  // namespace

float bandAttenuation(std::uint8_t j) { return kAttenuation.factor[j]; }

bool computeVoiceBandProfile(const VoiceBandInput& in, std::uint8_t& dominantBand, BandLevels& out) noexcept {
    SONNARIUS_REALTIME_FUNCTION();
    out.fill(0.0f);
    const double a = in.level;
    for (std::size_t p = 0; p < voice::kPerspectives; ++p) {
        if (!in.hasSet[p]) continue;
        const BandProfileData* profile = in.profile[p];
        if (profile == nullptr) continue;
        std::size_t v = 0;
        if (!in.held) {
            const std::int8_t layer = in.releaseLayer[p];
            // −1 reads the main layer and 0..2 read R0..R2 as variants 1..3; any other layer
            // borrows R0.
            v = layer < 0 ? 0 : (layer <= 2 ? static_cast<std::size_t>(layer) + 1 : 1);
        }
        // Leaves the loop, so a later perspective's profile is not tried.
        if ((profile->variantMask & (1u << v)) == 0) break;
        const auto d = static_cast<float>(std::pow(10.0, profile->levelQuarterDb[v] / 80.0));
        // Divides by the recorded level: −24 quarter decibels make d about 0.501 and nearly double
        // the scale.
        const auto scale = static_cast<float>(a / d);
        const auto& att = profile->attenuation[v];
        std::uint8_t best = 0;
        for (std::size_t b = 0; b < kBands; ++b) {
            out[b] = kAttenuation.factor[att[b]] * scale;
            if (att[b] < att[best]) best = static_cast<std::uint8_t>(b);
        }
        dominantBand = best;
        return true;
    }
    if (dominantBand == voice::kNoBand) {
        const double f = in.mainPitch > 0 ? 440.0 * std::exp2((in.mainPitch - 69.0) / 12.0) : 440.0;
        dominantBand = bandOfFrequency(f);
    }
    out[std::min<std::size_t>(dominantBand, kBands - 1)] = static_cast<float>(a);
    return false;
}

VoiceBandInput FundamentalBandSource::bandInput(const voice::VoiceSlot& slot) const noexcept {
    VoiceBandInput in;
    in.hasSet[0] = slot.sampleSet != nullptr;
    in.mainPitch = slot.pipe >= 0 ? static_cast<float>(slot.pipe + 36) : 0.0f;
    in.held = slot.held != 0;
    in.level = slot.level;
    return in;
}

void BandStats::reset() {
    highest.fill(0.0);
    second.fill(0.0);
    owner.fill(-1);
}

void BandStats::add(std::int32_t slot, const BandLevels& levels) {
    for (std::size_t b = 0; b < kBands; ++b) addOne(slot, b, levels);
}

void BandStats::addOne(std::int32_t slot, std::size_t b, const BandLevels& levels) {
    const double l = levels[b];
    if (l > highest[b]) {
        second[b] = highest[b];
        highest[b] = l;
        owner[b] = slot;
    } else if (l > second[b]) {
        // An equal level lands in second, and the earlier slot stays owner.
        second[b] = l;
    }
}

void BandStats::merge(const BandStats& w) {
    for (std::size_t b = 0; b < kBands; ++b) {
        if (w.highest[b] > highest[b]) {
            // The old highest competes for second: 0.5/0.3 merged with 0.8/0.4 gives 0.8/0.5. No
            // slot may be in both summaries, or it would rival itself.
            second[b] = std::max(highest[b], w.second[b]);
            highest[b] = w.highest[b];
            owner[b] = w.owner[b];
        } else {
            second[b] = std::max({second[b], w.highest[b], w.second[b]});
        }
    }
    profiled += w.profiled;
}

}  // namespace sonnarius::engine::polyphony
