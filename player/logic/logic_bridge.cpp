/*
 * Carries held keys and switch states to the pipe matrix, either through a loaded logic runtime or
 * through the direct routing table. With logic, a commit sends the differences as one batch and
 * applies the resulting pipe events; without it, the held keys are routed afresh and each matrix
 * cell is written. A block runs commands, then timers, then key changes, and ends by publishing
 * the keys for display. The constructor sizes the buffers and resolves property indices once, so
 * the switch list, manuals and logic properties must stay as they were while the bridge lives.
 */
#include "player/logic/logic_bridge.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "common/identifier.h"
#include "common/realtime.h"
#include "platform/clock.h"
#include "player/settings/tuning_settings.h"

namespace sonnarius::logic {

namespace {

// Both ends are clamped to the columns of the key tables. A manual lying wholly outside them gets
// a first key above its last, and loops over its range do nothing.
std::int32_t firstKey(const RoutingManual& m) { return std::max(m.lowKey, kFirstKeyNote); }
std::int32_t lastKey(const RoutingManual& m) { return std::min(m.highKey, kFirstKeyNote + kKeyColumns - 1); }

// Accepts an optional '-' followed by digits only: "-5" and "007" parse, while "", "-", "+5" and "
// 5" do not. On failure out is left untouched.
bool parseRankId(const std::string& text, std::int32_t& out) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    const char* digits = begin < end && *begin == '-' ? begin + 1 : begin;
    if (digits == end) return false;
    for (const char* p = digits; p < end; ++p) {
        if (*p < '0' || *p > '9') return false;
    }
    std::int64_t value = 0;
    // Parsing in 64 bits lets the range test below see the true value: "2147483648" converts here
    // and is refused there. Numbers too long even for 64 bits fail through ec.
    const auto [ptr, ec] = std::from_chars(begin, end, value);
    if (ec != std::errc() || ptr != end) return false;
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
        return false;
    }
    out = static_cast<std::int32_t>(value);
    return true;
}

// Adds steady-clock nanoseconds to a profiling section when profiling is on.
class ProfileScope {
public:
    // The enabled flag is read once. A scope that begins with profiling off reads no clock and
    // adds nothing, even if profiling is switched on before it ends.
    ProfileScope(NoteStartProfile* profile, std::atomic<std::uint64_t> NoteStartProfile::*section)
        : profile_(profile && profile->enabled.load(std::memory_order_relaxed) ? profile : nullptr),
          section_(section),
          start_(profile_ ? platform::steadyNs() : 0) {}
    ~ProfileScope() {
        if (profile_) {
            (profile_->*section_).fetch_add(platform::steadyNs() - start_, std::memory_order_relaxed);
        }
    }

private:
    // Must stay declared before start_, whose initializer already reads it.
    NoteStartProfile* profile_;
    std::atomic<std::uint64_t> NoteStartProfile::*section_;
    std::uint64_t start_;
};

}  // namespace

// The result runs parallel to routing.switches, so position i is the path of switch i. The prefix
// keeps a stop and a coupler with the same id apart.
std::vector<std::string> buildSwitchPaths(const DirectRoutingTable& routing) {
    std::vector<std::string> paths;
    std::map<std::string, const RoutingSwitch*> seen;
    for (const RoutingSwitch& s : routing.switches) {
        std::string path = (s.coupler ? "coupler_" : "stop_") + sanitizeIdentifier(s.id) + ".selected";
        // An existing entry is kept by emplace, so the message can name both owners. Sharing is
        // refused because two state bytes would drive one property.
        const auto [it, fresh] = seen.emplace(path, &s);
        if (!fresh) {
            throw std::runtime_error(std::string(s.coupler ? "Couplers" : "Stops") + " \"" + it->second->id +
                                     "\" and \"" + s.id + "\" share the logic property " + path +
                                     "; give them ids that differ in letters, digits or '_'");
        }
        paths.push_back(std::move(path));
    }
    return paths;
}

