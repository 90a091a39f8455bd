/*
 * Keeps the number of stereo voices under a limit by fading released voices, and decides whether a
 * new note may start. About fifty times a second tick() gathers the active slots, moves the
 * dynamic limit by load and disk pressure, lets selectPolyCuts() pick tails and starts their
 * fades. Between ticks admit() works from what the last tick left behind: the effective and
 * reserve limits, the fading tally and the reserve permission. Worker threads may do the band
 * analysis beforehand: PolyGathering::clear(), then gatherSlotBands() for the slots, then a tick
 * told to merge the results. Candidates and their band levels sit in two parallel lists, so an
 * index into one is valid only while both grow together.
 */
#include "player/engine/polyphony/poly_manager.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/realtime.h"

namespace sonnarius::engine::polyphony {
namespace {

// The atomics stored with this order are independent figures; a reader may see values from two
// different ticks side by side.
constexpr auto kRelaxed = std::memory_order_relaxed;

// Masking spreads −12 dB per band upwards from a masker and −27 dB per band downwards.
struct SpreadingTable {
    // Linear amplitude factors. A masker one band below the target counts with 10^(−12/20) ≈
    // 0.251, one band above with 10^(−27/20) ≈ 0.045, and the target's own band with 1.
    std::array<std::array<double, kBands>, kBands> factor{};  // [target][masker]
    SpreadingTable() {
        for (std::size_t t = 0; t < kBands; ++t) {
            for (std::size_t k = 0; k < kBands; ++k) {
                // The casts come before the subtraction because an unsigned difference would wrap
                // whenever t < k.
                const double bands = std::abs(static_cast<double>(t) - static_cast<double>(k));
                const double db = k == t ? 0.0 : (k < t ? -12.0 * bands : -27.0 * bands);
                factor[t][k] = std::pow(10.0, db / 20.0);
            }
        }
    }
};
// Immutable after static initialisation.
const SpreadingTable kSpreading;

// The strongest single contribution wins; contributions are not summed. As a band's own factor is
// 1, its masker is at least its own level.
void maskerOf(const std::array<double, kBands>& levels, std::array<double, kBands>& masker) {
    for (std::size_t t = 0; t < kBands; ++t) {
        double m = 0;
        for (std::size_t k = 0; k < kBands; ++k) m = std::max(m, levels[k] * kSpreading.factor[t][k]);
        masker[t] = m;
    }
}

// The largest ratio of a candidate's bands over their masker (the excess in dB is its 20·log10);
// −1 when no band reaches the threshold, infinity where the masker is silent.
double maskingRatio(const BandLevels& bands, const std::array<double, kBands>& inverseMasker, double floorLinear) {
    double peak = 0;
    for (const float l : bands) peak = std::max(peak, static_cast<double>(l));
    // 0.005623 is about 10^(−45/20), so bands more than 45 dB below the candidate's own peak are
    // ignored, as are those under the absolute floor. A floor above zero also keeps a zero band
    // from being multiplied by an infinite inverse, which would give NaN.
    const double threshold = std::max(peak * 0.005623, floorLinear);
    double ratio = -1;
    for (std::size_t b = 0; b < kBands; ++b) {
        if (bands[b] >= threshold) ratio = std::max(ratio, bands[b] * inverseMasker[b]);
    }
    return ratio;
}

// The division is done once per masker here, so that testing a candidate costs only a
// multiplication per band. A practically silent masker gives infinity, which makes whatever sounds
// there count as unmasked.
void invert(const std::array<double, kBands>& masker, std::array<double, kBands>& inverse) {
    for (std::size_t b = 0; b < kBands; ++b) {
        inverse[b] = masker[b] <= 1e-30 ? std::numeric_limits<double>::infinity() : 1.0 / masker[b];
    }
}

// The two special ratios become large finite numbers, so scores stay sortable: −1e9 ranks a
// candidate with no significant band as the most thoroughly masked.
double excessDb(double ratio) {
    if (ratio < 0) return -1e9;
    if (std::isinf(ratio)) return 1e9;
    return 20.0 * std::log10(ratio);
}

// Moves the best `n` of the eligible candidates in `order[0..eligible)` to the front, best first.
template <typename Better>
void bestFirst(std::vector<std::uint32_t>& order, std::size_t eligible, std::size_t n, Better better) {
    // Needs n ≤ eligible. The partition gathers the best n in linear time on average, and only
    // those are then sorted; with n equal to eligible the sort alone does the work.
    const auto begin = order.begin();
    if (n < eligible)
        std::nth_element(begin, begin + static_cast<std::ptrdiff_t>(n), begin + static_cast<std::ptrdiff_t>(eligible),
                         better);
    std::sort(begin, begin + static_cast<std::ptrdiff_t>(n), better);
}

}  // namespace

// All buffers get their full size here, so a selection allocates nothing; the capacity also bounds
// how many candidates one selection looks at.
PolySelectScratch::PolySelectScratch(std::size_t capacity) : order(capacity), score(capacity), chosen(capacity) {}

// Rises linearly from 0 at the fade onset to 1 at the limit b. With fadeAtPercent 80 and b = 100
// the onset is 80, so a = 90 gives 0.5. An onset at or above the limit leaves no ramp and becomes
// a step at b; a limit of zero means full pressure.
double polyPressure(const NormalizedPolySettings& s, double a, double b) {
    if (b <= 0) return 1.0;
    const double o = s.fadeAtPercent * b / 100.0;
    if (b - o <= 0) return a >= b ? 1.0 : 0.0;
    return std::clamp((a - o) / (b - o), 0.0, 1.0);
}

std::uint32_t polyFadeFrames(const NormalizedPolySettings& s, double h, std::uint32_t rate) {
    // Geometric interpolation from the longest fade at h = 0 to the shortest at h = 1. With 400
    // and 100 ms, h = 0.5 gives 200 ms, or 9600 frames at 48000 Hz. The inner maximum avoids
    // dividing by zero, the outer one guarantees at least one frame.
    const double ms = s.fadeMaxMs * std::pow(s.fadeMinMs / std::max<double>(s.fadeMaxMs, 1), h);
    return static_cast<std::uint32_t>(std::max(rate * ms / 1000.0, 1.0));
}

std::uint32_t polyQuota(const NormalizedPolySettings& s, double h) {
    // Rounded up and at least 1: a cap of 8 at h = 0.3 gives 3. It is 1 even at h = 0, so the
    // stages using it test h > 0 themselves.
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::ceil(s.perTickCap * h)));
}

