#pragma once
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The sources of a MIDI input that joined it or went away, on their way from the input's producer
// thread to the thread that says them.
namespace sonnarius::audio {

// The longest source name kept, in bytes (a JACK port's full name is at most 320).
inline constexpr std::size_t kMidiSourceNameBytes = 320;
// Changes waiting to be said; a burst beyond them is said as a count.
inline constexpr std::uint32_t kMidiChangeSlots = 64;
static_assert((kMidiChangeSlots & (kMidiChangeSlots - 1)) == 0, "a power of two: counters wrap freely");

// A source that joined the input, or went away: which it was and, when it went, the keys that went
// up with it: those it held itself, and those whose source the input could not tell (pressed
// while several sources shared one stream), which go with any source that leaves.
struct MidiSourceChange {
    bool joined = false;
    std::string name;
    std::size_t releasedKeys = 0;
    std::size_t releasedSharedKeys = 0;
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
// window's timer). The producer never waits or allocates: past the slots a change is counted and
// said with the others of its kind as one line.
class MidiSourceChanges {
public:
    void pushJoined(const MidiSourceName& name) noexcept;
    void pushLeft(const MidiSourceName& name, std::size_t releasedKeys, std::size_t releasedSharedKeys) noexcept;
    // The next change, oldest first; then, once, those that found no slot ("3 further MIDI
    // sources", with the keys they released).
    std::optional<MidiSourceChange> take();
    // Forgets what was not taken (the input opens again). Only while no producer runs.
    void clear() noexcept;

private:
    struct Record {
        bool joined = false;
        MidiSourceName name;
        std::size_t releasedKeys = 0;
        std::size_t releasedSharedKeys = 0;
    };
    bool push(const Record& record) noexcept;
    std::array<Record, kMidiChangeSlots> records_{};
    alignas(64) std::atomic<std::uint32_t> write_{0};
    alignas(64) std::atomic<std::uint32_t> read_{0};
    std::atomic<std::uint64_t> unsaidJoined_{0};
    std::atomic<std::uint64_t> unsaidLeft_{0};
    std::atomic<std::uint64_t> unsaidKeys_{0};
    std::atomic<std::uint64_t> unsaidSharedKeys_{0};
};

}  // namespace sonnarius::audio