// Manual 2 and key 60 give "manual_2_key_60.down".
std::string keyPropertyPath(std::int32_t manualId, std::int32_t key) {
    return "manual_" + std::to_string(manualId) + "_key_" + std::to_string(key) + ".down";
}

// Returns one entry per binding, resolved or not, because pipe events name a binding by its
// position. A rank id that is no number, a note outside the columns or a rank without a row leaves
// a default ResolvedPipe in that place.
std::vector<ResolvedPipe> resolvePipeBindings(const std::vector<PipeBinding>& bindings,
                                              const std::map<std::int32_t, std::int32_t>& rankRows) {
    std::vector<ResolvedPipe> resolved;
    resolved.reserve(bindings.size());
    for (const PipeBinding& binding : bindings) {
        ResolvedPipe pipe;
        std::int32_t rankId = 0;
        const std::int32_t column = binding.note - kFirstKeyNote;
        if (parseRankId(binding.rankId, rankId) && column >= 0 && column < kKeyColumns) {
            const auto it = rankRows.find(rankId);
            if (it != rankRows.end() && it->second >= 0) pipe = {it->second, column};
        }
        resolved.push_back(pipe);
    }
    return resolved;
}

// Sets the property and clears it again at the same time stamp. The release is sent even when the
// press was refused, and the result is true only if both were accepted. The caller has to flush
// the changes.
bool pressTremulantSwitch(const std::vector<std::string>& pressedPaths, LogicRuntime& runtime, std::size_t index,
                          std::uint64_t timeUs) {
    if (index >= pressedPaths.size() || index >= 64) return false;
    const bool pressed = runtime.setDigital(pressedPaths[index], true, timeUs);
    const bool released = runtime.setDigital(pressedPaths[index], false, timeUs);
    return pressed && released;
}

LogicBridge::LogicBridge(BridgeContext context) : context_(std::move(context)) {
    const DirectRoutingTable& routing = *context_.routing;
    switchPaths_ = buildSwitchPaths(routing);
    const std::size_t switches = switchPaths_.size();
    // The state bytes and the switch list are addressed with the same index throughout, so they
    // must have the same length.
    if (context_.switchStates->size() != switches) {
        throw std::invalid_argument("Switch state bytes do not match the switch list");
    }
    switchMirror_.assign(switches, 0);
    switchCopy_.assign(switches, 0);
    sentKeys_.assign(routing.manuals.size(), {});
    keyPaths_.resize(routing.manuals.size());
    for (std::size_t m = 0; m < routing.manuals.size(); ++m) {
        keyPaths_[m].resize(kKeyColumns);
        // Notes the manual does not have keep an empty path, which the property look-up below
        // skips.
        for (std::int32_t k = firstKey(routing.manuals[m]); k <= lastKey(routing.manuals[m]); ++k) {
            keyPaths_[m][static_cast<std::size_t>(k - kFirstKeyNote)] = keyPropertyPath(routing.manuals[m].id, k);
        }
    }
    // The most one commit can need: one assignment per switch and one per key column of each
    // manual. The push_backs in commitLogic therefore never reallocate.
    batch_.reserve(switches + routing.manuals.size() * kKeyColumns);
    touchedKeys_.reserve(routing.manuals.size() * kKeyColumns);
    shownKeys_ = std::make_unique<std::atomic<std::uint8_t>[]>(routing.manuals.size() * kKeyColumns);
    routingInputs_.reserve(kMaxRoutingInputs);
    outputRows_.assign(static_cast<std::size_t>(routing.rankRows) * kKeyColumns, 0);
    // A crescendo message longer than this is cut by the log line anyway.
    hookMessage_.reserve(DeferredLog::kLineBytes);
    switchProperty_.assign(switches, kNoProperty);
    keyProperty_.resize(routing.manuals.size());
    for (auto& row : keyProperty_) row.fill(kNoProperty);
    noiseProperty_.assign(context_.noiseBindings.size(), kNoProperty);
    if (context_.runtime && context_.runtime->loaded()) {
        const DigitalEngine& digital = context_.runtime->digital();
        // The reverse of switchProperty_, with -1 for a property that is no switch. If switch 3 is
        // property 17, switchProperty_[3] is 17 and switchOfDigital_[17] is 3.
        switchOfDigital_.assign(digital.propertyCount(), -1);
        for (std::size_t i = 0; i < switches; ++i) {
            if (auto index = digital.find(switchPaths_[i])) {
                switchOfDigital_[*index] = static_cast<std::int32_t>(i);
                switchProperty_[i] = *index;
            }
        }
        for (std::size_t m = 0; m < routing.manuals.size(); ++m) {
            for (std::size_t column = 0; column < static_cast<std::size_t>(kKeyColumns); ++column) {
                if (keyPaths_[m][column].empty()) continue;
                if (auto index = digital.find(keyPaths_[m][column])) keyProperty_[m][column] = *index;
            }
        }
        for (std::size_t i = 0; i < context_.noiseBindings.size(); ++i) {
            if (auto index = digital.find(context_.noiseBindings[i].path)) noiseProperty_[i] = *index;
        }
    } else if (context_.runtime) {
        // Keeps the table as long as the property list even when no document is loaded.
        switchOfDigital_.assign(context_.runtime->digital().propertyCount(), -1);
    }
}