double polyAgeLimitMs(const NormalizedPolySettings& s, double h) {
    // The same geometric curve as the fade length: from 8000 down to 500 ms, h = 0.5 gives 2000
    // ms. Rising pressure therefore makes younger tails eligible.
    return s.ageMaxMs * std::pow(s.ageMinMs / std::max<double>(s.ageMaxMs, 1), h);
}

double polyMarginDb(const NormalizedPolySettings& s, double h) {
    // Linear, since decibels are already logarithmic; rising pressure moves the demanded margin
    // from marginMaxDb to marginMinDb.
    return s.marginMaxDb + (s.marginMinDb - s.marginMaxDb) * h;
}

// Runs up to four stages in order: silent, too old, masked, quietest. A candidate picked by one
// stage is marked in `chosen` and skipped by the later ones, so it gets at most one decision.
// Returns how many entries of `decisions` were filled; `pressure` and `maskable` are set even when
// that is zero.
std::size_t selectPolyCuts(PolySelectScratch& scratch, const NormalizedPolySettings& s, double sounding,
                           double effectiveLimit, std::uint32_t rate, std::span<const PolyCandidate> candidates,
                           std::span<const BandLevels> bandLevels, const BandStats& merged,
                           std::span<PolyDecision> decisions, double& pressure, std::uint32_t& maskable) noexcept {
    SONNARIUS_REALTIME_FUNCTION();
    const double h = polyPressure(s, sounding, effectiveLimit);
    pressure = h;
    maskable = 0;
    const std::size_t n = std::min({candidates.size(), bandLevels.size(), scratch.order.size()});
    // The marks of the previous selection are still in the scratch buffer and would hide
    // candidates.
    std::fill_n(scratch.chosen.begin(), n, std::uint8_t{0});
    std::size_t count = 0;
    // Does not check for room; every stage limits itself to decisions.size() beforehand.
    auto decide = [&](std::uint32_t i, std::uint8_t stage, std::uint32_t fade, float score) {
        decisions[count++] = {candidates[i].slot, stage, 0, fade, candidates[i].level, score};
        scratch.chosen[i] = 1;
    };

    // Independent of pressure and of the quota: inaudible tails go even when the voice count is
    // low. A silenceDb of −80 means a level below 0.0001.
    if (s.stage[kStageSilence]) {
        const double silence = std::pow(10.0, s.silenceDb / 20.0);
        const auto fade =
            static_cast<std::uint32_t>(std::max<std::uint64_t>(std::uint64_t{rate} * s.silenceFadeMs / 1000u, 1));
        for (std::uint32_t i = 0; i < n && count < decisions.size(); ++i) {
            if (candidates[i].level < silence) decide(i, kStageSilence, fade, 0.0f);
        }
    }
    // The quota applies per stage, so one tick may take q tails for age and another q for masking.
    const std::uint32_t q = polyQuota(s, h);
    const std::uint32_t fade = polyFadeFrames(s, h, rate);
    auto& order = scratch.order;

    if (h > 0 && s.stage[kStageAge]) {
        const double limit = polyAgeLimitMs(s, h);
        std::size_t eligible = 0;
        for (std::uint32_t i = 0; i < n; ++i) {
            if (scratch.chosen[i] == 0 && candidates[i].ageMs > limit) order[eligible++] = i;
        }
        // `count` cannot exceed decisions.size(), so the subtraction does not wrap; a full list
        // gives a take of zero.
        const std::size_t take = std::min<std::size_t>({eligible, q, decisions.size() - count});
        // Oldest first, so when more tails are over the age limit than the quota allows, the
        // younger ones wait for a later tick.
        bestFirst(order, eligible, take,
                  [&](std::uint32_t a, std::uint32_t b) { return candidates[a].ageMs > candidates[b].ageMs; });
        for (std::size_t k = 0; k < take; ++k) {
            decide(order[k], kStageAge, fade, static_cast<float>(candidates[order[k]].ageMs));
        }
    }

    // The masking measurement runs even without pressure or with its stage off, because the
    // maskable count is reported either way; only the cuts further down depend on both.
    if (n > 0) {
        // The masker of every band from the loudest levels; a candidate that owns one of them is
        // measured against the second-loudest there instead, so it never masks itself.
        std::array<double, kBands> masker{}, own{}, levels{}, inverse{}, ownInverse{};
        maskerOf(merged.highest, masker);
        invert(masker, inverse);
        const double floorLinear = std::pow(10.0, s.floorDb / 20.0);
        const double margin = polyMarginDb(s, h);
        // score < −margin ⇔ ratio < 10^(−margin/20): the logarithm is taken only for maskable ones.
        const double maskableRatio = std::pow(10.0, -margin / 20.0);
        std::size_t eligible = 0;
        for (std::uint32_t i = 0; i < n; ++i) {
            scratch.score[i] = 0;
            if (scratch.chosen[i] != 0) continue;
            const BandLevels& bands = bandLevels[i];
            // Without this a profile of all zeros would get the ratio −1 and be counted as masked.
            if (*std::max_element(bands.begin(), bands.end()) <= 0.0f) continue;
            bool owner = false;
            for (std::size_t b = 0; b < kBands; ++b) owner = owner || merged.owner[b] == candidates[i].slot;
            if (owner) {
                // Only the bands this slot owns are replaced, but the whole masker is rebuilt,
                // since a level in one band also spreads into the others.
                for (std::size_t b = 0; b < kBands; ++b) {
                    levels[b] = merged.owner[b] == candidates[i].slot ? merged.second[b] : merged.highest[b];
                }
                maskerOf(levels, own);
                invert(own, ownInverse);
            }
            const double ratio = maskingRatio(bands, owner ? ownInverse : inverse, floorLinear);
            if (ratio < maskableRatio) {
                scratch.score[i] = static_cast<float>(excessDb(ratio));
                ++maskable;
                order[eligible++] = i;
            }
        }
        if (h > 0 && s.stage[kStageMasking]) {
            const std::size_t take = std::min<std::size_t>({eligible, q, decisions.size() - count});
            // Lowest score first: the tails furthest below their masker are the least likely to be
            // missed.
            bestFirst(order, eligible, take,
                      [&](std::uint32_t a, std::uint32_t b) { return scratch.score[a] < scratch.score[b]; });
            for (std::size_t k = 0; k < take; ++k) decide(order[k], kStageMasking, fade, scratch.score[order[k]]);
        }
    }

    if (h >= 0.5 && s.stage[kStageQuietest]) {
        // A separate quota that starts at zero at h = 0.5 and reaches the full cap at h = 1. With
        // a cap of 8, h = 0.75 gives 4. This last resort takes tails by level alone, masked or
        // not.
        const auto q2 = static_cast<std::uint32_t>(std::ceil(s.perTickCap * (h - 0.5) * 2.0));
        std::size_t eligible = 0;
        for (std::uint32_t i = 0; i < n; ++i) {
            if (scratch.chosen[i] == 0) order[eligible++] = i;
        }
        const std::size_t take = std::min<std::size_t>({eligible, q2, decisions.size() - count});
        bestFirst(order, eligible, take,
                  [&](std::uint32_t a, std::uint32_t b) { return candidates[a].level < candidates[b].level; });
        for (std::size_t k = 0; k < take; ++k) decide(order[k], kStageQuietest, fade, 0.0f);
    }
    return count;
}

