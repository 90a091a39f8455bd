#include "player/audio/midi_devices.h"

#include <chrono>
#include <thread>

#include "common/realtime.h"
#include "platform/clock.h"

namespace sonnarius::audio {

std::string midiDeviceLostText(const std::string& deviceName) { return "MIDI-Gerät getrennt: " + deviceName; }

std::string midiSourceLossLogLine(const MidiSourceLoss& loss) {
    const std::string held = loss.releasedKeys == 0   ? "no key was held"
                             : loss.releasedKeys == 1 ? "1 held key released"
                                                      : std::to_string(loss.releasedKeys) + " held keys released";
    return "MIDI input: " + midiDeviceLostText(loss.name) + " (" + held + ")";
}

bool handleSequencerEvent(const platform::SequencerEvent& event, const platform::SequencerPort& source,
                          std::uint64_t timeMs, MidiSink& sink) noexcept {
    switch (event.kind) {
        case platform::SequencerEvent::Kind::Message:
            handleMidiMessage(event.bytes[0], event.bytes[1], event.bytes[2], timeMs, sink);
            return false;
        case platform::SequencerEvent::Kind::SourceGone:
            return event.client == source.client && (event.port == -1 || event.port == source.port);
        default: return false;
    }
}

// The JACK side: one MIDI input port; each period's messages go through the callback rule. The
// source's departure is seen on the library's notification thread; the release of its keys is
// left to the next cycle, the ring's one producer. When the server itself goes no cycle comes
// again: the release is made on the notification thread once a running cycle has finished.
class MidiInput::JackInput final : public platform::JackClientHandler {
public:
    JackInput(MidiInput& owner, platform::JackClient& client, std::string source)
        : owner_(owner), client_(client), source_(std::move(source)) {}

    bool registerPort() {
        port_ = client_.registerMidiInput("midi_in");
        if (port_ != nullptr) ownPort_ = client_.portName(port_);
        return port_ != nullptr;
    }
    platform::JackPortHandle port() const { return port_; }

