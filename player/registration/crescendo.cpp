/*
 * Turns a pedal position into a stage and switches members on and off as the stage passes their
 * thresholds. CrescendoState holds the rules: bind() resolves paths to indices, edits and hand
 * changes only mark it dirty, and applyPosition() writes the differences to the logic. Crescendo
 * wraps it for two sides: control threads post commands into a ring under a lock, and
 * processCommand() drains them, applies the position and publishes a copy that view() reads under
 * a sequence counter. load() has to succeed before the other calls have an effect.
 */
#include "player/registration/crescendo.h"

#include <cmath>
#include <stdexcept>
#include <utility>

#include "common/json_escape.h"
#include "common/json_parser.h"
#include "common/realtime.h"
#include "player/logic/change_source.h"
#include "player/logic/logic_runtime.h"
#include "player/registration/bounded_text.h"
#include "player/registration/entity_names.h"

namespace sonnarius::registration {

namespace {

constexpr const char* kCrescendoFormat = "sonnarius-crescendo-profile";
// A fraction of one stage's width, not of the whole travel; applyPosition() divides it by the step
// count.
constexpr double kCrescendoHysteresis = 0.06;
constexpr double kCrescendoRepublishMove = 0.0005;
constexpr std::size_t kCrescendoErrorCapacity = 512;
constexpr std::uint32_t kNoIndex = 0xFFFFFFFFu;  // a blind member without a selection property

double clampUnit(double x) { return x < 0.0 ? 0.0 : (x > 1.0 ? 1.0 : x); }

}  // namespace

// The keys must match what prepareProfile() looks up. Members at stage 0 are written too, because
// a path absent from the text means "keep the present stage" on reading, not "out of the
// crescendo".
std::string writeCrescendoProfile(const std::string& organId, std::int32_t steps,
                                  const std::vector<CrescendoMember>& members) {
    std::string out = "{\"format\":\"";
    out += kCrescendoFormat;
    out += "\",\"schemaVersion\":1,\"organId\":";
    out += jsonQuoted(organId);
    out += ",\"steps\":";
    out += std::to_string(steps);
    out += ",\"thresholds\":{";
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (i != 0) out += ',';
        out += jsonQuoted(members[i].crescendoPath);
        out += ':';
        out += std::to_string(members[i].stage);
    }
    out += "}}";
    return out;
}

// ---- state ----------------------------------------------------------------------------------