void PolyGathering::clear(std::size_t activeCount) noexcept {
    SONNARIUS_REALTIME_FUNCTION();
    for (BandStats& w : workers) {
        w.reset();
        w.profiled = 0;
    }
    // Resetting the class is enough, because gather() skips entries of class 0 without reading
    // their other fields. An entry left from an earlier round would be counted again.
    for (std::size_t i = 0; i < std::min(activeCount, classes.size()); ++i) classes[i].cls = 0;
}

// Classifies one slot for gather(): 0 not counted, 1 sounding, 2 sounding and a fade candidate, 3
// already fading. It writes only classes[position] and workers[worker], so calls running in
// parallel need different values for both. The conditions must match the single-threaded branch of
// gather(), or the tallies would depend on which path ran.
void gatherSlotBands(PolyGathering& gathering, std::uint32_t worker, std::size_t position, std::uint16_t index,
                     voice::VoiceSlot& slot, const VoiceBandSource& bands) noexcept {
    if (position >= gathering.classes.size() || worker >= gathering.workers.size()) return;
    PolySlotClass& e = gathering.classes[position];
    e.cls = 0;
    // A slot waiting to start counts although nothing sounds yet, so notes just admitted are not
    // overlooked.
    if (slot.pendingStart == 0 && !slot.anyPlayerSounding()) return;
    BandStats& summary = gathering.workers[worker];
    const bool profiled = computeVoiceBandProfile(bands.bandInput(slot), slot.dominantBand, e.bands);
    if (profiled) {
        summary.add(index, e.bands);
    } else {
        // Without a profile the summary gets one band only, with the index clamped to the last
        // band.
        summary.addOne(index, std::min<std::size_t>(slot.dominantBand, kBands - 1), e.bands);
    }
    e.stereoVoices = static_cast<std::uint8_t>(slot.pendingStart != 0 ? slot.startPerspectives : slot.playerCount());
    // Tested after the levels were added to the summary: a fading voice still masks others, but is
    // no longer counted as sounding or offered as a candidate.
    if (slot.fading != 0) {
        e.cls = 3;
        e.stage = slot.fadeStage;
        return;
    }
    e.cls = 1;
    if (slot.held == 0 && slot.alternativeKind == 0 && slot.isFadeableTail()) {
        e.cls = 2;
        // The age stays 0 here because this function has no clock; gather() fills it in.
        e.tail = {index, static_cast<float>(slot.level), slot.dominantBand, 0};
        if (profiled) ++summary.profiled;
    }
}

