/*
 * Turns the text of a logic JSON document into a compiled LogicDefinition. Entities and their
 * properties are first read into plain structures, then registered with the digital and analog
 * engines, which are compiled before timed rules and exclusive groups are resolved against them.
 * Malformed input is raised as an exception by the helpers, while a refusal by an engine comes
 * back as false with diagnostics; the public entry point turns both into a false result.
 * Everything is built in a definition of its own, so the caller's is replaced only on success.
 */
#include "player/logic/logic_document.h"

#include <exception>
#include <set>
#include <stdexcept>
#include <utility>

#include "common/json_parser.h"

namespace sonnarius::logic {

namespace {

void expectType(const JsonValue& value, JsonKind kind, const char* label) {
    if (value.kind != kind) throw std::runtime_error(std::string(label) + ": incorrect JSON type");
}

std::string readRequiredString(const JsonValue& object, const std::string& key) { return object.at(key).asString(); }

std::string readOptionalString(const JsonValue& object, const std::string& key, const std::string& fallback) {
    const JsonValue* member = object.find(key);
    return member ? member->asString() : fallback;
}

LogicProperty readProperty(const std::string& entityId, const std::string& name, const JsonValue& value) {
    expectType(value, JsonKind::Object, "property");
    // Entity ids may contain inner dots but names may not, so the last dot of a path always
    // separates the two: "a.b" with "c" gives "a.b.c", which no other id and name pair can form.
    if (name.empty() || name.find('.') != std::string::npos) {
        throw std::runtime_error("Invalid property name: " + name);
    }
    LogicProperty property;
    property.name = name;
    const std::string path = entityId + "." + name;
    const std::string type = readRequiredString(value, "type");
    // The codes 0 for bool and 1 for float are what registerProperties later compares to pick the
    // engine.
    if (type == "bool") {
        property.type = 0;
    } else if (type == "float") {
        property.type = 1;
    } else {
        throw std::runtime_error("Unsupported property type: " + type);
    }
    const std::string mode = readOptionalString(value, "mode", "input");
    property.mode = parsePropertyMode(mode);
    if (property.mode < 0) throw std::runtime_error("Unknown property mode: " + mode);
    property.expression = readOptionalString(value, "expression", "");
    // An expression and mode 2 (calculated) require each other. Both mismatches are refused here
    // because registration passes on either the expression or the initial value, never both, and
    // the other would be dropped silently.
    if (property.mode == 2 && property.expression.empty()) {
        throw std::runtime_error("Missing expression for " + path);
    }
    if (property.mode != 2 && !property.expression.empty()) {
        throw std::runtime_error("Expression on non-calculated property: " + path);
    }
    if (const JsonValue* initial = value.find("initial")) {
        // The declared type decides how the value is read. Without an "initial" member the
        // defaults of LogicProperty stand.
        if (property.type == 1) {
            property.initialNumber = initial->asNumber();
        } else {
            property.initialBool = initial->asBool();
        }
    }
    return property;
}

std::vector<LogicEntity> readEntities(const JsonValue& root) {
    const JsonValue& list = root.at("entities");
    expectType(list, JsonKind::Array, "entities");
    std::vector<LogicEntity> entities;
    std::set<std::string> ids;
    std::set<std::string> paths;
    for (const JsonValue& element : list.elements) {
        expectType(element, JsonKind::Object, "entity");
        LogicEntity entity;
        entity.id = readRequiredString(element, "id");
        entity.type = readRequiredString(element, "type");
        entity.name = readOptionalString(element, "name", entity.id);
        // The order of these tests matters: emptiness is checked before front() and back(), which
        // need at least one character, and the id enters the set only once it has passed the other
        // tests.
        if (entity.id.empty() || entity.id.front() == '.' || entity.id.back() == '.' || !ids.insert(entity.id).second) {
            throw std::runtime_error("Invalid or duplicate entity id: " + entity.id);
        }
        if (const JsonValue* groups = element.find("groups")) {
            expectType(*groups, JsonKind::Array, "groups");
            for (const JsonValue& group : groups->elements) entity.groups.push_back(group.asString());
        }
        const JsonValue& properties = element.at("properties");
        expectType(properties, JsonKind::Object, "properties");
        for (const auto& [name, value] : properties.members) {
            LogicProperty property = readProperty(entity.id, name, value);
            const std::string path = entity.id + "." + name;
            // Ids are unique and names hold no dot, so a repeat can only come from one entity
            // listing the same name twice.
            if (!paths.insert(path).second) throw std::runtime_error("Duplicate property: " + path);
            entity.properties.push_back(std::move(property));
        }
        entities.push_back(std::move(entity));
    }
    return entities;
}

// Registers every property with the engine of its type in four passes: 0 digital writable, 1
// digital calculated, 2 analog writable, 3 analog calculated. Within a pass, document order is
// kept, so reordering entities in the document changes the order of registration.
void registerProperties(const std::vector<LogicEntity>& entities, DigitalEngine& digital, AnalogEngine& analog) {
    // Writable properties first, so they hold the lower indices of each engine.
    for (int pass = 0; pass < 4; ++pass) {
        const std::int32_t type = pass < 2 ? 0 : 1;
        const bool calculated = pass % 2 == 1;
        for (const LogicEntity& entity : entities) {
            for (const LogicProperty& property : entity.properties) {
                // Modes 0 (input) and 1 (state) both count as writable here; only mode 2 goes to
                // the calculated passes.
                if (property.type != type || (property.mode == 2) != calculated) continue;
                const std::string path = entity.id + "." + property.name;
                if (type == 0 && !calculated) digital.addInput(path, property.initialBool);
                if (type == 0 && calculated) digital.addCalculated(path, property.expression);
                if (type == 1 && !calculated) analog.addInput(path, property.initialNumber);
                if (type == 1 && calculated) analog.addCalculated(path, property.expression);
            }
        }
    }
}

// Returns the position of the name in the table, or -1. The caller casts that position to
// TimedRuleKind, so the table must stay in the enum's order: "setReset" gives 1, which has to
// equal TimedRuleKind::SetReset.
std::int32_t timedRuleKind(const std::string& text) {
    static const char* const kKinds[] = {"toggle", "setReset", "delayTransport", "delayInertial", "pulse"};
    for (std::int32_t i = 0; i < 5; ++i) {
        if (text == kKinds[i]) return i;
    }
    return -1;
}

// A missing list counts as success. False means that the timed engine refused a rule, and reading
// stops at that rule; malformed JSON throws instead.
bool readTimedRules(const JsonValue& root, LogicDefinition& def, std::vector<Diagnostic>& diags) {
    const JsonValue* list = root.find("timedRules");
    if (!list) return true;
    expectType(*list, JsonKind::Array, "timedRules");
    for (const JsonValue& element : list->elements) {
        expectType(element, JsonKind::Object, "timedRule");
        TimedRule rule;
        const std::string kind = readRequiredString(element, "kind");
        const std::int32_t kindCode = timedRuleKind(kind);
        if (kindCode < 0) throw std::runtime_error("Unknown timed rule kind: " + kind);
        rule.kind = static_cast<TimedRuleKind>(kindCode);
        const std::string input = readRequiredString(element, "input");
        const std::string output = readRequiredString(element, "output");
        rule.input = def.digital.indexOf(input);
        rule.output = def.digital.indexOf(output);
        // Only this kind needs a "reset" member; for other kinds one is ignored.
        if (rule.kind == TimedRuleKind::SetReset) {
            rule.reset = def.digital.indexOf(readRequiredString(element, "reset"));
        }
        if (const JsonValue* delay = element.find("delayMs")) rule.delayMs = delay->asNumber();
        if (const JsonValue* scale = element.find("analogScaleMs")) {
            rule.analogScaleMs = scale->asNumber();
        }
        if (const JsonValue* analog = element.find("analog")) {
            rule.analog = def.analog.indexOf(analog->asString());
            // The flag records that an analog property was named, so the index need not carry that
            // meaning.
            rule.hasAnalog = true;
        }
        if (!def.timed.addTimedRule(rule, def.digital, diags)) return false;
    }
    return true;
}

bool readExclusiveGroups(const JsonValue& root, LogicDefinition& def, std::vector<Diagnostic>& diags) {
    const JsonValue* list = root.find("exclusiveGroups");
    if (!list) return true;
    expectType(*list, JsonKind::Array, "exclusiveGroups");
    for (const JsonValue& element : list->elements) {
        expectType(element, JsonKind::Object, "exclusiveGroup");
        ExclusiveGroup group;
        const JsonValue& members = element.at("members");
        expectType(members, JsonKind::Array, "exclusiveGroup.members");
        for (const JsonValue& member : members.elements) {
            expectType(member, JsonKind::Object, "exclusiveGroup.member");
            // Trigger and output are appended together, so equal positions in the two lists belong
            // to the same member.
            group.triggers.push_back(def.digital.indexOf(readRequiredString(member, "trigger")));
            group.outputs.push_back(def.digital.indexOf(readRequiredString(member, "output")));
        }
        group.cancel = def.digital.indexOf(readRequiredString(element, "cancel"));
        if (const JsonValue* repeat = element.find("toggleOnRepeat")) {
            group.toggleOnRepeat = repeat->asBool();
        }
        // The group is moved away here and must not be used afterwards; each iteration starts with
        // a new one.
        if (!def.timed.addExclusiveGroup(std::move(group), def.digital, diags)) return false;
    }
    return true;
}

bool readInto(LogicDefinition& def, const std::string& text, std::vector<Diagnostic>& diags) {
    const JsonValue root = parseJson(text);
    expectType(root, JsonKind::Object, "root");
    if (readRequiredString(root, "format") != kLogicFormat) {
        throw std::runtime_error("Unsupported format (expected sonnarius-organ-logic)");
    }
    if (root.at("schemaVersion").asNumber() != 1.0) {
        throw std::runtime_error("Unsupported logic schemaVersion (this player reads 1)");
    }
    def.entities = readEntities(root);
    registerProperties(def.entities, def.digital, def.analog);
    if (const JsonValue* rules = root.find("rules")) {
        expectType(*rules, JsonKind::Array, "rules");
        // An empty "rules" array is accepted; only one with content is refused.
        if (!rules->elements.empty()) {
            throw std::runtime_error("Standalone rules are not implemented in Phase B; use property expressions");
        }
    }
    // The analog compile takes the digital engine, so digital goes first. Timed rules and groups
    // come last because they look up property indices in these engines.
    if (!def.digital.compile(diags)) return false;
    if (!def.analog.compile(def.digital, diags)) return false;
    if (!readTimedRules(root, def, diags)) return false;
    return readExclusiveGroups(root, def, diags);
}

}  // namespace

std::int32_t parsePropertyMode(const std::string& text) {
    if (text == "input") return 0;
    if (text == "state") return 1;
    if (text == "calculated") return 2;
    return -1;
}

// On failure the definition keeps its previous content and the diagnostics hold at least one
// message. On success, whatever the compile steps added to the diagnostics remains there for the
// caller.
bool readLogicJson(LogicDefinition& definition, const std::string& text, std::vector<Diagnostic>& diagnostics) {
    diagnostics.clear();
    LogicDefinition fresh;
    try {
        if (!readInto(fresh, text, diagnostics)) {
            if (diagnostics.empty()) diagnostics.push_back({"logic.json cannot be compiled"});
            return false;
        }
    } catch (const std::exception& e) {
        // Diagnostics gathered before the exception are dropped, leaving its message as the only
        // one.
        diagnostics.clear();
        diagnostics.push_back({e.what()});
        return false;
    }
    definition = std::move(fresh);
    return true;
}

}  // namespace sonnarius::logic