bool CrescendoState::bind(const CrescendoDefinition& definition, const logic::LogicRuntime& runtime,
                          std::string& error) {
    if (definition.steps <= 0 || (definition.mode != "blind" && definition.mode != "visible")) {
        error = "Unsupported or missing crescendo definition";
        return false;
    }
    const bool visible = definition.mode == "visible";
    const logic::DigitalEngine& digital = runtime.digital();
    // Indices are collected in locals and moved into the state after the last check, so a refused
    // definition leaves the earlier binding as it was.
    std::vector<std::uint32_t> crescendoIndex;
    std::vector<std::uint32_t> selectedIndex;
    for (const CrescendoMember& member : definition.members) {
        // Only the members already resolved are compared, which is why the bound is
        // crescendoIndex.size(). Profiles key their thresholds by this path, so two members
        // sharing one could not be told apart there.
        for (std::size_t j = 0; j < crescendoIndex.size(); ++j) {
            if (definition.members[j].crescendoPath == member.crescendoPath) {
                error = "Duplicate crescendo member " + member.crescendoPath;
                return false;
            }
        }
        const std::uint32_t index = digital.indexOf(member.crescendoPath);  // "Unknown property: "
        if (!digital.isInput(index)) {
            error = "Missing writable crescendo property: " + member.crescendoPath;
            return false;
        }
        crescendoIndex.push_back(index);
        if (visible) {
            const std::uint32_t selected = digital.indexOf(member.selectedPath);
            if (!digital.isInput(selected)) {
                error = "Visible crescendo needs writable selected property: " + member.selectedPath;
                return false;
            }
            selectedIndex.push_back(selected);
        } else {
            // A blind crescendo never writes the selection, so a missing property is tolerated
            // here, while a visible one refuses to bind above.
            selectedIndex.push_back(digital.find(member.selectedPath).value_or(kNoIndex));
        }
    }
    double position = 0.0;
    bool enabled = false;
    if (!runtime.getAnalog(definition.positionPath, position) || !runtime.getDigital(definition.enablePath, enabled)) {
        if (runtime.loaded()) {
            runtime.analog().indexOf(definition.positionPath);  // "Unknown analog property: "
            digital.indexOf(definition.enablePath);             // "Unknown property: "
        }
        error = "Crescendo controls missing: " + definition.positionPath + " / " + definition.enablePath;
        return false;
    }
    positionIndex_ = runtime.analog().indexOf(definition.positionPath);
    enableIndex_ = digital.indexOf(definition.enablePath);
    current_ = definition;
    organDefault_.clear();
    // Taken from the definition before any stored profile is read, so restoreOrganDefaults()
    // returns to the organ's own stages and not to the player's.
    for (const CrescendoMember& member : definition.members) organDefault_.push_back(member.stage);
    const std::size_t n = definition.members.size();
    cancelled_.assign(n, 0);
    owned_.assign(n, 0);
    crescendoIndex_ = std::move(crescendoIndex);
    selectedIndex_ = std::move(selectedIndex);
    batch_.clear();
    // applyPosition() adds at most two writes per member, one for the crescendo property and one
    // for the selection, so this capacity keeps its push_back calls from allocating on the engine
    // thread.
    batch_.reserve(2 * n);
    visible_ = visible;
    position_ = clampUnit(position);
    enabled_ = enabled != definition.enableInverted;
    stage_ = 0;
    revision_ = 0;
    dirty_ = true;
    // No real stage is -1, so together with dirty_ this makes the first applyPosition() do a full
    // pass.
    lastAppliedStage_ = -1;
    lastAppliedEnabled_ = false;
    error.clear();
    return true;
}

// Delivers the enable state with the inversion already undone, but the position as the logic holds
// it; both callers clamp it to 0..1 themselves.
bool CrescendoState::readInputs(const logic::LogicRuntime& runtime, double& position, bool& enabled) const noexcept {
    bool on = false;
    if (!runtime.getAnalogAt(positionIndex_, position) || !runtime.getDigitalAt(enableIndex_, on)) return false;
    enabled = on != current_.enableInverted;
    return true;
}

