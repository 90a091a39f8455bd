#include "player/program/series_hosting.h"

#include <algorithm>
#include <stdexcept>

#include "player/engine/render_coordinator.h"
#include "player/pages/stream_service.h"

namespace sonnarius::program {

std::optional<measure::SeriesPlan> referenceSeriesPlan(const char* variable) {
    const std::string path = measure::referencePlanPath(variable);
    if (path.empty()) return std::nullopt;
    measure::SeriesPlan plan = measure::readSeriesPlan(path);
    if (!plan.error.empty()) throw std::runtime_error(plan.error);
    return plan;
}

std::uint32_t renderWorkersFor(std::uint32_t requested, const measure::SeriesPlan* plan) {
    std::uint32_t workers = requested;
    if (plan != nullptr) {
        for (const std::uint32_t w : plan->workers) workers = std::max(workers, w);
    }
    return std::clamp<std::uint32_t>(workers, 1, engine::kMaxRenderWorkers);
}

bool HostConductor::takeConfiguration(SeriesConfiguration& out) {
    std::uint32_t workers = 0, buffer = 0;
    if (!conductor_.takeConfiguration(workers, buffer)) return false;
    out.workers = workers;
    out.bufferFrames = static_cast<std::int32_t>(std::min<std::uint32_t>(buffer, 0x7FFFFFFF));
    out.ioWorkers = conductor_.currentIoWorkers();
    return true;
}

void HostConductor::setBlockTiming(std::uint64_t frequency, std::int32_t frames, std::int32_t sampleRate) {
    conductor_.setBlockTiming(static_cast<std::int64_t>(frequency), static_cast<std::uint32_t>(std::max(frames, 0)),
                              static_cast<std::uint32_t>(std::max(sampleRate, 0)));
}

void EngineWorkerControl::setActiveIoWorkers(std::uint32_t workers) {
    snstream::setActiveIoWorkers(static_cast<int>(std::min<std::uint32_t>(workers, 64)));
}

}  // namespace sonnarius::program
