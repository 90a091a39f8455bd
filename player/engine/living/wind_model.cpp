/*
 * Models the organ's wind supply and the way sounding pipes draw each other's pitch. WindModel is
 * set up with chests and ranks; step then sums the wind drawn by the sounding pipes, moves a
 * damped pressure towards its target and publishes a pressure per rank, from which effectOn
 * derives pitch, level and brightness changes. PipeInteraction groups sounding pipes by note,
 * works out the pull on each from the others' pitches and smooths it into the table's stored
 * pulls. After the coupling table changes, prepare has to run again before the fast path for large
 * groups is used.
 */
#include "player/engine/living/wind_model.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

#include "common/realtime.h"

namespace sonnarius::engine::living {
namespace {

// NaN becomes the lower bound here, because std::clamp alone would hand it on.
float limit(double v, double lo, double hi) { return static_cast<float>(std::clamp(std::isnan(v) ? lo : v, lo, hi)); }

// The key index counts from MIDI note 36: a lower key, like a lower rank, draws more wind.
float keyDraw(std::int32_t keyIndex) { return std::exp2(static_cast<float>(60 - (keyIndex + 36)) / 12.0f); }
// Draw falls as the base harmonic rises: consumption 1 gives 1 at harmonic 8 and 0.5 at harmonic
// 16. The floor of 1 on the harmonic keeps the division valid.
float rankDraw(const WindRankEntry& e) { return std::max(e.consumption, 0.0f) * 8.0f / std::max(e.baseHarmonic, 1.0f); }

}  // namespace

// The published array has a fixed size. Ranks beyond rankCapacity can still be set and still draw
// wind, but they are not published, so effectOn reports no effect for them. The key draws are
// computed here to spare step an exp2 per pipe.
WindModel::WindModel(std::size_t rankCapacity)
    : publishedCapacity_(rankCapacity), published_(std::make_unique<PublishedRank[]>(rankCapacity)) {
    ranks_.reserve(rankCapacity);
    rankDraw_.reserve(rankCapacity);
    chests_.reserve(64);
    for (std::size_t k = 0; k < keyDraw_.size(); ++k) keyDraw_[k] = keyDraw(static_cast<std::int32_t>(k));
}

// The lower limits matter to step, which divides by both the time constant and the capacity.
void WindModel::configure(double timeConstantSeconds, double overshootPercent, double capacity) {
    timeConstant_ = limit(timeConstantSeconds, 0.05, 20);
    overshoot_ = limit(overshootPercent, 0, 95);
    capacity_ = limit(capacity, 1, 100000);
}

// Chest indexes may arrive in any order: a gap is filled with default chests. The vector can grow
// here, so this belongs to set-up, not to the time when step runs.
void WindModel::setChest(std::int32_t index, double drop, double decoupling) {
    if (index < 0 || index > kMaxWindIndex) return;
    const auto i = static_cast<std::size_t>(index);
    if (chests_.size() <= i) chests_.resize(i + 1);
    WindChest& c = chests_[i];
    c.id = index;
    c.drop = limit(drop, 0, 50);
    c.decoupling = limit(decoupling, 0, 100);
    chestCount_ = std::max(chestCount_, i + 1);
    // Chests that were just added need their static demand, and ranks set earlier may already
    // point at them. setPipe does not do this, so a rank set later enters the static demand at the
    // next recomputation.
    recomputeStaticDemand();
}

void WindModel::setPipe(std::int32_t rank, const WindRankEntry& entry) {
    if (rank < 0 || rank > kMaxWindIndex) return;
    const auto i = static_cast<std::size_t>(rank);
    if (ranks_.size() <= i) {
        ranks_.resize(i + 1);
        rankDraw_.resize(i + 1);
    }
    WindRankEntry e = entry;
    e.consumption = limit(e.consumption, 0, 20);
    // A harmonic of at least 1 bounds the divisions in the draw and in the static demand; NaN is
    // caught here too.
    if (std::isnan(e.baseHarmonic) || e.baseHarmonic <= 1) e.baseHarmonic = 1;
    e.pitchCoefficient = limit(e.pitchCoefficient, -30, 30);
    e.levelCoefficient = limit(e.levelCoefficient, -12, 12);
    e.brightnessCoefficient = limit(e.brightnessCoefficient, -12, 12);
    ranks_[i] = e;
    // Cached so that step needs one multiplication per pipe; it must be renewed whenever the entry
    // changes.
    rankDraw_[i] = rankDraw(e);
    rankCount_ = std::max(rankCount_, i + 1);
    publishRank(i);
}

// The reference that step measures a chest's load against. The base of 8 keeps it above zero for a
// chest without ranks. A rank adds 64 × consumption / harmonic, which is eight times its rankDraw:
// consumption 1 at harmonic 8 adds 8, for a total of 16. Percussive ranks draw no wind and are
// left out, as in step.
void WindModel::recomputeStaticDemand() {
    for (WindChest& c : chests_) c.staticDemand = 8;
    for (std::size_t r = 0; r < rankCount_; ++r) {
        const WindRankEntry& e = ranks_[r];
        if (e.percussive != 0 || e.chest < 0 || static_cast<std::size_t>(e.chest) >= chestCount_) continue;
        chests_[static_cast<std::size_t>(e.chest)].staticDemand +=
            64.0f * std::max(e.consumption, 0.0f) / std::max(e.baseHarmonic, 1.0f);
    }
}

// Damping ratio of a second-order system that overshoots by the configured percentage, using the
// standard relation between the two. For 10 percent, ln 0.1 is -2.303 and the ratio is 2.303 /
// sqrt(5.302 + 9.870), about 0.59. An overshoot of 0.01 percent or less gives 1, critical damping.
double WindModel::damping() const {
    if (overshoot_ <= 0.01f) return 1.0;
    const double o = std::clamp(static_cast<double>(overshoot_), 0.01, 95.0);
    const double l = std::log(o / 100.0);
    return -l / std::sqrt(l * l + 9.869604);
}

void WindModel::step(std::span<const WindPipe> sounding, double dt) noexcept {
    SONNARIUS_REALTIME_FUNCTION();
    // A NaN or tiny interval counts as 1 ms and a long one as 50 ms, so a late call cannot make
    // the integration jump.
    dt = std::clamp(std::isnan(dt) ? 0.001 : dt, 0.001, 0.05);
    for (std::size_t c = 0; c < chestCount_; ++c) chests_[c].dynamicDemand = 0;
    float total = 0;
    for (const WindPipe& p : sounding) {
        if (p.rank < 0 || static_cast<std::size_t>(p.rank) >= rankCount_) continue;
        const WindRankEntry& e = ranks_[static_cast<std::size_t>(p.rank)];
        if (e.percussive != 0 || e.chest < 0 || static_cast<std::size_t>(e.chest) >= chestCount_) continue;
        // A key outside the table gets the same formula computed on the spot, so the table is a
        // matter of speed and not a limit on keys.
        const bool keyed = p.keyIndex >= 0 && static_cast<std::size_t>(p.keyIndex) < keyDraw_.size();
        const float d = rankDraw_[static_cast<std::size_t>(p.rank)] *
                        (keyed ? keyDraw_[static_cast<std::size_t>(p.keyIndex)] : keyDraw(p.keyIndex));
        total += d;
        chests_[static_cast<std::size_t>(e.chest)].dynamicDemand += d;
    }
    demand_ = total;
    // A change in demand moves the pressure at once, before the slower motion towards the target.
    // With capacity 100, demand rising from 50 to 100 takes off 0.08 × 50 / 100 = 0.04; a falling
    // demand raises the pressure in the same way, and a steady one adds nothing.
    const float drop = (total - previousDemand_) * 0.08f / std::max(capacity_, 1.0f);
    previousDemand_ = total;
    pressure_ -= drop;

    // Up to the capacity the target stays at 1. Beyond it the excess lowers it: demand 150 at
    // capacity 100 is an overload of 0.5 and a target of 1 - 0.45 × 0.5 = 0.775.
    const float overload = std::max(total / capacity_ - 1.0f, 0.0f);
    const float target = std::clamp(1.0f - 0.45f * overload, 0.05f, 1.0f);
    const double omega = 4.75 / timeConstant_;
    const double zeta = damping();
    // Splits the interval so that omega times the substep stays at about 0.25 or less, until the
    // cap of 16 is reached. A time constant of 1 s and 10 ms gives 0.19, hence one substep; 0.05 s
    // and 50 ms gives 19, cut to 16.
    const int n = static_cast<int>(std::clamp(std::ceil(4.0 * omega * dt), 1.0, 16.0));
    const double h = dt / n;
    for (int i = 0; i < n; ++i) {
        // The velocity is advanced first and the pressure then uses the new velocity. This order
        // (semi-implicit Euler) keeps the oscillation from gaining energy as the plain explicit
        // form would.
        velocity_ += static_cast<float>(((target - pressure_) * omega * omega - 2.0 * zeta * omega * velocity_) * h);
        pressure_ += static_cast<float>(velocity_ * h);
        if (pressure_ <= 0.05f || pressure_ >= 1.35f) {
            pressure_ = std::clamp(pressure_, 0.05f, 1.35f);
            // Without this the speed built up against the limit would hold the pressure there
            // after the target has turned back.
            velocity_ = 0;
        }
    }
    for (std::size_t c = 0; c < chestCount_; ++c) {
        WindChest& chest = chests_[c];
        // Share of the static demand in use, at most 1, so the chest's own drop is reached in full
        // and not exceeded.
        const float fill = std::clamp(chest.dynamicDemand / std::max(chest.staticDemand, 1.0f), 0.0f, 1.0f);
        // Decoupling scales how much of the main pressure's deviation reaches the chest, and the
        // chest's own drop is a percentage on top. Pressure 0.9 with decoupling 50, drop 10 and
        // fill 0.5 gives 0.95 - 0.05 = 0.90.
        chest.pressureFactor = std::clamp(
            (1.0f - chest.decoupling / 100.0f) * (pressure_ - 1.0f) + 1.0f - chest.drop * 0.01f * fill, 0.05f, 1.35f);
    }
    // Published last, once the chest factors of this step are final. The stores are relaxed
    // because a reader needs whole values, not a matching set of them.
    const std::size_t ranks = std::min(rankCount_, publishedCapacity_);
    for (std::size_t r = 0; r < ranks; ++r) {
        published_[r].pressure.store(rankPressure(static_cast<std::int32_t>(r)), std::memory_order_relaxed);
    }
}

// A rank without a valid chest gets the nominal pressure 1, which leaves its voicing unchanged in
// effectOn.
float WindModel::rankPressure(std::int32_t rank) const noexcept {
    if (rank < 0 || static_cast<std::size_t>(rank) >= rankCount_) return 1.0f;
    const std::int32_t c = ranks_[static_cast<std::size_t>(rank)].chest;
    if (c < 0 || static_cast<std::size_t>(c) >= chestCount_) return 1.0f;
    return chests_[static_cast<std::size_t>(c)].pressureFactor;
}

void WindModel::publishRank(std::size_t rank) noexcept {
    if (rank >= publishedCapacity_) return;
    const WindRankEntry& e = ranks_[rank];
    published_[rank].pitch.store(e.pitchCoefficient, std::memory_order_relaxed);
    published_[rank].level.store(e.levelCoefficient, std::memory_order_relaxed);
    published_[rank].brightness.store(e.brightnessCoefficient, std::memory_order_relaxed);
    // Sent along with the coefficients so that a reader has a pressure for this rank before the
    // next step.
    published_[rank].pressure.store(rankPressure(static_cast<std::int32_t>(rank)), std::memory_order_relaxed);
}

// Reads the published atomics and none of the model's plain fields, so it can run beside step on
// another thread.
WindEffect WindModel::effectOn(std::int32_t rank, const WindVoicingOptions& options) const noexcept {
    WindEffect effect;
    const double w = options.windPercent;
    // Written as a negated comparison so that NaN also means no wind effect.
    if (!(w > 0)) return effect;
    if (rank < 0 || static_cast<std::size_t>(rank) >= publishedCapacity_) return effect;
    const PublishedRank& p = published_[static_cast<std::size_t>(rank)];
    const double pressure = p.pressure.load(std::memory_order_relaxed);
    // Values under the lowest pressure that step stores, and NaN, give no effect.
    if (!(pressure >= 0.05)) return effect;
    // The coefficients are per 10 percent of pressure. Pressure 0.9 at 100 percent wind gives e =
    // -1, so a pitch coefficient of 3 lowers the pipe by 3 cents and a level coefficient of 6 by 6
    // dB, a gain of about 0.5. Wind settings above 200 count as 200.
    const double e = (pressure - 1.0) * 10.0 * std::min(w, 200.0) / 100.0;
    effect.pitchCents = static_cast<float>(p.pitch.load(std::memory_order_relaxed) * e);
    const double levelDb = std::clamp(p.level.load(std::memory_order_relaxed) * e, -48.0, 18.0);
    effect.gain = static_cast<float>(std::pow(10.0, levelDb / 20.0));
    effect.brightnessDb = static_cast<float>(p.brightness.load(std::memory_order_relaxed) * e);
    effect.active = true;
    return effect;
}

void WindModel::applyToVoicing(std::int32_t rank, settings::PipeVoicingInput& v,
                               const WindVoicingOptions& options) const noexcept {
    const WindEffect effect = effectOn(rank, options);
    if (!effect.active) return;
    v.pitchCents += effect.pitchCents;
    for (float& gain : v.gain) gain *= effect.gain;
    // Brightness goes either to the lowpass or to the tone shelves, so it is not applied twice.
    // The shelves are held to ±36 dB after the sum.
    if (options.brightnessLowpass) {
        v.brightnessGainDb += effect.brightnessDb;
    } else {
        for (float& shelf : v.toneGainDb)
            shelf = static_cast<float>(std::clamp(static_cast<double>(shelf) + effect.brightnessDb, -36.0, 36.0));
    }
}

// Reads the plain fields that step writes, so it must not run at the same time as step. Ranks past
// the first 64 are not reported, and a rank without a chest shows 100 percent and no demand.
void WindModel::publishStatus(WindStatusSink& sink) const noexcept {
    SONNARIUS_REALTIME_FUNCTION();
    sink.publishWindStatus(pressure_ * 100.0f, demand_);
    const std::size_t ranks = std::min<std::size_t>(rankCount_, 64);
    for (std::size_t r = 0; r < ranks; ++r) {
        const WindRankEntry& e = ranks_[r];
        const bool chest = e.chest >= 0 && static_cast<std::size_t>(e.chest) < chestCount_;
        sink.publishRankWind(static_cast<std::uint32_t>(r), e.rankId,
                             100.0f * (chest ? chests_[static_cast<std::size_t>(e.chest)].pressureFactor : 1.0f),
                             chest ? chests_[static_cast<std::size_t>(e.chest)].dynamicDemand : 0.0f);
    }
}

// ---- Pitch drawing ----

void PipeVoicingTable::set(std::int32_t rank, std::int32_t keyIndex, const PipeCouplingEntry& entry) {
    // Negative ranks and keys outside the row are ignored. Growing the table can move both
    // vectors, which invalidates pointers obtained earlier from get or pull; pulls already stored
    // keep their values.
    if (rank < 0 || keyIndex < 0 || keyIndex >= kKeys) return;
    const auto need = (static_cast<std::size_t>(rank) + 1) * kKeys;
    if (entries_.size() < need) {
        entries_.resize(need);
        pulls_.resize(need, 0.0f);
    }
    entries_[static_cast<std::size_t>(rank) * kKeys + static_cast<std::size_t>(keyIndex)] = entry;
    // Marks the classes made by PipeInteraction::prepare as out of date, also when an existing
    // entry was just overwritten.
    ++revision_;
}

const PipeCouplingEntry* PipeVoicingTable::get(std::int32_t rank, std::int32_t keyIndex) const {
    if (rank < 0 || keyIndex < 0 || keyIndex >= kKeys) return nullptr;
    const std::size_t i = static_cast<std::size_t>(rank) * kKeys + static_cast<std::size_t>(keyIndex);
    return i < entries_.size() ? &entries_[i] : nullptr;
}

// Null for a pipe outside the table, so callers must check. The pointer holds until set enlarges
// the table.
float* PipeVoicingTable::pull(std::int32_t rank, std::int32_t keyIndex) {
    if (rank < 0 || keyIndex < 0 || keyIndex >= kKeys) return nullptr;
    const std::size_t i = static_cast<std::size_t>(rank) * kKeys + static_cast<std::size_t>(keyIndex);
    return i < pulls_.size() ? &pulls_[i] : nullptr;
}

// Orders by pitch with NaN after the numbers, as a sort needs a consistent order, then by the
// coupling fields. Pipes that sameCoupling treats as equal end up side by side, which updateBinned
// relies on to form its runs. A missing coupling compares like a default entry.
bool compareWindPitchEntries(const SoundingPitch& a, const SoundingPitch& b) {
    const bool an = std::isnan(a.pitch), bn = std::isnan(b.pitch);
    if (an != bn) return bn;
    if (!an && a.pitch != b.pitch) return a.pitch < b.pitch;
    const PipeCouplingEntry none{};
    const PipeCouplingEntry& x = a.coupling ? *a.coupling : none;
    const PipeCouplingEntry& y = b.coupling ? *b.coupling : none;
    if (x.division != y.division) return x.division < y.division;
    if (x.chest != y.chest) return x.chest < y.chest;
    if (x.key != y.key) return x.key < y.key;
    if (x.influence != y.influence) return x.influence < y.influence;
    if (x.sensitivity != y.sensitivity) return x.sensitivity < y.sensitivity;
    return (x.enabled != 0) < (y.enabled != 0);
}

namespace {

double relationOf(const PipeCouplingEntry& e, const PipeCouplingEntry& o) {
    if (e.division != o.division) return 0.06;
    if (e.key == o.key) return e.chest == o.chest ? 1.0 : 0.5;
    return e.chest == o.chest ? 0.35 : 0.18;
}

// The weight of `o` on `e`, with its pitch difference; false when it does not pull.
bool weightOf(const SoundingPitch& e, const SoundingPitch& o, double& w, double& delta) {
    // Callers have already checked with pulls that `e` has a coupling; `o` may lack one.
    if (o.coupling == nullptr || o.coupling->enabled == 0 || o.coupling->soundingNote != e.coupling->soundingNote) {
        return false;
    }
    delta = static_cast<double>(o.pitch) - e.pitch;
    if (!std::isfinite(delta) || std::abs(delta) >= 30.0) return false;
    // Full weight up to 20 cents apart, then a straight fall to nothing at 30: a difference of 25
    // cents gives 0.5.
    const double proximity = std::clamp((30.0 - std::abs(delta)) / 10.0, 0.0, 1.0);
    w = relationOf(*e.coupling, *o.coupling) * o.coupling->influence * proximity;
    return w > 0;
}

// NaN pitches fail the equality, so such a pipe forms a run of its own. The sounding note is not
// compared, because a group shares one note.
bool sameCoupling(const SoundingPitch& a, const SoundingPitch& b) {
    if (!(a.pitch == b.pitch) || a.coupling == nullptr || b.coupling == nullptr) return false;
    const PipeCouplingEntry& x = *a.coupling;
    const PipeCouplingEntry& y = *b.coupling;
    return x.enabled == y.enabled && x.division == y.division && x.chest == y.chest && x.key == y.key &&
           x.influence == y.influence && x.sensitivity == y.sensitivity;
}

bool pulls(const SoundingPitch& e, double x) {
    return e.coupling != nullptr && e.coupling->enabled != 0 && x > 0 && e.coupling->sensitivity > 0;
}

// The weighted mean difference, scaled by the strength in percent and the pipe's sensitivity. A
// sum of 20 over weight 2 at strength 50 and sensitivity 1 gives 5 cents. The callers start the
// weight at 0.001 or more, so it is not zero here.
float finish(const SoundingPitch& e, double s, double w, double x) {
    return static_cast<float>(s / w * std::clamp(x, 0.0, 100.0) * 0.01 * e.coupling->sensitivity);
}

}  // namespace

// The pipe's own influence counts in the weight with a difference of 0, so it is drawn towards a
// mean that includes itself. Two pipes of influence 1 in one class, 10 cents apart, have weight 2
// and sum 10: at full strength and sensitivity 1 they move 5 cents each and meet.
float PipeInteraction::pullOf(const SoundingPitch& e, std::span<const SoundingPitch> group, double x) noexcept {
    if (!pulls(e, x)) return 0.0f;
    double weight = e.coupling->influence > 0 ? e.coupling->influence : 0.001;
    double sum = 0;
    for (const SoundingPitch& o : group) {
        // Also leaves out another entry of the same pipe, not just the entry itself.
        if (&o == &e || (o.rank == e.rank && o.keyIndex == e.keyIndex)) continue;
        double w = 0, delta = 0;
        if (!weightOf(e, o, w, delta)) continue;
        weight += w;
        sum += delta * w;
    }
    return finish(e, sum, weight, x);
}

PipeInteraction::PipeInteraction(PipeVoicingTable& table, std::size_t entries)
    : table_(table), noteStart_(kNoteBuckets + 1) {
    prepare();
    reserve(entries);
}

// Gives pipes with equal coupling fields a common class number, so closeGroupTargets can look up
// sums by index. It allocates, so call it after table changes and outside the real-time path; with
// an unchanged revision and size it returns at once.
void PipeInteraction::prepare() {
    if (preparedRevision_ == table_.revision() && classes_.size() == table_.entries().size()) return;
    const std::span<const PipeCouplingEntry> entries = table_.entries();
    std::map<std::int32_t, std::uint32_t> division;
    std::map<std::pair<std::int32_t, std::int32_t>, std::uint32_t> divisionChest, divisionKey;
    std::map<std::tuple<std::int32_t, std::int32_t, std::int32_t>, std::uint32_t> divisionKeyChest;
    std::vector<Classes> classes(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const PipeCouplingEntry& e = entries[i];
        classes[i] = {
            division.try_emplace(e.division, division.size()).first->second,
            divisionChest.try_emplace({e.division, e.chest}, divisionChest.size()).first->second,
            divisionKey.try_emplace({e.division, e.key}, divisionKey.size()).first->second,
            divisionKeyChest.try_emplace({e.division, e.key, e.chest}, divisionKeyChest.size()).first->second};
    }
    // One numbering: divisions, then division and chest, division and key, all three.
    const auto d = static_cast<std::uint32_t>(division.size());
    const auto dc = static_cast<std::uint32_t>(divisionChest.size());
    const auto dk = static_cast<std::uint32_t>(divisionKey.size());
    for (Classes& c : classes) {
        // Shifts the four separate numberings into one array. With 2 divisions, 3 division-chest
        // and 4 division-key classes, the second kind starts at 2, the third at 5 and the last at
        // 9.
        c.divisionChest += d;
        c.divisionKey += d + dc;
        c.divisionKeyChest += d + dc + dk;
    }
    classes_ = std::move(classes);
    sums_.assign(d + dc + dk + divisionKeyChest.size(), ClassSum{});
    seen_.assign(entries.size(), 0);
    stamp_ = 0;
    preparedRevision_ = table_.revision();
}

// A new number per group makes older sums and seen marks count as empty without clearing them.
// Zero is not handed out, because it is what untouched entries hold.
std::uint32_t PipeInteraction::nextStamp() noexcept {
    if (++stamp_ == 0) {
        // After 2^32 groups: forget every old stamp so none can pass for the new one.
        for (ClassSum& s : sums_) s.stamp = s.relatedStamp = 0;
        std::fill(seen_.begin(), seen_.end(), 0u);
        stamp_ = 1;
    }
    return stamp_;
}

// With every pitch of the group within 20 cents of every other, each pair's proximity is 1 and a
// pipe's weight on another depends only on the relation of their classes and its influence. The
// pairwise sums of pullOf then come from per-class sums by inclusion and exclusion: the pipes of
// the same division, key and chest (relation 1, less the pipe itself), same division and key on
// another chest (0.5), same division and chest with another key (0.35), same division otherwise
// (0.18), and other divisions (0.06).
bool PipeInteraction::closeGroupTargets(std::span<SoundingPitch> group, double x) noexcept {
    SONNARIUS_REALTIME_FUNCTION();
    if (group.empty()) return true;
    // Classes that no longer match the table cannot be rebuilt here without allocating, so the
    // caller takes the slower path.
    if (preparedRevision_ != table_.revision() || classes_.empty()) return false;
    const std::span<const PipeCouplingEntry> table = table_.entries();
    const auto base = reinterpret_cast<std::uintptr_t>(table.data());
    const std::uint32_t stamp = nextStamp();
    double totalWeight = 0, totalPitch = 0;
    bool first = true;
    std::int32_t note = 0;
    float reference = 0, lo = 0, hi = 0;
    auto add = [&](std::uint32_t cls, double weight, double pitch) {
        ClassSum& sum = sums_[cls];
        if (sum.stamp != stamp) sum = {0, 0, stamp, 0, 0, 0};
        sum.weight += weight;
        sum.pitch += pitch;
    };
    for (const SoundingPitch& e : group) {
        if (e.coupling == nullptr || e.coupling->enabled == 0) continue;
        // Recovers the table index from the entry's address. Integers are used because subtracting
        // pointers of different arrays is undefined; an address below the table wraps to a huge
        // offset and fails the range check, as does one past its end.
        const std::uintptr_t offset = reinterpret_cast<std::uintptr_t>(e.coupling) - base;
        if (offset % sizeof(PipeCouplingEntry) != 0 || offset / sizeof(PipeCouplingEntry) >= classes_.size())
            return false;
        if (e.rank < 0 || e.keyIndex < 0 || e.keyIndex >= PipeVoicingTable::kKeys) return false;
        const std::size_t pipe =
            static_cast<std::size_t>(e.rank) * PipeVoicingTable::kKeys + static_cast<std::size_t>(e.keyIndex);
        // A pipe listed twice is refused: pullOf leaves out both entries, while the class sums
        // below take out just one.
        if (pipe >= seen_.size() || seen_[pipe] == stamp) return false;
        seen_[pipe] = stamp;
        if (!std::isfinite(e.pitch) || !std::isfinite(e.coupling->influence)) return false;
        if (first) {
            note = e.coupling->soundingNote;
            reference = lo = hi = e.pitch;
            first = false;
        } else if (e.coupling->soundingNote != note) {
            return false;
        }
        lo = std::min(lo, e.pitch);
        hi = std::max(hi, e.pitch);
        const double influence = e.coupling->influence;
        if (!(influence > 0)) continue;  // weighs nothing on the others
        // Pitches are summed relative to the first one, which keeps the terms small; the reference
        // cancels out in the final step.
        const double pitch = influence * (static_cast<double>(e.pitch) - reference);
        const Classes& c = classes_[offset / sizeof(PipeCouplingEntry)];
        add(c.division, influence, pitch);
        add(c.divisionChest, influence, pitch);
        add(c.divisionKey, influence, pitch);
        add(c.divisionKeyChest, influence, pitch);
        totalWeight += influence;
        totalPitch += pitch;
    }
    // Nothing in the group has been changed up to this point, so after false the caller can start
    // over with another method.
    if (static_cast<double>(hi) - lo > 20.0) return false;
    for (SoundingPitch& e : group) {
        if (!pulls(e, x)) {
            e.pull = 0.0f;
            continue;
        }
        const Classes& c = classes_[(reinterpret_cast<std::uintptr_t>(e.coupling) - base) / sizeof(PipeCouplingEntry)];
        // The others' weight and weighted pitch are the same for every pipe of one class (the
        // sums including the pipe itself, which it then takes out): taken once per class.
        ClassSum& own = sums_[c.divisionKeyChest];
        if (own.relatedStamp != stamp) {
            auto sumOf = [&](std::uint32_t cls) {
                const ClassSum& sum = sums_[cls];
                return sum.stamp == stamp ? sum : ClassSum{};
            };
            const ClassSum d = sumOf(c.division), dc = sumOf(c.divisionChest), dk = sumOf(c.divisionKey),
                           dkc = sumOf(c.divisionKeyChest);
            // Chest and key sums both contain `all`, so it is added back once for the rest of the
            // division. With total 10, division 6, chest 3, key 2 and all 1 the result is 1 + 0.5
            // + 0.7 + 0.36 + 0.24 = 2.8.
            auto related = [](double total, double division, double chest, double key, double all) {
                return 1.0 * all + 0.5 * (key - all) + 0.35 * (chest - all) + 0.18 * (division - chest - key + all) +
                       0.06 * (total - division);
            };
            own.relatedWeight = related(totalWeight, d.weight, dc.weight, dk.weight, dkc.weight);
            own.relatedPitch = related(totalPitch, d.pitch, dc.pitch, dk.pitch, dkc.pitch);
            own.relatedStamp = stamp;
        }
        const double influence = e.coupling->influence;
        const double at = static_cast<double>(e.pitch) - reference;
        const double self = influence > 0 ? influence : 0.0;
        // The pipe's relation to itself is 1, so its own share comes out at full influence.
        const double weight = own.relatedWeight - self;
        const double pitch = own.relatedPitch - self * at;
        const double w = (influence > 0 ? influence : 0.001) + weight;
        // Subtracting at × weight turns sums relative to the reference into differences from this
        // pipe. Two pipes of influence 1 and one class at 0 and 10 cents give the second one 0 -
        // 10 × 1 = -10 over weight 2, so -5, the same as pullOf.
        e.pull = finish(e, pitch - at * weight, w, x);
    }
    return true;
}

PipeInteraction::Smoothing PipeInteraction::smoothing(double x, double tau, double dt) noexcept {
    if (x <= 0) return {Smoothing::kZero, 0};
    if (tau <= 0) return {Smoothing::kTarget, 0};
    if (!(dt > 0)) return {Smoothing::kKeep, 0};
    // The factor 3 makes tau the time to cover about 95 percent of the way. With tau 1 s and a 0.1
    // s tick the coefficient is 1 - exp(-0.3), about 0.26. Ticks longer than 0.2 s count as 0.2 s.
    const double d = -3.0 * std::min(dt, 0.2);
    return {Smoothing::kBlend, 1.0 - std::exp(d / tau)};
}

// The smoothed value lives in the table, so the next tick continues from it; the entry receives a
// copy. A pipe outside the table gets no pull.
void PipeInteraction::store(SoundingPitch& e, float target, const Smoothing& s) noexcept {
    float* stored = table_.pull(e.rank, e.keyIndex);
    if (stored == nullptr) {
        e.pull = 0;
        return;
    }
    switch (s.mode) {
        case Smoothing::kZero: *stored = 0; break;
        case Smoothing::kTarget: *stored = target; break;
        case Smoothing::kKeep: break;
        case Smoothing::kBlend: *stored += static_cast<float>(s.coefficient * (target - *stored)); break;
    }
    e.pull = *stored;
}

namespace {
// Pipes without a coupling share the note -1 and so form one group, in which pullOf gives them 0.
std::int32_t noteOf(const SoundingPitch& e) { return e.coupling ? e.coupling->soundingNote : -1; }
}  // namespace

// Sounding notes span a few octaves: with room reserved, the entries are grouped by one counting
// pass and a scatter (no comparisons; the order within a note is kept); otherwise, or over a wider
// span of notes, not at all (kUngrouped). Fills `groupEnds_` with the end of each note's run.
std::size_t PipeInteraction::groupByNote(std::span<SoundingPitch> entries) noexcept {
    std::size_t groups = 0;
    if (entries.empty()) return groups;
    if (entries.size() > scratch_.size()) return kUngrouped;
    std::int32_t lo = noteOf(entries[0]), hi = lo;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::int32_t note = noteOf(entries[i]);
        notes_[i] = note;
        lo = std::min(lo, note);
        hi = std::max(hi, note);
    }
    // Computed in 64 bits, since the distance between two extreme 32-bit notes would overflow.
    const std::int64_t range = static_cast<std::int64_t>(hi) - lo + 1;
    if (range <= static_cast<std::int64_t>(kNoteBuckets)) {
        const auto buckets = static_cast<std::size_t>(range);
        std::fill_n(noteStart_.begin(), buckets + 1, 0u);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            notes_[i] -= lo;  // the note's bucket from here on
            // Counted one place to the right, so that the running sum leaves in each bucket the
            // position where its run starts. Notes 60, 62, 60 give counts 0 2 0 1 and sums 0 2 2
            // 3: two groups, ending at 2 and 3.
            ++noteStart_[static_cast<std::size_t>(notes_[i]) + 1];
        }
        for (std::size_t b = 0; b < buckets; ++b) {
            noteStart_[b + 1] += noteStart_[b];
            // The ends are taken now, because the scatter below advances these positions. Notes
            // that do not occur make no group.
            if (noteStart_[b + 1] > noteStart_[b]) groupEnds_[groups++] = noteStart_[b + 1];
        }
        for (std::size_t i = 0; i < entries.size(); ++i)
            scratch_[noteStart_[static_cast<std::size_t>(notes_[i])]++] = entries[i];
        std::copy_n(scratch_.begin(), entries.size(), entries.begin());
        return groups;
    }
    return kUngrouped;
}