bool CrescendoState::applyPosition(logic::LogicRuntime& runtime, std::uint64_t timeUs, std::string& error) {
    SONNARIUS_REALTIME_FUNCTION();
    double position = 0.0;
    bool enabled = false;
    if (!readInputs(runtime, position, enabled)) {
        assignText(error, {"Crescendo inputs disappeared"});
        return false;
    }
    position = clampUnit(position);
    // Switching the crescendo on or off forgets which members were cancelled by hand, so each
    // takes part again by its threshold alone.
    if (enabled != enabled_) {
        enabled_ = enabled;
        std::fill(cancelled_.begin(), cancelled_.end(), 0);
    }
    position_ = position;
    const std::int32_t steps = current_.steps;
    // The stage rises and falls at different points so that a pedal resting on a border does not
    // flutter. With 20 steps h is 0.003: stage 4 becomes 5 at 0.253, and 5 drops back to 4 only
    // below 0.247. The loops run on until the position fits, so a sudden jump crosses several
    // stages in one call.
    const double h = kCrescendoHysteresis / steps;
    while (stage_ < steps && position >= static_cast<double>(stage_ + 1) / steps + h) ++stage_;
    while (stage_ > 0 && position < static_cast<double>(stage_) / steps - h) --stage_;
    // Needed to reach the top: the loop would ask for 1 + h, which a position clamped to 1.0 never
    // attains.
    if (position >= 1.0) stage_ = steps;
    if (position <= 0.0) stage_ = 0;

    // Most of the cost lies in the member loop, so it is skipped when neither the stage nor the
    // enable state changed since the last pass. Anything else that alters the outcome, such as a
    // new threshold or a hand change, has to set dirty_ or it will not be acted on here.
    if (!dirty_ && stage_ == lastAppliedStage_ && enabled_ == lastAppliedEnabled_) {
        error.clear();
        return true;
    }
    batch_.clear();
    for (std::size_t i = 0; i < current_.members.size(); ++i) {
        const CrescendoMember& member = current_.members[i];
        const std::int32_t s = member.stage;
        // A cancellation lasts until the stage falls below the member's threshold. A member at 5
        // that was cancelled at stage 8 stays off up to stage 20, but sounds again once the pedal
        // has been at 4 and returns to 5.
        if (s > 0 && stage_ < s) cancelled_[i] = 0;
        bool selected = false;
        if (visible_) {
            if (!runtime.getDigitalAt(selectedIndex_[i], selected)) {
                assignText(error, {"Missing selected state: ", member.selectedPath});
                return false;
            }
            // The crescendo had switched this selection on and now finds it off, so something else
            // turned it off. That counts as a cancellation; otherwise the code below would select
            // it again at once.
            if (owned_[i] != 0 && !selected) {
                owned_[i] = 0;
                cancelled_[i] = 1;
            }
        }
        // Stage 0 means the member does not belong to the crescendo, hence the test for s >= 1:
        // without it such a member would sound at every position.
        const bool want = enabled_ && s >= 1 && stage_ >= s && cancelled_[i] == 0;
        bool sounding = false;
        if (!runtime.getDigitalAt(crescendoIndex_[i], sounding)) {
            assignText(error, {"Missing crescendo path ", member.crescendoPath});
            return false;
        }
        if (sounding != want) batch_.push_back({crescendoIndex_[i], want});
        if (!visible_) continue;
        // Only a selection the crescendo made itself is taken back. A member that was already
        // selected when its threshold was reached is not owned and stays selected when the pedal
        // closes.
        if (!want && owned_[i] != 0) {
            if (selected) batch_.push_back({selectedIndex_[i], false});
            owned_[i] = 0;
        } else if (want && !selected) {
            batch_.push_back({selectedIndex_[i], true});
            owned_[i] = 1;
        }
    }
    if (!batch_.empty() && !runtime.applyAssignmentBatch(batch_, timeUs)) {
        assignText(error, {"Failed to apply crescendo properties"});
        return false;
    }
    dirty_ = false;
    lastAppliedStage_ = stage_;
    lastAppliedEnabled_ = enabled_;
    error.clear();
    return true;
}

// Compares strings member by member and returns the first match, or -1 for a path outside the
// crescendo, which the callers ignore.
std::int32_t CrescendoState::memberOf(std::string_view selectedPath) const noexcept {
    for (std::size_t i = 0; i < current_.members.size(); ++i) {
        if (current_.members[i].selectedPath == selectedPath) return static_cast<std::int32_t>(i);
    }
    return -1;
}

// Marks the member as cancelled, so applyPosition() keeps it off although the stage is past its
// threshold. Ownership goes as well, since the crescendo no longer holds the selection. An index
// beyond the members is ignored.
void CrescendoState::noteMemberOff(std::size_t member) noexcept {
    if (member >= cancelled_.size()) return;
    cancelled_[member] = 1;
    owned_[member] = 0;
    dirty_ = true;
}

// Giving up ownership leaves the selection to whoever made it, so a falling stage no longer clears
// it. An existing cancellation is kept.
void CrescendoState::noteMemberOn(std::size_t member) noexcept {
    if (member >= owned_.size()) return;
    owned_[member] = 0;
    dirty_ = true;
}

void CrescendoState::noteMemberOff(std::string_view selectedPath) noexcept {
    const std::int32_t i = memberOf(selectedPath);
    if (i >= 0) noteMemberOff(static_cast<std::size_t>(i));
}

