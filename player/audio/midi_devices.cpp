#include "player/audio/midi_devices.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <thread>

#include "common/mutex.h"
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

// The JACK side: one MIDI input port that any number of other clients' ports may feed, at any time
// and however often. JACK mixes them into one buffer, so a key cannot name its source; what the
// input knows is which sources are connected (from the library's notification thread) and how
// many ports feed the port in the running cycle. A key pressed while exactly one source fed the
// port, one the notifications had named a cycle before (JackCycleSource), is that source's; any
// other is merged, and the merged keys go with every source that leaves. A departure is handed
// from the notification thread to the next cycle, the ring's one producer, which releases the keys
// after what the period brought and says it; when the server itself goes no cycle comes again,
// and the release is made on the library's thread once a running cycle has finished.
class MidiInput::JackInput final : public platform::JackClientHandler {
public:
    JackInput(MidiInput& owner, platform::JackClient& client)
        : owner_(owner), client_(client), tracking_(keys_, *owner.setup_.sink) {}

    bool registerPort() {
        port_ = client_.registerMidiInput("midi_in");
        if (port_ != nullptr) ownPort_ = client_.portName(port_);
        return port_ != nullptr;
    }
    platform::JackPortHandle port() const { return port_; }

    void process(std::uint32_t frames) noexcept override {
        const RealtimeSection section;
        inProcess_.fetch_add(1, std::memory_order_acq_rel);
        // The sole source the notifications know is this cycle's only when one port feeds it and
        // the graph had a cycle's time to show it.
        tracking_.setSource(cycleSource_.next(soleSlot_.load(std::memory_order_acquire),
                                              platform::JackClient::connectionCount(port_)));
        void* buffer = client_.portBuffer(port_, frames);
        const std::uint32_t count = platform::JackClient::midiEventCount(buffer);
        for (std::uint32_t i = 0; i < count; ++i) {
            platform::JackMidiMessage message;
            if (!platform::JackClient::midiEvent(buffer, i, message) || message.size < 2) continue;
            const std::uint8_t status = message.bytes[0];
            if (status < 0x80 || status >= 0xF0) continue;  // system messages carry no keys
            handleMidiMessage(status, message.bytes[1], message.size > 2 ? message.bytes[2] : 0,
                              owner_.setup_.clockMs(), tracking_);
        }
        // After this period's messages: what a source sent before it left comes first.
        takeDepartures();
        inProcess_.fetch_sub(1, std::memory_order_acq_rel);
    }

