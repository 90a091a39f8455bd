#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <optional>
#include <thread>

#include "common/mutex.h"
#include "demo_pedal_engine.h"
#include "platform/clock.h"
#include "player/audio/engine_block_source.h"
#include "player/audio/midi_devices.h"
#include "tests/support/audio/jack_required.h"
#include "tests/support/polling/poll.h"

namespace sonnarius::audio {
namespace {

using fixtures::pollUntil;

// A keyboard on the JACK graph: a client with one MIDI output that plays the notes the test
// queues, one per period.
class TestKeyboard final : public platform::JackClientHandler {
public:
    bool start() {
        platform::JackOpenResult opened = platform::JackClient::open("test-keyboard");
        client = std::move(opened.client);
        if (client == nullptr) return false;
        live_ = client.get();
        port = client->registerMidiOutput("keys");
        return port != nullptr && client->setHandler(this) && client->activate();
    }
    void process(std::uint32_t frames) noexcept override {
        // Not `client`: a test that resets it empties the pointer before the client closes, and
        // a cycle may still run until it has.
        void* buffer = live_->portBuffer(port, frames);
        platform::JackClient::clearMidi(buffer);
        const int note = pendingNote.exchange(-1);
        if (note >= 0) {
            const std::uint8_t bytes[3] = {0x90, static_cast<std::uint8_t>(note), 100};
            platform::JackClient::writeMidi(buffer, 0, bytes, 3);
        }
    }
    std::unique_ptr<platform::JackClient> client;
    platform::JackPortHandle port = nullptr;
    std::atomic<int> pendingNote{-1};

private:
    platform::JackClient* live_ = nullptr;  // the client while it runs, closing included
};

// Polls the input for a source that left, with a generous deadline.
std::optional<MidiSourceChange> awaitSourceLoss(MidiInput& input) {
    std::optional<MidiSourceChange> loss;
    pollUntil([&] { return (loss = input.takeSourceChange()).has_value(); });
    return loss;
}

// A keyboard on the graph plays note 60, which reaches the ring stamped on the player's clock; then
// the keyboard goes away with the key down, in each way a source can go: the key is released after
// what the keyboard sent, the departure is told once with the source's name, and the input stays
// open. Before, the key stayed down for the rest of the run.
TEST(JackMidi, NotesFromAnotherClientReachTheRingAndASourceThatLeavesLetsGoOfThem) {
    enum class Leaves { ClientCloses, PortDisconnected, ServerStops };
    for (const Leaves leaves : {Leaves::ClientCloses, Leaves::PortDisconnected, Leaves::ServerStops}) {
        SCOPED_TRACE(static_cast<int>(leaves));
        auto server = std::make_unique<testing::JackDummyServer>(48000, 256);
        SONNARIUS_REQUIRE_JACK_SERVER(*server);
        TestKeyboard keyboard;
        ASSERT_TRUE(keyboard.start());
        auto ring = std::make_unique<engine::block::MidiInputRing>();
        RingMidiSink sink(*ring);
        MidiInput input(MidiInputSetup{&sink, nullptr, "Sonnarius MIDI"});

        const std::vector<std::string> names = input.deviceNames();
        const auto found = std::find(names.begin(), names.end(), "test-keyboard:keys");
        ASSERT_NE(found, names.end());
        const auto index = static_cast<std::int32_t>(found - names.begin());
        EXPECT_EQ(openMidiInput(index, input), "MIDI " + std::to_string(index) + ": test-keyboard:keys");
        EXPECT_EQ(input.jackPortName(), "Sonnarius MIDI:midi_in");

        const std::uint64_t before = platform::bootTimeMs();
        // The connection reaches the server's graph a few periods after jack_connect returns: a
        // note played before that goes nowhere, so the keyboard plays it again until one arrives.
        int pass = 0;
        pollUntil([&] {
            if (ring->waiting() != 0) return true;
            if (pass++ % 5 == 0) keyboard.pendingNote.store(60);
            return false;
        });
        // No note is queued any more once the keyboard has sent the last one.
        pollUntil([&] { return keyboard.pendingNote.load() < 0; });
        std::vector<MidiInputEvent> events(8);
        const std::size_t received = ring->drain(events);
        ASSERT_GE(received, 1u);
        for (std::size_t i = 0; i < received; ++i) EXPECT_EQ(midiEventText(events[i]), "note=60 ch=0 on=1");
        EXPECT_GE(events[0].timeMs, before);
        EXPECT_LE(events[0].timeMs, platform::bootTimeMs());
        EXPECT_TRUE(ring->keyDown(0, 60));
        EXPECT_FALSE(input.takeSourceChange()) << "the opened source is said by the start, not as joining";

        switch (leaves) {
            case Leaves::ClientCloses: keyboard.client.reset(); break;
            case Leaves::PortDisconnected: keyboard.client->deactivate(); break;  // its port stays
            case Leaves::ServerStops: server.reset(); break;
        }
        const std::optional<MidiSourceChange> loss = awaitSourceLoss(input);
        ASSERT_TRUE(loss) << "the keyboard's departure was not seen";
        EXPECT_EQ(midiDeviceLostText(loss->name), "MIDI-Gerät getrennt: test-keyboard:keys");
        EXPECT_EQ(midiSourceChangeLogLine(*loss), "MIDI input: MIDI device disconnected: test-keyboard:keys (1 held key released)");
        EXPECT_FALSE(ring->keyDown(0, 60));
        events.assign(8, MidiInputEvent{});
        events.resize(ring->drain(events));
        ASSERT_FALSE(events.empty()) << "no release reached the ring";
        EXPECT_EQ(midiEventText(events.back()), "note=60 ch=0 on=0");
        EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const MidiInputEvent& e) { return e.on == 0; }), 1);
        EXPECT_TRUE(input.isOpen());
        EXPECT_FALSE(input.takeSourceChange()) << "told once";
        input.close();
        EXPECT_FALSE(input.takeSourceChange());
    }
}

