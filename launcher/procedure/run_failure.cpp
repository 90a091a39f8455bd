#include "launcher/procedure/run_failure.h"

#include <algorithm>
#include <cmath>

namespace sonnarius::procedure {

std::string failedRunReason(const StageResult& run) {
    const std::string& reason = run.reason;
    // The executor's texts already say what happened to the engine.
    if (run.engineLost || reason.rfind("engine", 0) == 0) return reason;
    const double voices = std::isfinite(run.maxStereo) && run.maxStereo > 0.0 ? std::round(run.maxStereo) : 0.0;
    const std::string at = " at " + std::to_string(static_cast<long long>(std::min(voices, 1e15))) + " voices";
    if (reason.empty()) return "failed" + at;
    const auto says = [&](const char* word) { return reason.find(word) != std::string::npos; };
    // What a listener would notice first: the audio dropping out, then missing stream pages, then
    // callbacks over their time.
    std::string what = "failed";
    if (says("output_dropouts"))
        what = kAudioDropoutsReason;
    else if (says("main_misses") || says("release_misses"))
        what = "stream misses";
    else if (says("DSP peak") || says("DSP window") || says("over-budget"))
        what = "overload";
    return what + at + " (" + reason + ")";
}

bool filledVoicePool(const StageResult& run, std::uint32_t poolSlots) {
    return !run.pass && run.stolenOrRefused != 0 && poolSlots != 0 &&
           std::uint64_t{run.maxSlots} + poolSlots / 50 >= poolSlots;
}

}  // namespace sonnarius::procedure
