/*
 * Keeps the table of logic properties that both sides of the designer link work on. buildTable
 * fills it from a logic runtime; after that, runtime changes, logic time and wind figures are
 * stored into atomics, and windStatus reads the wind figures back. Property writes run the other
 * way, through a ring or as owed writes, and popPropertySet merges the two in order. Rebuilding
 * changes plain containers without a lock, so nothing else may use the table meanwhile.
 */
#include "player/designer/live_link_state.h"

#include <algorithm>
#include <cmath>
#include <cstring>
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

// Modes other than 1 and 2 count as input.
LivePropertyMode modeOf(std::int32_t logicMode) {
    if (logicMode == 2) return LivePropertyMode::Calculated;
    if (logicMode == 1) return LivePropertyMode::State;
    return LivePropertyMode::Input;
}

}  // namespace

// The JSON text up to the value is built once here and left open after "value":. It reads the
// member `path`, since `path_` has already been moved from.
LiveProperty::LiveProperty(std::string path_, bool analog_, LivePropertyMode mode_, double value_)
    : path(std::move(path_)), analog(analog_), mode(mode_), value(value_) {
    jsonHead = "{\"path\":" + jsonQuoted(path) + ",\"type\":\"" + (analog ? "analog" : "digital") + "\",\"mode\":\"" +
               modeText(mode) + "\",\"value\":";
}

void LiveLinkState::clearTable() {
    properties_.clear();
    index_.clear();
    owedOrder_.clear();
    // Drops the writes still owed: their entries index the old table, and with read equal to write
    // popPropertySet never takes a remainder by the now empty order's size.
    owedRead_.store(owedWrite_.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

void LiveLinkState::addProperty(std::string path, bool analog, LivePropertyMode mode, double value) {
    const auto index = static_cast<std::uint32_t>(properties_.size());
    properties_.emplace_back(std::move(path), analog, mode, value);
    index_.insert(properties_.back().path, index);  // a second entry of a path keeps no index
    // One slot per property is enough, because a property is owed at most once at a time. Resizing
    // changes which slot a counter falls on, so nothing may be owed while the table grows.
    owedOrder_.resize(properties_.size());
}

// Keeps only the latest value per property. The write counter is loaded and stored in separate
// steps, so one thread at a time may call this, and `index` must be in the table.
void LiveLinkState::oweWrite(std::uint32_t index, double value) noexcept {
    LiveProperty& property = properties_[index];
    property.owedValue.store(value, std::memory_order_relaxed);
    // Already owed: the engine takes the new value with the old place in the order.
    if (property.owed.exchange(1, std::memory_order_acq_rel) != 0) return;
    const std::uint64_t write = owedWrite_.load(std::memory_order_relaxed);
    // Remembers how much the ring had been given, so that this write stays behind those. The
    // release store below then makes the entry visible to the reader.
    owedOrder_[write % owedOrder_.size()] = {index, propertyRing_.written()};
    owedWrite_.store(write + 1, std::memory_order_release);
}

bool LiveLinkState::popPropertySet(LiveSetCommand& out) noexcept {
    SONNARIUS_REALTIME_FUNCTION();
    const std::uint64_t read = owedRead_.load(std::memory_order_relaxed);
    if (read != owedWrite_.load(std::memory_order_acquire)) {
        // The signed difference keeps the order when the counters wrap. With ringPosition 5 and
        // taken 3 it is -2, so the ring is popped first; at 5 taken it is 0 and the owed write
        // goes out.
        const OwedEntry entry = owedOrder_[read % owedOrder_.size()];
        // Its turn once the ring's writes from before it are taken.
        if (static_cast<std::int32_t>(propertyRing_.taken() - entry.ringPosition) >= 0) {
            // The slot is given up before the flag is cleared; the other way round, a new owed
            // write could find the order full and overwrite an unread entry.
            owedRead_.store(read + 1, std::memory_order_release);
            LiveProperty& property = properties_[entry.index];
            // Cleared before the value is read: a write owed meanwhile is either read here or
            // owed again behind.
            property.owed.exchange(0, std::memory_order_acq_rel);
            out.analog = property.analog ? 1 : 0;
            // Longer paths are cut to 191 bytes, leaving room for the NUL.
            const std::size_t size = std::min(property.path.size(), out.path.size() - 1);
            std::memcpy(out.path.data(), property.path.data(), size);
            out.path[size] = '\0';
            out.value = property.owedValue.load(std::memory_order_acquire);
            return true;
        }
    }
    return propertyRing_.pop(out);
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
                // A failed read counts as 0, as it does for a digital property below.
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

// Each number is loaded on its own, so the result may mix figures from two publishes.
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

// A path outside the table changes no value, but the logic time still moves on. Of two entries
// with the same path, only the first is updated.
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
    // Stored as whole hundredths of a percent, and the flow as thousandths: 97.5 becomes 9750, a
    // flow of 1.25 becomes 1250.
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

// Rounds to the nearest whole number, 2.5 to 3 and -2.5 to -3. Casting a NaN or an out-of-range
// double to an integer is undefined, so NaN gives 0 and larger magnitudes, infinities included,
// stop at the type's limits.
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