// A keyboard on the JACK graph under a name of its own that plays one key event per period when
// asked: a press or a release of a note on channel 0.
class NamedKeyboard final : public platform::JackClientHandler {
public:
    explicit NamedKeyboard(std::string name) : name_(std::move(name)) {}
    bool start() {
        platform::JackOpenResult opened = platform::JackClient::open(name_);
        client = std::move(opened.client);
        if (client == nullptr) return false;
        live_ = client.get();
        port = client->registerMidiOutput("keys");
        return port != nullptr && client->setHandler(this) && client->activate();
    }
    std::string portName() const { return client->portName(port); }
    void process(std::uint32_t frames) noexcept override {
        void* buffer = live_->portBuffer(port, frames);  // as TestKeyboard's
        platform::JackClient::clearMidi(buffer);
        const int event = pending.exchange(-1);
        if (event >= 0) {
            const std::uint8_t bytes[3] = {static_cast<std::uint8_t>((event >> 8) != 0 ? 0x90 : 0x80),
                                           static_cast<std::uint8_t>(event & 0x7F), 100};
            platform::JackClient::writeMidi(buffer, 0, bytes, 3);
        }
    }
    std::unique_ptr<platform::JackClient> client;
    platform::JackPortHandle port = nullptr;
    std::atomic<int> pending{-1};

private:
    std::string name_;
    platform::JackClient* live_ = nullptr;
};

// Presses (or releases) `note` on the keyboard until the ring's key table shows it: a connection
// reaches the server's graph a few periods after it was made, and a note played before that goes
// nowhere.
bool play(NamedKeyboard& keyboard, engine::block::MidiInputRing& ring, int note, bool down) {
    int pass = 0;
    return pollUntil([&] {
        if (ring.keyDown(0, static_cast<std::uint8_t>(note)) == down && keyboard.pending.load() < 0) return true;
        if (pass++ % 5 == 0) keyboard.pending.store(note | (down ? 0x100 : 0));
        return false;
    });
}

