/*
 * Blends each rank's wind effect and each pipe's drawn pitch into the live pipe records, working
 * from the designed values each time so that nothing accumulates from tick to tick. A tick has an
 * order: beginTick fixes the wind effects of all ranks, pitchCents and applyPull exchange pitches
 * with the drawing, then refresh rewrites a live record whose values moved far enough. Shelf
 * filters follow inside refresh on a slower, staggered schedule. Per-rank memos let pipes of equal
 * design share one filter calculation.
 */
#include "player/engine/living/wind_voicing.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/realtime.h"

namespace sonnarius::engine::living {
namespace {

constexpr std::size_t kOutside = std::numeric_limits<std::size_t>::max();
// Gain and tone values that move by less than this fraction keep the record (about 0.001 dB).
constexpr float kValueFraction = 1e-4f;

// The limit scales with the old value: from 0.5, a step must exceed 0.00005. From zero every
// nonzero value counts as moved.
bool moved(float to, float from, float fraction) {
    return std::abs(to - from) > fraction * std::abs(from) || (from == 0.0f && to != 0.0f);
}

}  // namespace

// Keeps references to the tables and the wind, so both must outlive this object, while the options
// are copied. The restart limit becomes a fraction of the ratio: 0.01 cents gives 2^(0.01/1200) −
// 1, about 0.0000058. The NaN designed ratios equal nothing, which makes the first pitchCents of
// each pipe compute its cents.
LivePipeVoicing::LivePipeVoicing(kernels::PipeParamTables& tables, const WindModel& wind,
                                 const WindVoicingOptions& options, float sampleRate, double restartCents)
    : tables_(tables),
      wind_(wind),
      options_(options),
      sampleRate_(sampleRate),
      restartFraction_(std::exp2(std::max(restartCents, 0.0) / 1200.0) - 1.0),
      pulls_(tables.ranks * settings::kKeysPerRank, 0.0f),
      pullRatios_(tables.ranks * settings::kKeysPerRank, 1.0),
      designedRatios_(tables.ranks * settings::kKeysPerRank, std::numeric_limits<float>::quiet_NaN()),
      designedCents_(tables.ranks * settings::kKeysPerRank, 0.0f),
      effects_(tables.ranks),
      windRatios_(tables.ranks, 1.0),
      shelves_(tables.ranks * settings::kKeysPerRank),
      shelfMemo_(tables.ranks * 3),
      toneMemo_(tables.ranks) {
    // The shelves' corners are read here, at set-up: reading a voiced shelf back searches its gain,
    // too much for the engine thread's tick when a large chord first sounds. A pipe redesigned later
    // is read again on its next tick.
    for (std::size_t i = 0; i < shelves_.size(); ++i) readCorners(shelves_[i], tables_.designed[i]);
    beginTick();
}

void LivePipeVoicing::readCorners(ShelfFollow& s, const settings::PipeParams& designed) const noexcept {
    for (std::size_t p = 0; p < kernels::pipe_index::kPerspectives; ++p)
        s.corners[p] = readShelfCorner(designed, p, sampleRate_);
    // Ties the corners to this design; followShelves compares the number to notice a redesign.
    s.designedGeneration = designed.generation;
    s.read = true;
}

void LivePipeVoicing::beginTick() noexcept {
    ++ticks_;
    for (std::size_t r = 0; r < effects_.size(); ++r) {
        effects_[r] = wind_.effectOn(static_cast<std::int32_t>(r), options_);
        windRatios_[r] = std::exp2(static_cast<double>(effects_[r].pitchCents) / 1200.0);
    }
}

std::size_t LivePipeVoicing::indexOf(std::int32_t rank, std::int32_t keyIndex) const noexcept {
    if (rank < 0 || keyIndex < 0 || static_cast<std::size_t>(rank) >= tables_.ranks ||
        static_cast<std::size_t>(keyIndex) >= settings::kKeysPerRank)
        return kOutside;
    return static_cast<std::size_t>(rank) * settings::kKeysPerRank + static_cast<std::size_t>(keyIndex);
}

float LivePipeVoicing::pitchCents(std::int32_t rank, std::int32_t keyIndex) const noexcept {
    const std::size_t i = indexOf(rank, keyIndex);
    if (i == kOutside) return 0.0f;
    const float designed = tables_.designed[i].values[kernels::pipe_index::kPitchRatio];
    // Written as a negated equality so that the NaN start value enters the branch. The cache is
    // filled from a const method, so concurrent calls for one pipe would race.
    if (!(designed == designedRatios_[i])) {
        designedRatios_[i] = designed;
        designedCents_[i] = static_cast<float>(1200.0 * std::log2(std::max(static_cast<double>(designed), 0.001)));
    }
    return designedCents_[i] + effects_[static_cast<std::size_t>(rank)].pitchCents;
}

void LivePipeVoicing::applyPull(std::int32_t rank, std::int32_t keyIndex, float pullCents) noexcept {
    const std::size_t i = indexOf(rank, keyIndex);
    if (i == kOutside) return;
    // NaN would differ from itself on every call and reach the pitch ratio, so a non-finite pull
    // counts as none.
    const float pull = std::isfinite(pullCents) ? pullCents : 0.0f;
    if (pull != pulls_[i]) {
        pulls_[i] = pull;
        pullRatios_[i] = std::exp2(static_cast<double>(pull) / 1200.0);
    }
    // Stays set once any pipe was drawn: a pull that falls back to zero still needs a refresh to
    // take the old pitch out of the live record.
    drawn_ = drawn_ || pull != 0.0f;
}

// Compares the wanted values with those in the live record rather than with last tick's, so a slow
// drift adds up until it passes its limit and is written.
bool LivePipeVoicing::refresh(std::int32_t rank, std::int32_t keyIndex) noexcept {
    SONNARIUS_REALTIME_FUNCTION();
    namespace ix = kernels::pipe_index;
    const std::size_t i = indexOf(rank, keyIndex);
    if (i == kOutside) return false;
    const settings::PipeParams& designed = tables_.designed[i];
    settings::PipeParams& live = tables_.live[i];
    const WindEffect& wind = effects_[static_cast<std::size_t>(rank)];
    const float pull = pulls_[i];

    // Without wind and pull the designed values stand exactly, so a pipe nothing moves is left alone.
    // The wind's and the pull's ratios are each taken once (per tick, per change of the pull).
    float ratio = designed.values[ix::kPitchRatio];
    if (wind.active || pull != 0.0f) {
        // Factors multiply where cents would add: ratio 1.0 with wind −12 and pull +3 cents gives
        // 2^(−9/1200), about 0.9948. The result stays within an octave either side of 1.
        ratio = static_cast<float>(std::clamp(
            static_cast<double>(ratio) * windRatios_[static_cast<std::size_t>(rank)] * pullRatios_[i], 0.5, 2.0));
    }
    organ::PerPerspective<float> gains{};
    for (std::size_t p = 0; p < ix::kPerspectives; ++p) {
        gains[p] = designed.values[ix::kGain + p];
        if (wind.active) gains[p] = std::clamp(gains[p] * wind.gain, 0.0f, 8.0f);
    }
    float toneCoefficient = designed.values[ix::kToneCoefficient];
    float toneMix = designed.values[ix::kToneMix];
    if (wind.active && options_.brightnessLowpass && wind.brightnessDb != 0.0f) {
        // The pipes of a rank mostly share their designed tone and always their wind.
        ToneMemo& memo = toneMemo_[static_cast<std::size_t>(rank)];
        if (!memo.valid || memo.coefficient != toneCoefficient || memo.mix != toneMix ||
            memo.brightnessDb != wind.brightnessDb) {
            settings::PipeParams tone;
            tone.values[ix::kToneCoefficient] = toneCoefficient;
            tone.values[ix::kToneMix] = toneMix;
            kernels::applyBrightness(tone, wind.brightnessDb, 3000.0f, sampleRate_);
            memo = {true,
                    toneCoefficient,
                    toneMix,
                    wind.brightnessDb,
                    tone.values[ix::kToneCoefficient],
                    tone.values[ix::kToneMix]};
        }
        toneCoefficient = memo.movedCoefficient;
        toneMix = memo.movedMix;
    }

    const float liveRatio = live.values[ix::kPitchRatio];
    bool changed = std::abs(static_cast<double>(ratio) - liveRatio) > liveRatio * restartFraction_;
    for (std::size_t p = 0; p < ix::kPerspectives; ++p)
        changed = changed || moved(gains[p], live.values[ix::kGain + p], kValueFraction);
    changed = changed || moved(toneCoefficient, live.values[ix::kToneCoefficient], kValueFraction) ||
              moved(toneMix, live.values[ix::kToneMix], kValueFraction);
    // Called on its own line, not inside the || chain, because it writes the shelves itself and
    // must run even when another value already changed.
    const bool shelves = followShelves(i, static_cast<std::size_t>(rank), designed, live);
    if (!changed) {
        if (shelves) ++live.generation;
        return shelves;
    }
    // One value over its limit carries all of them along, including those still below theirs.
    live.values[ix::kPitchRatio] = ratio;
    for (std::size_t p = 0; p < ix::kPerspectives; ++p) live.values[ix::kGain + p] = gains[p];
    live.values[ix::kToneCoefficient] = toneCoefficient;
    live.values[ix::kToneMix] = toneMix;
    ++live.generation;
    return true;
}

bool LivePipeVoicing::followShelves(std::size_t i, std::size_t rank, const settings::PipeParams& designed,
                                    settings::PipeParams& live) noexcept {
    namespace ix = kernels::pipe_index;
    ShelfFollow& s = shelves_[i];
    // A redesigned pipe (or one seen for the first time) takes its shelves at once; the
    // voicing update that redesigned it left the designed shelves in its live record.
    const bool stale = !s.read || s.designedGeneration != designed.generation;
    if (stale) readCorners(s, designed);
    // The constructor has already read the corners, so a pipe's first call need not be stale; the
    // applied flag is what lets it past the waiting rules below.
    const bool redesigned = stale || !s.applied;
    s.applied = true;
    const WindEffect& wind = effects_[rank];
    float target =
        wind.active && !options_.brightnessLowpass && std::isfinite(wind.brightnessDb) ? wind.brightnessDb : 0.0f;
    if (std::abs(target) <= kShelfStepDb) target = 0.0f;  // near the designed shelves, the designed ones
    if (!redesigned) {
        if (target == s.windDb) return false;
        // With 0.30 dB in the live shelves, a target of 0.34 waits and 0.36 goes on to the tick
        // test.
        if (target != 0.0f && std::abs(target - s.windDb) <= kShelfStepDb) return false;
        // The pipe index shifts the turn: pipe 0 is due at ticks 5 and 10, pipe 1 at 4 and 9,
        // which spreads the redesigns of a chord.
        if ((ticks_ + static_cast<std::uint32_t>(i)) % kShelfTicks != 0) return false;
    }
    s.windDb = target;
    bool wrote = false;
    const auto put = [&](std::size_t at, const float* from) {
        for (std::size_t k = 0; k < 5; ++k) {
            if (live.values[at + k] != from[k]) {
                live.values[at + k] = from[k];
                wrote = true;
            }
        }
    };
    for (std::size_t p = 0; p < ix::kPerspectives; ++p) {
        const std::size_t at = ix::kShelf + 5 * p;
        put(ix::kShelfNeutral + 5 * p, &designed.values[ix::kShelfNeutral + 5 * p]);
        if (target == 0.0f) {
            put(at, &designed.values[at]);
            continue;
        }
        const ShelfCorner& corner = s.corners[p];
        // The sum is limited, not the wind: a designed 35 dB with 3 dB of wind ends at 36.
        const float gain = std::clamp(corner.gainDb + target, -36.0f, 36.0f);
        // Three slots per rank, so kPerspectives must not exceed 3 without resizing shelfMemo_.
        ShelfMemo& memo = shelfMemo_[rank * 3 + p];
        if (memo.hz != corner.hz || memo.gainDb != gain || memo.matched != corner.matched) {
            const kernels::Biquad b = designWindShelf(corner, gain, sampleRate_);
            memo = {corner.hz,
                    gain,
                    corner.matched,
                    {static_cast<float>(b.b0), static_cast<float>(b.b1), static_cast<float>(b.b2),
                     static_cast<float>(b.a1), static_cast<float>(b.a2)}};
        }
        put(at, memo.coefficients.data());
    }
    return wrote;
}

}  // namespace sonnarius::engine::living
