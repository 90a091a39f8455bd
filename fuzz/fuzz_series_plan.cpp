// The load-test host's series plan reader over any text: it reports a problem in `error` (one line,
// naming the key, its line and the file) and never throws; a plan it takes has every value within
// the limits the conductor relies on to end its series. The organ's manuals are then fitted as the
// host fits them.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/support/fuzz_support.h"
#include "player/measure/series_plan.h"

namespace {

using namespace sonnarius::measure;

bool inRange(double value, double low, double high) { return std::isfinite(value) && value >= low && value <= high; }

// What a plan without error promises; a broken promise is a finding.
bool keepsItsLimits(const SeriesPlan& p) {
    if (p.midi.empty() || p.out.empty() || p.workers.empty() || p.buffers.empty() || p.manuals.empty()) return false;
    if (p.runs < 1 || p.runs > kMaxRunsPerSpeed) return false;
    if (!inRange(p.min_percent, kMinSpeedPercent, kMaxSpeedPercent) ||
        !inRange(p.max_percent, kMinSpeedPercent, kMaxSpeedPercent) ||
        !inRange(p.start_percent, kMinSpeedPercent, kMaxSpeedPercent) || p.min_percent > p.max_percent)
        return false;
    if (!inRange(p.step_ratio, 1.0, kMaxRatio) || p.step_ratio == 1.0) return false;
    if (!inRange(p.resolution_ratio, 1.0, kMaxRatio) || p.resolution_ratio == 1.0) return false;
    if (!inRange(p.run_seconds, 0.0, kMaxRunSeconds)) return false;
    for (const double seconds : {p.settle_seconds, p.pause_seconds, p.min_drain_seconds, p.max_drain_seconds})
        if (!inRange(seconds, 0.0, kMaxPhaseSeconds)) return false;
    for (const double v : {p.warm_start, p.over_per_second_limit, p.over_rate_percent, p.dsp_window_ms,
                           p.single_limit_permille})
        if (!std::isfinite(v)) return false;
    for (const double s : p.speeds)
        if (!inRange(s, kMinSpeedPercent, kMaxSpeedPercent)) return false;
    for (const std::uint32_t w : p.workers)
        if (w < 1 || w > kMaxPlanWorkers) return false;
    for (const std::uint32_t b : p.buffers)
        if (b < kMinPlanBuffer || b > kMaxPlanBuffer) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    SeriesPlan plan = parseSeriesPlan(text, "fuzz.plan");
    if (!plan.error.empty()) {
        sonnarius::fuzz::trace(plan.error);
        if (plan.error.find('\n') != std::string::npos) __builtin_trap();
        return 0;
    }
    if (!keepsItsLimits(plan)) __builtin_trap();
    const ManualFit fit = fitPlanManuals(plan, {1, 2, 3});
    if (!fit.error.empty()) sonnarius::fuzz::trace(fit.error);
    // A fit without error leaves only manuals the organ has.
    if (fit.error.empty())
        for (const std::uint32_t m : plan.manuals)
            if (m < 1 || m > 3) __builtin_trap();
    return 0;
}
