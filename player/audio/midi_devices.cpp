/*
 * Finds the MIDI sources of JACK and of the ALSA sequencer and runs one of the two systems as the
 * input. deviceNames makes the clients and the device list, open and offer work with them, and
 * close ends whichever side runs. Keys go to the sink on the input's own thread, while joins and
 * departures pass through changes_ to takeSourceChange, which updates the state titleText reads. A
 * JACK input counts as running while jackSources_ exists, a sequencer input while running_ is set.
 */
#include "player/audio/midi_devices.h"

#include <algorithm>
#include <thread>
#include <utility>

namespace sonnarius::audio {

std::string midiDeviceLostText(const std::string& deviceName) { return "MIDI-Gerät getrennt: " + deviceName; }
std::string midiDeviceJoinedText(const std::string& deviceName) { return "MIDI-Gerät verbunden: " + deviceName; }

namespace {
// n counts the sources the title does not name: 0 adds nothing, 1 gives " und 1 weitere Quelle".
std::string besides(std::size_t n) {
    if (n == 0) return {};
    return " und " + std::to_string(n) + (n == 1 ? " weitere Quelle" : " weitere Quellen");
}
}  // namespace

// With device 0 "A" connected and two others the title is "MIDI 0: A und 2 weitere Quellen". With
// "A" gone and the others "B" and "C" it is "MIDI: B und 1 weitere Quelle", as the first is named
// and leaves the count.
std::string midiInputTitle(const MidiOpened& opened, bool openedConnected, const std::vector<std::string>& others) {
    const bool device = opened.result == MidiOpened::Result::Opened;
    if (device && openedConnected) return midiTitleText(opened) + besides(others.size());
    if (!others.empty()) return "MIDI: " + others.front() + besides(others.size() - 1);
    return device ? midiDeviceLostText(opened.name) : midiTitleText(opened);
}

std::optional<MidiSourceChange> MidiInput::takeSourceChange() {
    std::optional<MidiSourceChange> change = changes_.take();
    if (!change) return change;
    const bool device = opened_.result == MidiOpened::Result::Opened;
    // joined_ is asked before the opened device: when both hold the same name, a departure takes
    // off the joined source and the title keeps the device.
    const auto known = std::find(joined_.begin(), joined_.end(), change->name);
    if (change->joined) {
        // An opened device that comes back regains its own place in the title. While it is still
        // connected, a second source of its name counts as a further one.
        if (device && !openedConnected_ && change->name == opened_.name) openedConnected_ = true;
        else joined_.push_back(change->name);
    } else if (known != joined_.end()) {
        joined_.erase(known);
    } else if (device && change->name == opened_.name) {
        openedConnected_ = false;
    }
    return change;
}

// Starts the title's state anew. close does not touch it, so after a new opening the title is
// right only once this has run, and before the changes of that opening are taken.
void MidiInput::noteOpened(const MidiOpened& opened) {
    opened_ = opened;
    openedConnected_ = true;
    joined_.clear();
}

std::string MidiInput::titleText() const { return midiInputTitle(opened_, openedConnected_, joined_); }

std::string midiSourceChangeText(const MidiSourceChange& change) {
    return change.joined ? midiDeviceJoinedText(change.name) : midiDeviceLostText(change.name);
}

namespace {
std::string keyCount(std::size_t n) { return n == 1 ? "1 held key" : std::to_string(n) + " held keys"; }
}  // namespace

std::string midiSourceChangeLogLine(const MidiSourceChange& change) {
    // The start log's own language throughout: the status line's words are the windows'.
    if (change.joined) return "MIDI input: MIDI device connected: " + change.name;
    // Two keys of its own and one shared give "2 held keys released; 1 held key whose source was
    // not known released with it"; without shared keys the second half is left out.
    std::string held = change.releasedKeys == 0 ? "no key was held" : keyCount(change.releasedKeys) + " released";
    if (change.releasedSharedKeys > 0)
        held += "; " + keyCount(change.releasedSharedKeys) + " whose source was not known released with it";
    return "MIDI input: MIDI device disconnected: " + change.name + " (" + held + ")";
}

// The sequencer's names for the sources of the sequencer input.
class MidiInput::SequencerNames final : public SequencerPortNames {
public:
    explicit SequencerNames(const platform::AlsaSequencer& sequencer) : sequencer_(sequencer) {}
    // The name is written straight into the caller's fixed buffer, with no string in between; the
    // returned length becomes its size.
    void describe(int client, int port, MidiSourceName& out) const noexcept override {
        out.size = static_cast<std::uint32_t>(sequencer_.describePort(client, port, out.bytes.data(), out.bytes.size()));
    }

private:
    // Not owned: the sequencer must outlive this object, which the order of the members and of the
    // resets in openJack keeps.
    const platform::AlsaSequencer& sequencer_;
};

MidiInput::MidiInput(MidiInputSetup setup) : setup_(std::move(setup)) {
    // Filled in once, so the reader and the JACK sources get a clock without testing for null.
    if (setup_.clockMs == nullptr) setup_.clockMs = midiClockMs;
}

// The reader thread uses this object, and destroying a std::thread that is still joinable ends the
// program.
MidiInput::~MidiInput() { close(); }

namespace {
std::string portCount(std::size_t n, const char* what) {
    return std::to_string(n) + " " + what + (n == 1 ? " port" : " ports");
}
}  // namespace

// The clients made here are kept, since open and offer use them and make none themselves. A later
// call reuses a client that is still there and only lists its ports anew. A system that cannot be
// reached adds no devices, and its reason goes into searched_.
std::vector<std::string> MidiInput::deviceNames() {
    devices_.clear();
    std::string jackFound;
    if (jack_ == nullptr) {
        // "no server runs" only where none answered: a server that could not be asked is said so.
        const platform::JackServerLook look = platform::JackClient::lookForServer();
        jackFound = "JACK: " + look.why;
        if (look.running) {
            platform::JackOpenResult opened = platform::JackClient::open(setup_.clientName);
            jack_ = std::move(opened.client);
            if (jack_ == nullptr) jackFound = "JACK: " + opened.error;
        }
    }
    if (jack_ != nullptr) {
        for (const std::string& port : jack_->midiSourcePorts()) devices_.push_back({true, port, port, {}});
        // devices_ holds nothing but JACK ports at this point, so its size is their count; the
        // sequencer's ports are counted below as the growth from there.
        jackFound = "JACK: " + portCount(devices_.size(), "MIDI source");
    }
    std::string sequencerFound;
    if (sequencer_ == nullptr) {
        platform::SequencerOpenResult opened = platform::AlsaSequencer::open(setup_.clientName);
        sequencer_ = std::move(opened.sequencer);
        sequencerFound = opened.error;
    }
    if (sequencer_ != nullptr) {
        const std::size_t before = devices_.size();
        for (const platform::SequencerPort& port : sequencer_->sourcePorts())
            devices_.push_back({false, port.name, {}, port});
        sequencerFound = "ALSA sequencer: " + portCount(devices_.size() - before, "readable");
    }
    searched_ = jackFound + "; " + sequencerFound;
    std::vector<std::string> names;
    for (const Device& device : devices_) names.push_back(device.name);
    return names;
}

MidiOpenStep MidiInput::open(std::size_t index) {
    close();
    // The index counts in the list of the last deviceNames call; before the first call the list is
    // empty and no index fits.
    if (index >= devices_.size()) return MidiOpenStep::QueryFailed;
    const Device device = devices_[index];
    const MidiOpenStep step = device.jack ? openJack(device.jackPort) : openSequencer(&device.sequencerPort);
    // close has set openIndex_ to -1, and it stays so when the opening fails.
    if (step == MidiOpenStep::Opened) openIndex_ = static_cast<std::int32_t>(index);
    return step;
}

std::string MidiInput::offer() {
    if (!offered()) {
        // The system that would have been opened: JACK while its server runs, else the sequencer.
        if (jack_ != nullptr && !jack_->serverGone()) openJack({});
        // A failed openJack has dropped its own client but left the sequencer alone, so the
        // sequencer can still take over here.
        if (!offered() && sequencer_ != nullptr) openSequencer(nullptr);
    }
    if (jackSources_ != nullptr) return "sources connected to " + jackSources_->doorName() + " play";
    if (running_.load())
        return "sources subscribed to the ALSA sequencer port " + sequencer_->address() + " (" + setup_.clientName +
               ") play";
    return {};
}

MidiOpenStep MidiInput::openJack(const std::string& source) {
    if (jack_ == nullptr) return MidiOpenStep::QueryFailed;
    // Emptied before the new sources get changes_, while nothing pushes into it.
    changes_.clear();
    jackSources_ = std::make_unique<JackMidiSources>(*jack_, *setup_.sink, changes_, setup_.clockMs);
    if (!jackSources_->install()) {
        // The client keeps a handler it was given: it goes first.
        jack_.reset();
        jackSources_.reset();
        return MidiOpenStep::OpenFailed;
    }
    if (!jack_->activate() || !jackSources_->start(source)) {
        // The same order as in close: announce the end, stop the client, release the ports while
        // the client still exists, then drop the client before the sources whose handler it keeps.
        jackSources_->beginClose();
        jack_->deactivate();
        jackSources_->releasePorts();
        jack_.reset();
        jackSources_.reset();
        return MidiOpenStep::StartFailed;
    }
    // The sequencer's port would take subscriptions that nothing reads.
    sequencerSources_.reset();
    // The names hold a reference to the sequencer, so the sequencer goes last.
    sequencerNames_.reset();
    sequencer_.reset();
    open_.store(true);
    return MidiOpenStep::Opened;
}

// With a null source no device is connected and the port is merely offered. The caller must see to
// it that no reader runs, because assigning over a joinable std::thread ends the program: open
// closes first, and offer comes here only while nothing is offered.
MidiOpenStep MidiInput::openSequencer(const platform::SequencerPort* source) {
    if (sequencer_ == nullptr) return MidiOpenStep::QueryFailed;
    // Tried before anything else changes: a refused connection leaves the clients in place for
    // offer.
    if (source != nullptr && !sequencer_->connectFrom(*source)) return MidiOpenStep::OpenFailed;
    // Made once and kept over a close, which is why they are cleared below before each new run.
    if (sequencerSources_ == nullptr) {
        sequencerNames_ = std::make_unique<SequencerNames>(*sequencer_);
        sequencerSources_ = std::make_unique<SequencerSources>(*setup_.sink, changes_, *sequencerNames_);
    }
    changes_.clear();
    sequencerSources_->clear();
    // The opened source, and any other already subscribed into the input, before the reader
    // sees their keys: each is said when it leaves even if it never played.
    if (source != nullptr) sequencerSources_->join(*source);
    for (const platform::SequencerPort& subscriber : sequencer_->subscribers()) sequencerSources_->join(subscriber);
    // The JACK client without a port offers nothing.
    jack_.reset();
    // Set before the thread starts, or its loop could find false and end at once.
    running_.store(true);
    sequencerThread_ = std::thread([this] { readSequencer(); });
    open_.store(true);
    return MidiOpenStep::Opened;
}

void MidiInput::close() {
    if (jackSources_ != nullptr) {
        // What the input's threads see from here on is the close, not sources that leave.
        jackSources_->beginClose();
        jack_->deactivate();
        jackSources_->releasePorts();
        // The handler stays registered with the client until the client goes; drop the client too.
        jack_.reset();
        jackSources_.reset();
    }
    // The flag comes before the join, which waits until the read under way returns. The sequencer
    // itself stays for the next opening.
    running_.store(false);
    if (sequencerThread_.joinable()) sequencerThread_.join();
    // The producer has stopped by now, as clearing requires. Clearing moves the taker's position
    // too, so close must not run at the same time as takeSourceChange.
    changes_.clear();
    open_.store(false);
    openIndex_ = -1;
}

std::string MidiInput::jackPortName() const { return jackSources_ != nullptr ? jackSources_->doorName() : std::string(); }

std::size_t MidiInput::jackSourceCount() const { return jackSources_ != nullptr ? jackSources_->sourceCount() : 0; }

std::string MidiInput::jackSourcePortName(const std::string& source) const {
    return jackSources_ != nullptr ? jackSources_->sourcePortName(source) : std::string();
}

// Runs on sequencerThread_, the one producer of keys and changes for a sequencer input; running_
// is looked at between reads.
void MidiInput::readSequencer() noexcept {
    while (running_.load()) {
        const platform::SequencerEvent event = sequencer_->read(100);
        // The clock is read after the event has arrived, so the stamp does not include the wait.
        sequencerSources_->handle(event, setup_.clockMs());
    }
}

}  // namespace sonnarius::audio