std::vector<std::string> takeChanges(MidiInput& input) {
    std::vector<std::string> said;
    while (const std::optional<MidiSourceChange> change = input.takeSourceChange())
        said.push_back(midiSourceChangeLogLine(*change));
    return said;
}

// Waits for `count` sources that joined or left and returns them, with any more said by then.
std::vector<std::string> awaitChanges(MidiInput& input, std::size_t count) {
    std::vector<std::string> said;
    pollUntil([&] {
        for (const std::string& line : takeChanges(input)) said.push_back(line);
        return said.size() >= count;
    });
    return said;
}

// Opens the input on the JACK source `opened`.
bool openOn(MidiInput& input, const std::string& opened) {
    const std::vector<std::string> names = input.deviceNames();
    const auto found = std::find(names.begin(), names.end(), opened);
    return found != names.end() && input.open(static_cast<std::size_t>(found - names.begin())) == MidiOpenStep::Opened;
}

// An input opened on the keyboard test-kbd1 of a dummy server of its own, its keys into a ring.
class JackMidiOpened : public ::testing::Test {
protected:
    void SetUp() override {
        SONNARIUS_REQUIRE_JACK_SERVER(server);
        ASSERT_TRUE(first.start());
        ASSERT_TRUE(openOn(input, "test-kbd1:keys"));
        own = input.jackPortName();
    }
    testing::JackDummyServer server{48000, 256};
    NamedKeyboard first{"test-kbd1"};
    std::unique_ptr<engine::block::MidiInputRing> ring = std::make_unique<engine::block::MidiInputRing>();
    RingMidiSink sink{*ring};
    MidiInput input{MidiInputSetup{&sink, nullptr, "Sonnarius MIDI"}};
    std::string own;  // the input's port, "Sonnarius MIDI:midi_in"
};

std::string joinedLine(const std::string& source) { return "MIDI input: MIDI device connected: " + source; }
std::string leftLine(const std::string& source, const std::string& keys) {
    return "MIDI input: MIDI device disconnected: " + source + " (" + keys + ")";
}

