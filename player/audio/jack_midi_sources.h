#pragma once
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "common/mutex.h"
#include "platform/jack_client.h"
#include "player/audio/midi_input.h"
#include "player/audio/midi_source_changes.h"
#include "player/audio/midi_source_keys.h"

// The JACK side of the player's MIDI input. Its port "midi_in" is there from the start, whether a
// source was found or not, and takes any number of sources at any time (`jack_connect`). JACK
// mixes the ports connected to one port into one stream that does not say who sent what, so the
// input gives every source connected to "midi_in" a port of its own beside it ("midi_in_1",
// "midi_in_2", …), registered and connected by a thread of the input's (the keeper): a source's
// keys come through its own port and are its own, and one that leaves takes only those. The
// source stays connected to "midi_in" too, where it was put and where `jack_disconnect` takes it
// off; the cycle reads "midi_in" only while a source there has no port of its own in the cycle's
// graph yet (its keys then count as shared, as do those of sources beyond the table), so no key
// comes twice once every source has its port.
namespace sonnarius::audio {

class JackMidiSources final : public platform::JackClientHandler {
public:
    JackMidiSources(platform::JackClient& client, MidiSink& sink, MidiSourceChanges& changes, std::uint64_t (*clockMs)());
    // Ends the keeper; the owner has closed the input (beginClose, the client deactivated, releasePorts).
    ~JackMidiSources() override;
    JackMidiSources(const JackMidiSources&) = delete;
    JackMidiSources& operator=(const JackMidiSources&) = delete;

    // Before the client is activated: registers "midi_in" and becomes the client's handler.
    bool install();
    // Once the client is active: starts the keeper and connects `opened` (a source port; none when
    // empty) to "midi_in", a source that is not said as joining (the start says it). False when the
    // server refused the connection.
    bool start(const std::string& opened);
    // Stops following sources and ends the keeper; the owner then deactivates the client.
    void beginClose();
    // After the client's deactivation: every port of the input goes.
    void releasePorts();

    // "Sonnarius MIDI:midi_in".
    const std::string& doorName() const { return doorName_; }
    // The sources connected to the input as its notifications know them.
    std::size_t sourceCount() const;
    // The port of its own that `source` plays through: empty until a cycle found it connected there.
    std::string sourcePortName(const std::string& source) const;

    void process(std::uint32_t frames) noexcept override;
    void portConnection(const std::string& from, const std::string& to, bool connected) override;
    void portUnregistered(const std::string& name) override;
    void serverGone() noexcept override;

private:
    // A departure on its way to the cycle: the source's slot (kMergedSources: it had none) and name.
    struct Departure {
        std::uint8_t slot = kMergedSources;
        MidiSourceName name;
        std::uint32_t sequence = 0;
        // No other source was connected: the keys whose source could not be told were its own, as
        // each departure before took those pressed before it.
        bool last = false;
    };
    static constexpr std::uint32_t kDepartureSlots = 64;

    // A slot's port of its own as the cycle sees it: written by the keeper, nulled by a departure.
    struct LivePort {
        std::atomic<platform::JackPortHandle> port{nullptr};
        std::atomic<std::uint32_t> published{0};  // moves on with each port given (the name before it)
        std::atomic<std::uint32_t> playing{0};    // the last one a cycle found connected
        std::atomic<bool> announce{false};        // the cycle says the source as joining
        std::atomic<bool> onDoor{false};          // the source is connected to "midi_in" too
        MidiSourceName name;
    };

    // A source with a slot, under the mutex.
    struct Source {
        std::string name;  // empty: the slot is free
        bool onDoor = false;
        bool announce = true;
        std::uint32_t generation = 0;  // moves on at each join and departure
        platform::JackPortHandle own = nullptr;
        std::string ownName;
        std::uint32_t pendingSequence = 0;  // its last departure, until the cycle has handled it
    };

    // The keeper's work: give a slot's source its port, take a departed one's port away, put a
    // source connected straight to another source's port onto "midi_in" instead, or connect a
    // source to its own port again.
    struct Job {
        enum class Kind { Give, Take, Redirect, Reconnect };
        Kind kind = Kind::Give;
        std::size_t slot = 0;
        std::uint32_t generation = 0;
        platform::JackPortHandle port = nullptr;
        std::string source;
        std::string from;
    };

    bool ours(const std::string& port) const { return port.rfind(ownPrefix_, 0) == 0; }
    void join(const std::string& source);
    void leave(const std::string& source);
    void publishDoor();
    void queue(Job job);
    void keep();
    void give(const Job& job);
    void take(const Job& job);
    // Waits (up to 2 s) until no cycle runs: one that starts afterwards sees what was published
    // before. False when cycles never left room.
    bool awaitCycleOut() const;
    void read(platform::JackPortHandle port, std::uint8_t source, std::uint32_t frames) noexcept;
    void takeDepartures() noexcept;

    platform::JackClient& client_;
    MidiSink& sink_;
    MidiSourceChanges& changes_;
    std::uint64_t (*clockMs_)();
    platform::JackPortHandle door_ = nullptr;  // written before the client is activated
    std::string doorName_;
    std::string ownPrefix_;
    std::atomic<bool> closing_{false};
    std::atomic<std::uint32_t> inProcess_{0};

    // The producer's (the cycle's; the library's thread once the server went).
    MidiSourceKeys keys_;
    SourceTrackingSink tracking_;
    JackCycleSource cycleSource_;
    std::uint32_t seenDoorGeneration_ = 0;
    std::array<std::uint32_t, kMidiSourceSlots> seenPublished_{};
    std::array<platform::JackPortHandle, kMidiSourceSlots> cyclePorts_{};

    // From the notifications and the keeper to the cycle.
    std::array<LivePort, kMidiSourceSlots> live_;
    std::atomic<std::uint8_t> soleDoorSlot_{kMergedSources};
    std::atomic<std::uint32_t> doorMembers_{0};
    std::atomic<std::uint32_t> doorGeneration_{0};
    std::array<Departure, kDepartureSlots> owed_{};
    alignas(64) std::atomic<std::uint32_t> owedWrite_{0};
    alignas(64) std::atomic<std::uint32_t> owedRead_{0};
    std::atomic<std::uint32_t> owedOverflow_{0};
    std::atomic<std::uint32_t> overflowSequence_{0};  // the latest departure the overflow took
    std::atomic<std::uint32_t> handledSequence_{0};

    // The notification thread's, the keeper's and the owner's view of the sources.
    mutable Mutex mutex_;
    std::array<Source, kMidiSourceSlots> sources_;
    std::vector<std::string> unslotted_;  // connected to "midi_in" beyond the slots
    std::string quiet_;                   // the opened source, not said as joining
    std::uint32_t sequence_ = 0;
    std::deque<Job> jobs_;
    ConditionVariable jobsReady_;
    bool stopKeeper_ = false;
    std::thread keeper_;
};

}  // namespace sonnarius::audio