// Returns false so that a failing step can count, log and leave in one statement. The failure is
// counted even without a log.
bool LogicBridge::fail(std::string_view message, std::string_view detail) {
    failures_.fetch_add(1, std::memory_order_relaxed);
    if (context_.log) context_.log->post(message, detail);
    return false;
}

// A key is down while at least one source holds it: the on-screen keyboard, or MIDI or playback on
// a channel mapped to the manual. Releasing one source leaves it down while another still holds
// it. The key must lie between firstKey and lastKey, as the column is not checked here.
bool LogicBridge::held(std::size_t manualIndex, std::int32_t key) const {
    const std::int32_t manualId = context_.routing->manuals[manualIndex].id;
    const auto column = static_cast<std::size_t>(key - kFirstKeyNote);
    const KeySources& keys = *context_.keys;
    if (keys.onScreenManual.load(std::memory_order_relaxed) == manualId &&
        keys.onScreenKeys[column].load(std::memory_order_relaxed) != 0) {
        return true;
    }
    for (std::size_t c = 0; c < kMidiChannels; ++c) {
        if (keys.channelMap[c] != manualId) continue;
        // Cells are grouped by column, with one entry per channel: with 16 channels, column 2 on
        // channel 3 is cell 2 * 16 + 3 = 35.
        const std::size_t cell = column * kMidiChannels + c;
        if (keys.midiKeys[cell] != 0 || keys.playbackCounts[cell] != 0) return true;
    }
    return false;
}

// Adds the keys that the logic has down by itself, asking it only when no source holds the key.
// This serves noise and display; commitLogic uses held() instead, since it must tell the player's
// keys from the logic's own state.
bool LogicBridge::heldOrInLogic(std::size_t manualIndex, std::int32_t key) const {
    bool down = held(manualIndex, key);
    if (!down && context_.runtime)
        context_.runtime->getDigitalAt(keyProperty_[manualIndex][static_cast<std::size_t>(key - kFirstKeyNote)], down);
    return down;
}

void LogicBridge::refreshHeldKeys() {
    SONNARIUS_REALTIME_FUNCTION();
    if (!context_.noise) return;
    const auto& manuals = context_.routing->manuals;
    for (std::size_t m = 0; m < manuals.size(); ++m) {
        for (std::int32_t k = firstKey(manuals[m]); k <= lastKey(manuals[m]); ++k)
            context_.noise->keyState(manuals[m].id, k, heldOrInLogic(m, k));
    }
}