// Sources besides the one opened at the start, at any time and however often: a keyboard connected
// later with jack_connect while the first one plays, the same keyboard connected again, the first
// one taken off with jack_disconnect, and a keyboard connected once the first has gone. Each is
// said as it joins (the opened one by the start); each that leaves mid-note releases its keys and is
// said, once per departure. Before, only the start's source was watched, and only the first time
// it left.
TEST_F(JackMidiOpened, EverySourceThatLeavesAtAnyTimeReleasesItsKeysAndIsSaidEachTime) {
    ASSERT_EQ(own, "Sonnarius MIDI:midi_in");
    ASSERT_TRUE(pollUntil([&] { return input.jackSourcePortName("test-kbd1:keys") == "Sonnarius MIDI:midi_in_1"; }));
    ASSERT_TRUE(play(first, *ring, 40, true));
    ASSERT_TRUE(play(first, *ring, 40, false));
    ASSERT_TRUE(play(first, *ring, 60, true));

    // A second keyboard connected later, playing while both feed the input, taken off mid-note.
    NamedKeyboard second("test-kbd2");
    ASSERT_TRUE(second.start());
    ASSERT_TRUE(testing::jackPatch(testing::Patch::Connect, second.portName(), own));
    EXPECT_EQ(awaitChanges(input, 1), std::vector<std::string>{joinedLine("test-kbd2:keys")});
    EXPECT_EQ(input.jackSourcePortName("test-kbd2:keys"), "Sonnarius MIDI:midi_in_2");
    ASSERT_TRUE(play(second, *ring, 64, true));
    ASSERT_TRUE(testing::jackPatch(testing::Patch::Disconnect, second.portName(), own));
    EXPECT_EQ(awaitChanges(input, 1), std::vector<std::string>{leftLine("test-kbd2:keys", "1 held key released")});
    EXPECT_FALSE(ring->keyDown(0, 64));
    EXPECT_TRUE(ring->keyDown(0, 60)) << "the first keyboard still holds its key";

    // The same name again, leaving with its program (the client closes) mid-note.
    ASSERT_TRUE(testing::jackPatch(testing::Patch::Connect, second.portName(), own));
    EXPECT_EQ(awaitChanges(input, 1), std::vector<std::string>{joinedLine("test-kbd2:keys")});
    ASSERT_TRUE(play(second, *ring, 65, true));
    second.client.reset();
    EXPECT_EQ(awaitChanges(input, 1), std::vector<std::string>{leftLine("test-kbd2:keys", "1 held key released")});
    EXPECT_FALSE(ring->keyDown(0, 65));
    EXPECT_TRUE(ring->keyDown(0, 60));

    // The first keyboard taken off with jack_disconnect mid-note.
    ASSERT_TRUE(testing::jackPatch(testing::Patch::Disconnect, first.portName(), own));
    EXPECT_EQ(awaitChanges(input, 1), std::vector<std::string>{leftLine("test-kbd1:keys", "1 held key released")});
    EXPECT_FALSE(ring->keyDown(0, 60));

    // A keyboard connected once the first has gone, its program ending mid-note.
    ASSERT_TRUE(pollUntil([&] { return input.jackSourceCount() == 0; }));
    NamedKeyboard third("test-kbd3");
    ASSERT_TRUE(third.start());
    ASSERT_TRUE(testing::jackPatch(testing::Patch::Connect, third.portName(), own));
    EXPECT_EQ(awaitChanges(input, 1), std::vector<std::string>{joinedLine("test-kbd3:keys")});
    ASSERT_TRUE(play(third, *ring, 70, true));
    third.client.reset();
    EXPECT_EQ(awaitChanges(input, 1), std::vector<std::string>{leftLine("test-kbd3:keys", "1 held key released")});
    EXPECT_FALSE(ring->keyDown(0, 70));

    // Every key went up through the ring after it went down, and each change was said once.
    std::vector<MidiInputEvent> events(engine::block::kMidiDrainEvents);
    events.resize(ring->drain(events));
    for (const int note : {40, 60, 64, 65, 70}) {
        const auto up = std::find_if(events.rbegin(), events.rend(), [&](const MidiInputEvent& e) { return e.note == note; });
        ASSERT_NE(up, events.rend()) << note;
        EXPECT_EQ(up->on, 0) << note;
    }
    EXPECT_TRUE(input.isOpen());
    EXPECT_TRUE(takeChanges(input).empty());
    input.close();
}