void CrescendoState::noteMemberOn(std::string_view selectedPath) noexcept {
    const std::int32_t i = memberOf(selectedPath);
    if (i >= 0) noteMemberOn(static_cast<std::size_t>(i));
}

std::string CrescendoState::writeProfile() const {
    return writeCrescendoProfile(current_.organId, current_.steps, current_.members);
}

// Parses without touching the state, reading only the organ, the step count and the paths, none of
// which change after the load; it can therefore run on a control thread while the engine edits
// stages. `stages` is replaced only on success, one entry per member in order.
bool CrescendoState::prepareProfile(const std::string& text, std::vector<std::int32_t>& stages,
                                    std::string& error) const {
    try {
        const JsonValue root = parseJson(text);
        const JsonValue* format = memberOrNull(&root, "format");
        const JsonValue* schema = memberOrNull(&root, "schemaVersion");
        const JsonValue* organ = memberOrNull(&root, "organId");
        if (format == nullptr || !format->isString() || format->text != kCrescendoFormat || schema == nullptr ||
            !schema->isNumber() || truncateToInt32(schema->number) != 1 || organ == nullptr || !organ->isString() ||
            organ->text != current_.organId) {
            error = "Wrong organ or unsupported crescendo profile";
            return false;
        }
        const JsonValue* steps = memberOrNull(&root, "steps");
        if ((steps != nullptr && steps->isNumber() ? truncateToInt32(steps->number) : 0) != current_.steps) {
            error = "Crescendo step count differs";
            return false;
        }
        const JsonValue* thresholds = memberOrNull(&root, "thresholds");
        if (thresholds == nullptr || !thresholds->isObject()) {
            error = "Missing thresholds";
            return false;
        }
        // Minus one marks a member the text does not name; takeProfile() leaves its stage alone.
        // Paths in the text that belong to no member are passed over.
        std::vector<std::int32_t> taken(current_.members.size(), -1);
        for (std::size_t i = 0; i < current_.members.size(); ++i) {
            const JsonValue* value = memberOrNull(thresholds, current_.members[i].crescendoPath);
            if (value == nullptr) continue;
            // Range and wholeness are checked before the cast to an integer. With 20 steps, 0 and
            // 20 pass, while 21, -1 and 2.5 refuse the whole profile.
            if (!value->isNumber() || value->number < 0 || value->number > current_.steps ||
                std::floor(value->number) != value->number) {
                error = "Invalid stage for " + current_.members[i].crescendoPath;
                return false;
            }
            taken[i] = static_cast<std::int32_t>(value->number);
        }
        stages = std::move(taken);
        error.clear();
        return true;
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
}

// Copies numbers into the existing members and allocates nothing, so the engine can run it on
// stages that prepareProfile() parsed elsewhere.
void CrescendoState::takeProfile(const std::vector<std::int32_t>& stages) noexcept {
    for (std::size_t i = 0; i < current_.members.size() && i < stages.size(); ++i) {
        if (stages[i] >= 0) current_.members[i].stage = stages[i];
    }
    dirty_ = true;
    ++revision_;
}

bool CrescendoState::readProfile(const std::string& text, std::string& error) {
    std::vector<std::int32_t> stages;
    if (!prepareProfile(text, stages, error)) return false;
    takeProfile(stages);
    return true;
}

bool CrescendoState::setCell(std::int32_t member, std::int32_t stage) noexcept {
    if (member < 0 || static_cast<std::size_t>(member) >= current_.members.size() || stage < 1 ||
        stage > current_.steps) {
        return false;
    }
    // A click at or beyond the member's threshold removes it, one before it moves the threshold
    // down. From 5, a click on 5 or 7 gives 0 and a click on 3 gives 3; from 0, a click on 7 gives
    // 7.
    std::int32_t& current = current_.members[static_cast<std::size_t>(member)].stage;
    // A click on a cell that already sounds takes the member out of the crescendo.
    current = current > 0 && stage >= current ? 0 : stage;
    dirty_ = true;
    ++revision_;
    return true;
}

void CrescendoState::restoreOrganDefaults() noexcept {
    for (std::size_t i = 0; i < current_.members.size(); ++i) current_.members[i].stage = organDefault_[i];
    dirty_ = true;
    ++revision_;
}

// ---- crescendo ------------------------------------------------------------------------------

Crescendo::Crescendo() : ring_({CrescendoCommand::LoadProfile, kCommandsPerCall, kCannotLoadProfile}) {
    pubError_.reserve(kCrescendoErrorCapacity);
}

// Returns false with an empty error when the organ has no crescendo, and false with a text when
// the definition, the stored profile or the first pass fails. Only a full success makes the object
// active.
bool Crescendo::load(const std::string& organText, logic::LogicRuntime& runtime, const std::string& storedProfile,
                     std::string& error) {
    const CrescendoDefinition definition = readCrescendoDefinition(organText);
    if (definition.steps <= 0) {
        error.clear();
        return false;
    }
    if (!state_.bind(definition, runtime, error)) return false;
    if (!storedProfile.empty() && !state_.readProfile(storedProfile, error)) return false;
    const std::size_t n = definition.members.size();
    scratchError_.reserve(kCrescendoErrorCapacity);
    seen_.assign(n, 0);
    pubStages_ = std::make_unique<std::atomic<std::int32_t>[]>(n);
    steps_ = definition.steps;
    if (!state_.applyPosition(runtime, runtime.timeUs(), error)) return false;
    visible_.store(state_.visible(), std::memory_order_release);
    publish({});
    // Read after the stored profile was taken, which itself raises the revision, so the loaded
    // profile is the baseline rather than an edit.
    loadedRevision_ = pubRevision_.load(std::memory_order_relaxed);
    // Stored last, because post() and view() turn back until it is set and then rely on the
    // members, pubStages_ and the first published values being in place.
    active_.store(true, std::memory_order_release);
    return true;
}

// Takes no lock itself; postCommand() and postProfileLoad() hold control_ around it. A return of 0
// means the command was not accepted, as happens while no crescendo is active.
std::uint32_t Crescendo::post(const CrescendoCommand& command, std::string* refused) {
    if (!active()) return 0;
    const auto fill = [&](Slot& slot) {
        slot.member = command.member;
        slot.stage = command.stage;
        slot.value = command.value;
        slot.flag = command.flag;
        if (command.kind != CrescendoCommand::MarkCancelled) return;
        // The path is resolved to a member position here, so the engine has no strings to compare.
        // An unknown or absent path leaves -1, which runCommand() ignores.
        slot.member = -1;
        if (command.payload == nullptr) return;
        const auto& members = state_.current().members;  // paths never change after the load
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (members[i].selectedPath == *command.payload) slot.member = static_cast<std::int32_t>(i);
        }
    };
    // Parsing happens while posting, and the slot carries the finished stages or the refusal to
    // the engine.
    const auto prepare = [&](Slot& slot, const std::string& text) {
        slot.stages.clear();
        return state_.prepareProfile(text, slot.stages, slot.error);
    };
    return ring_.post(command.kind, command.payload, fill, prepare, refused);
}

