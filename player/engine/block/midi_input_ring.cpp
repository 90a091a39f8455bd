#include "player/engine/block/midi_input_ring.h"

#include "common/realtime.h"

namespace sonnarius::engine::block {

bool MidiInputRing::pushKey(std::uint8_t channel, std::uint8_t note, bool on, std::uint64_t timeMs) noexcept {
    SONNARIUS_REALTIME_FUNCTION();
    if (channel >= kMidiRingChannels || note < kMidiLowNote || note > kMidiHighNote) return false;
    // The key table follows the keyboard even when the ring is full.
    keyState_[channel][note - kMidiLowNote].store(on ? 1 : 0, std::memory_order_relaxed);
    const std::uint32_t head = head_.load(std::memory_order_relaxed);
    if (head - tail_.load(std::memory_order_acquire) >= kMidiRingEvents) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    MidiInputEvent& event = events_[head % kMidiRingEvents];
    event.note = note;
    event.channel = channel;
    event.on = on ? 1 : 0;
    event.timeMs = timeMs;
    head_.store(head + 1, std::memory_order_release);
    return true;
}

void MidiInputRing::allNotesOff(std::uint8_t channel) noexcept {
    SONNARIUS_REALTIME_FUNCTION();
    if (channel >= kMidiRingChannels) return;
    for (auto& key : keyState_[channel]) key.store(0, std::memory_order_relaxed);
    allNotesOff_.store(1, std::memory_order_release);
}

std::size_t MidiInputRing::drain(std::span<MidiInputEvent> out) noexcept {
    SONNARIUS_REALTIME_FUNCTION();
    const std::uint32_t head = head_.load(std::memory_order_acquire);
    std::uint32_t tail = tail_.load(std::memory_order_relaxed);
    std::size_t n = 0;
    while (tail != head && n < out.size()) {
        out[n++] = events_[tail % kMidiRingEvents];
        ++tail;
        tail_.store(tail, std::memory_order_release);
    }
    return n;
}

bool MidiInputRing::keyDown(std::uint8_t channel, std::uint8_t note) const {
    if (channel >= kMidiRingChannels || note < kMidiLowNote || note > kMidiHighNote) return false;
    return keyState_[channel][note - kMidiLowNote].load(std::memory_order_relaxed) != 0;
}

}  // namespace sonnarius::engine::block