// Writes the snapshot that shownKeyDown reads, laid out as manual position * kKeyColumns + column.
// Each key is a separate relaxed atomic, so readers need no lock but may see two keys from
// different blocks.
void LogicBridge::publishShownKeys() {
    const auto& manuals = context_.routing->manuals;
    for (std::size_t m = 0; m < manuals.size(); ++m) {
        for (std::int32_t k = firstKey(manuals[m]); k <= lastKey(manuals[m]); ++k)
            shownKeys_[m * static_cast<std::size_t>(kKeyColumns) + static_cast<std::size_t>(k - kFirstKeyNote)].store(
                heldOrInLogic(m, k) ? 1 : 0, std::memory_order_relaxed);
    }
}

// An unknown manual or a note outside the columns counts as up. The answer is the state at the
// last publishShownKeys, not the momentary one.
bool LogicBridge::shownKeyDown(std::int32_t manualId, std::int32_t note) const {
    const std::int32_t m = context_.routing->manualIndex(manualId);
    if (m < 0 || note < kFirstKeyNote || note >= kFirstKeyNote + kKeyColumns) return false;
    return shownKeys_[static_cast<std::size_t>(m) * static_cast<std::size_t>(kKeyColumns) +
                      static_cast<std::size_t>(note - kFirstKeyNote)].load(
               std::memory_order_relaxed) != 0;
}

void LogicBridge::noteCrescendoMember(std::size_t switchIndex, bool on) {
    RegistrationHooks* hooks = context_.hooks;
    if (!hooks || !hooks->crescendoActive()) return;
    if (on) {
        hooks->crescendoNoteMemberOn(switchPaths_[switchIndex]);
    } else {
        hooks->crescendoNoteMemberOff(switchPaths_[switchIndex]);
    }
}

// Copies the logic's switch values back into the state bytes and tells whether a byte changed.
// Without this, the next commitLogic would take the older bytes for a new wish of the player and
// undo what the logic did.
bool LogicBridge::rereadSwitchesFromLogic() {
    bool changed = false;
    SwitchStateBytes& states = *context_.switchStates;
    for (std::size_t i = 0; i < switchPaths_.size(); ++i) {
        bool on = false;
        // A switch whose value cannot be read keeps its byte.
        if (!context_.runtime->getDigitalAt(switchProperty_[i], on)) continue;
        const std::uint8_t wanted = on ? 1 : 0;
        if (states[i].exchange(wanted, std::memory_order_relaxed) != wanted) changed = true;
    }
    return changed;
}

// Events are applied in the order they were raised, so a release followed by a press of the same
// pipe ends with the pipe on. Events whose binding has no matrix cell are dropped.
void LogicBridge::drainPipeEvents() {
    ProfileScope scope(context_.profile, &NoteStartProfile::pipeEventsNs);
    LogicRuntime& runtime = *context_.runtime;
    for (const PipeEvent& event : runtime.pipeEvents()) {
        if (event.binding < 0 || static_cast<std::size_t>(event.binding) >= context_.resolvedPipes.size()) {
            continue;
        }
        const ResolvedPipe& pipe = context_.resolvedPipes[static_cast<std::size_t>(event.binding)];
        if (pipe.row >= 0 && pipe.column >= 0) applyPipeChange(pipe.row, pipe.column, !event.release);
    }
    // Without this the next drain would apply the same events again.
    runtime.clearPipeEvents();
}

void LogicBridge::applyPipeChange(std::int32_t row, std::int32_t column, bool on) {
    SONNARIUS_REALTIME_FUNCTION();
    // Read anew for each change, and clamped, so a new transpose takes effect from the next pipe
    // change on.
    const std::int32_t transpose = context_.transpose ? context_.transpose->load(std::memory_order_relaxed) : 0;
    context_.matrix->update(row, column, on, settings::clampTranspose(transpose));
}