// Two keyboards that play at once each keep their own keys: one that leaves, holding a key or
// none, never takes the other's, and its departure names it with its own keys only. Before, JACK
// mixed both into the one port and every key counted as merged: a keyboard that left holding
// nothing released the other's chord and was said to have released it.
TEST_F(JackMidiOpened, TwoKeyboardsPlayingAtOnceKeepTheirOwnKeys) {
    ASSERT_TRUE(pollUntil([&] { return !input.jackSourcePortName("test-kbd1:keys").empty(); }));
    NamedKeyboard second("test-kbd2");
    ASSERT_TRUE(second.start());
    ASSERT_TRUE(testing::jackPatch(testing::Patch::Connect, second.portName(), own));
    EXPECT_EQ(awaitChanges(input, 1), std::vector<std::string>{joinedLine("test-kbd2:keys")});
    // Its own port taken away by hand while it stays on the input: it is connected there again.
    const std::string secondsPort = input.jackSourcePortName("test-kbd2:keys");
    ASSERT_TRUE(testing::jackPatch(testing::Patch::Disconnect, second.portName(), secondsPort));
    EXPECT_TRUE(pollUntil([&] { return testing::jackConnected(second.portName(), secondsPort); }));

    // The first holds a chord while the second plays a key of its own and leaves holding it.
    ASSERT_TRUE(play(first, *ring, 64, true));
    ASSERT_TRUE(play(second, *ring, 60, true));
    ASSERT_TRUE(play(first, *ring, 67, true));
    second.client.reset();
    EXPECT_EQ(awaitChanges(input, 1), std::vector<std::string>{leftLine("test-kbd2:keys", "1 held key released")});
    EXPECT_FALSE(ring->keyDown(0, 60));
    EXPECT_TRUE(ring->keyDown(0, 64));
    EXPECT_TRUE(ring->keyDown(0, 67));

    // A third is connected straight to the first one's own port, which would share its keys: it is
    // put onto "midi_in" and gets a port of its own. It holds nothing when it is killed: the chord
    // stays, and it released nothing.
    NamedKeyboard third("test-kbd3");
    ASSERT_TRUE(third.start());
    const std::string firstsPort = input.jackSourcePortName("test-kbd1:keys");
    ASSERT_TRUE(testing::jackPatch(testing::Patch::Connect, third.portName(), firstsPort));
    EXPECT_EQ(awaitChanges(input, 1), std::vector<std::string>{joinedLine("test-kbd3:keys")});
    EXPECT_NE(input.jackSourcePortName("test-kbd3:keys"), firstsPort);
    // Taken off the first one's port before its own was made: there is no connection to undo.
    EXPECT_FALSE(testing::jackPatch(testing::Patch::Disconnect, third.portName(), firstsPort));
    ASSERT_TRUE(play(third, *ring, 72, true));
    ASSERT_TRUE(play(third, *ring, 72, false));
    third.client.reset();
    EXPECT_EQ(awaitChanges(input, 1), std::vector<std::string>{leftLine("test-kbd3:keys", "no key was held")});
    EXPECT_TRUE(ring->keyDown(0, 64));
    EXPECT_TRUE(ring->keyDown(0, 67));

    // The first keyboard's own departure takes its chord.
    first.client.reset();
    EXPECT_EQ(awaitChanges(input, 1), std::vector<std::string>{leftLine("test-kbd1:keys", "2 held keys released")});
    EXPECT_FALSE(ring->keyDown(0, 64));
    EXPECT_FALSE(ring->keyDown(0, 67));
    EXPECT_TRUE(takeChanges(input).empty());
    input.close();
}

// A start that found no source still offers the input's port, and a keyboard connected to it
// later plays through a port of its own, is said as it joins and as it leaves. Before, no port was
// registered and jack_connect said "not a valid port".
TEST(JackMidi, AKeyboardConnectedAfterAStartWithoutSourcesPlays) {
    testing::JackDummyServer server(48000, 256);
    SONNARIUS_REQUIRE_JACK_SERVER(server);
    auto ring = std::make_unique<engine::block::MidiInputRing>();
    RingMidiSink sink(*ring);
    MidiInput input(MidiInputSetup{&sink, nullptr, "Sonnarius MIDI"});
    const MidiOpened opened = openMidiDevice(-1, input);
    input.noteOpened(opened);
    EXPECT_EQ(midiTitleText(opened), "Kein MIDI-Eingabegerät gefunden");
    EXPECT_EQ(input.titleText(), "Kein MIDI-Eingabegerät gefunden");
    EXPECT_EQ(midiTerminalText(opened), "no MIDI input device found; sources connected to Sonnarius MIDI:midi_in play");
    EXPECT_EQ(input.searched().rfind("JACK: 0 MIDI source ports; ", 0), 0u) << input.searched();
    EXPECT_TRUE(input.offered());

    NamedKeyboard late("test-late");
    ASSERT_TRUE(late.start());
    ASSERT_TRUE(testing::jackPatch(testing::Patch::Connect, late.portName(), input.jackPortName()));
    EXPECT_EQ(awaitChanges(input, 1), std::vector<std::string>{joinedLine("test-late:keys")});
    // The window's title says what plays now: it kept "Kein MIDI-Eingabegerät gefunden" for a
    // source that had joined and played.
    EXPECT_EQ(input.titleText(), "MIDI: test-late:keys");
    EXPECT_EQ(input.jackSourcePortName("test-late:keys"), "Sonnarius MIDI:midi_in_1");
    ASSERT_TRUE(play(late, *ring, 60, true));
    late.client.reset();
    EXPECT_EQ(awaitChanges(input, 1), std::vector<std::string>{leftLine("test-late:keys", "1 held key released")});
    EXPECT_EQ(input.titleText(), "Kein MIDI-Eingabegerät gefunden");
    EXPECT_FALSE(ring->keyDown(0, 60));
    EXPECT_EQ(input.jackSourceCount(), 0u);
    input.close();
    EXPECT_FALSE(input.offered());
}