PolyManager::PolyManager(PolyphonySettings& settings, voice::VoicePool& pool, const VoiceBandSource& bands,
                         PolyDecisionRing& ring)
    : settings_(settings),
      pool_(pool),
      bands_(bands),
      ring_(ring),
      decisions_(pool.slotCount()),
      scratch_(pool.slotCount()),
      gathering_(pool.slotCount()) {
    // Reserved for every slot of the pool, so filling these lists during a tick or an admission
    // does not allocate.
    candidates_.reserve(pool.slotCount());
    candidateBands_.reserve(pool.slotCount());
    emergencyOrder_.reserve(pool.slotCount());
}

// A slot that has not started yet is charged with the voices its start will need, otherwise with
// its current players.
std::uint32_t PolyManager::stereoVoicesOf(const voice::VoiceSlot& slot) {
    return slot.pendingStart != 0 ? slot.startPerspectives : slot.playerCount();
}

// The same test tick() makes: true when a tick given this many frames would do its work and not
// just accumulate. The period is a fiftieth of a second, 960 frames at 48000 Hz.
bool PolyManager::tickDueWithin(std::uint64_t frames) const noexcept {
    return framesSinceTick_ + frames >= std::max<std::uint32_t>(pool_.sampleRate() / 50, 1);
}

// Adds to the merged bands, candidates and tallies, which tick() must have cleared. With `workers`
// it merges prepared results; otherwise it analyses each active slot itself.
void PolyManager::gather(const NormalizedPolySettings&, std::uint64_t now, bool workers) noexcept {
    auto ageOf = [&](const voice::VoiceSlot& slot) {
        // Negative release times count as 0, and a release later than `now` gives age 0 instead of
        // a wrapped, huge one.
        const auto released = static_cast<std::uint64_t>(std::max(slot.releaseTimeMs, 0));
        return static_cast<std::uint32_t>(now > released ? now - released : 0);
    };
    auto countFading = [&](const voice::VoiceSlot& slot, std::uint32_t voices) {
        fading_ += voices;
        // The stage is checked because it indexes an array of kPolyStages entries; a fade with
        // another stage value counts only in the total.
        if (slot.fadeStage < kPolyStages) fadingPerStage_[slot.fadeStage] += voices;
    };
    const auto active = pool_.activeSlots();
    if (workers) {
        for (const BandStats& w : gathering_.workers) merged_.merge(w);
        const std::size_t entries = std::min(active.size(), gathering_.classes.size());
        for (std::size_t i = 0; i < entries; ++i) {
            const PolySlotClass& e = gathering_.classes[i];
            if (e.cls == 0) continue;
            if (e.cls == 3) {
                fading_ += e.stereoVoices;
                if (e.stage < kPolyStages) fadingPerStage_[e.stage] += e.stereoVoices;
                continue;
            }
            sounding_ += e.stereoVoices;
            // The capacity test keeps push_back from reallocating on the real-time thread.
            if (e.cls == 2 && candidates_.size() < candidates_.capacity()) {
                PolyCandidate c = e.tail;
                c.ageMs = ageOf(pool_.slot(c.slot));
                candidates_.push_back(c);
                candidateBands_.push_back(e.bands);
            }
        }
        return;
    }
    for (const std::uint16_t s : active) {
        voice::VoiceSlot& slot = pool_.slot(s);
        if (slot.pendingStart == 0 && !slot.anyPlayerSounding()) continue;
        BandLevels levels;
        const bool profiled = computeVoiceBandProfile(bands_.bandInput(slot), slot.dominantBand, levels);
        if (profiled) {
            merged_.add(s, levels);
        } else {
            // The fundamental's band alone carries the level.
            merged_.addOne(s, std::min<std::size_t>(slot.dominantBand, kBands - 1), levels);
        }
        const std::uint32_t voices = stereoVoicesOf(slot);
        if (slot.fading != 0) {
            countFading(slot, voices);
            continue;
        }
        sounding_ += voices;
        if (slot.held == 0 && slot.alternativeKind == 0 && slot.isFadeableTail()) {
            candidates_.push_back({s, static_cast<float>(slot.level), slot.dominantBand, ageOf(slot)});
            candidateBands_.push_back(levels);
            if (profiled) ++merged_.profiled;
        }
    }
}

