#include "launcher/procedure/run_failure.h"

#include <algorithm>
#include <cmath>

namespace sonnarius::procedure {

std::string failedRunReason(const StageResult& run) {
    const std::string& reason = run.reason;
    // The executor's texts already say what happened to the engine.
    if (reason.rfind("engine", 0) == 0) return reason;
    const double voices = std::isfinite(run.maxStereo) && run.maxStereo > 0.0 ? std::round(run.maxStereo) : 0.0;
    const std::string at = " at " + std::to_string(static_cast<long long>(std::min(voices, 1e15))) + " voices";
    if (reason.empty()) return "failed" + at;
    std::string what = "overload";
    if (reason.find("output_dropouts") != std::string::npos)
        what = "audio dropouts";
    else if (reason.find("main_misses") != std::string::npos || reason.find("release_misses") != std::string::npos)
        what = "stream misses";
    return what + at + " (" + reason + ")";
}

}  // namespace sonnarius::procedure
