/*
 * Passes joins and departures of MIDI sources from one real-time producer to one consumer, in
 * order, through a ring of fixed records. What finds the ring full is only counted, joins apart
 * from departures, and take reports those sums once it sees no waiting record. The producer owns
 * write_ and the consumer read_; clear resets both sides' state and so needs them at rest.
 */
#include "player/audio/midi_source_changes.h"

#include <algorithm>
#include <cstring>

#include "common/realtime.h"

namespace sonnarius::audio {

void MidiSourceName::assign(std::string_view name) noexcept {
    // A longer name is cut to the buffer, and no terminating zero is kept: size alone marks the
    // end.
    size = static_cast<std::uint32_t>(std::min(name.size(), bytes.size()));
    std::memcpy(bytes.data(), name.data(), size);
}

bool MidiSourceChanges::push(const Record& record) noexcept {
    SONNARIUS_REALTIME_FUNCTION();
    const std::uint32_t write = write_.load(std::memory_order_relaxed);
    // The acquire pairs with the release in take, so a slot counted as free has been fully copied
    // out. The unsigned difference stays right when the counters wrap, and the slot index does as
    // long as the number of slots is a power of two.
    if (write - read_.load(std::memory_order_acquire) >= kMidiChangeSlots) return false;
    records_[write % kMidiChangeSlots] = record;
    // Published after the record is written, or the taker could read a half-filled slot.
    write_.store(write + 1, std::memory_order_release);
    return true;
}

void MidiSourceChanges::pushJoined(const MidiSourceName& name) noexcept {
    SONNARIUS_REALTIME_FUNCTION();
    Record record;
    record.joined = true;
    record.name = name;
    // A join holds no keys, so its count alone is enough when the ring is full.
    if (!push(record)) unsaidJoined_.fetch_add(1, std::memory_order_release);
}

void MidiSourceChanges::pushLeft(const MidiSourceName& name, std::size_t releasedKeys,
                                 std::size_t releasedSharedKeys) noexcept {
    SONNARIUS_REALTIME_FUNCTION();
    Record record;
    record.name = name;
    record.releasedKeys = releasedKeys;
    record.releasedSharedKeys = releasedSharedKeys;
    if (push(record)) return;
    // Both key sums are added before the count, whose release makes them visible to the taker that
    // acquires it.
    unsaidKeys_.fetch_add(releasedKeys, std::memory_order_relaxed);
    unsaidSharedKeys_.fetch_add(releasedSharedKeys, std::memory_order_relaxed);
    unsaidLeft_.fetch_add(1, std::memory_order_release);
}

namespace {
std::string furtherSources(std::uint64_t n) {
    return std::to_string(n) + (n == 1 ? " further MIDI source" : " further MIDI sources");
}
}  // namespace

// Gives one change per call, so a caller repeats it until it gets nothing. With the ring empty, 3
// uncounted joins and 2 departures left over take two calls: "3 further MIDI sources" joined, then
// "2 further MIDI sources" left.
std::optional<MidiSourceChange> MidiSourceChanges::take() {
    const std::uint32_t read = read_.load(std::memory_order_relaxed);
    if (read != write_.load(std::memory_order_acquire)) {
        const Record& record = records_[read % kMidiChangeSlots];
        MidiSourceChange change{record.joined, std::string(record.name.view()), record.releasedKeys,
                                record.releasedSharedKeys};
        // After the copy, for two reasons: push may reuse the slot from here on, and if building
        // the string throws, the change is still waiting.
        read_.store(read + 1, std::memory_order_release);
        return change;
    }
    if (const std::uint64_t joined = unsaidJoined_.exchange(0, std::memory_order_acquire); joined > 0)
        return MidiSourceChange{true, furtherSources(joined), 0, 0};
    const std::uint64_t left = unsaidLeft_.exchange(0, std::memory_order_acquire);
    if (left == 0) return std::nullopt;
    // Relaxed is enough, as the acquire on the departure count already covers the keys added
    // before it.
    const std::uint64_t keys = unsaidKeys_.exchange(0, std::memory_order_relaxed);
    const std::uint64_t shared = unsaidSharedKeys_.exchange(0, std::memory_order_relaxed);
    return MidiSourceChange{false, furtherSources(left), static_cast<std::size_t>(keys), static_cast<std::size_t>(shared)};
}

void MidiSourceChanges::clear() noexcept {
    // Moving the reading position up to the writing one empties the ring without touching its
    // records.
    read_.store(write_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    for (auto* counter : {&unsaidJoined_, &unsaidLeft_, &unsaidKeys_, &unsaidSharedKeys_})
        counter->store(0, std::memory_order_relaxed);
}

}  // namespace sonnarius::audio
