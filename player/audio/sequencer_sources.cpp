/*
 * Gives each sequencer address, a client and port, a slot whose index is also its source number in
 * the key table. handle() takes the events: a message is parsed into the tracking sink under its
 * source's number, and a departure releases that source's keys and queues the change to be said.
 * Sources that find no slot share the merged group and are not announced when they join.
 */
#include "player/audio/sequencer_sources.h"

#include <charconv>

#include "common/realtime.h"

namespace sonnarius::audio {

namespace {
// "<client>:<port>" for a source the sequencer no longer names.
void numericName(int client, int port, MidiSourceName& out) noexcept {
    char* begin = out.bytes.data();
    char* const end = begin + out.bytes.size();
    // to_chars writes no terminator, so the name is bounded by `size` alone: client 128, port 0
    // gives "128:0" and 5.
    char* at = std::to_chars(begin, end, client).ptr;
    if (at < end) *at++ = ':';
    at = std::to_chars(at, end, port).ptr;
    out.size = static_cast<std::uint32_t>(at - begin);
}
}  // namespace

std::uint8_t SequencerSources::slotOf(int client, int port, bool announce, std::string_view known) noexcept {
    Slot* free = nullptr;
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        Slot& slot = slots_[i];
        // The scan goes on past a free slot, since the address may sit in a later one and must not
        // get two.
        if (slot.used && slot.client == client && slot.port == port) return static_cast<std::uint8_t>(i);
        if (!slot.used && free == nullptr) free = &slot;
    }
    if (free == nullptr) return kMergedSources;
    free->used = true;
    free->client = client;
    free->port = port;
    if (!known.empty()) {
        free->name.assign(known);
    } else {
        // Emptied first, so that a slot's former name cannot pass for this source's if describe()
        // finds none; size 0 then selects the numeric name.
        free->name.size = 0;
        names_.describe(client, port, free->name);
    }
    if (free->name.size == 0) numericName(client, port, free->name);
    if (announce) changes_.pushJoined(free->name);
    return static_cast<std::uint8_t>(free - slots_.data());
}

// Enters a source without announcing it; one already in a slot keeps its name.
void SequencerSources::join(const platform::SequencerPort& port) noexcept {
    slotOf(port.client, port.port, false, port.name);
}

void SequencerSources::leave(std::uint8_t index, std::uint64_t timeMs) noexcept {
    Slot& slot = slots_[index];
    // The keys of sources beyond the slots cannot be told apart: they go with any source.
    const MidiKeysReleased released = keys_.leave(midiSourceBit(index) | midiSourceBit(kMergedSources), timeMs, sink_);
    changes_.pushLeft(slot.name, released.own, released.shared);
    // Freed after its keys are cleared, so the next source given this index inherits no holds.
    slot.used = false;
}

void SequencerSources::handle(const platform::SequencerEvent& event, std::uint64_t timeMs) noexcept {
    SONNARIUS_REALTIME_FUNCTION();
    switch (event.kind) {
        case platform::SequencerEvent::Kind::Message:
            // Set before parsing, because the tracking sink books the keys under the current
            // source. A first message from an unknown source also joins it.
            tracking_.setSource(slotOf(event.client, event.port, true));
            handleMidiMessage(event.bytes[0], event.bytes[1], event.bytes[2], timeMs, tracking_);
            return;
        case platform::SequencerEvent::Kind::SourceJoined: slotOf(event.client, event.port, true); return;
        case platform::SequencerEvent::Kind::SourceGone: {
            bool known = false;
            for (std::size_t i = 0; i < slots_.size(); ++i) {
                const Slot& slot = slots_[i];
                // Port −1 stands for the whole client, so all its slots leave in turn. Merged keys
                // go with the first; a key two of its ports hold goes up with the last.
                if (!slot.used || slot.client != event.client || (event.port != -1 && slot.port != event.port))
                    continue;
                known = true;
                leave(static_cast<std::uint8_t>(i), timeMs);
            }
            if (!known) {
                // Perhaps one of the sources beyond the slots: their keys go, said when there were any.
                const MidiKeysReleased released = keys_.leave(midiSourceBit(kMergedSources), timeMs, sink_);
                // Only the merged group leaves here, so the own count is 0.
                if (released.shared > 0) {
                    MidiSourceName name;
                    numericName(event.client, event.port, name);
                    changes_.pushLeft(name, 0, released.shared);
                }
            }
            return;
        }
        default: return;
    }
}

// Forgets sources and holds without sending releases or queuing changes.
void SequencerSources::clear() noexcept {
    for (Slot& slot : slots_) slot.used = false;
    keys_ = MidiSourceKeys{};
}

std::size_t SequencerSources::count() const noexcept {
    std::size_t n = 0;
    for (const Slot& slot : slots_) n += slot.used ? 1 : 0;
    return n;
}

}  // namespace sonnarius::audio