    void portConnection(const std::string& from, const std::string& to, bool connected) override {
        if (owner_.closing_.load()) return;
        std::string source;
        if (to == ownPort_) {
            source = from;
        } else if (from == ownPort_) {
            source = to;
        } else {
            return;
        }
        const LockGuard lock(mutex_);
        if (connected) {
            join(source);
        } else {
            leave(source);
        }
    }
    void portUnregistered(const std::string& name) override {
        // Its connections were ended first (and said); a port that left without that is said here.
        if (owner_.closing_.load()) return;
        const LockGuard lock(mutex_);
        leave(name);
    }
    std::size_t sourceCount() const {
        const LockGuard lock(mutex_);
        std::size_t n = unslotted_.size();
        for (const std::string& name : connected_) n += name.empty() ? 0 : 1;
        return n;
    }
    void serverGone() noexcept override {
        while (inProcess_.load(std::memory_order_acquire) != 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
        if (owner_.closing_.load()) return;
        // No cycle comes again: this thread is the producer now, and every connected source left.
        const LockGuard lock(mutex_);
        for (std::size_t slot = 0; slot < kMidiSourceSlots; ++slot) {
            if (!connected_[slot].empty()) leave(std::string(connected_[slot]));
        }
        while (!unslotted_.empty()) leave(std::string(unslotted_.back()));
        takeDepartures();
    }

private:
    // A departure on its way to the cycle: the source's slot (kMergedSources: it had none) and name.
    struct Departure {
        std::uint8_t slot = kMergedSources;
        MidiSourceName name;
        std::uint32_t sequence = 0;
    };
    static constexpr std::uint32_t kDepartureSlots = 64;

    // Under the mutex. A slot is free once its last source's departure was handled by the cycle,
    // so that no key of the old source is taken for the new one's.
    void join(const std::string& source) {
        for (const std::string& name : connected_)
            if (name == source) return;
        for (const std::string& name : unslotted_)
            if (name == source) return;
        const std::uint32_t handled = handledSequence_.load(std::memory_order_acquire);
        for (std::size_t slot = 0; slot < kMidiSourceSlots; ++slot) {
            const bool departureHandled =
                pendingSequence_[slot] == 0 || static_cast<std::int32_t>(handled - pendingSequence_[slot]) >= 0;
            if (connected_[slot].empty() && departureHandled) {
                connected_[slot] = source;
                pendingSequence_[slot] = 0;
                publishSole();
                return;
            }
        }
        unslotted_.push_back(source);
        publishSole();
    }
    void leave(const std::string& source) {
        Departure departure;
        departure.name.assign(source);
        bool known = false;
        for (std::size_t slot = 0; slot < kMidiSourceSlots && !known; ++slot) {
            if (connected_[slot] != source) continue;
            known = true;
            departure.slot = static_cast<std::uint8_t>(slot);
            connected_[slot].clear();
        }
        if (!known) {
            const auto it = std::find(unslotted_.begin(), unslotted_.end(), source);
            known = it != unslotted_.end();
            if (known) unslotted_.erase(it);
        }
        if (!known) return;
        publishSole();
        departure.sequence = ++sequence_;
        if (departure.sequence == 0) departure.sequence = ++sequence_;  // 0 means none
        if (departure.slot != kMergedSources) pendingSequence_[departure.slot] = departure.sequence;
        const std::uint32_t write = owedWrite_.load(std::memory_order_relaxed);
        if (write - owedRead_.load(std::memory_order_acquire) >= kDepartureSlots) {
            // No cycle ran for a burst of departures: the next one lets go of every key.
            overflowSequence_.store(departure.sequence, std::memory_order_relaxed);
            owedOverflow_.fetch_add(1, std::memory_order_release);
            return;
        }
        owed_[write % kDepartureSlots] = departure;
        owedWrite_.store(write + 1, std::memory_order_release);
    }
    void publishSole() {
        std::size_t sources = unslotted_.size();
        std::uint8_t sole = kMergedSources;
        for (std::size_t slot = 0; slot < kMidiSourceSlots; ++slot) {
            if (connected_[slot].empty()) continue;
            ++sources;
            sole = static_cast<std::uint8_t>(slot);
        }
        soleSlot_.store(sources == 1 ? sole : kMergedSources, std::memory_order_release);
    }

    // The producer: releases the keys of the sources that left and says them.
    void takeDepartures() noexcept {
        std::uint32_t read = owedRead_.load(std::memory_order_relaxed);
        const std::uint32_t write = owedWrite_.load(std::memory_order_acquire);
        for (; read != write; ++read) {
            const Departure& departure = owed_[read % kDepartureSlots];
            const std::size_t released = keys_.leave(
                midiSourceBit(departure.slot) | midiSourceBit(kMergedSources), owner_.setup_.clockMs(), *owner_.setup_.sink);
            owner_.departures_.push(departure.name, released);
            handledSequence_.store(departure.sequence, std::memory_order_release);
            owedRead_.store(read + 1, std::memory_order_release);
        }
        if (const std::uint32_t lost = owedOverflow_.exchange(0, std::memory_order_acq_rel); lost > 0) {
            MidiSourceMask everyone = 0;
            for (std::uint8_t slot = 0; slot <= kMergedSources; ++slot) everyone |= midiSourceBit(slot);
            const std::size_t released = keys_.leave(everyone, owner_.setup_.clockMs(), *owner_.setup_.sink);
            MidiSourceName name;
            name.assign(lost == 1 ? "1 further MIDI source" : "several further MIDI sources");
            owner_.departures_.push(name, released);
            // Their slots are free again: every key is up.
            const std::uint32_t taken = overflowSequence_.load(std::memory_order_relaxed);
            if (static_cast<std::int32_t>(taken - handledSequence_.load(std::memory_order_relaxed)) > 0)
                handledSequence_.store(taken, std::memory_order_release);
        }
    }

    MidiInput& owner_;
    platform::JackClient& client_;
    std::string ownPort_;  // written before the client is activated
    platform::JackPortHandle port_ = nullptr;
    std::atomic<std::uint32_t> inProcess_{0};

    // The producer's (the cycle's; the library's thread once the server went).
    MidiSourceKeys keys_;
    SourceTrackingSink tracking_;
    JackCycleSource cycleSource_;

    // The notification thread's view of the connected sources, under the mutex.
    mutable Mutex mutex_;
    std::array<std::string, kMidiSourceSlots> connected_;
    std::array<std::uint32_t, kMidiSourceSlots> pendingSequence_{};
    std::vector<std::string> unslotted_;  // connected beyond the slots
    std::uint32_t sequence_ = 0;

    // From the notification thread to the cycle.
    std::atomic<std::uint8_t> soleSlot_{kMergedSources};
    std::array<Departure, kDepartureSlots> owed_{};
    alignas(64) std::atomic<std::uint32_t> owedWrite_{0};
    alignas(64) std::atomic<std::uint32_t> owedRead_{0};
    std::atomic<std::uint32_t> owedOverflow_{0};
    std::atomic<std::uint32_t> overflowSequence_{0};  // the latest departure the overflow took
    std::atomic<std::uint32_t> handledSequence_{0};
};

// The sequencer's names for the sources of the sequencer input.
class MidiInput::SequencerNames final : public SequencerPortNames {
public:
    explicit SequencerNames(const platform::AlsaSequencer& sequencer) : sequencer_(sequencer) {}
    void describe(int client, int port, MidiSourceName& out) const noexcept override {
        out.size = static_cast<std::uint32_t>(sequencer_.describePort(client, port, out.bytes.data(), out.bytes.size()));
    }

private:
    const platform::AlsaSequencer& sequencer_;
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
    departures_.clear();
    openIndex_ = static_cast<std::int32_t>(index);
    if (device.jack) {
        if (jack_ == nullptr) return openIndex_ = -1, MidiOpenStep::QueryFailed;
        jackInput_ = std::make_unique<JackInput>(*this, *jack_);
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
        if (sequencerSources_ == nullptr) {
            sequencerNames_ = std::make_unique<SequencerNames>(*sequencer_);
            sequencerSources_ = std::make_unique<SequencerSources>(*setup_.sink, departures_, *sequencerNames_);
        }
        sequencerSources_->clear();
        // The opened source, and any other already subscribed into the input, before the reader
        // sees their keys: each is said when it leaves even if it never played.
        sequencerSources_->join(device.sequencerPort);
        for (const platform::SequencerPort& subscriber : sequencer_->subscribers()) sequencerSources_->join(subscriber);
        running_.store(true);
        sequencerThread_ = std::thread([this] { readSequencer(); });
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
    departures_.clear();
    open_.store(false);
    openIndex_ = -1;
}

std::string MidiInput::jackPortName() const {
    return jack_ != nullptr && jackInput_ != nullptr ? jack_->portName(jackInput_->port()) : std::string();
}

std::size_t MidiInput::jackSourceCount() const { return jackInput_ != nullptr ? jackInput_->sourceCount() : 0; }

void MidiInput::readSequencer() noexcept {
    while (running_.load()) {
        const platform::SequencerEvent event = sequencer_->read(100);
        sequencerSources_->handle(event, setup_.clockMs());
    }
}

}  // namespace sonnarius::audio
