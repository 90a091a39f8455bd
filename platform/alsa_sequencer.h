#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// An ALSA sequencer client with one writable port that other clients' MIDI ports feed.
struct _snd_seq;
struct snd_seq_event;

namespace sonnarius::platform {

struct SequencerPort {
    int client = 0;
    int port = 0;
    std::string name;  // "<client name>:<port name>"
};

struct SequencerEvent {
    // SourceJoined: a subscription into this client's port began (`aconnect`); SourceGone: a port
    // or client (port −1) went away, or a subscription into this client's port ended.
    enum class Kind { None, Message, SourceJoined, SourceGone, Error };
    Kind kind = Kind::None;
    std::uint8_t bytes[3] = {0, 0, 0};  // a channel message: status, first and second data byte
    int client = 0;                     // the sender (a message) or the client/port that went away
    int port = 0;
};

// One event of the sequencer as the MIDI input handles it: note, controller, program, pressure
// and pitch-bend events become channel message bytes; the start of a subscription into the port
// `selfClient`:`selfPort` SourceJoined (its sender's port); the exit of a port or client, and the
// end of a subscription into that port (`aconnect -d`), SourceGone; anything else None.
SequencerEvent sequencerEventOf(const snd_seq_event& event, int selfClient = -1, int selfPort = -1) noexcept;

// A port another client offers, as the sequencer describes it.
struct SequencerPortInfo {
    int client = 0;
    int port = 0;
    unsigned capability = 0;  // SND_SEQ_PORT_CAP_* bits
    unsigned type = 0;        // SND_SEQ_PORT_TYPE_* bits
    std::string clientName;
    std::string portName;
};

// The ports a player can read keys from: readable and subscribable, exported, MIDI, neither the
// player's own client `self` nor the system client; in client then port order, so that a device
// index means the same port from one start to the next.
std::vector<SequencerPort> sequencerSourcePorts(std::vector<SequencerPortInfo> ports, int self);

class AlsaSequencer;

struct SequencerOpenResult {
    std::unique_ptr<AlsaSequencer> sequencer;
    std::string error;
};

class AlsaSequencer {
public:
    static SequencerOpenResult open(const std::string& clientName);
    ~AlsaSequencer();
    AlsaSequencer(const AlsaSequencer&) = delete;
    AlsaSequencer& operator=(const AlsaSequencer&) = delete;

    // "<client>:<port>" of the port other clients subscribe to ("128:0"), as `aconnect` takes it.
    std::string address() const;
    // Readable, subscribable MIDI ports of other clients, by client and port number.
    std::vector<SequencerPort> sourcePorts() const;
    bool connectFrom(const SequencerPort& source);
    // The ports subscribed into this client's port, named as sourcePorts names them.
    std::vector<SequencerPort> subscribers() const;
    // "<client name>:<port name>" of a port that still exists, written into `out` (cut to `size`)
    // without allocating; returns its length, 0 when the port is not known. Any thread.
    std::size_t describePort(int client, int port, char* out, std::size_t size) const noexcept;
    // Waits up to `timeoutMs` for one event; note, controller, program, pressure and pitch-bend
    // events come back as channel message bytes, the exit of a port or client and the end of a
    // subscription into this client's port as SourceGone.
    SequencerEvent read(int timeoutMs) noexcept;

private:
    AlsaSequencer(_snd_seq* seq, int port) : seq_(seq), port_(port) {}
    _snd_seq* seq_;
    int port_;
};

}  // namespace sonnarius::platform