bool LogicBridge::commitNow() {
    // This section spans the whole commit, so it includes time that the batch and pipe event
    // sections count as well.
    ProfileScope scope(context_.profile, &NoteStartProfile::refreshNs);
    if (context_.hooks) context_.hooks->updateTremulantVariants();
    const bool ok = logicMode() ? commitLogic() : commitDirect();
    // After the transaction: a key the logic holds is read as the logic now has it, so a release
    // sounds its noise at once and the next press of the same key is a press again.
    refreshHeldKeys();
    return ok;
}

bool LogicBridge::commitLogic() {
    LogicRuntime& runtime = *context_.runtime;
    SwitchStateBytes& states = *context_.switchStates;
    batch_.clear();
    touchedKeys_.clear();
    for (std::size_t i = 0; i < switchPaths_.size(); ++i) {
        bool inLogic = false;
        // Switches are compared with the logic's present value, so a refused change is found and
        // offered again by the next commit without a record of it. A switch that cannot be read
        // ends the commit before anything is sent.
        if (!runtime.getDigitalAt(switchProperty_[i], inLogic)) {
            return fail("The logic lost the stop switch ", switchPaths_[i]);
        }
        const bool on = states[i].load(std::memory_order_relaxed) != 0;
        if (on == inLogic) continue;
        noteCrescendoMember(i, on);
        batch_.push_back({switchProperty_[i], on});
    }
    const auto& manuals = context_.routing->manuals;
    for (std::size_t m = 0; m < manuals.size(); ++m) {
        for (std::int32_t k = firstKey(manuals[m]); k <= lastKey(manuals[m]); ++k) {
            const auto column = static_cast<std::size_t>(k - kFirstKeyNote);
            const bool down = held(m, k);
            // Keys are compared with what was last sent, not with the logic. Otherwise a key that
            // the logic holds down by itself would be released by each commit, because no source
            // holds it.
            if ((sentKeys_[m][column] != 0) == down) continue;
            sentKeys_[m][column] = down ? 1 : 0;
            touchedKeys_.push_back({m, column});
            bool inLogic = false;
            runtime.getDigitalAt(keyProperty_[m][column], inLogic);
            // Pressing a key the logic already has down is recorded as sent but needs no
            // assignment.
            if (inLogic != down) batch_.push_back({keyProperty_[m][column], down});
        }
    }
    const bool transaction = !batch_.empty();
    if (transaction) {
        ProfileScope batchScope(context_.profile, &NoteStartProfile::logicBatchNs);
        if (!runtime.applyAssignmentsAndFlush(batch_, context_.clock->now())) {
            // Forget that these keys were sent, so the next commit offers them again.
            for (const auto& [m, column] : touchedKeys_) sentKeys_[m][column] ^= 1;
            return fail("The logic refused a key or stop change");
        }
    }
    bool switchesMoved = false;
    RegistrationHooks* hooks = context_.hooks;
    if (hooks && hooks->crescendoActive()) {
        std::string& message = hookMessage_;
        message.clear();
        // Runs after the batch, so the crescendo starts from the switches and keys just applied.
        // The message buffer is a reserved member, which spares an allocation here.
        if (!hooks->crescendoProcess(runtime, context_.clock->now(), message)) {
            return fail("Crescendo: ", message);
        }
        if (hooks->crescendoVisible()) switchesMoved = rereadSwitchesFromLogic();
        runtime.flushChanges();
    }
    if ((transaction || switchesMoved) && hooks) hooks->refreshActivePistons();
    // Comes last so that the events of the batch and of the crescendo's flush are applied in one
    // go.
    drainPipeEvents();
    return true;
}