bool Crescendo::postCommand(CrescendoCommand command) {
    const LockGuard lock(control_);
    return post(command) != 0;
}

std::uint32_t Crescendo::postProfileLoad(std::shared_ptr<const std::string> text, std::string* refused) {
    const LockGuard lock(control_);
    CrescendoCommand command;
    command.kind = CrescendoCommand::LoadProfile;
    command.payload = std::move(text);
    return post(command, refused);
}

bool Crescendo::runCommand(const Slot& c, logic::LogicRuntime& runtime, std::uint64_t timeUs, std::string& error) {
    switch (c.kind) {
        case CrescendoCommand::SetCell:
            if (!state_.setCell(c.member, c.stage)) {
                assignText(error, {"Invalid crescendo cell"});
                return false;
            }
            return true;
        case CrescendoCommand::OrganDefaults:
            state_.restoreOrganDefaults();
            return true;
        // Only the logic's property is written; applyPosition() reads it back later in the same
        // processCommand(), so pedal and command take one path.
        case CrescendoCommand::SetPosition:
            error.clear();
            return runtime.setAnalog(state_.current().positionPath, c.value, timeUs);
        case CrescendoCommand::SetEnable: {
            error.clear();
            // Applies the inversion that readInputs() undoes. With enableInverted set, a request
            // for on writes false, which is read back as on.
            const logic::DigitalAssignment write{state_.enableIndex(), c.flag != state_.current().enableInverted};
            return runtime.applyAssignmentBatch(std::span<const logic::DigitalAssignment>(&write, 1), timeUs);
        }
        case CrescendoCommand::MarkCancelled:
            if (c.member >= 0) state_.noteMemberOff(static_cast<std::size_t>(c.member));
            return true;
        case CrescendoCommand::LoadProfile:
            // Recorded before the result is looked at, so that a refused load also reaches the
            // view with its ticket.
            ring_.noteLoad(c, c.ok);
            if (!c.ok) {
                assignText(error, {c.error});
                return false;
            }
            state_.takeProfile(c.stages);
            return true;
        default:
            return true;
    }
}

