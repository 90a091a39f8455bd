/*
 * Receives MIDI through an ALSA sequencer client with one input port. open creates the client and
 * port and subscribes to the system's announcements, and connectFrom adds a source. read then
 * hands out one event at a time, which sequencerEventOf turns into a three-byte message or a
 * notice that a source joined or went. Choosing source ports and translating events are free
 * functions that work on plain data, without an open sequencer.
 */
#include "platform/alsa_sequencer.h"
#include "platform/audio_library_messages.h"

#include <alsa/asoundlib.h>
#include <poll.h>

#include <algorithm>

#include "platform/library_wait.h"

namespace sonnarius::platform {

SequencerOpenResult AlsaSequencer::open(const std::string& clientName) {
    SequencerOpenResult result;
    keepAudioLibraryMessagesOffTheTerminal();
    snd_seq_t* seq = nullptr;
    const LibraryWait wait(alsaSequencerWait());
    // Non-blocking, so that read can look for an event first and then wait in poll with a time
    // limit.
    int code = snd_seq_open(&seq, "default", SND_SEQ_OPEN_INPUT, SND_SEQ_NONBLOCK);
    if (code < 0) {
        result.error = std::string("ALSA sequencer unavailable (") + snd_strerror(code) + ")";
        return result;
    }
    snd_seq_set_client_name(seq, clientName.c_str());
    // The capabilities are seen from the other side: other clients may write to this port and may
    // subscribe it to their output.
    const int port = snd_seq_create_simple_port(seq, "MIDI in", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                                SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    if (port < 0) {
        // No AlsaSequencer owns the handle yet, so its destructor cannot close it.
        snd_seq_close(seq);
        result.error = std::string("ALSA sequencer port cannot be created (") + snd_strerror(port) + ")";
        return result;
    }
    // The system announcements tell when a source port or client goes away.
    snd_seq_connect_from(seq, port, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE);
    result.sequencer.reset(new AlsaSequencer(seq, port));
    return result;
}

AlsaSequencer::~AlsaSequencer() { snd_seq_close(seq_); }

std::vector<SequencerPort> sequencerSourcePorts(std::vector<SequencerPortInfo> ports, int self) {
    std::vector<SequencerPort> sources;
    // READ lets other clients take events from a port, and SUBS_READ lets them do so by
    // subscription, which is how connectFrom attaches. A port with just one of the two is left
    // out.
    const unsigned needed = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
    for (const SequencerPortInfo& p : ports) {
        if (p.client == self || p.client == SND_SEQ_CLIENT_SYSTEM) continue;
        if ((p.capability & needed) != needed || (p.capability & SND_SEQ_PORT_CAP_NO_EXPORT) != 0) continue;
        if ((p.type & SND_SEQ_PORT_TYPE_MIDI_GENERIC) == 0) continue;
        sources.push_back({p.client, p.port, p.clientName + ":" + p.portName});
    }
    std::sort(sources.begin(), sources.end(), [](const SequencerPort& a, const SequencerPort& b) {
        // Ordered by client number, then port: 20:0, 20:1, 24:0.
        return a.client != b.client ? a.client < b.client : a.port < b.port;
    });
    return sources;
}

std::vector<SequencerPort> AlsaSequencer::sourcePorts() const {
    std::vector<SequencerPortInfo> ports;
    snd_seq_client_info_t* client = nullptr;
    snd_seq_port_info_t* port = nullptr;
    snd_seq_client_info_alloca(&client);
    snd_seq_port_info_alloca(&port);
    // The query looks for the next higher number, so -1 starts before client 0. The port is set
    // back to -1 for each client for the same reason.
    snd_seq_client_info_set_client(client, -1);
    while (snd_seq_query_next_client(seq_, client) >= 0) {
        const int id = snd_seq_client_info_get_client(client);
        snd_seq_port_info_set_client(port, id);
        snd_seq_port_info_set_port(port, -1);
        while (snd_seq_query_next_port(seq_, port) >= 0) {
            ports.push_back({id, snd_seq_port_info_get_port(port), snd_seq_port_info_get_capability(port),
                             snd_seq_port_info_get_type(port), snd_seq_client_info_get_name(client),
                             snd_seq_port_info_get_name(port)});
        }
    }
    return sequencerSourcePorts(std::move(ports), snd_seq_client_id(seq_));
}

std::string AlsaSequencer::address() const {
    return std::to_string(snd_seq_client_id(seq_)) + ":" + std::to_string(port_);
}

bool AlsaSequencer::connectFrom(const SequencerPort& source) {
    return snd_seq_connect_from(seq_, port_, source.client, source.port) >= 0;
}

// Asks for the write subscriptions of this port, which are those that send into it. Each query
// answers for one index, and the loop steps the index until ALSA reports that there are no more.
std::vector<SequencerPort> AlsaSequencer::subscribers() const {
    std::vector<SequencerPort> found;
    snd_seq_query_subscribe_t* query = nullptr;
    snd_seq_query_subscribe_alloca(&query);
    snd_seq_addr_t self{};
    self.client = static_cast<unsigned char>(snd_seq_client_id(seq_));
    self.port = static_cast<unsigned char>(port_);
    snd_seq_query_subscribe_set_root(query, &self);
    snd_seq_query_subscribe_set_type(query, SND_SEQ_QUERY_SUBS_WRITE);
    snd_seq_query_subscribe_set_index(query, 0);
    while (snd_seq_query_port_subscribers(seq_, query) >= 0) {
        const snd_seq_addr_t* sender = snd_seq_query_subscribe_get_addr(query);
        char name[256];
        // If the sender has gone since the query, describePort returns 0 and the entry keeps its
        // numbers with an empty name.
        const std::size_t size = describePort(sender->client, sender->port, name, sizeof name);
        found.push_back({sender->client, sender->port, std::string(name, size)});
        snd_seq_query_subscribe_set_index(query, snd_seq_query_subscribe_get_index(query) + 1);
    }
    return found;
}

// Writes "client name:port name" without a closing zero and returns the length, or 0 when the
// client or port cannot be looked up. Text that does not fit is cut: with a size of 8, "Keys:MIDI
// 1" becomes "Keys:MID". The info records lie on the stack and the text goes straight into `out`,
// so no string is built here.
std::size_t AlsaSequencer::describePort(int client, int port, char* out, std::size_t size) const noexcept {
    if (size == 0) return 0;
    snd_seq_client_info_t* clientInfo = nullptr;
    snd_seq_port_info_t* portInfo = nullptr;
    snd_seq_client_info_alloca(&clientInfo);
    snd_seq_port_info_alloca(&portInfo);
    if (snd_seq_get_any_client_info(seq_, client, clientInfo) < 0) return 0;
    if (snd_seq_get_any_port_info(seq_, client, port, portInfo) < 0) return 0;
    std::size_t n = 0;
    auto append = [&](const char* text) {
        for (; text != nullptr && *text != '\0' && n < size; ++text) out[n++] = *text;
    };
    append(snd_seq_client_info_get_name(clientInfo));
    append(":");
    append(snd_seq_port_info_get_name(portInfo));
    return n;
}

SequencerEvent AlsaSequencer::read(int timeoutMs) noexcept {
    SequencerEvent out;
    snd_seq_event_t* event = nullptr;
    // Read before polling, because events already fetched into the client's input buffer would not
    // show on the descriptors.
    int code = snd_seq_event_input(seq_, &event);
    if (code == -EAGAIN) {
        pollfd fds[4];
        const int count = snd_seq_poll_descriptors(seq_, fds, 4, POLLIN);
        // A timeout and a failed poll, such as one cut short by a signal, both return the event as
        // it was created.
        if (::poll(fds, static_cast<nfds_t>(count), timeoutMs) <= 0) return out;
        code = snd_seq_event_input(seq_, &event);
    }
    // A wake without an event to fetch counts as a timeout, not as an error.
    if (code == -EAGAIN) return out;
    if (code < 0 || event == nullptr) {
        // An overrun of the input pool loses events but the client goes on.
        out.kind = code == -ENOSPC ? SequencerEvent::Kind::None : SequencerEvent::Kind::Error;
        return out;
    }
    return sequencerEventOf(*event, snd_seq_client_id(seq_), port_);
}

SequencerEvent sequencerEventOf(const snd_seq_event& event, int selfClient, int selfPort) noexcept {
    SequencerEvent out;
    // For the three note cases. Control events keep their channel in another member of the union
    // and read it there.
    const auto channel = static_cast<std::uint8_t>(event.data.note.channel & 0x0F);
    out.client = event.source.client;
    out.port = event.source.port;
    // MIDI data bytes have seven bits. The mask keeps the top bit clear, which marks a status
    // byte.
    auto message = [&](std::uint8_t status, std::uint8_t d1, std::uint8_t d2) {
        out.kind = SequencerEvent::Kind::Message;
        out.bytes[0] = status;
        out.bytes[1] = d1 & 0x7F;
        out.bytes[2] = d2 & 0x7F;
    };
    switch (event.type) {
        case SND_SEQ_EVENT_NOTEON: message(0x90 | channel, event.data.note.note, event.data.note.velocity); break;
        case SND_SEQ_EVENT_NOTEOFF: message(0x80 | channel, event.data.note.note, event.data.note.velocity); break;
        case SND_SEQ_EVENT_KEYPRESS: message(0xA0 | channel, event.data.note.note, event.data.note.velocity); break;
        case SND_SEQ_EVENT_CONTROLLER:
            message(0xB0 | static_cast<std::uint8_t>(event.data.control.channel & 0x0F),
                    static_cast<std::uint8_t>(event.data.control.param),
                    static_cast<std::uint8_t>(event.data.control.value));
            break;
        case SND_SEQ_EVENT_PGMCHANGE:
            // Program change and channel pressure carry a single data byte, so the third byte is
            // 0.
            message(0xC0 | static_cast<std::uint8_t>(event.data.control.channel & 0x0F),
                    static_cast<std::uint8_t>(event.data.control.value), 0);
            break;
        case SND_SEQ_EVENT_CHANPRESS:
            message(0xD0 | static_cast<std::uint8_t>(event.data.control.channel & 0x0F),
                    static_cast<std::uint8_t>(event.data.control.value), 0);
            break;
        case SND_SEQ_EVENT_PITCHBEND: {
            // 14 bits: a value out of range is held at the end of the range.
            const int value = std::clamp(event.data.control.value + 8192, 0, 16383);
            // The low seven bits go first: ALSA's centre position 0 becomes 8192, sent as 0 and
            // 64.
            message(0xE0 | static_cast<std::uint8_t>(event.data.control.channel & 0x0F),
                    static_cast<std::uint8_t>(value & 0x7F), static_cast<std::uint8_t>((value >> 7) & 0x7F));
            break;
        }
        case SND_SEQ_EVENT_PORT_EXIT:
            out.kind = SequencerEvent::Kind::SourceGone;
            // Announcements come from the system client, so the port that went is taken from the
            // event's data and replaces the source set above.
            out.client = event.data.addr.client;
            out.port = event.data.addr.port;
            break;
        case SND_SEQ_EVENT_CLIENT_EXIT:
            out.kind = SequencerEvent::Kind::SourceGone;
            out.client = event.data.addr.client;
            // The exit of a client names no single port, which -1 marks.
            out.port = -1;
            break;
        case SND_SEQ_EVENT_PORT_SUBSCRIBED:
            // Subscriptions between other ports are announced as well. Those are passed over and
            // leave the kind as it was.
            if (event.data.connect.dest.client == selfClient && event.data.connect.dest.port == selfPort) {
                out.kind = SequencerEvent::Kind::SourceJoined;
                out.client = event.data.connect.sender.client;
                out.port = event.data.connect.sender.port;
            }
            break;
        case SND_SEQ_EVENT_PORT_UNSUBSCRIBED:
            // The sender's port no longer reaches this one, whoever undid the subscription.
            if (event.data.connect.dest.client == selfClient && event.data.connect.dest.port == selfPort) {
                out.kind = SequencerEvent::Kind::SourceGone;
                out.client = event.data.connect.sender.client;
                out.port = event.data.connect.sender.port;
            }
            break;
        default: break;
    }
    return out;
}

}  // namespace sonnarius::platform
