// The ALSA sequencer side of the MIDI input: its events through the input's rule into the
// engine's ring (no device needed), and the whole way through a sequencer where the machine has
// one.
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/mutex.h"
#include "player/audio/midi_devices.h"
#include "player/audio/sequencer_sources.h"
#include "tests/support/polling/poll.h"

namespace sonnarius::audio {
namespace {

snd_seq_event_t event(int client, int port) {
    snd_seq_event_t e;
    snd_seq_ev_clear(&e);
    e.source.client = static_cast<unsigned char>(client);
    e.source.port = static_cast<unsigned char>(port);
    return e;
}

// The names the sequencer would give the test's ports.
class FakePortNames final : public SequencerPortNames {
public:
    void describe(int client, int port, MidiSourceName& out) const noexcept override {
        if (client == 28 && port == 0) out.assign("Second Keyboard:out");
        if (client == 29 && port == 3) out.assign("Sequencer:track");
    }
};

std::vector<std::string> drainTexts(engine::block::MidiInputRing& ring) {
    std::vector<MidiInputEvent> events(engine::block::kMidiDrainEvents);
    events.resize(ring.drain(events));
    std::vector<std::string> texts;
    for (const MidiInputEvent& e : events) texts.push_back(midiEventText(e) + " t=" + std::to_string(e.timeMs));
    return texts;
}

std::vector<std::string> takeChanges(MidiSourceChanges& changes) {
    std::vector<std::string> said;
    while (const std::optional<MidiSourceChange> change = changes.take()) said.push_back(midiSourceChangeLogLine(*change));
    return said;
}

snd_seq_event_t noteOn(int client, int port, int channel, int note, int velocity) {
    snd_seq_event_t e = event(client, port);
    snd_seq_ev_set_noteon(&e, channel, note, velocity);
    return e;
}
snd_seq_event_t noteOff(int client, int port, int channel, int note) {
    snd_seq_event_t e = event(client, port);
    snd_seq_ev_set_noteoff(&e, channel, note, 0);
    return e;
}
snd_seq_event_t controller(int client, int port, int channel, int number) {
    snd_seq_event_t e = event(client, port);
    snd_seq_ev_set_controller(&e, channel, number, 0);
    return e;
}
snd_seq_event_t exitOf(int type, int client, int port) {
    snd_seq_event_t e = event(0, 1);
    e.type = static_cast<snd_seq_event_type_t>(type);
    e.data.addr.client = static_cast<unsigned char>(client);
    e.data.addr.port = static_cast<unsigned char>(port);
    return e;
}
// A subscription from `sender` into `dest` began or ended (the input's own port is 130:0).
snd_seq_event_t subscription(int type, int senderClient, int senderPort, int destClient, int destPort) {
    snd_seq_event_t e = event(0, 1);
    e.type = static_cast<snd_seq_event_type_t>(type);
    e.data.connect.sender.client = static_cast<unsigned char>(senderClient);
    e.data.connect.sender.port = static_cast<unsigned char>(senderPort);
    e.data.connect.dest.client = static_cast<unsigned char>(destClient);
    e.data.connect.dest.port = static_cast<unsigned char>(destPort);
    return e;
}

struct SequencerRig {
    std::unique_ptr<engine::block::MidiInputRing> ring = std::make_unique<engine::block::MidiInputRing>();
    RingMidiSink sink{*ring};
    std::unique_ptr<MidiSourceChanges> changes = std::make_unique<MidiSourceChanges>();
    FakePortNames names;
    SequencerSources sources{sink, *changes, names};
    std::uint64_t time = 1000;
    void feed(const snd_seq_event_t& e) { sources.handle(platform::sequencerEventOf(e, 130, 0), time++); }
};

// Events as the reader takes them from the sequencer while the opened port 24:1 feeds the input:
// the key events reach the ring in order, stamped with the reader's clock, the key table and the
// all-notes-off flag follow, and only the exit of a port or client that feeds the input counts.
TEST(SequencerInput, EventsReachTheRingInOrderAndOnlyAFeedingSourcesExitCounts) {
    SequencerRig rig;
    rig.sources.join({24, 1, "USB Keyboard:port 2"});
    for (const snd_seq_event_t& e : {
             noteOn(24, 1, 0, 60, 100),
             noteOn(24, 1, 1, 35, 100),  // below the keyboard
             noteOn(24, 1, 1, 97, 100),  // above it
             noteOn(24, 1, 3, 40, 0),    // velocity 0: a release
             noteOff(24, 1, 0, 60),
             noteOn(24, 1, 2, 72, 1),
             controller(24, 1, 5, 121),  // reset controllers: not a note matter
         })
        rig.feed(e);
    EXPECT_TRUE(rig.ring->keyDown(2, 72));
    rig.feed(controller(24, 1, 2, 123));  // all notes off on channel 2
    for (const snd_seq_event_t& e : {
             exitOf(SND_SEQ_EVENT_PORT_EXIT, 24, 0),  // another port of the same keyboard
             exitOf(SND_SEQ_EVENT_CLIENT_EXIT, 25, 0),
             subscription(SND_SEQ_EVENT_PORT_UNSUBSCRIBED, 24, 1, 131, 0),  // it no longer feeds another client
             subscription(SND_SEQ_EVENT_PORT_UNSUBSCRIBED, 24, 0, 130, 0),  // another port no longer feeds the input
         })
        rig.feed(e);
    EXPECT_TRUE(takeChanges(*rig.changes).empty());
    EXPECT_EQ(drainTexts(*rig.ring), (std::vector<std::string>{"note=60 ch=0 on=1 t=1000", "note=40 ch=3 on=0 t=1003",
                                                               "note=60 ch=0 on=0 t=1004", "note=72 ch=2 on=1 t=1005"}));
    EXPECT_TRUE(rig.ring->takeAllNotesOff());
    EXPECT_FALSE(rig.ring->keyDown(2, 72)) << "all notes off clears the channel's row";

    // Each way the opened port can go ends it once.
    for (const snd_seq_event_t& gone : {exitOf(SND_SEQ_EVENT_PORT_EXIT, 24, 1), exitOf(SND_SEQ_EVENT_CLIENT_EXIT, 24, 0),
                                        subscription(SND_SEQ_EVENT_PORT_UNSUBSCRIBED, 24, 1, 130, 0)}) {
        SequencerRig each;
        each.sources.join({24, 1, "USB Keyboard:port 2"});
        each.feed(noteOn(24, 1, 0, 60, 100));
        each.feed(gone);
        each.feed(gone);
        EXPECT_EQ(takeChanges(*each.changes),
                  std::vector<std::string>{"MIDI input: MIDI device disconnected: USB Keyboard:port 2 (1 held key released)"});
        EXPECT_EQ(drainTexts(*each.ring).back(), "note=60 ch=0 on=0 t=1001");
    }
}

// Sources that feed the input besides the opened one, at any time and however often: a keyboard
// subscribed later, the same keyboard again, a sequencer that plays without subscribing. Each is
// said as it joins; each that leaves releases what it held and nothing of the others, and is said
// each time it leaves. Before, only the opened port was watched, and only once: these left their
// keys sounding.
TEST(SequencerInput, EverySourceThatLeavesReleasesOnlyItsKeysEachTime) {
    SequencerRig rig;
    rig.sources.join({24, 1, "USB Keyboard:port 2"});
    rig.feed(noteOn(24, 1, 0, 60, 100));
    rig.feed(subscription(SND_SEQ_EVENT_PORT_SUBSCRIBED, 28, 0, 130, 0));  // aconnect 28:0 130:0
    rig.feed(noteOn(28, 0, 0, 64, 100));
    rig.feed(noteOn(28, 0, 0, 60, 100));  // the key the first keyboard holds too
    rig.feed(subscription(SND_SEQ_EVENT_PORT_UNSUBSCRIBED, 28, 0, 130, 0));  // aconnect -d
    EXPECT_EQ(takeChanges(*rig.changes),
              (std::vector<std::string>{"MIDI input: MIDI device connected: Second Keyboard:out",
                                        "MIDI input: MIDI device disconnected: Second Keyboard:out (1 held key released)"}));
    std::vector<std::string> texts = drainTexts(*rig.ring);
    EXPECT_EQ(texts.back(), "note=64 ch=0 on=0 t=1004") << "60 stays: the first keyboard holds it";
    EXPECT_TRUE(rig.ring->keyDown(0, 60));

    // The same keyboard again, leaving with its client, mid-note.
    rig.feed(subscription(SND_SEQ_EVENT_PORT_SUBSCRIBED, 28, 0, 130, 0));
    rig.feed(noteOn(28, 0, 1, 65, 100));
    rig.feed(exitOf(SND_SEQ_EVENT_CLIENT_EXIT, 28, 0));
    // A sequencer that sends to the input without a subscription, then ends its port; one that
    // only subscribed and left is said too.
    rig.feed(noteOn(29, 3, 4, 80, 100));
    rig.feed(exitOf(SND_SEQ_EVENT_PORT_EXIT, 29, 3));
    rig.feed(subscription(SND_SEQ_EVENT_PORT_SUBSCRIBED, 31, 2, 130, 0));
    rig.feed(subscription(SND_SEQ_EVENT_PORT_UNSUBSCRIBED, 31, 2, 130, 0));
    EXPECT_EQ(takeChanges(*rig.changes),
              (std::vector<std::string>{"MIDI input: MIDI device connected: Second Keyboard:out",
                                        "MIDI input: MIDI device disconnected: Second Keyboard:out (1 held key released)",
                                        "MIDI input: MIDI device connected: Sequencer:track",
                                        "MIDI input: MIDI device disconnected: Sequencer:track (1 held key released)",
                                        "MIDI input: MIDI device connected: 31:2",
                                        "MIDI input: MIDI device disconnected: 31:2 (no key was held)"}));
    texts = drainTexts(*rig.ring);
    EXPECT_EQ(texts, (std::vector<std::string>{"note=65 ch=1 on=1 t=1006", "note=65 ch=1 on=0 t=1007",
                                               "note=80 ch=4 on=1 t=1008", "note=80 ch=4 on=0 t=1009"}));
    EXPECT_TRUE(rig.ring->keyDown(0, 60));
    EXPECT_EQ(rig.sources.count(), 1u);

    // The first keyboard too, at last.
    rig.feed(exitOf(SND_SEQ_EVENT_PORT_EXIT, 24, 1));
    EXPECT_EQ(takeChanges(*rig.changes),
              std::vector<std::string>{"MIDI input: MIDI device disconnected: USB Keyboard:port 2 (1 held key released)"});
    EXPECT_FALSE(rig.ring->keyDown(0, 60));
    EXPECT_EQ(rig.sources.count(), 0u);
}

// More sources at once than the input tells apart: the ones beyond share one group, whose keys go
// with any source that leaves (never left sounding), while the told-apart ones keep theirs.
TEST(SequencerInput, SourcesBeyondTheSlotsAreNeverLeftSounding) {
    SequencerRig rig;
    for (int client = 40; client < 40 + static_cast<int>(kMidiSourceSlots); ++client)
        rig.feed(noteOn(client, 0, 0, client - 4, 100));  // one key each: 36 … 67
    EXPECT_EQ(rig.sources.count(), kMidiSourceSlots);
    EXPECT_EQ(takeChanges(*rig.changes).size(), kMidiSourceSlots) << "each said as it joined";
    rig.feed(noteOn(90, 0, 0, 90, 100));  // beyond the slots
    rig.feed(exitOf(SND_SEQ_EVENT_CLIENT_EXIT, 90, 0));
    EXPECT_FALSE(rig.ring->keyDown(0, 90));
    EXPECT_TRUE(rig.ring->keyDown(0, 36));
    rig.feed(noteOn(91, 0, 0, 91, 100));
    rig.feed(exitOf(SND_SEQ_EVENT_CLIENT_EXIT, 40, 0));  // a told-apart source: the group goes with it
    EXPECT_FALSE(rig.ring->keyDown(0, 91));
    EXPECT_FALSE(rig.ring->keyDown(0, 36));
    EXPECT_TRUE(rig.ring->keyDown(0, 37));
    EXPECT_EQ(takeChanges(*rig.changes),
              (std::vector<std::string>{"MIDI input: MIDI device disconnected: 90:-1 (no key was held; 1 held key whose "
                                        "source was not known released with it)",
                                        "MIDI input: MIDI device disconnected: 40:0 (1 held key released; 1 held key "
                                        "whose source was not known released with it)"}));
}

// A sequencer client `name` with one readable port "keys", as a keyboard offers it; the port, -1
// when the sequencer refused.
int openKeyboard(const char* name, snd_seq_t*& keyboard) {
    if (snd_seq_open(&keyboard, "default", SND_SEQ_OPEN_OUTPUT, 0) < 0) return -1;
    snd_seq_set_client_name(keyboard, name);
    return snd_seq_create_simple_port(keyboard, "keys", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                                      SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
}

// A key of channel 1 pressed on `port` of a sequencer client, sent to its subscribers at once.
int pressNow(snd_seq_t* keyboard, int port, int note) {
    snd_seq_event_t e;
    snd_seq_ev_clear(&e);
    snd_seq_ev_set_source(&e, port);
    snd_seq_ev_set_subs(&e);
    snd_seq_ev_set_direct(&e);
    snd_seq_ev_set_noteon(&e, 0, note, 100);
    return snd_seq_event_output_direct(keyboard, &e);
}

// Through a real sequencer: a client of the test plays note 60 into the input's port, the ring
// sees it, and the client's exit is reported once. Needs /dev/snd/seq (the kernel's sequencer).
TEST(SequencerInput, NotesFromAnotherSequencerClientReachTheRing) {
    if (::access("/dev/snd/seq", R_OK | W_OK) != 0)
        GTEST_SKIP() << "no /dev/snd/seq on this machine: the sequencer path is covered by the event tests only";
    snd_seq_t* keyboard = nullptr;
    const int port = openKeyboard("test-keyboard", keyboard);
    ASSERT_GE(port, 0);

    auto ring = std::make_unique<engine::block::MidiInputRing>();
    RingMidiSink sink(*ring);
    MidiInput input(MidiInputSetup{&sink, nullptr, "Sonnarius MIDI"});
    const std::vector<std::string> names = input.deviceNames();
    const auto found = std::find(names.begin(), names.end(), "test-keyboard:keys");
    ASSERT_NE(found, names.end());
    ASSERT_EQ(input.open(static_cast<std::size_t>(found - names.begin())), MidiOpenStep::Opened);

    ASSERT_GE(pressNow(keyboard, port, 60), 0);
    sonnarius::fixtures::pollUntil([&] { return ring->waiting() != 0; });
    std::vector<MidiInputEvent> events(4);
    events.resize(ring->drain(events));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(midiEventText(events[0]), "note=60 ch=0 on=1");

    // The keyboard goes with its key down: the key is released and the departure told once.
    snd_seq_close(keyboard);
    std::optional<MidiSourceChange> loss;
    sonnarius::fixtures::pollUntil([&] { return (loss = input.takeSourceChange()).has_value(); });
    ASSERT_TRUE(loss);
    EXPECT_EQ(midiSourceChangeLogLine(*loss), "MIDI input: MIDI device disconnected: test-keyboard:keys (1 held key released)");
    events.assign(4, MidiInputEvent{});
    events.resize(ring->drain(events));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(midiEventText(events[0]), "note=60 ch=0 on=0");
    EXPECT_FALSE(input.takeSourceChange());
    input.close();
}

// Without a JACK server the sequencer's port is offered whatever the start found (here an index past
// every device), and a keyboard subscribed to it afterwards plays, and is said as it joins and as
// it leaves. Before, nothing read the port unless a device had opened. Needs /dev/snd/seq.
TEST(SequencerInput, AKeyboardSubscribedAfterAStartWithoutADevicePlays) {
    if (::access("/dev/snd/seq", R_OK | W_OK) != 0)
        GTEST_SKIP() << "no /dev/snd/seq on this machine: the sequencer path is covered by the event tests only";
    auto ring = std::make_unique<engine::block::MidiInputRing>();
    RingMidiSink sink(*ring);
    MidiInput input(MidiInputSetup{&sink, nullptr, "Sonnarius MIDI"});
    ::setenv("JACK_DEFAULT_SERVER", ("sonnarius-no-server-" + std::to_string(::getpid())).c_str(), 1);
    const MidiOpened opened = openMidiDevice(1000, input);
    ::unsetenv("JACK_DEFAULT_SERVER");
    EXPECT_NE(opened.result, MidiOpened::Result::Opened);
    int client = -1, port = -1;
    ASSERT_EQ(std::sscanf(opened.offer.c_str(), "sources subscribed to the ALSA sequencer port %d:%d", &client, &port), 2)
        << opened.offer;

    snd_seq_t* keyboard = nullptr;
    const int keys = openKeyboard("test-late", keyboard);
    ASSERT_GE(keys, 0);
    ASSERT_GE(snd_seq_connect_to(keyboard, keys, client, port), 0);
    std::vector<std::string> said;
    const auto awaitChange = [&] {
        std::optional<MidiSourceChange> change;
        sonnarius::fixtures::pollUntil([&] { return (change = input.takeSourceChange()).has_value(); });
        if (change) said.push_back(midiSourceChangeLogLine(*change));
    };
    awaitChange();
    ASSERT_GE(pressNow(keyboard, keys, 60), 0);
    sonnarius::fixtures::pollUntil([&] { return ring->keyDown(0, 60); });
    EXPECT_TRUE(ring->keyDown(0, 60));
    snd_seq_close(keyboard);
    awaitChange();
    EXPECT_EQ(said, (std::vector<std::string>{"MIDI input: MIDI device connected: test-late:keys",
                                              "MIDI input: MIDI device disconnected: test-late:keys (1 held key released)"}));
    EXPECT_FALSE(ring->keyDown(0, 60));
    input.close();
}

}  // namespace
}  // namespace sonnarius::audio