bool LogicBridge::commitDirect() {
    SwitchStateBytes& states = *context_.switchStates;
    // One copy of the switch bytes serves the whole routing, so a switch flipped meanwhile cannot
    // count for one key and not for another.
    for (std::size_t i = 0; i < switchCopy_.size(); ++i) {
        switchCopy_[i] = states[i].load(std::memory_order_relaxed);
    }
    const KeySources& keys = *context_.keys;
    const DirectRoutingTable& routing = *context_.routing;
    const std::int32_t onScreen = keys.onScreenManual.load(std::memory_order_relaxed);
    routingInputs_.clear();
    for (std::int32_t j = 0; j < kKeyColumns; ++j) {
        const std::int32_t key = j + kFirstKeyNote;
        if (keys.onScreenKeys[static_cast<std::size_t>(j)].load(std::memory_order_relaxed) != 0) {
            routingInputs_.push_back({onScreen, key});
        }
        for (std::size_t c = 0; c < kMidiChannels; ++c) {
            const std::size_t cell = static_cast<std::size_t>(j) * kMidiChannels + c;
            if (keys.midiKeys[cell] == 0 && keys.playbackCounts[cell] == 0) continue;
            if (routing.manualIndex(keys.channelMap[c]) >= 0) {
                // The list fits kMaxRoutingInputs, which is 61 * 17: for each column one on-screen
                // key and 16 MIDI channels.
                routingInputs_.push_back({keys.channelMap[c], key});
            }
        }
    }
    routeKeysDirect(routing, routingInputs_.data(), routingInputs_.size(), switchCopy_.data(), outputRows_.data());
    for (std::int32_t row = 0; row < routing.rankRows; ++row) {
        for (std::int32_t j = 0; j < kKeyColumns; ++j) {
            // Off is written as well as on, because the routing yields only the present state: a
            // released key shows up merely as a 0 in its cell.
            applyPipeChange(
                row, j, outputRows_[static_cast<std::size_t>(row) * kKeyColumns + static_cast<std::size_t>(j)] != 0);
        }
    }
    return true;
}

// Picks up what changed since the last pass: waiting crescendo commands first, then switch bytes,
// then the passage of time.
bool LogicBridge::advanceNow() {
    bool ok = true;
    RegistrationHooks* hooks = context_.hooks;
    if (logicMode() && hooks && hooks->crescendoActive() && hooks->crescendoHasCommands()) {
        std::string& message = hookMessage_;
        message.clear();
        if (!hooks->crescendoProcess(*context_.runtime, context_.clock->now(), message)) {
            return fail("Crescendo command: ", message);
        }
        const bool moved = hooks->crescendoVisible() && rereadSwitchesFromLogic();
        context_.runtime->flushChanges();
        if (moved) hooks->refreshActivePistons();
        // The call stands before ok, so an earlier failure cannot short-circuit it. The same holds
        // for the other lines of this form.
        ok = commit() && ok;
    }
    bool differed = false;
    SwitchStateBytes& states = *context_.switchStates;
    for (std::size_t i = 0; i < switchMirror_.size(); ++i) {
        const std::uint8_t now = states[i].load(std::memory_order_relaxed);
        // The mirror holds the bytes seen in the previous pass and so finds writes made outside a
        // commit. It starts at 0, so switches already on cause a commit in the first pass. One
        // commit covers however many switches moved.
        if (now != switchMirror_[i]) differed = true;
        switchMirror_[i] = now;
    }
    if (differed) ok = commit() && ok;
    // Without a real-time clock this step does not move the logic's time forward.
    if (!logicMode() || !context_.clock->realTime()) return ok;
    if (!context_.runtime->advanceAndFlush(context_.clock->now())) {
        return fail("The logic's timers and swell values could not advance");
    }
    drainPipeEvents();
    return ok;
}

