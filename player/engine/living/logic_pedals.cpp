/*
 * Gives the engine the enclosure positions held by the logic: bind looks each path up once at
 * set-up, and readPedals then reads by the stored index in the block.
 */
#include "player/engine/living/logic_pedals.h"

#include <cmath>

#include "common/realtime.h"

namespace sonnarius::engine::living {

std::string LogicEnclosurePedals::bind(const logic::LogicRuntime& runtime,
                                       const std::vector<organ::EnclosureConfig>& boxes) {
    runtime_ = &runtime;
    // Cleared first, so that binding again leaves no index from an earlier runtime.
    index_.fill(kNone);
    std::string missing;
    for (std::size_t i = 0; i < boxes.size() && i < index_.size(); ++i) {
        const auto found = runtime.analog().find(boxes[i].positionPath);
        if (found) {
            index_[i] = *found;
        } else if (missing.empty()) {
            missing = boxes[i].positionPath;
        }
    }
    return missing;
}

void LogicEnclosurePedals::readPedals(std::span<double> out) noexcept {
    SONNARIUS_REALTIME_FUNCTION();
    // Before bind the caller's values stay as they are, as they do for a box without a pedal.
    if (runtime_ == nullptr) return;
    for (std::size_t i = 0; i < out.size() && i < index_.size(); ++i) {
        double value = 1.0;
        // A value that is not a number leaves the box where an unreadable pedal leaves it: open.
        if (index_[i] != kNone && runtime_->getAnalogAt(index_[i], value) && std::isfinite(value)) out[i] = value;
    }
}

}  // namespace sonnarius::engine::living
