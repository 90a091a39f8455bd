// The ALSA sequencer's events and port list as the MIDI input reads them, without a sequencer
// device: events are built in memory the way the library hands them out.
#include "platform/alsa_sequencer.h"

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace sonnarius::platform {
namespace {

// Builds an event with only its source address set. Clearing comes first because the local struct
// starts with indeterminate contents; after it, every field a case leaves alone is zero. ALSA
// keeps client and port in one byte each, hence the casts.
snd_seq_event_t fromSource(int client, int port) {
    snd_seq_event_t event;
    snd_seq_ev_clear(&event);
    event.source.client = static_cast<unsigned char>(client);
    event.source.port = static_cast<unsigned char>(port);
    return event;
}

// One event and what sequencerEventOf must make of it; client and port are the expected address in
// the result, which for a lost source is not the event's own sender.
struct EventCase {
    const char* what;
    snd_seq_event_t event;
    SequencerEvent::Kind kind;
    std::array<int, 3> bytes;
    int client;
    int port;
};

TEST(AlsaSequencerEvents, BecomeChannelMessagesOrTheLossOfASource) {
    // Each case starts from source 24:1 and changes only what its setter touches. The ALSA macros
    // fill in type and data and leave the source alone, so the messages below must report 24:1.
    auto make = [](auto set) {
        snd_seq_event_t e = fromSource(24, 1);
        set(e);
        return e;
    };
    // The status byte is the message kind plus the channel, so a note on for channel 15 is 0x90 +
    // 15 = 0x9F. Velocity 0 stays a note on, and messages with a single data byte leave the third
    // at 0. Pitch bend is signed in ALSA and becomes 14 bits, low seven first: 0 + 8192 = 0x2000
    // gives 0x00, 0x40. The value 20000 is held at the top, as its high part would not fit in
    // seven bits.
    const std::vector<EventCase> cases = {
        {"note on",
         make([](auto& e) { snd_seq_ev_set_noteon(&e, 0, 60, 100); }),
         SequencerEvent::Kind::Message,
         {0x90, 60, 100},
         24,
         1},
        {"note on, velocity 0, channel 15",
         make([](auto& e) { snd_seq_ev_set_noteon(&e, 15, 40, 0); }),
         SequencerEvent::Kind::Message,
         {0x9F, 40, 0},
         24,
         1},
        {"note off",
         make([](auto& e) { snd_seq_ev_set_noteoff(&e, 3, 96, 64); }),
         SequencerEvent::Kind::Message,
         {0x83, 96, 64},
         24,
         1},
        {"key pressure",
         make([](auto& e) { snd_seq_ev_set_keypress(&e, 1, 50, 7); }),
         SequencerEvent::Kind::Message,
         {0xA1, 50, 7},
         24,
         1},
        {"all notes off",
         make([](auto& e) { snd_seq_ev_set_controller(&e, 2, 123, 0); }),
         SequencerEvent::Kind::Message,
         {0xB2, 123, 0},
         24,
         1},
        {"program",
         make([](auto& e) { snd_seq_ev_set_pgmchange(&e, 4, 12); }),
         SequencerEvent::Kind::Message,
         {0xC4, 12, 0},
         24,
         1},
        {"channel pressure",
         make([](auto& e) { snd_seq_ev_set_chanpress(&e, 5, 99); }),
         SequencerEvent::Kind::Message,
         {0xD5, 99, 0},
         24,
         1},
        {"pitch bend centre",
         make([](auto& e) { snd_seq_ev_set_pitchbend(&e, 0, 0); }),
         SequencerEvent::Kind::Message,
         {0xE0, 0x00, 0x40},
         24,
         1},
        {"pitch bend lowest",
         make([](auto& e) { snd_seq_ev_set_pitchbend(&e, 0, -8192); }),
         SequencerEvent::Kind::Message,
         {0xE0, 0x00, 0x00},
         24,
         1},
        {"pitch bend highest",
         make([](auto& e) { snd_seq_ev_set_pitchbend(&e, 0, 8191); }),
         SequencerEvent::Kind::Message,
         {0xE0, 0x7F, 0x7F},
         24,
         1},
        {"pitch bend beyond the range",
         make([](auto& e) { snd_seq_ev_set_pitchbend(&e, 0, 20000); }),
         SequencerEvent::Kind::Message,
         {0xE0, 0x7F, 0x7F},
         24,
         1},
        {"port gone",
         make([](auto& e) {
             // The port that vanished is named in the event's data, not in its source, so the
             // result must be 30:2 and not 24:1.
             e.type = SND_SEQ_EVENT_PORT_EXIT;
             e.data.addr.client = 30;
             e.data.addr.port = 2;
         }),
         SequencerEvent::Kind::SourceGone,
         {0, 0, 0},
         30,
         2},
        {"client gone",
         make([](auto& e) {
             // Only the client is named here. The port must come back as -1, because the 0 left by
             // clearing would read as port 0 of that client.
             e.type = SND_SEQ_EVENT_CLIENT_EXIT;
             e.data.addr.client = 30;
         }),
         SequencerEvent::Kind::SourceGone,
         {0, 0, 0},
         30,
         -1},
        {"system exclusive",
         make([](auto& e) { e.type = SND_SEQ_EVENT_SYSEX; }),
         SequencerEvent::Kind::None,
         {0, 0, 0},
         24,
         1},
        {"clock", make([](auto& e) { e.type = SND_SEQ_EVENT_CLOCK; }), SequencerEvent::Kind::None, {0, 0, 0}, 24, 1},
    };
    for (const EventCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The input's own address is left out, since none of these cases is a subscription.
        const SequencerEvent got = sequencerEventOf(c.event);
        EXPECT_EQ(got.kind, c.kind);
        // All three bytes are compared, so events that carry no message must leave them at zero.
        EXPECT_EQ((std::array<int, 3>{got.bytes[0], got.bytes[1], got.bytes[2]}), c.bytes);
        EXPECT_EQ(got.client, c.client);
        EXPECT_EQ(got.port, c.port);
    }
}

// Subscriptions as the announcements tell them: only those into the input's own port (130:0)
// name a source that began or stopped feeding it (`aconnect`, `aconnect -d`).
TEST(AlsaSequencerEvents, SubscriptionsIntoTheInputsPortJoinOrEndASource) {
    struct Case {
        int type;
        int destClient, destPort;
        SequencerEvent::Kind kind;
    };
    // Client and port of the destination must both match: 131:0 fails on the client, 130:1 on the
    // port.
    const Case cases[] = {
        {SND_SEQ_EVENT_PORT_SUBSCRIBED, 130, 0, SequencerEvent::Kind::SourceJoined},
        {SND_SEQ_EVENT_PORT_UNSUBSCRIBED, 130, 0, SequencerEvent::Kind::SourceGone},
        {SND_SEQ_EVENT_PORT_SUBSCRIBED, 131, 0, SequencerEvent::Kind::None},
        {SND_SEQ_EVENT_PORT_SUBSCRIBED, 130, 1, SequencerEvent::Kind::None},
        {SND_SEQ_EVENT_PORT_UNSUBSCRIBED, 131, 0, SequencerEvent::Kind::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " into " + std::to_string(c.destClient) + ":" + std::to_string(c.destPort));
        // The event itself comes from 0:1, the system's announce port. The address to report is
        // the connection's sender, 28:3, so a result of 0:1 would mean the wrong field was read.
        snd_seq_event_t e = fromSource(0, 1);
        e.type = static_cast<snd_seq_event_type_t>(c.type);
        e.data.connect.sender.client = 28;
        e.data.connect.sender.port = 3;
        e.data.connect.dest.client = static_cast<unsigned char>(c.destClient);
        e.data.connect.dest.port = static_cast<unsigned char>(c.destPort);
        const SequencerEvent got = sequencerEventOf(e, 130, 0);
        EXPECT_EQ(got.kind, c.kind);
        // For a subscription into another port only the kind matters; its address is left
        // unchecked.
        if (c.kind != SequencerEvent::Kind::None) {
            EXPECT_EQ(got.client, 28);
            EXPECT_EQ(got.port, 3);
        }
    }
}

TEST(AlsaSequencerPorts, ReadableMidiPortsOfOtherClientsInClientAndPortOrder) {
    // A source needs both rights: READ alone, as on 20:0, does not let another client subscribe to
    // it.
    const unsigned readable = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
    const unsigned midi = SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_HARDWARE;
    // The list is out of order on purpose, with 129 first and 24:1 before 24:0, so the result
    // shows sorting as well as filtering. Each entry marked with a reason breaks one rule and is
    // otherwise acceptable, apart from the sink, which lacks both read rights.
    const std::vector<SequencerPortInfo> enumerated = {
        {129, 0, readable, midi, "Virtual Keyboard", "out"},
        {0, 1, readable, midi, "System", "Announce"},           // the system client
        {128, 0, readable, midi, "Sonnarius MIDI", "MIDI in"},  // our own client
        {24, 1, readable, midi, "USB Keyboard", "port 2"},
        {24, 0, readable, midi, "USB Keyboard", "port 1"},
        {20, 0, SND_SEQ_PORT_CAP_READ, midi, "No Subscriptions", "out"},                    // cannot be subscribed
        {21, 0, readable | SND_SEQ_PORT_CAP_NO_EXPORT, midi, "Private", "out"},             // not exported
        {22, 0, readable, SND_SEQ_PORT_TYPE_SYNTH, "Synth", "out"},                         // not MIDI
        {23, 0, SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE, midi, "Sink", "in"},  // write only
    };
    // 128 is the program's own client number; without it the input would be offered its own port
    // as a source.
    const std::vector<SequencerPort> ports = sequencerSourcePorts(enumerated, 128);
    std::vector<std::string> names;
    for (const SequencerPort& p : ports)
        names.push_back(std::to_string(p.client) + "." + std::to_string(p.port) + " " + p.name);
    // The order is by number: 24 comes before 129, which a comparison as text would turn round.
    // The name joins client name and port name with a colon, which tells the two ports of one
    // keyboard apart.
    EXPECT_EQ(names, (std::vector<std::string>{"24.0 USB Keyboard:port 1", "24.1 USB Keyboard:port 2",
                                               "129.0 Virtual Keyboard:out"}));
    EXPECT_TRUE(sequencerSourcePorts({}, 128).empty());
}

}  // namespace
}  // namespace sonnarius::platform