// The counters are running totals, so everything is judged by the difference from earlier calls.
// Any sign of trouble holds the pressure for 1000 ms from `now`, and a new sign extends it.
void PolyManager::evaluateIo(const PolyIoCounters& io, std::uint64_t now) noexcept {
    // On the first call there is no earlier miss count, so misses accumulated before it are not
    // taken as pressure.
    bool pressure = io.queueDepth > 6000 || (missesSeen_ && io.misses > lastMisses_);
    // A mean is formed only over 21 or more loads; until then the old totals stay, so loads add up
    // across ticks.
    if (io.loads >= lastCount_ + 21) {
        const double mean =
            static_cast<double>(io.loadTimeUs - lastTimeUs_) / static_cast<double>(io.loads - lastCount_);
        // The first mean becomes its own baseline and so cannot look like a spike.
        if (loadAverageUs_ == 0) loadAverageUs_ = mean;
        // A spike must exceed both 800 µs and three times the average: with an average of 400 µs
        // that takes more than 1200. Spikes are kept out of the average, which otherwise follows
        // by 1% per batch, so a slow spell does not become the norm.
        if (mean > 800 && mean > 3 * loadAverageUs_) {
            pressure = true;
        } else {
            loadAverageUs_ += (mean - loadAverageUs_) * 0.01;
        }
        lastCount_ = io.loads;
        lastTimeUs_ = io.loadTimeUs;
    }
    lastMisses_ = io.misses;
    missesSeen_ = true;
    if (pressure) ioPressureUntil_ = now + 1000;
}

