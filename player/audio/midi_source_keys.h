#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "player/audio/midi_input.h"

// Which of the sources feeding one MIDI input holds which key, so that a source that leaves takes
// its keys with it and nothing else: an input's sources merge into one stream of keys, and a key
// whose source has gone must not sound on.
namespace sonnarius::audio {

// Sources told apart at once; a source beyond them shares the merged group.
inline constexpr std::size_t kMidiSourceSlots = 32;
// The group of keys whose source cannot be told (several sources merged into one port, or a
// source beyond the slots): any of its sources that leaves takes all of them.
inline constexpr std::uint8_t kMergedSources = kMidiSourceSlots;
static_assert(kMidiSourceSlots + 1 <= 64, "a set of leaving sources is one 64-bit mask");

using MidiSourceMask = std::uint64_t;
constexpr MidiSourceMask midiSourceBit(std::uint8_t source) { return MidiSourceMask{1} << source; }

struct MidiKeysReleased {
    std::size_t own = 0;
    std::size_t shared = 0;
};

// The input's producer thread only (it feeds the ring and takes departures in order with the keys);
// allocation- and lock-free.
class MidiSourceKeys {
public:
    // `source` (a slot or kMergedSources) pressed the key.
    void press(std::uint8_t source, std::uint8_t channel, std::uint8_t note) noexcept;
    // `source` let the key go. A told-apart source lets go of its own hold and of the merged
    // group's (its press may have come through the shared input too, or before it was told apart);
    // the merged group, which cannot say who sent it, lets go of its own hold, or of every hold when
    // it holds none. True when no source holds the key any more: only then does it go up on the
    // input.
    bool release(std::uint8_t source, std::uint8_t channel, std::uint8_t note) noexcept;
    // All notes off on `channel`.
    void releaseChannel(std::uint8_t channel) noexcept;
    bool holds(std::uint8_t source, std::uint8_t channel, std::uint8_t note) const noexcept;

    // The sources of `leaving` left: every key they held that no staying source holds goes up
    // through `sink`, stamped `timeMs`, and the leaving sources hold nothing afterwards. Returns
    // how many keys went up: those a told-apart leaving source held, and those only the merged
    // group held.
    MidiKeysReleased leave(MidiSourceMask leaving, std::uint64_t timeMs, MidiSink& sink) noexcept;

private:
    // Bit (note − 36) of word [source][channel].
    using Row = std::array<std::uint64_t, engine::block::kMidiRingChannels>;
    std::array<Row, kMidiSourceSlots + 1> keys_{};
};

// Whose keys a JACK cycle brings, where the port mixes its sources: the one source the connection
// notifications know, when the cycle's graph has exactly one connection and that source was
// already the known one in the cycle before. A notification can come before the cycle's graph
// shows the change (the server switches graphs at a cycle's start), so in the first cycle after
// the known source changed the graph may still hold the old one: its keys then count as merged,
// which any departure releases, never as the new source's, which would keep them past the old
// one's departure. Producer thread only.
class JackCycleSource {
public:
    // `knownSole`: the notifications' only source (kMergedSources: none, or several);
    // `connections`: the ports feeding the port in this cycle.
    std::uint8_t next(std::uint8_t knownSole, std::uint32_t connections) noexcept {
        const bool settled = knownSole == previous_;
        previous_ = knownSole;
        return settled && connections == 1 ? knownSole : kMergedSources;
    }

private:
    std::uint8_t previous_ = kMergedSources;
};

// A sink in front of the input's real one that keeps the key table of the source whose message
// it is handed (set before each message): a key sounds while any source holds it, so a release
// goes on only from its last holder. Producer thread only.
class SourceTrackingSink final : public MidiSink {
public:
    SourceTrackingSink(MidiSourceKeys& keys, MidiSink& next) : keys_(keys), next_(next) {}
    void setSource(std::uint8_t source) noexcept { source_ = source; }
    void noteEvent(const MidiInputEvent& event) noexcept override;
    void keyStruck(std::uint8_t channel, std::uint8_t note) noexcept override { next_.keyStruck(channel, note); }
    void allNotesOff(std::uint8_t channel) noexcept override;

private:
    MidiSourceKeys& keys_;
    MidiSink& next_;
    std::uint8_t source_ = kMergedSources;
};

}  // namespace sonnarius::audio
