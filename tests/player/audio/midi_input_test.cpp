#include "player/audio/midi_input.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "common/realtime.h"
#include "player/audio/midi_source_changes.h"
#include "player/audio/midi_devices.h"
#include "player/audio/midi_open.h"
#include "player/audio/midi_source_keys.h"
#include "tests/support/realtime/realtime_guard.h"

namespace sonnarius::audio {
namespace {

// Keeps what it was given in room reserved up front: the callback rule runs as real-time code.
class RecordingSink final : public MidiSink {
public:
    RecordingSink() {
        events.reserve(4);
        silenced.reserve(4);
        struck.reserve(4);
    }
    void noteEvent(const MidiInputEvent& event) noexcept override { events.push_back(event); }
    void keyStruck(std::uint8_t channel, std::uint8_t note) noexcept override {
        struck.push_back(channel * 128 + note);
    }
    void allNotesOff(std::uint8_t channel) noexcept override { silenced.push_back(channel); }
    std::vector<MidiInputEvent> events;
    std::vector<std::uint8_t> silenced;
    std::vector<int> struck;  // channel * 128 + note
};

// Every struck key is told, inside the keyboard or not, so that what cannot play is counted; the
// sustain pedal, program and bank changes are ignored.
TEST(MidiInput, MessagesBecomeEventsByTheCallbackRule) {
    struct Case {
        std::uint8_t status, d1, d2;
        std::string event;  // midiEventText, or empty for none
        int silencedChannel;
        int struck;  // channel * 128 + note, -1 for none
    };
    const Case cases[] = {
        {0x90, 60, 100, "note=60 ch=0 on=1", -1, 60},
        {0x93, 60, 0, "note=60 ch=3 on=0", -1, -1},
        {0x85, 36, 64, "note=36 ch=5 on=0", -1, -1},
        {0x9F, 96, 1, "note=96 ch=15 on=1", -1, 15 * 128 + 96},
        {0x90, 35, 100, "", -1, 35},
        {0x99, 127, 100, "", -1, 9 * 128 + 127},
        {0x80, 97, 0, "", -1, -1},
        {0x90, 0xBC, 0x81, "note=60 ch=0 on=1", -1, 60},  // data bytes keep their low seven bits
        {0x90, 60, 0x80, "note=60 ch=0 on=0", -1, -1},    // velocity 0x80 & 0x7F = 0 is a release
        {0xB2, 120, 0, "", 2, -1},
        {0xB2, 123, 0, "", 2, -1},
        {0xB2, 121, 0, "", -1, -1},
        {0xB0, 64, 127, "", -1, -1},  // the sustain pedal
        {0xB0, 0, 1, "", -1, -1},     // bank select
        {0xC0, 60, 0, "", -1, -1},    // program change
        {0xA0, 60, 10, "", -1, -1},
        {0xE0, 0, 64, "", -1, -1},
    };
    for (const Case& c : cases) {
        RecordingSink sink;
        handleMidiMessage(c.status, c.d1, c.d2, 1234, sink);
        if (c.event.empty()) {
            EXPECT_TRUE(sink.events.empty()) << int(c.status) << " " << int(c.d1);
        } else {
            ASSERT_EQ(sink.events.size(), 1u) << int(c.status) << " " << int(c.d1);
            EXPECT_EQ(midiEventText(sink.events[0]), c.event);
            EXPECT_EQ(sink.events[0].timeMs, 1234u);
        }
        EXPECT_EQ(sink.silenced, c.silencedChannel < 0 ? std::vector<std::uint8_t>{}
                                                       : std::vector<std::uint8_t>{std::uint8_t(c.silencedChannel)});
        EXPECT_EQ(sink.struck, c.struck < 0 ? std::vector<int>{} : std::vector<int>{c.struck})
            << int(c.status) << " " << int(c.d1);
    }
}

// The ring's sink counts the struck keys into the run's tally by their fate, as a real-time
// callback: a key outside the keyboard as well as one its channel's manual lacks.
TEST(MidiInput, RingSinkCountsWhatCannotPlay) {
    auto ring = std::make_unique<engine::block::MidiInputRing>();
    std::array<std::int32_t, notes::kChannels> map{};
    map[0] = 1;
    notes::LiveNoteTally tally(notes::NoteRoutes::ofChannelMap({{1, 36, 67}, {2, 36, 96}}, map));
    RingMidiSink sink(*ring);
    sink.countInto(&tally);
    {
        const RealtimeSection section;
        for (const std::uint8_t note : {60, 72, 100}) handleMidiMessage(0x90, note, 100, 1, sink);
        handleMidiMessage(0x99, 38, 100, 1, sink);
        handleMidiMessage(0x80, 60, 0, 2, sink);
    }
    const notes::NoteTally counted = tally.snapshot();
    EXPECT_EQ(counted.notes, 4u);
    EXPECT_EQ(counted.count(notes::NoteFate::plays), 1u);
    EXPECT_EQ(counted.count(notes::NoteFate::outsideManualCompass), 1u);
    EXPECT_EQ(counted.count(notes::NoteFate::outsideEveryCompass), 1u);
    EXPECT_EQ(counted.count(notes::NoteFate::noManual), 1u);
    EXPECT_TRUE(ring->keyDown(0, 72)) << "a key the manual lacks still reaches the ring, as before";
}

TEST(MidiInput, RingKeepsKeyTableAndDropsWhenFull) {
    auto ring = std::make_unique<engine::block::MidiInputRing>();
    RingMidiSink sink(*ring);
    handleMidiMessage(0x90, 60, 100, 1, sink);
    EXPECT_TRUE(ring->keyDown(0, 60));
    handleMidiMessage(0x90, 60, 0, 2, sink);
    EXPECT_FALSE(ring->keyDown(0, 60));
    for (std::size_t i = 2; i < engine::block::kMidiRingEvents; ++i) handleMidiMessage(0x91, 40, 1, i, sink);
    EXPECT_EQ(ring->waiting(), engine::block::kMidiRingEvents);
    EXPECT_EQ(ring->droppedEvents(), 0u);
    handleMidiMessage(0x92, 70, 100, 9999, sink);
    EXPECT_EQ(ring->droppedEvents(), 1u);
    EXPECT_TRUE(ring->keyDown(2, 70)) << "the key table follows the keyboard when the ring is full";

    std::vector<MidiInputEvent> out(3);
    ASSERT_EQ(ring->drain(out), 3u);
    EXPECT_EQ(midiEventText(out[0]), "note=60 ch=0 on=1");
    EXPECT_EQ(midiEventText(out[1]), "note=60 ch=0 on=0");
    EXPECT_EQ(out[2].timeMs, 2u);
    handleMidiMessage(0x92, 71, 100, 10000, sink);  // room again
    EXPECT_EQ(ring->droppedEvents(), 1u);
    std::vector<MidiInputEvent> rest(engine::block::kMidiRingEvents);
    ASSERT_EQ(ring->drain(rest), engine::block::kMidiRingEvents - 2);
    EXPECT_EQ(midiEventText(rest[engine::block::kMidiRingEvents - 3]), "note=71 ch=2 on=1");
    EXPECT_EQ(ring->drain(rest), 0u);
}

TEST(MidiInput, ControllerClearsOnlyItsChannelAndRaisesTheFlagOnce) {
    auto ring = std::make_unique<engine::block::MidiInputRing>();
    RingMidiSink sink(*ring);
    handleMidiMessage(0x91, 36, 100, 0, sink);
    handleMidiMessage(0x91, 96, 100, 0, sink);
    handleMidiMessage(0x92, 50, 100, 0, sink);
    handleMidiMessage(0xB1, 121, 0, 0, sink);
    EXPECT_FALSE(ring->takeAllNotesOff());
    handleMidiMessage(0xB1, 123, 0, 0, sink);
    EXPECT_FALSE(ring->keyDown(1, 36));
    EXPECT_FALSE(ring->keyDown(1, 96));
    EXPECT_TRUE(ring->keyDown(2, 50));
    EXPECT_EQ(ring->waiting(), 3u);  // no ring entry for the controller
    EXPECT_TRUE(ring->takeAllNotesOff());
    EXPECT_FALSE(ring->takeAllNotesOff());
}

std::vector<std::string> drainedTexts(engine::block::MidiInputRing& ring) {
    std::vector<MidiInputEvent> out(engine::block::kMidiDrainEvents);
    out.resize(ring.drain(out));
    std::vector<std::string> texts;
    for (const MidiInputEvent& e : out) texts.push_back(midiEventText(e) + " t=" + std::to_string(e.timeMs));
    return texts;
}

// A release that finds the ring full is not lost: the drain that has taken everything written
// before it hands it out, unless the key went down again since. Before, the key sounded on.
TEST(MidiInput, AReleaseTheFullRingCannotTakeIsStillDelivered) {
    auto ring = std::make_unique<engine::block::MidiInputRing>();
    RingMidiSink sink(*ring);
    handleMidiMessage(0x90, 60, 100, 1, sink);
    handleMidiMessage(0x91, 70, 100, 2, sink);
    for (std::uint32_t i = 2; i < engine::block::kMidiRingEvents; ++i) handleMidiMessage(0x92, 40, 0, 3, sink);
    ASSERT_EQ(ring->waiting(), engine::block::kMidiRingEvents);
    handleMidiMessage(0x80, 60, 0, 50, sink);  // dropped, owed
    handleMidiMessage(0x81, 70, 0, 51, sink);  // dropped, owed …
    handleMidiMessage(0x91, 70, 100, 52, sink);  // … and the key pressed again (dropped too)
    EXPECT_EQ(ring->droppedEvents(), 3u);
    EXPECT_FALSE(ring->keyDown(0, 60));

    // A drain that cannot take every waiting event leaves the owed release for later.
    std::vector<MidiInputEvent> few(2);
    ASSERT_EQ(ring->drain(few), 2u);
    EXPECT_EQ(midiEventText(few[0]), "note=60 ch=0 on=1");
    const std::vector<std::string> rest = drainedTexts(*ring);
    ASSERT_EQ(rest.size(), engine::block::kMidiRingEvents - 2 + 1);
    EXPECT_EQ(rest.back(), "note=60 ch=0 on=0 t=51") << "after every event before it, at the latest lost release";
    EXPECT_TRUE(drainedTexts(*ring).empty()) << "delivered once";
    EXPECT_TRUE(ring->keyDown(1, 70));
}

// Which source holds which key: a source that leaves takes the keys it held and nothing a staying
// source holds; the merged group's keys go with any source; a release by anyone frees the key.
TEST(MidiSourceKeys, ASourceThatLeavesTakesOnlyItsKeys) {
    auto ring = std::make_unique<engine::block::MidiInputRing>();
    RingMidiSink ringSink(*ring);
    MidiSourceKeys keys;
    SourceTrackingSink sink(keys, ringSink);
    sink.setSource(0);
    handleMidiMessage(0x90, 60, 100, 1, sink);
    handleMidiMessage(0x92, 96, 100, 2, sink);
    handleMidiMessage(0x90, 64, 100, 3, sink);
    handleMidiMessage(0x80, 64, 0, 4, sink);
    sink.setSource(1);
    handleMidiMessage(0x90, 72, 100, 5, sink);
    handleMidiMessage(0x92, 96, 100, 6, sink);  // the same key as source 0
    sink.setSource(kMergedSources);
    handleMidiMessage(0x9F, 36, 100, 7, sink);
    sink.setSource(2);
    handleMidiMessage(0xB1, 123, 0, 8, sink);  // all notes off on a channel nobody holds keys on
    EXPECT_TRUE(keys.holds(0, 0, 60));
    EXPECT_FALSE(keys.holds(0, 0, 64));
    EXPECT_TRUE(ring->takeAllNotesOff());
    drainedTexts(*ring);

    fixtures::RealtimeViolationCounter violations;
    MidiKeysReleased released;
    {
        const RealtimeSection section;
        released = keys.leave(midiSourceBit(0) | midiSourceBit(kMergedSources), 77, ringSink);
    }
    EXPECT_EQ(violations.counts().total(), 0u);
    EXPECT_EQ(released.own, 1u) << "60, source 0's own";
    EXPECT_EQ(released.shared, 1u) << "36, the merged group's";
    EXPECT_EQ(drainedTexts(*ring), (std::vector<std::string>{"note=60 ch=0 on=0 t=77", "note=36 ch=15 on=0 t=77"}))
        << "96 stays down: source 1 holds it";
    EXPECT_TRUE(keys.holds(1, 2, 96));
    EXPECT_EQ(keys.leave(midiSourceBit(0), 78, ringSink).own, 0u) << "nothing is held any more";
    EXPECT_EQ(keys.leave(midiSourceBit(1), 79, ringSink).own, 2u);
    EXPECT_EQ(drainedTexts(*ring), (std::vector<std::string>{"note=72 ch=0 on=0 t=79", "note=96 ch=2 on=0 t=79"}));

    // All notes off frees the keys of its channel for every source.
    sink.setSource(3);
    handleMidiMessage(0x90, 50, 100, 80, sink);
    sink.setSource(4);
    handleMidiMessage(0x90, 50, 100, 81, sink);
    handleMidiMessage(0x90, 51, 100, 82, sink);
    handleMidiMessage(0x80, 50, 0, 83, sink);
    handleMidiMessage(0xB0, 120, 0, 84, sink);
    const MidiKeysReleased none = keys.leave(midiSourceBit(3) | midiSourceBit(4), 85, ringSink);
    EXPECT_EQ(none.own + none.shared, 0u);
}

// A key sounds while any source holds it: a source's release lets go of its own hold, and the key
// goes up on the input only with its last holder's. A press that also came, or came only, through
// the shared input (the merged group) goes with its source's release, and a release whose source
// cannot be told lets the key go, so that none hangs. Before, the first of two keyboards holding a
// key to let go of it silenced the other's.
TEST(MidiSourceKeys, AKeySoundsWhileAnySourceHoldsIt) {
    struct Step {
        std::uint8_t source;
        bool on;
        std::uint8_t note;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::string> passedOn;  // the key events the input receives
    };
    constexpr std::uint8_t merged = kMergedSources;
    const Case cases[] = {
        {"two sources hold a key, the first lets go first",
         {{0, true, 60}, {1, true, 60}, {0, false, 60}, {1, false, 60}},
         {"note=60 ch=0 on=1", "note=60 ch=0 on=1", "note=60 ch=0 on=0"}},
        {"a source lets go of a key it never held",
         {{0, true, 60}, {1, false, 60}, {0, false, 60}},
         {"note=60 ch=0 on=1", "note=60 ch=0 on=0"}},
        {"a source pressing its key twice lets go with one release",
         {{0, true, 60}, {0, true, 60}, {0, false, 60}},
         {"note=60 ch=0 on=1", "note=60 ch=0 on=1", "note=60 ch=0 on=0"}},
        {"pressed before its source was told apart, let go by it",
         {{merged, true, 60}, {2, false, 60}},
         {"note=60 ch=0 on=1", "note=60 ch=0 on=0"}},
        {"pressed through its own port and the shared input, let go through its own",
         {{0, true, 60}, {merged, true, 60}, {1, true, 60}, {0, false, 60}, {1, false, 60}},
         {"note=60 ch=0 on=1", "note=60 ch=0 on=1", "note=60 ch=0 on=1", "note=60 ch=0 on=0"}},
        {"let go where the source cannot be told",
         {{0, true, 60}, {1, true, 60}, {merged, false, 60}},
         {"note=60 ch=0 on=1", "note=60 ch=0 on=1", "note=60 ch=0 on=0"}},
        {"the merged group and a source hold it, the group lets go",
         {{merged, true, 60}, {1, true, 60}, {merged, false, 60}, {1, false, 60}},
         {"note=60 ch=0 on=1", "note=60 ch=0 on=1", "note=60 ch=0 on=0"}},
    };
    for (const Case& c : cases) {
        RecordingSink input;
        input.events.reserve(c.steps.size());
        MidiSourceKeys keys;
        SourceTrackingSink sink(keys, input);
        for (const Step& step : c.steps) {
            sink.setSource(step.source);
            handleMidiMessage(step.on ? 0x90 : 0x80, step.note, step.on ? 100 : 0, 0, sink);
        }
        std::vector<std::string> passedOn;
        for (const MidiInputEvent& e : input.events) passedOn.push_back(midiEventText(e));
        EXPECT_EQ(passedOn, c.passedOn) << c.name;
        for (std::uint8_t source = 0; source <= kMergedSources; ++source)
            EXPECT_FALSE(keys.holds(source, 0, 60)) << c.name << ": source " << int(source);
    }
}

// Whose keys a JACK cycle brings: the notifications' only source once the graph had a cycle to
// show it, else the merged group that any departure releases. A notification can come before the
// cycle's graph changes: in the cycle where the known source changed, the keys may still be the
// old source's. Before, they counted as the new one's and stayed down after the old one left.
TEST(JackCycleSource, AKeyIsASourcesOwnOnlyOnceTheGraphHadACycleToShowIt) {
    struct Cycle {
        const char* what;
        std::uint8_t knownSole;
        std::uint32_t connections;
        std::uint8_t source;
    };
    constexpr std::uint8_t kM = kMergedSources;
    const Cycle cycles[] = {
        {"nothing connected", kM, 0, kM},
        {"A named: the graph may not show it yet", 0, 1, kM},
        {"A alone", 0, 1, 0},
        {"B connected, not yet told", 0, 2, kM},
        {"B told", kM, 2, kM},
        {"A gone and B named at once: the graph may still hold A", 1, 1, kM},
        {"B alone", 1, 1, 1},
        {"B disconnected, not yet told", 1, 0, kM},
        {"A's name again under a new slot", 2, 1, kM},
        {"A alone again", 2, 1, 2},
    };
    JackCycleSource source;
    for (const Cycle& cycle : cycles) EXPECT_EQ(source.next(cycle.knownSole, cycle.connections), cycle.source) << cycle.what;
}

// The sources that join and leave go from the input's thread to the one that says them, oldest
// first, each once, in the start log's words; a burst beyond the slots is said as one count of each
// kind.
TEST(MidiSourceChanges, AreTakenOnceInOrderAndABurstBeyondTheSlotsIsCounted) {
    auto changes = std::make_unique<MidiSourceChanges>();
    MidiSourceName name;
    fixtures::RealtimeViolationCounter violations;
    {
        const RealtimeSection section;
        for (std::uint32_t i = 0; i < kMidiChangeSlots + 5; ++i) {
            name.assign(i % 2 == 0 ? "kbd:out" : "kbd2:out");
            if (i % 2 == 0 || i >= kMidiChangeSlots + 3) {
                changes->pushLeft(name, i < kMidiChangeSlots ? 0 : 2, i < kMidiChangeSlots ? 0 : 1);
            } else {
                changes->pushJoined(name);
            }
        }
    }
    EXPECT_EQ(violations.counts().total(), 0u);
    for (std::uint32_t i = 0; i < kMidiChangeSlots; ++i) {
        const std::optional<MidiSourceChange> change = changes->take();
        ASSERT_TRUE(change);
        EXPECT_EQ(midiSourceChangeLogLine(*change), i % 2 == 0 ? "MIDI input: MIDI device disconnected: kbd:out (no key was held)"
                                                               : "MIDI input: MIDI device connected: kbd2:out");
    }
    std::vector<std::string> rest;
    while (const std::optional<MidiSourceChange> change = changes->take()) rest.push_back(midiSourceChangeLogLine(*change));
    EXPECT_EQ(rest, (std::vector<std::string>{"MIDI input: MIDI device connected: 1 further MIDI source",
                                              "MIDI input: MIDI device disconnected: 4 further MIDI sources (8 held keys "
                                              "released; 4 held keys whose source was not known released with it)"}));
    name.assign(std::string(kMidiSourceNameBytes + 10, 'x'));
    changes->pushLeft(name, 1, 0);
    EXPECT_EQ(changes->take()->name.size(), kMidiSourceNameBytes) << "a longer name is cut";
}

// The status line's and the start log's words for each change.
TEST(MidiSourceChanges, WordsOfTheStatusLineAndTheStartLog) {
    const struct {
        MidiSourceChange change;
        const char* status;
        const char* log;
    } cases[] = {
        {{true, "kbdlate:keys", 0, 0}, "MIDI-Gerät verbunden: kbdlate:keys", "MIDI input: MIDI device connected: kbdlate:keys"},
        {{false, "kbd2:out", 0, 0}, "MIDI-Gerät getrennt: kbd2:out", "MIDI input: MIDI device disconnected: kbd2:out (no key was held)"},
        {{false, "kbd1:out", 2, 0}, "MIDI-Gerät getrennt: kbd1:out",
         "MIDI input: MIDI device disconnected: kbd1:out (2 held keys released)"},
        {{false, "kbd1:out", 1, 1}, "MIDI-Gerät getrennt: kbd1:out",
         "MIDI input: MIDI device disconnected: kbd1:out (1 held key released; 1 held key whose source was not known "
         "released with it)"},
        {{false, "kbd1:out", 0, 3}, "MIDI-Gerät getrennt: kbd1:out",
         "MIDI input: MIDI device disconnected: kbd1:out (no key was held; 3 held keys whose source was not known released "
         "with it)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(midiSourceChangeText(c.change), c.status);
        EXPECT_EQ(midiSourceChangeLogLine(c.change), c.log);
    }
}

TEST(MidiInput, ProducerAndConsumerAllocateNothing) {
    auto ring = std::make_unique<engine::block::MidiInputRing>();
    RingMidiSink sink(*ring);
    std::vector<MidiInputEvent> out(16);
    fixtures::RealtimeViolationCounter violations;
    {
        const RealtimeSection section;
        for (std::uint8_t note = 36; note < 52; ++note) handleMidiMessage(0x90, note, 100, note, sink);
        handleMidiMessage(0xB0, 120, 0, 0, sink);
        EXPECT_EQ(ring->drain(out), 16u);
    }
    EXPECT_EQ(violations.counts().total(), 0u);
}

TEST(MidiInput, NoteNames) {
    const std::pair<int, const char*> cases[] = {{36, "C2 (MIDI 36)"},  {96, "C7 (MIDI 96)"},   {0, "C-1 (MIDI 0)"},
                                                 {46, "A#2 (MIDI 46)"}, {60, "C4 (MIDI 60)"},   {11, "B-1 (MIDI 11)"},
                                                 {12, "C0 (MIDI 12)"},  {127, "G9 (MIDI 127)"}, {-1, ""}};
    for (const auto& [note, name] : cases) EXPECT_EQ(midiNoteName(note), name) << note;
}

class FakeMidiSystem final : public MidiInputSystem {
public:
    std::vector<std::string> deviceNames() override { return names; }
    MidiOpenStep open(std::size_t index) override {
        opened = index;
        return step;
    }
    std::string offer() override {
        ++offers;
        return port.empty() ? std::string() : "sources connected to " + port + " play";
    }
    void close() override {}
    std::vector<std::string> names;
    MidiOpenStep step = MidiOpenStep::Opened;
    std::string port;
    std::optional<std::size_t> opened;
    int offers = 0;
};

// The title says what the index opened in the window's words; the terminal in its own, with the
// port that sources join later, which is offered whatever the index came to. Before, a start that
// found no device offered no port, and a keyboard plugged in later could not be connected.
// The window's title says what the input takes now, whatever the start found: a source that
// joined a start without a device, the opened device with the sources beside it, the device that
// went. It kept "Kein MIDI-Eingabegerät gefunden" while a JACK source played through the input.
TEST(MidiInput, TheTitleFollowsTheSourcesAsTheyJoinAndLeave) {
    MidiOpened none;
    MidiOpened device;
    device.result = MidiOpened::Result::Opened;
    device.index = 1;
    device.devices = 2;
    device.name = "Keyboard 1";
    struct Case {
        const MidiOpened* opened;
        bool openedConnected;
        std::vector<std::string> others;
        std::string title;
    };
    const Case cases[] = {
        {&none, true, {}, "Kein MIDI-Eingabegerät gefunden"},
        {&none, true, {"a2j:Pedal"}, "MIDI: a2j:Pedal"},
        {&none, true, {"a2j:Pedal", "kbd:out", "seq:1"}, "MIDI: a2j:Pedal und 2 weitere Quellen"},
        {&device, true, {}, "MIDI 1: Keyboard 1"},
        {&device, true, {"kbd:out"}, "MIDI 1: Keyboard 1 und 1 weitere Quelle"},
        {&device, false, {}, "MIDI-Gerät getrennt: Keyboard 1"},
        {&device, false, {"kbd:out"}, "MIDI: kbd:out"},
    };
    for (const Case& c : cases) EXPECT_EQ(midiInputTitle(*c.opened, c.openedConnected, c.others), c.title);
}

TEST(MidiInput, OpenByIndexGivesTheTitleOrTheRefusalAndOffersThePortInAnyCase) {
    struct Case {
        std::size_t devices;
        std::int32_t index;
        MidiOpenStep step;
        std::string port;
        std::string title;
        std::string terminal;
        std::optional<std::size_t> opened;
    };
    const std::string door = "Sonnarius MIDI:midi_in";
    const std::string offered = "; sources connected to Sonnarius MIDI:midi_in play";
    const Case cases[] = {
        {0, -1, MidiOpenStep::Opened, door, "Kein MIDI-Eingabegerät gefunden", "no MIDI input device found" + offered,
         std::nullopt},
        {0, -1, MidiOpenStep::Opened, "", "Kein MIDI-Eingabegerät gefunden", "no MIDI input device found", std::nullopt},
        {3, -5, MidiOpenStep::Opened, door, "MIDI 0: Keyboard 0", "MIDI 0: Keyboard 0" + offered, 0},
        {3, 2, MidiOpenStep::Opened, door, "MIDI 2: Keyboard 2", "MIDI 2: Keyboard 2" + offered, 2},
        {3, 3, MidiOpenStep::Opened, door, "Ungültiger MIDI-Index (0 bis 2)",
         "MIDI device 3 is not there (the devices are 0 to 2)" + offered, std::nullopt},
        {1, 0, MidiOpenStep::QueryFailed, door, "MIDI-Gerät konnte nicht abgefragt werden",
         "MIDI device 0 (Keyboard 0) could not be queried" + offered, 0},
        {1, 0, MidiOpenStep::OpenFailed, door, "MIDI-Gerät konnte nicht geöffnet werden",
         "MIDI device 0 (Keyboard 0) could not be opened" + offered, 0},
        {1, 0, MidiOpenStep::StartFailed, "", "MIDI-Start fehlgeschlagen", "MIDI device 0 (Keyboard 0) could not be started",
         0},
    };
    for (const Case& c : cases) {
        FakeMidiSystem system;
        for (std::size_t i = 0; i < c.devices; ++i) system.names.push_back("Keyboard " + std::to_string(i));
        system.step = c.step;
        system.port = c.port;
        const MidiOpened opened = openMidiDevice(c.index, system);
        EXPECT_EQ(midiTitleText(opened), c.title);
        EXPECT_EQ(midiTerminalText(opened), c.terminal);
        EXPECT_EQ(system.opened, c.opened) << c.title;
        EXPECT_EQ(system.offers, 1) << c.title;
    }
}

}  // namespace
}  // namespace sonnarius::audio