bool LogicBridge::liveCommandNow(std::string_view path, bool analog, double value) {
    if (!logicMode()) return false;
    LogicRuntime& runtime = *context_.runtime;
    bool ok = false;
    if (analog) {
        ok = runtime.setAnalogAndFlush(path, value, context_.clock->now());
    } else {
        // Anything but zero means on: 0.5 and NaN switch on, 0.0 and -0.0 switch off.
        const bool on = value != 0.0 || std::isnan(value);
        std::int32_t switchIndex = -1;
        // Stays -1 for an unknown path and for a property that is no switch, so no state byte is
        // touched then.
        if (auto index = runtime.digital().find(path)) switchIndex = switchOfDigital_[*index];
        RegistrationHooks* hooks = context_.hooks;
        if (hooks && hooks->crescendoActive()) {
            if (on) {
                hooks->crescendoNoteMemberOn(path);
            } else {
                hooks->crescendoNoteMemberOff(path);
            }
        }
        ok = runtime.setInputAndFlush(path, on, context_.clock->now());
        // The byte follows only once the logic has accepted the value. If it stayed behind, the
        // next commitLogic would see a difference and set the property back.
        if (ok && switchIndex >= 0) {
            (*context_.switchStates)[static_cast<std::size_t>(switchIndex)].store(on ? 1 : 0,
                                                                                  std::memory_order_relaxed);
        }
    }
    if (ok) {
        syncSwitchNoise();
    } else if (context_.log) {
        context_.log->post("The logic refused the command ", path);
    }
    return ok;
}

// Reports each bound property and not just the one a command named, since a single input can
// change others through their expressions.
void LogicBridge::syncSwitchNoise() {
    SONNARIUS_REALTIME_FUNCTION();
    if (!context_.noise || !logicMode()) return;
    for (std::size_t i = 0; i < context_.noiseBindings.size(); ++i) {
        bool on = false;
        context_.runtime->getDigitalAt(noiseProperty_[i], on);
        context_.noise->onEvent(context_.noiseBindings[i].key, on);
    }
}

bool LogicBridge::midiKey(std::int32_t channel, std::int32_t note, bool down) {
    SONNARIUS_REALTIME_FUNCTION();
    if (channel < 0 || channel >= static_cast<std::int32_t>(kMidiChannels) || note < kFirstKeyNote ||
        note >= kFirstKeyNote + kKeyColumns) {
        return true;  // outside the keyboard: nothing to do
    }
    context_.keys
        ->midiKeys[static_cast<std::size_t>(note - kFirstKeyNote) * kMidiChannels + static_cast<std::size_t>(channel)] =
        down ? 1 : 0;
    return commit();
}

// Clears the MIDI cells only, so keys held on screen or by playback stay down. Committing after
// each column sends the releases in separate steps, from the lowest note up.
bool LogicBridge::allKeysOff() {
    SONNARIUS_REALTIME_FUNCTION();
    bool ok = true;
    for (std::size_t j = 0; j < static_cast<std::size_t>(kKeyColumns); ++j) {
        for (std::size_t c = 0; c < kMidiChannels; ++c) context_.keys->midiKeys[j * kMidiChannels + c] = 0;
        ok = commit() && ok;
    }
    return ok;
}

bool LogicBridge::moveOnScreenKey(std::int32_t manualId, std::int32_t note) {
    SONNARIUS_REALTIME_FUNCTION();
    KeySources& keys = *context_.keys;
    bool ok = true;
    bool released = false;
    for (auto& key : keys.onScreenKeys) {
        if (key.exchange(0, std::memory_order_relaxed) != 0) released = true;
    }
    // The release gets a commit of its own. If the same note is pressed again, a single commit
    // would find the key down before and after and send nothing.
    if (released) ok = commit();
    // Changed while all on-screen keys are up, so a held key cannot jump to another manual.
    keys.onScreenManual.store(manualId, std::memory_order_relaxed);
    // A note outside the columns turns the call into a plain release.
    if (note >= kFirstKeyNote && note < kFirstKeyNote + kKeyColumns) {
        keys.onScreenKeys[static_cast<std::size_t>(note - kFirstKeyNote)].store(1, std::memory_order_relaxed);
        ok = commit() && ok;
    }
    return ok;
}

