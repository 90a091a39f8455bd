#include "player/designer/live_link_state.h"

#include <cmath>
#include <limits>

#include "common/fnv1a.h"
#include "common/json_escape.h"
#include "common/realtime.h"

namespace sonnarius::live {

namespace {

const char* modeText(LivePropertyMode mode) {
    switch (mode) {
        case LivePropertyMode::State: return "state";
        case LivePropertyMode::Calculated: return "calculated";
        case LivePropertyMode::Input: break;
    }
    return "input";
}

LivePropertyMode modeOf(std::int32_t logicMode) {
    if (logicMode == 2) return LivePropertyMode::Calculated;
    if (logicMode == 1) return LivePropertyMode::State;
    return LivePropertyMode::Input;
}

}  // namespace

LiveProperty::LiveProperty(std::string path_, bool analog_, LivePropertyMode mode_, double value_)
    : path(std::move(path_)), analog(analog_), mode(mode_), value(value_) {
    jsonHead = "{\"path\":" + jsonQuoted(path) + ",\"type\":\"" + (analog ? "analog" : "digital") + "\",\"mode\":\"" +
               modeText(mode) + "\",\"value\":";
}

void LiveLinkState::clearTable() {
    properties_.clear();
    index_.clear();
}

void LiveLinkState::addProperty(std::string path, bool analog, LivePropertyMode mode, double value) {
    const auto index = static_cast<std::uint32_t>(properties_.size());
    properties_.emplace_back(std::move(path), analog, mode, value);
    index_.insert(properties_.back().path, index);  // a second entry of a path keeps no index
}

void LiveLinkState::buildTable(const logic::LogicRuntime& runtime, std::string_view logicText) {
    clearTable();
    logicHash_ = fnv1a64(logicText);
    for (const logic::LogicEntity& entity : runtime.entities()) {
        for (const logic::LogicProperty& property : entity.properties) {
            std::string path = entity.id + "." + property.name;
            const bool analog = property.type == 1;
            double value = 0.0;
            if (analog) {
                if (!runtime.getAnalog(path, value)) value = 0.0;
            } else {
                bool on = false;
                value = runtime.getDigital(path, on) && on ? 1.0 : 0.0;
            }
            addProperty(std::move(path), analog, modeOf(property.mode), value);
        }
    }
    logicTimeUs_.store(runtime.timeUs(), std::memory_order_relaxed);
}

LiveWindStatus LiveLinkState::windStatus() const {
    LiveWindStatus status;
    status.reservoirPressure = reservoirPressure_.load(std::memory_order_relaxed);
    status.reservoirFlow = reservoirFlow_.load(std::memory_order_relaxed);
    for (std::size_t i = 0; i < kWindRankSlots; ++i) {
        status.ranks[i].id = windRanks_[i].id.load(std::memory_order_relaxed);
        status.ranks[i].pressure = windRanks_[i].pressure.load(std::memory_order_relaxed);
        status.ranks[i].flow = windRanks_[i].flow.load(std::memory_order_relaxed);
    }
    return status;
}

void LiveLinkState::onRuntimeChange(const logic::RuntimeChange& change) noexcept {
    SONNARIUS_REALTIME_FUNCTION();
    if (const auto index = index_.find(change.path)) {
        properties_[*index].value.store(change.newValue, std::memory_order_relaxed);
    }
    logicTimeUs_.store(change.timeUs, std::memory_order_relaxed);
}

void LiveLinkState::publishLogicTime(std::uint64_t timeUs) noexcept {
    SONNARIUS_REALTIME_FUNCTION();
    logicTimeUs_.store(timeUs, std::memory_order_relaxed);
}

void LiveLinkState::publishWindStatus(float percent, float flow) noexcept {
    SONNARIUS_REALTIME_FUNCTION();
    reservoirPressure_.store(storedWindNumber(static_cast<double>(percent) * 100.0), std::memory_order_relaxed);
    reservoirFlow_.store(storedWindNumber(static_cast<double>(flow) * 1000.0), std::memory_order_relaxed);
}

void LiveLinkState::publishRankWind(std::uint32_t slot, std::int32_t rankId, float percent, float flow) noexcept {
    SONNARIUS_REALTIME_FUNCTION();
    if (slot >= kWindRankSlots) return;
    AtomicWindRank& rank = windRanks_[slot];
    rank.id.store(rankId, std::memory_order_relaxed);
    rank.pressure.store(storedWindNumber(static_cast<double>(percent) * 100.0), std::memory_order_relaxed);
    rank.flow.store(storedWindNumber(static_cast<double>(flow) * 1000.0), std::memory_order_relaxed);
}

std::int32_t storedWindNumber(double scaled) noexcept {
    if (std::isnan(scaled)) return 0;
    constexpr double kLowest = std::numeric_limits<std::int32_t>::min();
    constexpr double kHighest = std::numeric_limits<std::int32_t>::max();
    const double rounded = std::round(scaled);  // halves away from zero
    if (rounded <= kLowest) return std::numeric_limits<std::int32_t>::min();
    if (rounded >= kHighest) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(rounded);
}

}  // namespace sonnarius::live
