#include "player/audio/jack_midi_sources.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "common/realtime.h"

namespace sonnarius::audio {

JackMidiSources::JackMidiSources(platform::JackClient& client, MidiSink& sink, MidiSourceChanges& changes,
                                 std::uint64_t (*clockMs)())
    : client_(client), sink_(sink), changes_(changes), clockMs_(clockMs), tracking_(keys_, sink) {}

JackMidiSources::~JackMidiSources() { beginClose(); }

bool JackMidiSources::install() {
    door_ = client_.registerMidiInput("midi_in");
    if (door_ == nullptr) return false;
    doorName_ = client_.portName(door_);
    ownPrefix_ = client_.name() + ":";
    return client_.setHandler(this);
}

bool JackMidiSources::start(const std::string& opened) {
    keeper_ = std::thread([this] { keep(); });
    if (opened.empty()) return true;
    {
        const LockGuard lock(mutex_);
        quiet_ = opened;
    }
    return client_.connect(opened, doorName_);
}

void JackMidiSources::beginClose() {
    closing_.store(true);
    {
        const LockGuard lock(mutex_);
        stopKeeper_ = true;
    }
    jobsReady_.notify_all();
    if (keeper_.joinable()) keeper_.join();
}

void JackMidiSources::releasePorts() {
    std::vector<platform::JackPortHandle> ports{door_};
    {
        const LockGuard lock(mutex_);
        for (std::size_t slot = 0; slot < kMidiSourceSlots; ++slot) {
            live_[slot].port.store(nullptr);
            ports.push_back(std::exchange(sources_[slot].own, nullptr));
            sources_[slot].ownName.clear();
        }
    }
    // Not under the lock: the server may wait for a notification that is waiting for it.
    for (const platform::JackPortHandle port : ports) client_.unregisterPort(port);
}

std::size_t JackMidiSources::sourceCount() const {
    const LockGuard lock(mutex_);
    std::size_t n = unslotted_.size();
    for (const Source& source : sources_) n += source.name.empty() ? 0 : 1;
    return n;
}

std::string JackMidiSources::sourcePortName(const std::string& source) const {
    const LockGuard lock(mutex_);
    for (std::size_t index = 0; index < kMidiSourceSlots; ++index) {
        const LivePort& live = live_[index];
        if (sources_[index].name == source && sources_[index].own != nullptr &&
            live.playing.load(std::memory_order_acquire) == live.published.load(std::memory_order_acquire))
            return sources_[index].ownName;
    }
    return {};
}

// ---- the cycle ----

void JackMidiSources::read(platform::JackPortHandle port, std::uint8_t source, std::uint32_t frames) noexcept {
    tracking_.setSource(source);
    void* buffer = client_.portBuffer(port, frames);
    const std::uint32_t count = platform::JackClient::midiEventCount(buffer);
    for (std::uint32_t i = 0; i < count; ++i) {
        platform::JackMidiMessage message;
        if (!platform::JackClient::midiEvent(buffer, i, message) || message.size < 2) continue;
        const std::uint8_t status = message.bytes[0];
        if (status < 0x80 || status >= 0xF0) continue;  // system messages carry no keys
        handleMidiMessage(status, message.bytes[1], message.size > 2 ? message.bytes[2] : 0, clockMs_(), tracking_);
    }
}

void JackMidiSources::process(std::uint32_t frames) noexcept {
    const RealtimeSection section;
    // Sequentially consistent with the departures' nulling of a port: a cycle counted here either
    // sees the null or is waited out before the port goes.
    inProcess_.fetch_add(1);
    const std::uint32_t generation = doorGeneration_.load(std::memory_order_acquire);
    const bool settled = generation == seenDoorGeneration_;
    seenDoorGeneration_ = generation;
    std::uint32_t covered = 0;
    for (std::size_t slot = 0; slot < kMidiSourceSlots; ++slot) {
        LivePort& live = live_[slot];
        const platform::JackPortHandle port = live.port.load();
        cyclePorts_[slot] = port;
        if (port == nullptr || platform::JackClient::connectionCount(port) == 0) continue;
        // The source's keys come through its own port from this cycle on: it is said as joining.
        if (const std::uint32_t published = live.published.load(std::memory_order_acquire);
            published != seenPublished_[slot]) {
            seenPublished_[slot] = published;
            live.playing.store(published, std::memory_order_release);
            if (live.announce.load(std::memory_order_relaxed)) changes_.pushJoined(live.name);
        }
        if (live.onDoor.load(std::memory_order_acquire)) ++covered;
    }
    // "midi_in" brings the keys of the sources there that have no port of their own in this
    // cycle's graph; once each has one it would only bring them twice. Read while the door's
    // members changed within the last cycle: the graph may show the change a cycle later.
    const std::uint32_t doorConnections = platform::JackClient::connectionCount(door_);
    const std::uint8_t doorSource = cycleSource_.next(soleDoorSlot_.load(std::memory_order_acquire), doorConnections);
    const bool doorCovered = settled && doorMembers_.load(std::memory_order_acquire) == doorConnections &&
                             covered == doorConnections;
    if (doorConnections > 0 && !doorCovered) read(door_, doorSource, frames);
    for (std::size_t slot = 0; slot < kMidiSourceSlots; ++slot)
        if (cyclePorts_[slot] != nullptr) read(cyclePorts_[slot], static_cast<std::uint8_t>(slot), frames);
    // After this period's messages: what a source sent before it left comes first.
    takeDepartures();
    inProcess_.fetch_sub(1);
}

void JackMidiSources::takeDepartures() noexcept {
    std::uint32_t read = owedRead_.load(std::memory_order_relaxed);
    const std::uint32_t write = owedWrite_.load(std::memory_order_acquire);
    for (; read != write; ++read) {
        const Departure& departure = owed_[read % kDepartureSlots];
        const MidiKeysReleased released =
            keys_.leave(midiSourceBit(departure.slot) | midiSourceBit(kMergedSources), clockMs_(), sink_);
        if (departure.last) {
            changes_.pushLeft(departure.name, released.own + released.shared, 0);
        } else {
            changes_.pushLeft(departure.name, released.own, released.shared);
        }
        handledSequence_.store(departure.sequence, std::memory_order_release);
        owedRead_.store(read + 1, std::memory_order_release);
    }
    if (const std::uint32_t lost = owedOverflow_.exchange(0, std::memory_order_acq_rel); lost > 0) {
        MidiSourceMask everyone = 0;
        for (std::uint8_t slot = 0; slot <= kMergedSources; ++slot) everyone |= midiSourceBit(slot);
        const MidiKeysReleased released = keys_.leave(everyone, clockMs_(), sink_);
        MidiSourceName name;
        name.assign(lost == 1 ? "1 further MIDI source" : "several further MIDI sources");
        changes_.pushLeft(name, 0, released.own + released.shared);
        // Their slots are free again: every key is up.
        const std::uint32_t taken = overflowSequence_.load(std::memory_order_relaxed);
        if (static_cast<std::int32_t>(taken - handledSequence_.load(std::memory_order_relaxed)) > 0)
            handledSequence_.store(taken, std::memory_order_release);
    }
}

// ---- the notifications ----

void JackMidiSources::portConnection(const std::string& from, const std::string& to, bool connected) {
    if (closing_.load()) return;
    const bool fromOurs = ours(from), toOurs = ours(to);
    if (fromOurs == toOurs) return;  // neither end is the input's
    const std::string& port = toOurs ? to : from;
    const std::string& source = toOurs ? from : to;
    const LockGuard lock(mutex_);
    if (port == doorName_) {
        // "midi_in" is where a source is put and taken off.
        if (connected) {
            join(source);
        } else {
            leave(source);
        }
        return;
    }
    const auto owner = std::find_if(sources_.begin(), sources_.end(), [&](const Source& s) { return s.ownName == port; });
    if (owner != sources_.end() && owner->name == source) {
        // Its own connection was taken away while it stays on "midi_in" (where it is taken off):
        // the keeper connects it again. One whose client goes is taken off "midi_in" too, which
        // the keeper finds before it.
        if (!connected) {
            const auto slot = static_cast<std::size_t>(owner - sources_.begin());
            queue(Job{Job::Kind::Reconnect, slot, owner->generation, nullptr, source, port});
        }
        return;
    }
    // Another source connected straight to a source's own port would share its keys: it goes
    // onto "midi_in", where it gets a port of its own.
    if (connected) queue(Job{Job::Kind::Redirect, 0, 0, nullptr, source, port});
}

void JackMidiSources::portUnregistered(const std::string& name) {
    // Its connections were ended first (and said); a port that left without that is said here.
    if (closing_.load() || ours(name)) return;
    const LockGuard lock(mutex_);
    leave(name);
}

void JackMidiSources::serverGone() noexcept {
    while (inProcess_.load() != 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (closing_.load()) return;
    // No cycle comes again: this thread is the producer now, and every connected source left.
    const LockGuard lock(mutex_);
    for (Source& source : sources_)
        if (!source.name.empty()) leave(std::string(source.name));
    while (!unslotted_.empty()) leave(std::string(unslotted_.back()));
    takeDepartures();
}

// Under the mutex. A slot is free once its last source's departure was handled by the cycle (no key
// of the old source is taken for the new one's) and its port has gone.
void JackMidiSources::join(const std::string& source) {
    for (Source& slot : sources_) {
        if (slot.name != source) continue;
        slot.onDoor = true;
        publishDoor();
        return;
    }
    if (std::find(unslotted_.begin(), unslotted_.end(), source) != unslotted_.end()) return;
    const std::uint32_t handled = handledSequence_.load(std::memory_order_acquire);
    for (std::size_t index = 0; index < kMidiSourceSlots; ++index) {
        Source& slot = sources_[index];
        const bool departureHandled =
            slot.pendingSequence == 0 || static_cast<std::int32_t>(handled - slot.pendingSequence) >= 0;
        if (!slot.name.empty() || slot.own != nullptr || !departureHandled) continue;
        slot.name = source;
        slot.onDoor = true;
        slot.announce = source != quiet_;
        if (!slot.announce) quiet_.clear();
        slot.pendingSequence = 0;
        ++slot.generation;
        publishDoor();
        queue(Job{Job::Kind::Give, index, slot.generation, nullptr, source, {}});
        return;
    }
    // Beyond the table: it plays through "midi_in", its keys shared with every source that leaves.
    unslotted_.push_back(source);
    publishDoor();
}

void JackMidiSources::leave(const std::string& source) {
    Departure departure;
    departure.name.assign(source);
    bool known = false;
    for (std::size_t index = 0; index < kMidiSourceSlots && !known; ++index) {
        Source& slot = sources_[index];
        if (slot.name != source) continue;
        known = true;
        departure.slot = static_cast<std::uint8_t>(index);
        slot.name.clear();
        slot.onDoor = false;
        ++slot.generation;
        // The cycle reads the port no more; the keeper takes it away once no cycle holds it.
        live_[index].port.store(nullptr);
        if (slot.own != nullptr) queue(Job{Job::Kind::Take, index, slot.generation, slot.own, {}, {}});
    }
    if (!known) {
        const auto it = std::find(unslotted_.begin(), unslotted_.end(), source);
        known = it != unslotted_.end();
        if (known) unslotted_.erase(it);
    }
    if (!known) return;
    publishDoor();
    departure.last = unslotted_.empty() &&
                     std::all_of(sources_.begin(), sources_.end(), [](const Source& s) { return s.name.empty(); });
    departure.sequence = ++sequence_;
    if (departure.sequence == 0) departure.sequence = ++sequence_;  // 0 means none
    if (departure.slot != kMergedSources) sources_[departure.slot].pendingSequence = departure.sequence;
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

void JackMidiSources::publishDoor() {
    std::uint32_t members = static_cast<std::uint32_t>(unslotted_.size());
    std::uint8_t sole = kMergedSources;
    for (std::size_t index = 0; index < kMidiSourceSlots; ++index) {
        const bool onDoor = !sources_[index].name.empty() && sources_[index].onDoor;
        live_[index].onDoor.store(onDoor, std::memory_order_release);
        if (!onDoor) continue;
        ++members;
        sole = static_cast<std::uint8_t>(index);
    }
    soleDoorSlot_.store(members == 1 && unslotted_.empty() ? sole : kMergedSources, std::memory_order_release);
    doorMembers_.store(members, std::memory_order_release);
    doorGeneration_.fetch_add(1, std::memory_order_acq_rel);
}

// ---- the keeper ----

void JackMidiSources::queue(Job job) {
    if (stopKeeper_) return;
    jobs_.push_back(std::move(job));
    jobsReady_.notify_one();
}

void JackMidiSources::keep() {
    for (;;) {
        Job job;
        {
            UniqueLock lock(mutex_);
            jobsReady_.wait(lock, [&] { return stopKeeper_ || !jobs_.empty(); });
            if (stopKeeper_) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        switch (job.kind) {
            case Job::Kind::Give: give(job); break;
            case Job::Kind::Take: take(job); break;
            case Job::Kind::Redirect:
                if (client_.connect(job.source, doorName_)) client_.disconnect(job.source, job.from);
                break;
            case Job::Kind::Reconnect: {
                bool same = false;
                {
                    const LockGuard lock(mutex_);
                    same = sources_[job.slot].generation == job.generation;
                }
                if (same) client_.connect(job.source, job.from);
                break;
            }
        }
    }
}

void JackMidiSources::give(const Job& job) {
    {
        const LockGuard lock(mutex_);
        const Source& slot = sources_[job.slot];
        if (slot.generation != job.generation || slot.own != nullptr) return;  // it left already
    }
    // A port the server refuses leaves the source on "midi_in", its keys shared.
    const platform::JackPortHandle port = client_.registerMidiInput("midi_in_" + std::to_string(job.slot + 1));
    if (port == nullptr) return;
    const std::string portName = client_.portName(port);
    bool kept = false;
    {
        const LockGuard lock(mutex_);
        Source& slot = sources_[job.slot];
        kept = slot.generation == job.generation && !closing_.load();
        if (kept) {
            slot.own = port;
            slot.ownName = portName;
            LivePort& live = live_[job.slot];
            live.name.assign(job.source);
            live.announce.store(slot.announce, std::memory_order_relaxed);
            live.published.fetch_add(1, std::memory_order_release);
            live.port.store(port);
        }
    }
    if (!kept) {
        // It left while the port was made: no cycle ever saw the port.
        client_.unregisterPort(port);
        return;
    }
    // Refused when the source has gone meanwhile: its departure takes the port away.
    client_.connect(job.source, portName);
}

void JackMidiSources::take(const Job& job) {
    // A cycle that took the port before its departure may still read it.
    if (!awaitCycleOut()) return;
    client_.unregisterPort(job.port);
    const LockGuard lock(mutex_);
    Source& slot = sources_[job.slot];
    if (slot.own == job.port) {
        slot.own = nullptr;
        slot.ownName.clear();
    }
}

bool JackMidiSources::awaitCycleOut() const {
    for (int attempt = 0; attempt < 10000; ++attempt) {
        if (inProcess_.load() == 0) return true;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
}

}  // namespace sonnarius::audio