bool LogicBridge::blockStepsNow(BlockLogicSources& sources) {
    bool ok = true;
    RegistrationHooks* hooks = context_.hooks;
    LogicRuntime* runtime = context_.runtime;
    if (runtime) {
        const bool harness = sources.runHarness(*runtime, context_.clock->now());
        bool applied = false;
        LivePropertyCommand command;
        // Limits the work of one block to 128 commands. The counter is tested before the pop, so
        // command 129 is not taken from the source and waits for a later block.
        for (int i = 0; i < 128 && sources.popLiveCommand(command); ++i) {
            liveCommandNow(command.path, command.analog, command.value);
            applied = true;
        }
        if (applied || harness) {
            // One commit covers the harness and all commands of this block.
            ok = commitNow() && ok;
            if (hooks) hooks->refreshActivePistons();
        }
        sources.publishLogicTime(runtime->timeUs());
        if (sources.runSetterCommands(*runtime, context_.clock->now())) {
            runtime->flushChanges();
            // Setter commands work on the logic directly, so the state bytes have to follow before
            // the commit compares the two; older bytes would be pushed back into the logic.
            rereadSwitchesFromLogic();
            ok = commitNow() && ok;
        }
        if (sources.runCombinationCommands(*runtime, context_.clock->now())) {
            runtime->flushChanges();
            ok = commitNow() && ok;
        }
    }
    // Runs without a runtime too, since direct routing relies on it to notice switch changes.
    ok = advanceNow() && ok;
    if (runtime) {
        const std::int32_t tremulant = sources.takeTremulantPress();
        if (tremulant >= 0) {
            pressTremulantSwitch(context_.tremulantPressedPaths, *runtime, static_cast<std::size_t>(tremulant),
                                 context_.clock->now());
            // pressTremulantSwitch only sets the property, so its changes are flushed here.
            runtime->flushChanges();
        }
        // Every block: timed rules and other controls may change a tremulant without a press.
        if (hooks) hooks->updateTremulantVariants();
    }
    if (sources.takeAllKeysOff()) ok = allKeysOff() && ok;
    std::int32_t manualId = 0;
    std::int32_t note = 0;
    if (sources.takeOnScreenKeyChange(manualId, note)) ok = moveOnScreenKey(manualId, note) && ok;
    // Last: the keys as every source and this block's steps left them.
    publishShownKeys();
    return ok;
}

// The public entry points are the block boundary: whatever a hook or the change callback raises
// stops that step, is logged and counted, and never leaves the audio callback.
template <typename Step>
bool LogicBridge::guarded(Step&& step) {
    try {
        // A step's own result passes through unchanged. As fail returns false, a step stopped by
        // an exception looks to the caller like one that was refused.
        return step();
    } catch (const std::exception& e) {
        return fail("Logic step failed: ", e.what());
    } catch (...) {
        return fail("Logic step failed: unknown error");
    }
}

// Other steps call this too. Its own guard turns an exception into false, so the calling step goes
// on with what follows.
bool LogicBridge::commit() {
    SONNARIUS_REALTIME_FUNCTION();
    return guarded([&] { return commitNow(); });
}

bool LogicBridge::advance() {
    SONNARIUS_REALTIME_FUNCTION();
    return guarded([&] { return advanceNow(); });
}

bool LogicBridge::applyLiveCommand(std::string_view path, bool analog, double value) {
    SONNARIUS_REALTIME_FUNCTION();
    return guarded([&] { return liveCommandNow(path, analog, value); });
}

// One guard spans the whole block: an exception that no inner commit() has caught skips the
// remaining steps of this block, including the publishing of the shown keys.
bool LogicBridge::runBlockSteps(BlockLogicSources& sources) {
    SONNARIUS_REALTIME_FUNCTION();
    return guarded([&] { return blockStepsNow(sources); });
}

}  // namespace sonnarius::logic