    void process(std::uint32_t frames) noexcept override {
        const RealtimeSection section;
        inProcess_.fetch_add(1, std::memory_order_acq_rel);
        void* buffer = client_.portBuffer(port_, frames);
        const std::uint32_t count = platform::JackClient::midiEventCount(buffer);
        for (std::uint32_t i = 0; i < count; ++i) {
            platform::JackMidiMessage message;
            if (!platform::JackClient::midiEvent(buffer, i, message) || message.size < 2) continue;
            const std::uint8_t status = message.bytes[0];
            if (status < 0x80 || status >= 0xF0) continue;  // system messages carry no keys
            handleMidiMessage(status, message.bytes[1], message.size > 2 ? message.bytes[2] : 0,
                              owner_.setup_.clockMs(), *owner_.setup_.sink);
        }
        // After this period's messages: what the source sent before it left comes first.
        if (releaseOwed_.exchange(false, std::memory_order_acq_rel)) owner_.sourceLeft();
        inProcess_.fetch_sub(1, std::memory_order_acq_rel);
    }
    void portUnregistered(const std::string& name) override {
        if (name == source_) releaseOwed_.store(true, std::memory_order_release);
    }
    void portConnection(const std::string& from, const std::string& to, bool connected) override {
        if (!connected && from == source_ && to == ownPort_) releaseOwed_.store(true, std::memory_order_release);
    }
    void serverGone() noexcept override {
        while (inProcess_.load(std::memory_order_acquire) != 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
        owner_.sourceLeft();
    }

private:
    MidiInput& owner_;
    platform::JackClient& client_;
    std::string source_;
    std::string ownPort_;  // written before the client is activated
    platform::JackPortHandle port_ = nullptr;
    std::atomic<bool> releaseOwed_{false};
    std::atomic<std::uint32_t> inProcess_{0};
};

MidiInput::MidiInput(MidiInputSetup setup) : setup_(std::move(setup)) {
    if (setup_.clockMs == nullptr) setup_.clockMs = midiClockMs;
}

MidiInput::~MidiInput() { close(); }

namespace {
std::string portCount(std::size_t n, const char* what) {
    return std::to_string(n) + " " + what + (n == 1 ? " port" : " ports");
}
}  // namespace

std::vector<std::string> MidiInput::deviceNames() {
    devices_.clear();
    std::string jackFound = "JACK: no server runs";
    if (jack_ == nullptr && platform::JackClient::serverRunning()) {
        platform::JackOpenResult opened = platform::JackClient::open(setup_.clientName);
        jack_ = std::move(opened.client);
        if (jack_ == nullptr) jackFound = "JACK: " + opened.error;
    }
    if (jack_ != nullptr) {
        for (const std::string& port : jack_->midiSourcePorts()) devices_.push_back({true, port, port, {}});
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
    if (index >= devices_.size()) return MidiOpenStep::QueryFailed;
    const Device& device = devices_[index];
    closing_.store(false);
    leaving_.store(false);
    left_.store(false);
    lossTaken_.store(false);
    releasedKeys_.store(0);
    // Named before the input runs: its threads report a lost device by this name.
    openIndex_ = static_cast<std::int32_t>(index);
    openName_ = device.name;
    if (device.jack) {
        if (jack_ == nullptr) return openIndex_ = -1, MidiOpenStep::QueryFailed;
        jackInput_ = std::make_unique<JackInput>(*this, *jack_, device.jackPort);
        if (!jackInput_->registerPort() || !jack_->setHandler(jackInput_.get())) {
            jackInput_.reset();
            openIndex_ = -1;
            return MidiOpenStep::OpenFailed;
        }
        if (!jack_->activate() || !jack_->connect(device.jackPort, jack_->portName(jackInput_->port()))) {
            jack_->deactivate();
            jack_->unregisterPort(jackInput_->port());
            jackInput_.reset();
            openIndex_ = -1;
            return MidiOpenStep::StartFailed;
        }
    } else {
        if (sequencer_ == nullptr) return openIndex_ = -1, MidiOpenStep::QueryFailed;
        if (!sequencer_->connectFrom(device.sequencerPort)) return openIndex_ = -1, MidiOpenStep::OpenFailed;
        running_.store(true);
        sequencerThread_ = std::thread([this, source = device.sequencerPort] { readSequencer(source); });
    }
    open_.store(true);
    return MidiOpenStep::Opened;
}

void MidiInput::close() {
    // What the input's threads see from here on is the close, not a source that left.
    closing_.store(true);
    if (jack_ != nullptr) jack_->deactivate();
    if (jackInput_ != nullptr) {
        jack_->unregisterPort(jackInput_->port());
        // A closed client keeps no handler: the next open installs its own.
    }
    running_.store(false);
    if (sequencerThread_.joinable()) sequencerThread_.join();
    if (jackInput_ != nullptr) {
        // The handler stays registered with the client until the client goes; drop the client too.
        jack_.reset();
        jackInput_.reset();
    }
    open_.store(false);
    openIndex_ = -1;
}

std::string MidiInput::jackPortName() const {
    return jack_ != nullptr && jackInput_ != nullptr ? jack_->portName(jackInput_->port()) : std::string();
}

void MidiInput::readSequencer(platform::SequencerPort source) noexcept {
    while (running_.load()) {
        const platform::SequencerEvent event = sequencer_->read(100);
        if (handleSequencerEvent(event, source, setup_.clockMs(), *setup_.sink)) sourceLeft();
    }
}

void MidiInput::sourceLeft() noexcept {
    if (closing_.load() || leaving_.exchange(true)) return;
    releasedKeys_.store(setup_.sink->releaseHeldKeys(setup_.clockMs()), std::memory_order_relaxed);
    left_.store(true, std::memory_order_release);
}

std::optional<MidiSourceLoss> MidiInput::takeSourceLoss() {
    if (!left_.load(std::memory_order_acquire) || lossTaken_.exchange(true)) return std::nullopt;
    return MidiSourceLoss{openName_, releasedKeys_.load(std::memory_order_relaxed)};
}

}  // namespace sonnarius::audio