// Buffers only grow. This allocates, so it is done ahead of time; a call of update with more
// entries than reserved still works, by sorting.
void PipeInteraction::reserve(std::size_t entries) {
    scratch_.resize(std::max(scratch_.size(), entries));
    notes_.resize(scratch_.size());
    groupEnds_.resize(scratch_.size());
}

// Reorders `entries` by note, so afterwards a caller must identify pipes by rank and key and not
// by position. `x` is the strength in percent; `tau` and `dt` share one time unit.
void PipeInteraction::update(std::span<SoundingPitch> entries, double x, double tau, double dt) noexcept {
    SONNARIUS_REALTIME_FUNCTION();
    const Smoothing smooth = smoothing(x, tau, dt);
    if (x <= 0) {
        // Drawing off: every pull goes to 0 whatever the groups, so they need not be formed.
        for (SoundingPitch& e : entries) store(e, 0.0f, smooth);
        return;
    }
    auto draw = [&](std::span<SoundingPitch> group) {
        // Comparing all pairs grows with the square of the group, so it is kept to 24 pipes or
        // fewer. Larger groups use class sums, or runs of equal pipes when those cannot be used.
        if (group.size() > 24 && x > 0) {
            if (closeGroupTargets(group, x)) {
                for (SoundingPitch& e : group) store(e, e.pull, smooth);
            } else {
                updateBinned(group, x, tau, dt);
            }
        } else {
            // Targets first, so every pipe is pulled by the others' pitches of this tick.
            for (SoundingPitch& e : group) e.pull = pullOf(e, group, x);
            for (SoundingPitch& e : group) store(e, e.pull, smooth);
        }
    };
    std::size_t begin = 0;
    if (const std::size_t groups = groupByNote(entries); groups != kUngrouped) {
        for (std::size_t g = 0; g < groups; ++g) {
            draw(entries.subspan(begin, groupEnds_[g] - begin));
            begin = groupEnds_[g];
        }
        return;
    }
    std::sort(entries.begin(), entries.end(),
              [](const SoundingPitch& a, const SoundingPitch& b) { return noteOf(a) < noteOf(b); });
    while (begin < entries.size()) {
        std::size_t end = begin + 1;
        while (end < entries.size() && noteOf(entries[end]) == noteOf(entries[begin])) ++end;
        draw(entries.subspan(begin, end - begin));
        begin = end;
    }
}