// Falls fast and recovers slowly. Under pressure the limit drops at most once per 100 ms, down to
// 20% of the configured one; after 2000 ms without pressure it climbs by 1% of the configured
// limit per second, so from the floor to the top takes 80 seconds.
void PolyManager::updateDynamicLimit(const NormalizedPolySettings& s, std::uint32_t load, std::uint64_t now) noexcept {
    const double limit = s.limit;
    if (!s.stage[kStageDynamicLimit]) {
        dynamic_ = limit;
    } else {
        // Covers the first use as well as a configured limit lowered below the current value.
        if (dynamic_ <= 0 || dynamic_ > limit) dynamic_ = limit;
        if (load > 850 || now < ioPressureUntil_) {
            lastPressureMs_ = now;
            pressureSeen_ = true;
            if (!cutOnce_ || now - lastCutMs_ >= 100) {
                // Starts from the voices really sounding if they are fewer, so the cut takes hold
                // at once: with a limit of 1000 and 500 sounding the result is 460, not 920. This
                // needs the sounding_ tally of the current tick.
                dynamic_ = std::max(std::min<double>(sounding_, dynamic_) * 0.92, 0.2 * limit);
                lastCutMs_ = now;
                cutOnce_ = true;
            }
        } else if (tickedOnce_ && (!pressureSeen_ || now - lastPressureMs_ >= 2000)) {
            // With a limit of 1000 a 20 ms tick adds only 0.2, so the fraction has to be kept
            // between ticks. The very first tick has no previous time to measure from.
            dynamic_ = std::min(dynamic_ + limit * 0.01 * static_cast<double>(now - lastTickMs_) / 1000.0, limit);
        }
    }
    lastTickMs_ = now;
    tickedOnce_ = true;
}

// Starts the chosen fades and adds them to the tallies, so what tick() publishes, and what admit()
// subtracts, already includes them.
void PolyManager::applyDecisions(std::size_t count, std::uint64_t now, double h) noexcept {
    const bool record = settings_.recordDecisions.load(kRelaxed) != 0;
    for (std::size_t i = 0; i < count; ++i) {
        const PolyDecision& d = decisions_[i];
        voice::VoiceSlot& slot = pool_.slot(d.slot);
        // The slot may have changed since it was gathered (struck again, already fading).
        if (!slot.isFadeableTail()) continue;
        const std::uint32_t voices = stereoVoicesOf(slot);
        if (record) {
            PolyDecisionRecord r;
            r.timeMs = static_cast<std::uint32_t>(now);
            const auto released = static_cast<std::uint64_t>(std::max(slot.releaseTimeMs, 0));
            r.ageMs = static_cast<std::uint32_t>(now > released ? now - released : 0);
            r.slot = d.slot;
            r.stage = d.stage;
            r.band = slot.dominantBand;
            r.rank = static_cast<std::uint8_t>(std::clamp(slot.rank, 0, 255));
            r.note = static_cast<std::uint8_t>(std::clamp(slot.pipe, 0, 255));
            r.level = d.level;
            r.score = d.score;
            r.pressure = static_cast<float>(h);
            // The result is ignored on purpose of the flow: the fade goes ahead whether or not the
            // ring had room for its record.
            ring_.push(r);
        }
        slot.startFade(static_cast<std::int32_t>(std::max<std::uint32_t>(d.fadeFrames, 1)), d.stage);
        pool_.countTailFade();
        bump(settings_.fadedPerStage[d.stage], std::uint64_t{voices});
        fadingPerStage_[d.stage] += voices;
        fading_ += voices;
        settings_.lastFadeMs[d.stage].store(now, kRelaxed);
    }
}