bool Crescendo::processCommand(logic::LogicRuntime& runtime, std::uint64_t timeUs, std::string& error) {
    SONNARIUS_REALTIME_FUNCTION();
    if (!active()) return true;
    // Kept from before the commands run, to tell afterwards whose change moved the crescendo and
    // whether the view needs a new copy.
    const std::int32_t previousStage = state_.stage();
    const bool previousEnabled = state_.enabled();
    const double previousPosition = state_.position();
    const auto drained = ring_.drain([&](const Slot& slot) { return runCommand(slot, runtime, timeUs, error); });
    if (drained.failed) {
        publish(error);
        return false;
    }
    const bool ran = drained.ran > 0;
    double position = previousPosition;
    bool enabled = previousEnabled;
    double readPosition = 0.0;
    bool readEnabled = false;
    // If the inputs cannot be read, the previous values stand and nothing counts as moved;
    // applyPosition() then reports the failure.
    if (state_.readInputs(runtime, readPosition, readEnabled)) {
        position = clampUnit(readPosition);
        enabled = readEnabled;
    }
    // The member writes should carry the source of whatever caused them. A moved position lends
    // its tag; a changed enable state lends its own only if the position did not move or has tag
    // 0. With neither changed, the current source stays.
    std::uint8_t tag = logic::currentChangeSource();
    const bool moved = position != previousPosition;
    if (moved) tag = runtime.analog().changeSource(state_.positionIndex());
    if (enabled != previousEnabled) {
        const std::uint8_t enableTag = runtime.digital().changeSource(state_.enableIndex());
        if (!moved || tag == 0) tag = enableTag;
    }
    {
        const logic::ScopedChangeSource scoped(tag);
        if (!state_.applyPosition(runtime, timeUs, error)) {
            publish(error);
            return false;
        }
    }
    // A move of 0.0005 or less since the previous call is not worth a new view by itself: 0.5000
    // to 0.5004 is skipped, 0.5000 to 0.5010 is published.
    if (ran || state_.stage() != previousStage || state_.enabled() != previousEnabled ||
        std::abs(state_.position() - previousPosition) > kCrescendoRepublishMove) {
        publish({});
    }
    return true;
}

void Crescendo::memberTurnedOn(std::string_view selectedPath) noexcept {
    if (active()) state_.noteMemberOn(selectedPath);
}

void Crescendo::memberTurnedOff(std::string_view selectedPath) noexcept {
    if (active()) state_.noteMemberOff(selectedPath);
}

// Takes the "before" picture for noteSelectionChanges(), which does not update it, so this has to
// be called again ahead of each comparison.
void Crescendo::readSelections(const logic::LogicRuntime& runtime) noexcept {
    if (!active()) return;
    for (std::size_t i = 0; i < seen_.size(); ++i) {
        bool on = false;
        runtime.getDigitalAt(state_.selectedIndex(i), on);
        seen_[i] = on ? 1 : 0;
    }
}

