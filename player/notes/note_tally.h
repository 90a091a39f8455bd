#pragma once
#include <array>
#include <atomic>
#include <bitset>
#include <cstdint>

#include "player/midifile/midi_file.h"
#include "player/notes/note_routes.h"

// The counts of struck notes by their fate, and what the words about them name: the channels that
// reached no manual and the keys that lay outside a compass.
namespace sonnarius::notes {

struct NoteTally {
    std::uint64_t notes = 0;  // keys struck
    std::array<std::uint64_t, kNoteFates> byFate{};
    std::uint16_t unroutedChannels = 0;                    // bit c: channel c had a note reaching no manual
    std::bitset<kKeys> outsideEvery;                       // keys outside every compass
    std::array<std::bitset<kKeys>, kChannels> outsideOwn;  // per channel: keys outside its manuals' compass

    void add(std::uint8_t channel, std::uint8_t note, NoteFate fate);
    std::uint64_t count(NoteFate fate) const { return byFate[static_cast<std::size_t>(fate)]; }
    // Notes that reached a manual within its compass, whether a stop was drawn or not.
    std::uint64_t reached() const { return count(NoteFate::plays) + count(NoteFate::noStop); }
    // The notes that sounded no pipe, for every reason.
    std::uint64_t unplayed() const { return notes - count(NoteFate::plays); }
    // No note reached a manual (also: no note at all).
    bool playsNothing() const { return reached() == 0; }
    // No stop was drawn: the notes that reached a manual sounded only the organ's noises.
    void noStopDrawn();
    NoteTally& operator+=(const NoteTally& other);
};

// The keys a score strikes, at `speed` and cut to [clipStartSeconds, clipEndSeconds) of output
// time (clipEndSeconds <= 0: no end), each judged by `routes`: with a cut, the keys it plays from
// its start because they are held there count as struck too, as often as they are held.
NoteTally tallyScore(const midifile::MidiScore& score, const NoteRoutes& routes, double speed = 1.0,
                     double clipStartSeconds = 0.0, double clipEndSeconds = 0.0);

// The live input's tally: counted on the MIDI input thread, read by any thread. Counting takes
// atomic additions only.
class LiveNoteTally {
public:
    explicit LiveNoteTally(NoteRoutes routes) : routes_(std::move(routes)) {}
    LiveNoteTally(const LiveNoteTally&) = delete;
    LiveNoteTally& operator=(const LiveNoteTally&) = delete;

    // MIDI input thread: `note` (0..127) was struck on `channel` (0..15).
    void struck(std::uint8_t channel, std::uint8_t note) noexcept;
    // Any thread: whether a stop is drawn now; while none is, notes that reach a manual count as
    // sounding no pipe.
    void setStopDrawn(bool drawn) noexcept { stopDrawn_.store(drawn, std::memory_order_relaxed); }
    NoteTally snapshot() const;
    const NoteRoutes& routes() const { return routes_; }

private:
    using KeyBits = std::array<std::atomic<std::uint64_t>, 2>;
    static void setBit(KeyBits& bits, std::uint8_t note) noexcept;

    const NoteRoutes routes_;
    std::atomic<bool> stopDrawn_{true};
    std::array<std::atomic<std::uint64_t>, kNoteFates> byFate_{};
    std::atomic<std::uint16_t> unrouted_{0};
    KeyBits every_{};
    std::array<KeyBits, kChannels> own_{};
};

}  // namespace sonnarius::notes
