// The load-test host's request reader over any text: it never throws, a request it finds valid can
// be played and ends (finite speed and seconds within their limits, a seq), and the refusal of an
// invalid one is the four-line answer the launcher reads, its reason on one line.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/support/fuzz_support.h"
#include "player/measure/file_protocol.h"
#include "player/measure/series_plan.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace sonnarius::measure;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const ParsedRequest parsed = parseRunRequest(text);
    const RunRequest& r = parsed.request;
    const std::string problem = parsed.problem();
    if (problem.empty()) {
        const bool playable = r.seq != 0 && std::isfinite(r.speed) && r.speed >= kMinSpeedPercent &&
                              r.speed <= kMaxSpeedPercent && std::isfinite(r.seconds) && r.seconds > 0.0 &&
                              r.seconds <= kMaxRunSeconds && r.workers <= kMaxPlanWorkers &&
                              (r.buffer == 0 || (r.buffer >= kMinPlanBuffer && r.buffer <= kMaxPlanBuffer));
        if (!playable) __builtin_trap();
        return 0;
    }
    sonnarius::fuzz::trace(problem);
    const std::string refusal = parsed.refusal(kRequestFile);
    if (refusal.empty()) __builtin_trap();
    const std::string answer = failureResultText(r.seq, "invalid request: " + refusal);
    if (std::count(answer.begin(), answer.end(), '\n') != 4) __builtin_trap();
    return 0;
}
