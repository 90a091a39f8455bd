/*
 * Carries departed MIDI sources from a real-time producer to one consumer through a ring of fixed
 * records, with two counters for what the ring cannot hold. push fills a slot and then moves
 * write_; take copies a slot and then moves read_, and turns to the counters once it finds the
 * ring empty. While both run, neither side writes the other's position, so no lock is needed.
 */
#include "player/audio/midi_departures.h"

#include <algorithm>
#include <cstring>

#include "common/realtime.h"

namespace sonnarius::audio {

void MidiSourceName::assign(std::string_view name) noexcept {
    size = static_cast<std::uint32_t>(std::min(name.size(), bytes.size()));
    std::memcpy(bytes.data(), name.data(), size);
}

void MidiDepartures::push(const MidiSourceName& name, std::size_t releasedKeys) noexcept {
    SONNARIUS_REALTIME_FUNCTION();
    const std::uint32_t write = write_.load(std::memory_order_relaxed);
    // Unsigned subtraction keeps the fill level right when the counters wrap: write 2 and read
    // 4294967295 give 3 waiting.
    if (write - read_.load(std::memory_order_acquire) >= kMidiDepartureSlots) {
        // The keys go in before the count: its release makes them visible to the taker that
        // acquires it.
        unsaidKeys_.fetch_add(releasedKeys, std::memory_order_relaxed);
        unsaid_.fetch_add(1, std::memory_order_release);
        return;
    }
    Record& record = records_[write % kMidiDepartureSlots];
    record.name = name;
    record.releasedKeys = releasedKeys;
    write_.store(write + 1, std::memory_order_release);
}

std::optional<MidiSourceLoss> MidiDepartures::take() {
    const std::uint32_t read = read_.load(std::memory_order_relaxed);
    if (read != write_.load(std::memory_order_acquire)) {
        const Record& record = records_[read % kMidiDepartureSlots];
        MidiSourceLoss loss{std::string(record.name.view()), record.releasedKeys};
        // The slot is given back only after the name is copied out, or push could overwrite it
        // during the copy.
        read_.store(read + 1, std::memory_order_release);
        return loss;
    }
    const std::uint64_t unsaid = unsaid_.exchange(0, std::memory_order_acquire);
    if (unsaid == 0) return std::nullopt;
    const std::uint64_t keys = unsaidKeys_.exchange(0, std::memory_order_relaxed);
    return MidiSourceLoss{std::to_string(unsaid) + (unsaid == 1 ? " further MIDI source" : " further MIDI sources"),
                          static_cast<std::size_t>(keys)};
}

void MidiDepartures::clear() noexcept {
    // Relaxed order is enough only because no push runs meanwhile.
    read_.store(write_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    unsaid_.store(0, std::memory_order_relaxed);
    unsaidKeys_.store(0, std::memory_order_relaxed);
}

}  // namespace sonnarius::audio