// Treats every selection that differs from the last readSelections() as made by hand. Writes of
// the crescendo itself must therefore not fall between the two calls, or it would lose ownership
// of its own members.
void Crescendo::noteSelectionChanges(const logic::LogicRuntime& runtime) noexcept {
    if (!active()) return;
    for (std::size_t i = 0; i < seen_.size(); ++i) {
        // Starts as false in both functions, so a member without a selection property, whose read
        // yields nothing, never shows up as changed.
        bool on = false;
        runtime.getDigitalAt(state_.selectedIndex(i), on);
        if (on == (seen_[i] != 0)) continue;
        if (on) {
            state_.noteMemberOn(i);
        } else {
            state_.noteMemberOff(i);
        }
    }
}

// The stores can be relaxed because the sequence counter around them tells a reader whether its
// copy is whole. An empty error replaces the text of an earlier failure.
void Crescendo::publish(std::string_view error) noexcept {
    sequence_.begin();
    pubStage_.store(state_.stage(), std::memory_order_relaxed);
    pubEnabled_.store(state_.enabled(), std::memory_order_relaxed);
    pubPosition_.store(state_.position(), std::memory_order_relaxed);
    pubRevision_.store(state_.revision(), std::memory_order_relaxed);
    const auto& members = state_.current().members;
    for (std::size_t i = 0; i < members.size(); ++i) pubStages_[i].store(members[i].stage, std::memory_order_relaxed);
    pubLoad_.store(ring_.lastLoad(), std::memory_order_relaxed);
    pubError_.publish(error);
    sequence_.end();
}

std::shared_ptr<const crescendo::View> Crescendo::view() const {
    if (!active()) return nullptr;
    const LockGuard lock(control_);
    // While nothing new was published, callers share one immutable View, which spares copying the
    // strings and writing the profile text again.
    if (cached_ != nullptr && sequence_.current() == cachedSequence_) return cached_;
    auto view = std::make_shared<crescendo::View>();
    const CrescendoDefinition& definition = state_.current();  // the paths and names never change
    view->organId = definition.organId;
    view->mode = definition.mode;
    view->steps = definition.steps;
    view->members.resize(definition.members.size());
    for (std::size_t i = 0; i < view->members.size(); ++i) {
        // The stages come from the published copy: the engine edits the definition's own.
        view->members[i].crescendoPath = definition.members[i].crescendoPath;
        view->members[i].selectedPath = definition.members[i].selectedPath;
        view->members[i].name = definition.members[i].name;
    }
    std::uint64_t load = 0;
    // The body only assigns, so it can be repeated if a publish interrupts it. Names were filled
    // in outside because the engine does not change them.
    const std::uint32_t sequence = sequence_.read([&] {
        view->stage = pubStage_.load(std::memory_order_relaxed);
        view->enabled = pubEnabled_.load(std::memory_order_relaxed);
        view->position = pubPosition_.load(std::memory_order_relaxed);
        view->revision = pubRevision_.load(std::memory_order_relaxed);
        for (std::size_t i = 0; i < view->members.size(); ++i)
            view->members[i].stage = pubStages_[i].load(std::memory_order_relaxed);
        load = pubLoad_.load(std::memory_order_relaxed);
        view->errorText = pubError_.read();
    });
    const ProfileLoadResult last = unpackLoadResult(load);
    view->loadTicket = last.ticket;
    view->loadOk = last.ok;
    // Written from the stages just copied, so the text agrees with the revision shown beside it.
    view->profileText = writeCrescendoProfile(view->organId, view->steps, view->members);
    cached_ = std::move(view);
    // This is the sequence the copy was read at, not the current one, so a publish since then
    // makes the next call build a new view.
    cachedSequence_ = sequence;
    return cached_;
}

}  // namespace sonnarius::registration
