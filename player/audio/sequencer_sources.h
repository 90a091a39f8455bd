#pragma once
#include <array>
#include <cstdint>
#include <string_view>

#include "platform/alsa_sequencer.h"
#include "player/audio/midi_source_changes.h"
#include "player/audio/midi_source_keys.h"

// The sources that feed the ALSA sequencer input. Every sequencer event names its sender, so each
// source keeps its own keys: one that leaves (its port or client exits, or its subscription into
// the input ends) releases what it held and nothing of the others, and is said once, at whatever
// time and however often it comes and goes. One that joins while the input runs (subscribed to it,
// or sending to it) is said too.
namespace sonnarius::audio {

// Where the sources' names come from (the sequencer: a port's client and port name).
class SequencerPortNames {
public:
    virtual ~SequencerPortNames() = default;
    // The name of port client:port while it exists; left empty when it is not known. No
    // allocation.
    virtual void describe(int client, int port, MidiSourceName& out) const noexcept = 0;
};

// The sequencer reader's thread only (it is the ring's producer); allocation- and lock-free.
class SequencerSources {
public:
    SequencerSources(MidiSink& sink, MidiSourceChanges& changes, const SequencerPortNames& names)
        : sink_(sink), tracking_(keys_, sink), changes_(changes), names_(names) {}

    // A source known to feed the input as it opens (the opened one, one already subscribed), by its
    // name; not said as joining.
    void join(const platform::SequencerPort& port) noexcept;
    // One event of the sequencer, stamped `timeMs`: keys through the callback rule, kept per sender;
    // a subscription into the input makes its sender known; a source that leaves lets go of its keys.
    void handle(const platform::SequencerEvent& event, std::uint64_t timeMs) noexcept;
    // Every source, forgotten with its keys (nothing is said): before the reader runs again.
    void clear() noexcept;
    // Sources known now.
    std::size_t count() const noexcept;

private:
    struct Slot {
        bool used = false;
        int client = 0;
        int port = 0;
        MidiSourceName name;
    };
    // The slot of client:port, made when it is new (named `known`, else by the sequencer, and said
    // as joining when `announce`); kMergedSources when every slot is taken.
    std::uint8_t slotOf(int client, int port, bool announce, std::string_view known = {}) noexcept;
    void leave(std::uint8_t slot, std::uint64_t timeMs) noexcept;

    MidiSink& sink_;
    MidiSourceKeys keys_;
    SourceTrackingSink tracking_;
    MidiSourceChanges& changes_;
    const SequencerPortNames& names_;
    std::array<Slot, kMidiSourceSlots> slots_{};
};

}  // namespace sonnarius::audio
