#pragma once
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The sources of a MIDI input that went away, on their way from the input's producer thread to
// the thread that says them.
namespace sonnarius::audio {

// The longest source name kept, in bytes (a JACK port's full name is at most 320).
inline constexpr std::size_t kMidiSourceNameBytes = 320;
// Departures waiting to be said; a burst beyond them is said as a count.
inline constexpr std::uint32_t kMidiDepartureSlots = 64;
static_assert((kMidiDepartureSlots & (kMidiDepartureSlots - 1)) == 0, "a power of two: counters wrap freely");

// A source that went away: which it was, and how many keys it held down then (they were
// released).
struct MidiSourceLoss {
    std::string name;
    std::size_t releasedKeys = 0;
};

// A fixed source name, copied without allocating; a longer name is cut.
struct MidiSourceName {
    std::array<char, kMidiSourceNameBytes> bytes{};
    std::uint32_t size = 0;
    void assign(std::string_view name) noexcept;
    std::string_view view() const { return {bytes.data(), size}; }
};

// Single producer (the input's producer thread: a JACK process cycle, the sequencer reader, or the
// thread that took over when the JACK server went), single consumer (the supervision loop or a
// window's timer). The producer never waits or allocates: past the slots a departure is counted
// and said with the others as one line.
class MidiDepartures {
public:
    void push(const MidiSourceName& name, std::size_t releasedKeys) noexcept;
    // The next departure, oldest first; then, once, those that found no slot ("3 further MIDI
    // sources", with the keys they released).
    std::optional<MidiSourceLoss> take();
    // Forgets what was not taken (the input opens again). Only while no producer runs.
    void clear() noexcept;

private:
    struct Record {
        MidiSourceName name;
        std::size_t releasedKeys = 0;
    };
    std::array<Record, kMidiDepartureSlots> records_{};
    alignas(64) std::atomic<std::uint32_t> write_{0};
    alignas(64) std::atomic<std::uint32_t> read_{0};
    std::atomic<std::uint64_t> unsaid_{0};
    std::atomic<std::uint64_t> unsaidKeys_{0};
};

}  // namespace sonnarius::audio
