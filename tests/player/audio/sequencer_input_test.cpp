// The ALSA sequencer side of the MIDI input: its events through the input's rule into the
// engine's ring (no device needed), and the whole way through a sequencer where the machine has
// one.
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/mutex.h"
#include "player/audio/midi_devices.h"

namespace sonnarius::audio {
namespace {

snd_seq_event_t event(int client, int port) {
    snd_seq_event_t e;
    snd_seq_ev_clear(&e);
    e.source.client = static_cast<unsigned char>(client);
    e.source.port = static_cast<unsigned char>(port);
    return e;
}

// Events as the reader takes them from the sequencer while port 24:1 is open, in order: the ring
// holds the key events in the same order, stamped with the reader's clock; the key table and the
// all-notes-off flag follow; only the exit of the open port or of its client counts as lost.
TEST(SequencerInput, EventsReachTheRingInOrderAndTheSourcesExitIsSeen) {
    const platform::SequencerPort source{24, 1, "USB Keyboard:port 2"};
    struct Step {
        snd_seq_event_t event;
        bool lost;
    };
    auto noteOn = [](int channel, int note, int velocity) {
        snd_seq_event_t e = event(24, 1);
        snd_seq_ev_set_noteon(&e, channel, note, velocity);
        return e;
    };
    auto noteOff = [](int channel, int note) {
        snd_seq_event_t e = event(24, 1);
        snd_seq_ev_set_noteoff(&e, channel, note, 0);
        return e;
    };
    auto controller = [](int channel, int number) {
        snd_seq_event_t e = event(24, 1);
        snd_seq_ev_set_controller(&e, channel, number, 0);
        return e;
    };
    auto exit = [](int type, int client, int port) {
        snd_seq_event_t e = event(0, 1);
        e.type = static_cast<snd_seq_event_type_t>(type);
        e.data.addr.client = static_cast<unsigned char>(client);
        e.data.addr.port = static_cast<unsigned char>(port);
        return e;
    };
    // The input's own port is 130:0; a subscription from `sender` to `dest` ended.
    auto unsubscribed = [](int senderClient, int senderPort, int destClient, int destPort) {
        snd_seq_event_t e = event(0, 1);
        e.type = SND_SEQ_EVENT_PORT_UNSUBSCRIBED;
        e.data.connect.sender.client = static_cast<unsigned char>(senderClient);
        e.data.connect.sender.port = static_cast<unsigned char>(senderPort);
        e.data.connect.dest.client = static_cast<unsigned char>(destClient);
        e.data.connect.dest.port = static_cast<unsigned char>(destPort);
        return e;
    };
    const std::vector<Step> steps = {
        {noteOn(0, 60, 100), false},
        {noteOn(1, 35, 100), false},  // below the keyboard
        {noteOn(1, 97, 100), false},  // above it
        {noteOn(3, 40, 0), false},    // velocity 0: a release
        {noteOff(0, 60), false},
        {noteOn(2, 72, 1), false},
        {controller(5, 121), false},                    // reset controllers: not a note matter
        {controller(2, 123), false},                    // all notes off on channel 2
        {exit(SND_SEQ_EVENT_PORT_EXIT, 24, 0), false},  // another port of the same keyboard
        {exit(SND_SEQ_EVENT_CLIENT_EXIT, 25, 0), false},
        {unsubscribed(24, 1, 131, 0), false},  // the keyboard no longer feeds another client
        {unsubscribed(24, 0, 130, 0), false},  // another port no longer feeds the input
        {exit(SND_SEQ_EVENT_PORT_EXIT, 24, 1), true},
        {exit(SND_SEQ_EVENT_CLIENT_EXIT, 24, 0), true},
        {unsubscribed(24, 1, 130, 0), true},  // "aconnect -d 24:1 130:0"
    };
    auto ring = std::make_unique<engine::block::MidiInputRing>();
    RingMidiSink sink(*ring);
    std::vector<bool> lost;
    std::uint64_t time = 1000;
    for (const Step& step : steps) {
        lost.push_back(handleSequencerEvent(platform::sequencerEventOf(step.event, 130, 0), source, time++, sink));
        if (time == 1006) {
            EXPECT_TRUE(ring->keyDown(2, 72));
        }
    }
    std::vector<bool> expectedLost;
    for (const Step& step : steps) expectedLost.push_back(step.lost);
    EXPECT_EQ(lost, expectedLost);

    std::vector<MidiInputEvent> events(8);
    events.resize(ring->drain(events));
    std::vector<std::string> texts;
    for (const MidiInputEvent& e : events) texts.push_back(midiEventText(e) + " t=" + std::to_string(e.timeMs));
    EXPECT_EQ(texts, (std::vector<std::string>{"note=60 ch=0 on=1 t=1000", "note=40 ch=3 on=0 t=1003",
                                               "note=60 ch=0 on=0 t=1004", "note=72 ch=2 on=1 t=1005"}));
    EXPECT_TRUE(ring->takeAllNotesOff());
    EXPECT_FALSE(ring->keyDown(2, 72)) << "all notes off clears the channel's row";
    EXPECT_FALSE(ring->keyDown(0, 60));
}

// Through a real sequencer: a client of the test plays note 60 into the input's port, the ring
// sees it, and the client's exit is reported once. Needs /dev/snd/seq (the kernel's sequencer).
TEST(SequencerInput, NotesFromAnotherSequencerClientReachTheRing) {
    if (::access("/dev/snd/seq", R_OK | W_OK) != 0)
        GTEST_SKIP() << "no /dev/snd/seq on this machine: the sequencer path is covered by the event tests only";
    snd_seq_t* keyboard = nullptr;
    ASSERT_GE(snd_seq_open(&keyboard, "default", SND_SEQ_OPEN_OUTPUT, 0), 0);
    snd_seq_set_client_name(keyboard, "test-keyboard");
    const int port = snd_seq_create_simple_port(keyboard, "keys", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                                                SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    ASSERT_GE(port, 0);

    auto ring = std::make_unique<engine::block::MidiInputRing>();
    RingMidiSink sink(*ring);
    MidiInput input(MidiInputSetup{&sink, nullptr, "Sonnarius MIDI"});
    const std::vector<std::string> names = input.deviceNames();
    const auto found = std::find(names.begin(), names.end(), "test-keyboard:keys");
    ASSERT_NE(found, names.end());
    ASSERT_EQ(input.open(static_cast<std::size_t>(found - names.begin())), MidiOpenStep::Opened);

    snd_seq_event_t e;
    snd_seq_ev_clear(&e);
    snd_seq_ev_set_source(&e, port);
    snd_seq_ev_set_subs(&e);
    snd_seq_ev_set_direct(&e);
    snd_seq_ev_set_noteon(&e, 0, 60, 100);
    ASSERT_GE(snd_seq_event_output_direct(keyboard, &e), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (ring->waiting() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::vector<MidiInputEvent> events(4);
    events.resize(ring->drain(events));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(midiEventText(events[0]), "note=60 ch=0 on=1");

    // The keyboard goes with its key down: the key is released and the departure told once.
    snd_seq_close(keyboard);
    const auto lossDeadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    std::optional<MidiSourceLoss> loss;
    while (!(loss = input.takeSourceLoss()) && std::chrono::steady_clock::now() < lossDeadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(loss);
    EXPECT_EQ(midiSourceLossLogLine(*loss), "MIDI input: MIDI-Gerät getrennt: test-keyboard:keys (1 held key released)");
    events.assign(4, MidiInputEvent{});
    events.resize(ring->drain(events));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(midiEventText(events[0]), "note=60 ch=0 on=0");
    EXPECT_FALSE(input.takeSourceLoss());
    input.close();
}

}  // namespace
}  // namespace sonnarius::audio
