#include <algorithm>

#include "player/measure/conductor.h"

// The judging window: which callbacks belong to a run, and when the first run after an output
// restart may start. A run's verdict rests only on callbacks that entered at or after its start
// (records of the settle, of a file-cache flush or of the previous run's drain that are judged
// late are not its own), and the restart of the output when a configuration is applied (its
// server's dropouts, the first cycles of a new client) is over before a run begins.
namespace sonnarius::measure {

namespace {

// The output counts as settled once its dropout count has stayed the same for this long with
// callbacks arriving; a restart that never settles starts its run after the limit all the same
// (and that run's judging says what the output does).
constexpr std::int64_t kQuietNs = 1'000'000'000;
constexpr std::uint64_t kQuietCallbacks = 8;
constexpr std::int64_t kSettleLimitNs = 10'000'000'000;

}  // namespace

bool Conductor::judgedInRun(const CallbackSample& r) const {
    if (frequency_ == 0 || frequency_ == kTicksPerSecond) return r.entry_ticks >= runStart_;
    const long double entryNs = static_cast<long double>(r.entry_ticks) * 1e9L / static_cast<long double>(frequency_);
    return entryNs >= static_cast<long double>(runStart_);
}

std::uint64_t Conductor::outputDropouts() const {
    if (!counterSnapshot_) return 0;
    const auto at = std::find(names_.begin(), names_.end(), "output_dropouts");
    const std::vector<std::uint64_t> values = counterSnapshot_();
    const auto index = static_cast<std::size_t>(at - names_.begin());
    return index < values.size() ? values[index] : 0;
}

void Conductor::noteOutputRestart() {
    restartSettling_ = true;
    restartAt_ = quietSince_ = now();
    settleDropouts_ = outputDropouts();
    settleCallbacks_ = 0;
}

void Conductor::noteCallbackOutsideRun() {
    if (restartSettling_) ++settleCallbacks_;
}

bool Conductor::outputSettled() {
    if (!restartSettling_) return true;
    const std::int64_t t = now();
    if (const std::uint64_t dropouts = outputDropouts(); dropouts != settleDropouts_) {
        settleDropouts_ = dropouts;
        quietSince_ = t;
        settleCallbacks_ = 0;
    }
    const bool quiet = t - quietSince_ >= kQuietNs && settleCallbacks_ >= kQuietCallbacks;
    if (!quiet && t - restartAt_ < kSettleLimitNs) return false;
    restartSettling_ = false;
    return true;
}

}  // namespace sonnarius::measure
