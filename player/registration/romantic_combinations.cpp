/*
 * Binds the combinations' program switches to properties of the logic, changes them on command and
 * publishes their state to other threads. The load resolves paths to indices and publishes a first
 * picture before it sets the active flag, on which posting, processing and viewing depend. Posting
 * threads queue commands under one lock, with profile texts already parsed; processCommand drains
 * the queue, writes to the logic and publishes. Program bits keep one flat order throughout,
 * combination by combination. The view copies the published atomics as one picture and caches it
 * until the sequence moves.
 */
#include "player/registration/romantic_combinations.h"

#include <stdexcept>
#include <utility>

#include "common/json_escape.h"
#include "common/json_parser.h"
#include "common/realtime.h"
#include "player/logic/logic_runtime.h"
#include "player/registration/bounded_text.h"
#include "player/registration/entity_names.h"

namespace sonnarius::registration {

namespace {

constexpr const char* kRomanticFormat = "sonnarius-romantic-combinations";
constexpr std::size_t kRomanticErrorCapacity = 512;
constexpr std::uint32_t kRomanticNoIndex = 0xFFFFFFFFu;

}  // namespace

RomanticCombinations::RomanticCombinations()
    : ring_({CombinationCommand::LoadProfile, kCommandsPerCall, kCannotLoadProfile}) {
    // Storage is sized here because publishing must not allocate; a longer message is cut to this
    // capacity.
    pubError_.reserve(kRomanticErrorCapacity);
}

bool RomanticCombinations::load(const std::string& organText, logic::LogicRuntime& runtime,
                                 const std::string& storedProfile, std::string& error) {
    try {
        definition_ = readRomanticDefinition(organText);
        // False with an empty error means that the organ has no combinations, as distinct from a
        // failed load.
        if (definition_.combinations.empty()) {
            error.clear();
            return false;
        }
        const logic::DigitalEngine& digital = runtime.digital();
        selectedIndex_.clear();
        pressedIndex_.clear();
        pressedPaths_.clear();
        for (const RomanticCombination& combination : definition_.combinations) {
            const std::string selected = "romantic_combo_" + combination.id + ".selected";
            bool value = false;
            const std::uint32_t index = digital.indexOf(selected);  // "Unknown property: "
            if (!runtime.getDigitalAt(index, value)) throw std::runtime_error("Missing combo entity: " + combination.id);
            selectedIndex_.push_back(index);
            pressedPaths_.push_back("romantic_combo_" + combination.id + ".pressed");
            // Unlike the selected property, a missing pressed property does not fail the load; the
            // marker index takes its place.
            pressedIndex_.push_back(digital.find(pressedPaths_.back()).value_or(kRomanticNoIndex));
        }
        bool control = false;
        // Only whether the property can be read matters here; its value is not used.
        if (!runtime.getDigital("romantic_control.active", control))
            throw std::runtime_error("Missing combination control");
        cancelIndex_ = digital.find("romantic_cancel.pressed").value_or(kRomanticNoIndex);
        programPaths_.clear();
        programIndex_.clear();
        // This nesting fixes the order of the program bits, which the factory programs and
        // profiles share. With 5 switches, switch 2 of combination 3 is bit 3 * 5 + 2 = 17.
        for (const RomanticCombination& combination : definition_.combinations) {
            for (const RomanticSwitch& sw : definition_.switches) {
                programPaths_.push_back(romanticProgramPath(combination, sw));
                programIndex_.push_back(digital.indexOf(programPaths_.back()));
            }
        }
        const std::size_t bits = programPaths_.size();
        // These sizes must match the index list, because readPrograms refuses a buffer of another
        // size instead of growing it.
        scratch_.assign(bits, 0);
        baseline_.assign(bits, 0);
        batch_.clear();
        // A batch holds at most one write per bit, so this room keeps later batches from
        // allocating.
        batch_.reserve(bits);
        std::string_view failed;
        if (!readPrograms(runtime, baseline_, failed)) throw std::runtime_error("Missing program switch " + std::string(failed));
        lastSeen_ = baseline_;
        revision_ = 0;
        nextPublishUs_ = 0;
        pubPrograms_ = std::make_unique<std::atomic<std::uint8_t>[]>(bits);
        pubSelected_ = std::make_unique<std::atomic<std::uint8_t>[]>(definition_.combinations.size());
        // The stored profile comes after the buffers are sized and before the first publication,
        // so the revision it raises counts as the loaded one. If it is refused, the whole load
        // fails and the object stays inactive.
        if (!storedProfile.empty() && !readProfile(runtime, storedProfile, runtime.timeUs(), error)) return false;
        publish(runtime, {});
        loadedRevision_ = pubRevision_.load(std::memory_order_relaxed);
        // This store comes last: a thread that acquires the true value also sees the lists,
        // buffers and first publication written before it.
        active_.store(true, std::memory_order_release);
        error.clear();
        return true;
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
}

bool RomanticCombinations::readPrograms(const logic::LogicRuntime& runtime, std::vector<std::uint8_t>& out,
                                        std::string_view& failed) const noexcept {
    if (out.size() != programIndex_.size()) return false;  // sized at load; never grown here
    for (std::size_t i = 0; i < programIndex_.size(); ++i) {
        bool value = false;
        if (!runtime.getDigitalAt(programIndex_[i], value)) {
            // The view points into the path list built at load, so naming the failing switch needs
            // no allocation. Entries before it have already been overwritten in the output.
            failed = programPaths_[i];
            return false;
        }
        out[i] = value ? 1 : 0;
    }
    return true;
}

std::string RomanticCombinations::writeProfile(const std::vector<std::uint8_t>& programs) const {
    std::string out = "{\"format\":\"";
    out += kRomanticFormat;
    out += "\",\"schemaVersion\":1,\"organId\":";
    out += jsonQuoted(definition_.organId);
    out += ",\"programs\":{";
    for (std::size_t i = 0; i < programPaths_.size() && i < programs.size(); ++i) {
        if (i != 0) out += ',';
        out += jsonQuoted(programPaths_[i]);
        out += programs[i] != 0 ? ":true" : ":false";
    }
    out += "}}";
    return out;
}

bool RomanticCombinations::prepareProfile(const std::string& text, std::vector<std::uint8_t>& programs,
                                          std::string& error) const {
    try {
        const JsonValue root = parseJson(text);
        const JsonValue* format = memberOrNull(&root, "format");
        const JsonValue* organ = memberOrNull(&root, "organId");
        const JsonValue* schema = memberOrNull(&root, "schemaVersion");
        // The organ id must be a string here even if the project gives it as a number, since
        // writeProfile writes it quoted.
        if (format == nullptr || !format->isString() || format->text != kRomanticFormat || organ == nullptr ||
            !organ->isString() || organ->text != definition_.organId || schema == nullptr || !schema->isNumber() ||
            schema->number != 1.0) {
            error = "Romantic: invalid profile or organ";
            return false;
        }
        const JsonValue* values = memberOrNull(&root, "programs");
        if (values == nullptr || !values->isObject()) {
            error = "Romantic: profile programs missing";
            return false;
        }
        // The values are collected aside and moved out only after the last check, so a refused
        // profile leaves the caller's vector as it was.
        std::vector<std::uint8_t> wanted(programPaths_.size(), 0);
        for (std::size_t i = 0; i < programPaths_.size(); ++i) {
            const JsonValue* value = memberOrNull(values, programPaths_[i]);
            if (value == nullptr) {
                // A switch the profile doesn't mention gets its factory value, not its current
                // one. Paths in the profile that this organ lacks are ignored.
                wanted[i] = definition_.factoryPrograms[i];
            } else if (!value->isBool()) {
                error = "Romantic: invalid program value: " + programPaths_[i];
                return false;
            } else {
                wanted[i] = value->boolean ? 1 : 0;
            }
        }
        programs = std::move(wanted);
        error.clear();
        return true;
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
}

// Writes only the bits that differ from what the logic holds now, and succeeds without a write
// when none differ. The wanted values are indexed by absolute bit: for combination 2 of 5
// switches, first is 10 and count is 5, which covers bits 10 to 14.
bool RomanticCombinations::applyPrograms(logic::LogicRuntime& runtime, const std::vector<std::uint8_t>& wanted,
                                         std::size_t first, std::size_t count, std::uint64_t timeUs) {
    std::string_view failed;
    if (!readPrograms(runtime, scratch_, failed)) return false;
    batch_.clear();
    for (std::size_t i = first; i < first + count; ++i) {
        if (scratch_[i] != wanted[i]) batch_.push_back({programIndex_[i], wanted[i] != 0});
    }
    return batch_.empty() || runtime.applyAssignmentBatch(batch_, timeUs);
}

bool RomanticCombinations::readProfile(logic::LogicRuntime& runtime, const std::string& text, std::uint64_t timeUs,
                                       std::string& error) {
    std::vector<std::uint8_t> wanted;
    if (!prepareProfile(text, wanted, error)) return false;
    if (!applyPrograms(runtime, wanted, 0, wanted.size(), timeUs)) {
        error = "Romantic: profile apply failed";
        return false;
    }
    std::string_view failed;
    // The baseline is read back from the logic, not copied from the wanted values. Setting the
    // last seen state to match keeps processCommand from counting the same change as a second
    // revision.
    readPrograms(runtime, baseline_, failed);
    lastSeen_ = baseline_;
    ++revision_;
    error.clear();
    return true;
}

// Callers hold the control lock; this method does not take it. It returns the ticket, or 0 when
// the command was refused.
std::uint32_t RomanticCombinations::post(const CombinationCommand& command, std::string* refused) {
    // Before the load nothing is known to read a profile against; the window exists only after it.
    if (!active()) return 0;
    const auto fill = [&](Slot& slot) {
        slot.combination = command.combination;
        slot.member = command.member;
    };
    // Parsing runs on the posting thread, so the engine thread only applies finished bits. The
    // programs are cleared first so that a slot used again carries nothing over from an earlier
    // profile, and a parse error stays in the slot for the engine to report.
    const auto prepare = [&](Slot& slot, const std::string& text) {
        slot.programs.clear();
        return prepareProfile(text, slot.programs, slot.error);
    };
    return ring_.post(command.kind, command.payload, fill, prepare, refused);
}

bool RomanticCombinations::postCommand(CombinationCommand command) {
    const LockGuard lock(control_);
    return post(command) != 0;
}

std::uint32_t RomanticCombinations::postProfileLoad(std::shared_ptr<const std::string> text, std::string* refused) {
    const LockGuard lock(control_);
    CombinationCommand command;
    command.kind = CombinationCommand::LoadProfile;
    command.payload = std::move(text);
    return post(command, refused);
}

bool RomanticCombinations::pulse(logic::LogicRuntime& runtime, std::uint32_t index, std::uint64_t timeUs) {
    // Two writes at one logic time: the logic sees the press and its release.
    logic::DigitalAssignment write{index, true};
    // A refused press ends the pulse before any release is written.
    if (!runtime.applyAssignmentBatch(std::span<const logic::DigitalAssignment>(&write, 1), timeUs)) return false;
    write.value = false;
    return runtime.applyAssignmentBatch(std::span<const logic::DigitalAssignment>(&write, 1), timeUs);
}

bool RomanticCombinations::runCommand(const Slot& c, logic::LogicRuntime& runtime, std::uint64_t timeUs,
                                      std::string& error) {
    const std::size_t combinations = definition_.combinations.size();
    const std::size_t switches = definition_.switches.size();
    const bool validCombination = c.combination >= 0 && static_cast<std::size_t>(c.combination) < combinations;
    // Index 0 is only a placeholder for an invalid number; the cases that use a combination return
    // before they touch it.
    const std::size_t combination = validCombination ? static_cast<std::size_t>(c.combination) : 0;
    switch (c.kind) {
        case CombinationCommand::Press:
            // A number out of range counts as a command that ran without effect, so it raises no
            // error.
            if (!validCombination) return true;
            if (!pulse(runtime, pressedIndex_[combination], timeUs)) {
                assignText(error, {"Cannot press ", pressedPaths_[combination]});
                return false;
            }
            return true;
        case CombinationCommand::Release:
            if (!pulse(runtime, cancelIndex_, timeUs)) {
                assignText(error, {"Cannot press romantic_cancel.pressed"});
                return false;
            }
            return true;
        case CombinationCommand::Toggle: {
            if (!validCombination || c.member < 0 || static_cast<std::size_t>(c.member) >= switches) return true;
            const std::size_t bit = combination * switches + static_cast<std::size_t>(c.member);
            bool value = false;
            // The new value is the inverse of what the logic holds when the command runs, not of
            // what a window showed when it was posted.
            bool ok = runtime.getDigitalAt(programIndex_[bit], value);
            if (ok) {
                const logic::DigitalAssignment write{programIndex_[bit], !value};
                ok = runtime.applyAssignmentBatch(std::span<const logic::DigitalAssignment>(&write, 1), timeUs);
            }
            if (!ok) assignText(error, {"Cannot toggle ", programPaths_[bit]});
            return ok;
        }
        case CombinationCommand::FactoryAll:
            // The baseline stays as it is, so the programs show as modified afterwards wherever
            // the factory values differ from it.
            if (!applyPrograms(runtime, definition_.factoryPrograms, 0, programIndex_.size(), timeUs)) {
                assignText(error, {"Cannot apply factory programs"});
                return false;
            }
            return true;
        case CombinationCommand::FactoryOne:
            if (!validCombination) return true;
            if (!applyPrograms(runtime, definition_.factoryPrograms, combination * switches, switches, timeUs)) {
                assignText(error, {"Cannot apply factory program of the combination"});
                return false;
            }
            return true;
        case CombinationCommand::LoadProfile: {
            // The outcome is noted for failed loads too, so that a window waiting on its ticket
            // gets an answer. If applying fails below, the note is replaced with a failure.
            ring_.noteLoad(c, c.ok);
            if (!c.ok) {
                assignText(error, {c.error});
                return false;
            }
            if (!applyPrograms(runtime, c.programs, 0, programIndex_.size(), timeUs)) {
                ring_.noteLoad(c, false);
                assignText(error, {"Romantic: profile apply failed"});
                return false;
            }
            std::string_view failed;
            // The loaded programs become the new baseline, so they no longer count as modified.
            // The revision rises even when the profile changed no switch.
            readPrograms(runtime, baseline_, failed);
            readPrograms(runtime, lastSeen_, failed);
            ++revision_;
            return true;
        }
        default:
            return true;
    }
}

bool RomanticCombinations::processCommand(logic::LogicRuntime& runtime, std::uint64_t timeUs, std::string& error) {
    SONNARIUS_REALTIME_FUNCTION();
    // False with an empty error means that nothing ran, here and at the end; a failure comes with
    // a text.
    if (!active()) {
        error.clear();
        return false;
    }
    const auto drained = ring_.drain([&](const Slot& slot) { return runCommand(slot, runtime, timeUs, error); });
    // A failure is published at once, whatever the publishing interval. The last seen state is
    // left alone, so changes made by commands before the failing one still raise the revision in a
    // later call.
    if (drained.failed) {
        publish(runtime, error);
        return false;
    }
    const bool ran = drained.ran > 0;
    // Without commands the programs are compared only once per interval, which is how changes made
    // elsewhere in the logic are noticed. Several changes within one interval raise the revision
    // by one.
    if (ran || timeUs >= nextPublishUs_) {
        std::string_view failed;
        if (readPrograms(runtime, scratch_, failed) && scratch_ != lastSeen_) {
            // Both buffers have the same size from the load on, so the copy stays within existing
            // storage.
            std::copy(scratch_.begin(), scratch_.end(), lastSeen_.begin());
            ++revision_;
        }
        publish(runtime, {});
        nextPublishUs_ = timeUs + kRomanticPublishUs;
    }
    error.clear();
    return ran;
}

void RomanticCombinations::publish(const logic::LogicRuntime& runtime, std::string_view error) noexcept {
    std::string_view failed;
    // The programs are read before the sequence turns odd, which shortens the time readers must
    // retry. If the read fails, the program bits and modified flag published earlier stay in
    // place.
    const bool read = readPrograms(runtime, scratch_, failed);
    sequence_.begin();
    if (read) {
        for (std::size_t i = 0; i < scratch_.size(); ++i) pubPrograms_[i].store(scratch_[i], std::memory_order_relaxed);
        pubModified_.store(scratch_ != baseline_, std::memory_order_relaxed);
    }
    for (std::size_t c = 0; c < selectedIndex_.size(); ++c) {
        bool on = false;
        // A selection that cannot be read is shown as off.
        if (!runtime.getDigitalAt(selectedIndex_[c], on)) on = false;
        pubSelected_[c].store(on ? 1 : 0, std::memory_order_relaxed);
    }
    pubRevision_.store(revision_, std::memory_order_relaxed);
    pubLoad_.store(ring_.lastLoad(), std::memory_order_relaxed);
    // The text has a sequence counter of its own, but replacing it inside the outer one ties the
    // message to the same publication as the bits.
    pubError_.publish(error);
    sequence_.end();
}

std::shared_ptr<const romantic::View> RomanticCombinations::view() const {
    if (!active()) return nullptr;
    const LockGuard lock(control_);
    // The cached sequence is an even number, so the comparison also fails while a publication is
    // under way, and a new copy is made.
    if (cached_ != nullptr && sequence_.current() == cachedSequence_) return cached_;
    auto view = std::make_shared<romantic::View>();
    view->organId = definition_.organId;
    view->combinations = definition_.combinations;
    view->switches = definition_.switches;
    view->programs.assign(programPaths_.size(), 0);
    view->selected.assign(definition_.combinations.size(), 0);
    std::uint64_t load = 0;
    // The copy may run several times, so the vectors are sized beforehand and each pass overwrites
    // every value.
    const std::uint32_t sequence = sequence_.read([&] {
        for (std::size_t i = 0; i < view->programs.size(); ++i)
            view->programs[i] = pubPrograms_[i].load(std::memory_order_relaxed);
        for (std::size_t c = 0; c < view->selected.size(); ++c)
            view->selected[c] = pubSelected_[c].load(std::memory_order_relaxed);
        view->revision = pubRevision_.load(std::memory_order_relaxed);
        view->modified = pubModified_.load(std::memory_order_relaxed);
        load = pubLoad_.load(std::memory_order_relaxed);
        view->errorText = pubError_.read();
    });
    const ProfileLoadResult last = unpackLoadResult(load);
    view->loadTicket = last.ticket;
    view->loadOk = last.ok;
    // The profile text is built after the copy succeeded, outside the retries, and so matches the
    // bits in this view.
    view->profileText = writeProfile(view->programs);
    // A new publication replaces the cached pointer and leaves the old view unchanged, so callers
    // can keep the one they hold.
    cached_ = std::move(view);
    cachedSequence_ = sequence;
    return cached_;
}

}  // namespace sonnarius::registration