// Takes a run of pipes with equal pitch and coupling as one bin and compares bins instead of
// pipes. The bin count stops at 256; pipes left after that are compared one by one with the whole
// group.
void PipeInteraction::updateBinned(std::span<SoundingPitch> group, double x, double tau, double dt) noexcept {
    SONNARIUS_REALTIME_FUNCTION();
    const Smoothing smooth = smoothing(x, tau, dt);
    std::sort(group.begin(), group.end(), compareWindPitchEntries);
    std::size_t binCount = 0;
    std::size_t i = 0;
    while (i < group.size() && binCount < 256) {
        std::size_t j = i + 1;
        while (j < group.size() && sameCoupling(group[i], group[j])) ++j;
        bins_[binCount++] = {i, j - i, 0.0f};
        i = j;
    }
    const std::size_t binned = i;
    for (std::size_t r = binned; r < group.size(); ++r) group[r].pull = pullOf(group[r], group, x);
    for (std::size_t b = 0; b < binCount; ++b) {
        const SoundingPitch& e = group[bins_[b].first];
        // The bin keeps the target 0 it was created with.
        if (!pulls(e, x)) continue;
        double weight = e.coupling->influence > 0 ? e.coupling->influence : 0.001;
        double sum = 0;
        for (std::size_t o = 0; o < binCount; ++o) {
            // In its own bin a pipe counts the others but not itself; they add weight without a
            // pitch difference. For 3 pipes of influence 1 and a bin of 2 lying 10 cents higher,
            // in one class, the weight is 1 + 2 + 2 = 5 and the sum 20, so the mean is 4.
            const std::size_t count = o == b ? bins_[o].size - 1 : bins_[o].size;
            if (count == 0) continue;
            double w = 0, delta = 0;
            if (!weightOf(e, group[bins_[o].first], w, delta)) continue;
            weight += w * static_cast<double>(count);
            sum += delta * w * static_cast<double>(count);
        }
        bins_[b].target = finish(e, sum, weight, x);
    }
    for (std::size_t b = 0; b < binCount; ++b) {
        for (std::size_t k = 0; k < bins_[b].size; ++k) store(group[bins_[b].first + k], bins_[b].target, smooth);
    }
    for (std::size_t r = binned; r < group.size(); ++r) store(group[r], group[r].pull, smooth);
}

// Decay per sample of an exponential with a time constant of `ms`: 10 ms at 48000 Hz is 480
// samples, so exp(-1/480), about 0.998. Zero, negative or NaN input and an infinite time return 1.
float smoothingCoefficient(double ms, double rate) {
    if (!(ms > 0) || !(rate > 0) || !std::isfinite(ms)) return 1.0f;
    return static_cast<float>(std::exp(-1000.0 / (ms * rate)));
}

}  // namespace sonnarius::engine::living