// Passes each key event on to the ring and keeps the first one for the test to read.
class FirstEventSink final : public MidiSink {
public:
    explicit FirstEventSink(MidiSink& next) : next_(next) {}
    void noteEvent(const MidiInputEvent& event) noexcept override {
        if (!seen.load(std::memory_order_relaxed)) {
            first = event;
            seen.store(true, std::memory_order_release);
        }
        next_.noteEvent(event);
    }
    void keyStruck(std::uint8_t channel, std::uint8_t note) noexcept override { next_.keyStruck(channel, note); }
    void allNotesOff(std::uint8_t channel) noexcept override { next_.allNotesOff(channel); }
    MidiInputEvent first;
    std::atomic<bool> seen{false};

private:
    MidiSink& next_;
};

// The whole way of a key: another JACK client plays note 60 on channel 0, the player's JACK MIDI
// port hands it to the engine's ring, and the next block starts the pedal pipe it maps to.
TEST(JackMidi, ANoteFromAnotherClientStartsItsPipeInTheEngine) {
    testing::JackDummyServer server(48000, 256);
    SONNARIUS_REQUIRE_JACK_SERVER(server);
    TestKeyboard keyboard;
    ASSERT_TRUE(keyboard.start());
    testing::DemoPedalEngine organ;
    RingMidiSink ringSink(*organ.ring);
    FirstEventSink sink(ringSink);
    MidiInput input(MidiInputSetup{&sink, nullptr, "Sonnarius MIDI"});
    const std::vector<std::string> names = input.deviceNames();
    const auto found = std::find(names.begin(), names.end(), "test-keyboard:keys");
    ASSERT_NE(found, names.end());
    ASSERT_EQ(input.open(static_cast<std::size_t>(found - names.begin())), MidiOpenStep::Opened);

    const std::uint64_t before = midiClockMs();
    int pass = 0;
    pollUntil([&] {
        if (organ.ring->waiting() != 0) return true;
        if (pass++ % 5 == 0) keyboard.pendingNote.store(60);
        return false;
    });
    ASSERT_TRUE(sink.seen.load(std::memory_order_acquire)) << "no key reached the ring";
    EXPECT_EQ(midiEventText(sink.first), "note=60 ch=0 on=1");
    EXPECT_TRUE(organ.ring->keyDown(0, 60));
    // Stamped on the clock the block ages keys by.
    EXPECT_GE(sink.first.timeMs, before);
    EXPECT_LE(sink.first.timeMs, midiClockMs());

    EXPECT_EQ(organ.subbassSlot(60), -1);
    EngineBlockSource source(organ.engine, 256);
    std::vector<float> left(256), right(256);
    float* outs[2] = {left.data(), right.data()};
    source.render(256, outs);
    EXPECT_GE(organ.subbassSlot(60), 0);
    EXPECT_GE(organ.engine.status().activeSlots, 1u);
    float peak = 0.0f;
    for (int block = 0; block < 4; ++block) {
        source.render(256, outs);
        for (const float x : left) peak = std::max(peak, std::abs(x));
    }
    EXPECT_GT(peak, 0.0f);
    input.close();
}

}  // namespace
}  // namespace sonnarius::audio