void PolyManager::tick(std::uint64_t frames, const PolyTickInputs& in) noexcept {
    SONNARIUS_REALTIME_FUNCTION();
    framesSinceTick_ += frames;
    if (framesSinceTick_ < std::max<std::uint32_t>(pool_.sampleRate() / 50, 1)) return;
    // Frames beyond the period are discarded, so ticks fall on block ends: with blocks of 512 at
    // 48000 Hz one comes every 1024 frames.
    framesSinceTick_ = 0;
    const NormalizedPolySettings s = settings_.normalized();
    const std::uint64_t now = in.nowMs;
    // Kept for admit(), which receives no time of its own.
    nowMs_ = now;
    settings_.lastTickMs.store(now, kRelaxed);
    bump(settings_.ticks);
    settings_.averagePerspectivesX10.store(pool_.publishedAveragePerspectives(), kRelaxed);
    if (s.enabled == 0) {
        settings_.activeStereoVoices.store(pool_.stereoVoices(), kRelaxed);
        settings_.dspLoad.store(in.dspLoad, kRelaxed);
        // Makes the next admit() start from the configured limits instead of those from before the
        // manager was disabled.
        initialized_ = false;
        return;
    }
    merged_.reset();
    merged_.profiled = 0;
    candidates_.clear();
    candidateBands_.clear();
    sounding_ = 0;
    fading_ = 0;
    fadingPerStage_.fill(0);
    // This order matters: the dynamic limit needs the sounding voices gathered here and the disk
    // pressure evaluated next, and the selection needs the resulting limit.
    gather(s, now, in.bandGathering);
    evaluateIo(io_ != nullptr ? io_->ioCounters() : in.io, now);
    updateDynamicLimit(s, in.dspLoad, now);

    const bool io = now < ioPressureUntil_;
    const auto u = static_cast<std::uint32_t>(std::min<double>(dynamic_, s.limit));
    // The headroom is a percentage of the configured limit, not of the dynamic one: 1000 at 110
    // percent gives 1100, even while u is reduced. The reserve is never below u.
    const std::uint32_t v =
        std::max<std::uint32_t>(u, static_cast<std::uint32_t>(std::uint64_t{s.limit} * s.headroomPercent / 100u));
    // Going over the limit without fading is allowed only with low load, no disk pressure and a
    // fully recovered dynamic limit.
    reserveAllowed_ = in.dspLoad < s.loadThreshold && !io && dynamic_ >= s.limit;

    double h = 0;
    std::uint32_t maskable = 0;
    const std::size_t count = selectPolyCuts(scratch_, s, sounding_, u, pool_.sampleRate(), candidates_,
                                             candidateBands_, merged_, decisions_, h, maskable);
    settings_.maskable.store(maskable, kRelaxed);
    settings_.profiled.store(merged_.profiled, kRelaxed);
    settings_.candidates.store(static_cast<std::uint32_t>(candidates_.size()), kRelaxed);
    applyDecisions(count, now, h);
    effective_ = u;
    reserve_ = v;
    initialized_ = true;

    settings_.activeStereoVoices.store(pool_.stereoVoices(), kRelaxed);
    settings_.effectiveLimit.store(u, kRelaxed);
    settings_.dynamicLimit.store(static_cast<std::uint32_t>(dynamic_), kRelaxed);
    settings_.reserveLimit.store(v, kRelaxed);
    settings_.pressureX1000.store(static_cast<std::uint64_t>(std::lround(h * 1000.0)), kRelaxed);
    settings_.dspLoad.store(in.dspLoad, kRelaxed);
    settings_.ioPressure.store(io ? 1 : 0, kRelaxed);
    settings_.reserveAllowed.store(reserveAllowed_ ? 1 : 0, kRelaxed);
    settings_.fadingStereoVoices.store(fading_, kRelaxed);
    for (std::size_t k = 0; k < kPolyStages; ++k) settings_.fadingPerStage[k].store(fadingPerStage_[k], kRelaxed);
}

bool PolyManager::engaged(bool poolOnlyGuard) const noexcept {
    const std::uint8_t mode = settings_.enabled.load(kRelaxed);
    // Mode 2 engages in every case, mode 1 only when the caller is not guarding just the pool;
    // other values do not engage.
    return mode == 2 || (mode == 1 && !poolOnlyGuard);
}

// Lets admit() work before the first tick, or the first after a pause, with the full configured
// limit and no fades assumed.
void PolyManager::initializeState(const NormalizedPolySettings& s) noexcept {
    effective_ = s.limit;
    reserve_ =
        std::max<std::uint32_t>(s.limit, static_cast<std::uint32_t>(std::uint64_t{s.limit} * s.headroomPercent / 100u));
    fading_ = 0;
    reserveAllowed_ = true;
    initialized_ = true;
}

