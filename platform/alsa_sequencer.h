#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// An ALSA sequencer client with one writable port that other clients' MIDI ports feed.
struct _snd_seq;

namespace sonnarius::platform {

struct SequencerPort {
    int client = 0;
    int port = 0;
    std::string name;  // "<client name>:<port name>"
};

struct SequencerEvent {
    enum class Kind { None, Message, SourceGone, Error };
    Kind kind = Kind::None;
    std::uint8_t bytes[3] = {0, 0, 0};  // a channel message: status, first and second data byte
    int client = 0;                     // the sender (a message) or the client/port that went away
    int port = 0;
};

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

    // Readable, subscribable MIDI ports of other clients, by client and port number.
    std::vector<SequencerPort> sourcePorts() const;
    bool connectFrom(const SequencerPort& source);
    // Waits up to `timeoutMs` for one event; note, controller, program, pressure and pitch-bend
    // events come back as channel message bytes, the exit of a port or client as SourceGone.
    SequencerEvent read(int timeoutMs) noexcept;

private:
    AlsaSequencer(_snd_seq* seq, int port) : seq_(seq), port_(port) {}
    _snd_seq* seq_;
    int port_;
};

}  // namespace sonnarius::platform
