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
        if (!on) {
            // Owed: the block releases the key once it has taken what came before.
            owedRelease_[channel][note - kMidiLowNote].store(1, std::memory_order_relaxed);
            owedTimeMs_.store(timeMs, std::memory_order_relaxed);
            releasesOwed_.store(1, std::memory_order_release);
        }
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
    // The flag first: a release was owed only after every event before it was written, so the
    // head read after it covers them all.
    const bool owed = releasesOwed_.exchange(0, std::memory_order_acq_rel) != 0;
    const std::uint32_t head = head_.load(std::memory_order_acquire);
    std::uint32_t tail = tail_.load(std::memory_order_relaxed);
    std::size_t n = 0;
    while (tail != head && n < out.size()) {
        out[n++] = events_[tail % kMidiRingEvents];
        ++tail;
        tail_.store(tail, std::memory_order_release);
    }
    if (!owed) return n;
    if (tail != head) {
        // Events before the owed releases are still waiting: the next drain hands them out.
        releasesOwed_.store(1, std::memory_order_release);
        return n;
    }
    const std::uint64_t timeMs = owedTimeMs_.load(std::memory_order_relaxed);
    bool left = false;
    for (std::uint8_t channel = 0; channel < kMidiRingChannels; ++channel) {
        for (std::size_t key = 0; key < kMidiKeys; ++key) {
            std::atomic<std::uint8_t>& owedKey = owedRelease_[channel][key];
            if (owedKey.load(std::memory_order_relaxed) == 0) continue;
            if (n == out.size()) {
                left = true;
                continue;
            }
            // Taken by exchange: a release owed again meanwhile stays for the next drain.
            if (owedKey.exchange(0, std::memory_order_relaxed) == 0) continue;
            // A key pressed again since then is held: its press came after the lost release.
            if (keyState_[channel][key].load(std::memory_order_relaxed) != 0) continue;
            MidiInputEvent& event = out[n++];
            event.note = static_cast<std::uint8_t>(kMidiLowNote + key);
            event.channel = channel;
            event.on = 0;
            event.timeMs = timeMs;
        }
    }
    if (left) releasesOwed_.store(1, std::memory_order_release);
    return n;
}

bool MidiInputRing::keyDown(std::uint8_t channel, std::uint8_t note) const {
    if (channel >= kMidiRingChannels || note < kMidiLowNote || note > kMidiHighNote) return false;
    return keyState_[channel][note - kMidiLowNote].load(std::memory_order_relaxed) != 0;
}

}  // namespace sonnarius::engine::block
