#include "player/engine/polyphony/poly_logs.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "common/realtime.h"

namespace sonnarius::engine::polyphony {

PolyDecisionRing::PolyDecisionRing() : storage_(std::make_unique<Storage>()) {}

bool PolyDecisionRing::push(const PolyDecisionRecord& record) noexcept {
    SONNARIUS_REALTIME_FUNCTION();
    const std::uint32_t w = write_.load(std::memory_order_relaxed);
    const std::uint32_t r = read_.load(std::memory_order_acquire);
    if (w - r >= kCapacity) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    storage_->records[w % kCapacity] = record;
    write_.store(w + 1, std::memory_order_release);
    return true;
}

bool PolyDecisionRing::take(PolyDecisionRecord& out) noexcept {
    const std::uint32_t r = read_.load(std::memory_order_relaxed);
    if (r == write_.load(std::memory_order_acquire)) return false;
    out = storage_->records[r % kCapacity];
    read_.store(r + 1, std::memory_order_release);
    return true;
}

bool PolyDecisionRing::empty() const noexcept {
    return read_.load(std::memory_order_acquire) == write_.load(std::memory_order_acquire);
}

std::uint32_t PolyDecisionRing::size() const noexcept {
    return write_.load(std::memory_order_acquire) - read_.load(std::memory_order_acquire);
}

std::string formatPolyStatsLine(const PolyphonySettings& s, std::uint32_t nowMs) {
    constexpr auto r = std::memory_order_relaxed;
    char buffer[1536];
    int n = std::snprintf(
        buffer, sizeof buffer, "t=%u active=%u limit=%u eff=%u dyn=%u max=%u p=%u load=%u io=%u reserve=%u fading=%u",
        nowMs, s.activeStereoVoices.load(r), s.limit.load(r), s.effectiveLimit.load(r), s.dynamicLimit.load(r),
        s.reserveLimit.load(r), static_cast<unsigned>(s.pressureX1000.load(r)), s.dspLoad.load(r), s.ioPressure.load(r),
        s.reserveAllowed.load(r), s.fadingStereoVoices.load(r));
    for (int i = 0; i < static_cast<int>(kPolyStages); ++i) {
        n += std::snprintf(buffer + n, sizeof buffer - static_cast<std::size_t>(n), " s%d_now=%u s%d_total=%llu", i,
                           s.fadingPerStage[static_cast<std::size_t>(i)].load(r), i,
                           static_cast<unsigned long long>(s.fadedPerStage[static_cast<std::size_t>(i)].load(r)));
    }
    n += std::snprintf(buffer + n, sizeof buffer - static_cast<std::size_t>(n), " cand=%u profiled=%u maskable=%u",
                       s.candidates.load(r), s.profiled.load(r), s.maskable.load(r));
    n += std::snprintf(buffer + n, sizeof buffer - static_cast<std::size_t>(n),
                       " over=%llu emergency=%llu refused=%llu reclaimed=%llu\n",
                       static_cast<unsigned long long>(s.overLimitAdmissions.load(r)),
                       static_cast<unsigned long long>(s.emergencyRuns.load(r)),
                       static_cast<unsigned long long>(s.refusedNotes.load(r)),
                       static_cast<unsigned long long>(s.reclaimedSlots.load(r)));
    return std::string(buffer, static_cast<std::size_t>(n));
}

std::string formatPolyDecisionLine(const PolyDecisionRecord& d) {
    char buffer[256];
    const double levelDb = d.level > 0 ? 20.0 * std::log10(static_cast<double>(d.level)) : -200.0;
    const int n = std::snprintf(buffer, sizeof buffer,
                                "t=%u stage=%u slot=%u reg=%u note=%u band=%u age_ms=%u level_db=%.1f margin_db=%.1f "
                                "p=%.2f\n",
                                d.timeMs, unsigned{d.stage}, unsigned{d.slot}, unsigned{d.rank}, unsigned{d.note},
                                unsigned{d.band}, d.ageMs, levelDb, static_cast<double>(d.score),
                                static_cast<double>(d.pressure));
    return std::string(buffer, static_cast<std::size_t>(n));
}

PolyLogs::PolyLogs(const PolyphonySettings& settings, PolyDecisionRing& ring, std::string referenceRoot)
    : settings_(settings), ring_(ring), root_(std::move(referenceRoot)) {
    if (root_.empty()) return;
    stats_ = std::make_unique<platform::OutputLog>("poly stats log", statsPath());
    decisions_ = std::make_unique<platform::OutputLog>("poly decisions log", decisionsPath());
}

std::string PolyLogs::statsPath() const { return root_ + "/results/polystats.log"; }
std::string PolyLogs::decisionsPath() const { return root_ + "/results/polydecisions.log"; }

// Claims an interval: the first call always wins; later ones only once `interval` ms have passed
// since the last claim, and of concurrent callers only one.
bool PolyLogs::claim(std::atomic<std::uint64_t>& last, std::uint64_t nowMs, std::uint64_t interval) {
    std::uint64_t seen = last.load(std::memory_order_acquire);
    if (seen != 0 && nowMs < seen + interval) return false;
    return last.compare_exchange_strong(seen, nowMs == 0 ? 1 : nowMs, std::memory_order_acq_rel);
}

void PolyLogs::writePolyDecisionsLog(std::uint64_t nowMs) {
    if (!claim(lastDecisionsMs_, nowMs, 200)) return;
    if (root_.empty()) return;
    // One drain at a time: a slow write that outlasts the interval must not let a second drain
    // take records from under the first (which would write them twice or out of order).
    if (draining_.exchange(true, std::memory_order_acquire)) return;
    drain();
    draining_.store(false, std::memory_order_release);
}

void PolyLogs::drain() {
    // The lines in one append; the log is opened before any record is taken, so a log that
    // cannot be opened (said as its failure) loses no decision while the ring holds it.
    if (!ring_.empty() && decisions_->ready()) {
        PolyDecisionRecord record;
        std::string lines;
        std::uint64_t count = 0;
        for (; ring_.take(record); ++count) lines += formatPolyDecisionLine(record);
        decisions_->append(lines, count);
    }
    // A ring that filled (a log that cannot be written, or a reader slower than the decisions)
    // dropped decisions: they are lines the log lost too.
    const std::uint64_t dropped = ring_.dropped();
    if (dropped > droppedCounted_) {
        decisions_->lost(dropped - droppedCounted_, "the queue of " + std::to_string(PolyDecisionRing::kCapacity) +
                                                        " decisions was full");
        droppedCounted_ = dropped;
    }
}

PolyLogs::~PolyLogs() {
    // No drain runs any more: the threads that drain stopped with the engine.
    if (root_.empty()) return;
    drain();
    // What the log never took stays queued: lines not written.
    if (const std::uint32_t left = ring_.size(); left > 0) decisions_->lost(left, "the log could not be opened");
}

void PolyLogs::writePolyStats(std::uint64_t nowMs) {
    writePolyDecisionsLog(nowMs);
    if (!claim(lastStatsMs_, nowMs, 1000)) return;
    if (root_.empty() || settings_.enabled.load(std::memory_order_relaxed) == 0) return;
    const std::string line = formatPolyStatsLine(settings_, static_cast<std::uint32_t>(nowMs));
    stats_->append(line);
}

}  // namespace sonnarius::engine::polyphony