// Fades the quietest tails until at least `toFree` voices are covered, or the tails run out. Whole
// slots go, so it may overshoot: 5 voices wanted from tails of 2 each fades three and returns 6.
std::uint32_t PolyManager::emergencyFade(std::uint32_t toFree, std::uint64_t now) noexcept {
    // The quietest tails, chosen once by partial ordering instead of one scan of the pool per tail.
    emergencyOrder_.clear();
    for (const std::uint16_t s : pool_.activeSlots()) {
        if (pool_.slot(s).isFadeableTail()) emergencyOrder_.push_back(s);
    }
    // If each tail brings at least one voice, no more than `toFree` tails are needed, which bounds
    // the sorting.
    const std::size_t take = std::min<std::size_t>(toFree, emergencyOrder_.size());
    auto quieter = [&](std::uint16_t a, std::uint16_t b) { return pool_.slot(a).level < pool_.slot(b).level; };
    const auto begin = emergencyOrder_.begin();
    if (take < emergencyOrder_.size())
        std::nth_element(begin, begin + static_cast<std::ptrdiff_t>(take), emergencyOrder_.end(), quieter);
    std::sort(begin, begin + static_cast<std::ptrdiff_t>(take), quieter);
    // A fixed 30 ms, 1440 frames at 48000 Hz, whatever the pressure.
    const auto fade =
        static_cast<std::int32_t>(std::max<std::uint64_t>(std::uint64_t{pool_.sampleRate()} * 30u / 1000u, 1));
    std::uint32_t freed = 0;
    for (std::size_t i = 0; i < take && freed < toFree; ++i) {
        voice::VoiceSlot& slot = pool_.slot(emergencyOrder_[i]);
        const std::uint32_t voices = stereoVoicesOf(slot);
        slot.startFade(fade, kStageEmergency);
        pool_.countTailFade();
        bump(settings_.emergencyFaded, std::uint64_t{voices});
        bump(settings_.fadedPerStage[kStageEmergency], std::uint64_t{voices});
        // Raised at once, so admit() sees these voices as leaving although they still sound.
        fading_ += voices;
        freed += voices;
        settings_.lastEmergencyMs.store(now, kRelaxed);
        settings_.lastFadeMs[kStageEmergency].store(now, kRelaxed);
    }
    return freed;
}

// Decides whether a note of `p` stereo voices may start, trying the gentler means first: the
// normal limit, the reserve, emergency fades, then stealing slots. It reserves nothing itself.
// Fades and steals already made stay in effect even if the note is refused.
bool PolyManager::admit(voice::VoicePool& pool, std::uint32_t p) noexcept {
    SONNARIUS_REALTIME_FUNCTION();
    const NormalizedPolySettings s = settings_.normalized();
    if (!initialized_) initializeState(s);
    if (std::uint64_t{pool.stereoVoices()} + p > effective_ || pool.freeCount() == 0) pool.reapVoiceSlots();
    // Voices not already fading, recomputed after every fade and steal so that only as many
    // tails go as the note needs.
    auto need = [&] {
        const std::uint32_t sv = pool.stereoVoices();
        // fading_ is only recounted by a tick and can exceed the voices left in the pool by then;
        // the minimum keeps the subtraction from wrapping.
        return std::uint64_t{sv - std::min(fading_, sv)} + p;
    };
    std::uint64_t limit = effective_;
    if (need() > limit) {
        if (s.stage[kStageOverLimit] && reserveAllowed_ && need() <= reserve_) {
            limit = reserve_;
            bump(settings_.overLimitAdmissions);
        } else if (s.stage[kStageEmergency]) {
            limit = reserve_;
            // `m` is the voices not fading, without the new note. Above the reserve, the excess
            // and the note's own voices must go: with a reserve of 1100, m = 1105 and p = 2, seven
            // are freed and need() ends at 1100. Below it, p voices are still freed, so the note
            // replaces as much as it adds.
            const std::uint64_t m = need() - p;
            const auto toFree = static_cast<std::uint32_t>((m > limit ? m - limit : 0) + p);
            emergencyFade(toFree, nowMs_);
            bump(settings_.emergencyRuns);
        }
    }
    // A pool without a free slot leads here even when the voice count fits. Reaping comes first,
    // so that slots are stolen only if that was not enough.
    if (need() > limit || pool.freeCount() == 0) {
        pool.reapVoiceSlots();
        while (need() > limit || pool.freeCount() == 0) {
            // Ends the loop when there is nothing left to steal; the test after it then refuses
            // the note.
            if (!pool.stealVoiceSlot()) break;
            bump(settings_.reclaimedSlots);
            // A stolen slot may have been one of the fading ones.
            fading_ = std::min(fading_, pool.stereoVoices());
        }
    }
    if (need() > limit || pool.freeCount() == 0) {
        bump(settings_.refusedNotes);
        return false;
    }
    return true;
}

}  // namespace sonnarius::engine::polyphony
