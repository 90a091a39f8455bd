/*
 * Turns the text of organ.json into lists of logic property paths that the setter works on, plus
 * the slot and piston counts. readSetterConfig parses the text once and fills one SetterConfig in
 * a fixed order. The manuals come first, because the walk over stops, couplers and tremulants only
 * adds to divisional lists that already exist. The master list must be finished, exclusions
 * included, before the general and master cancel lists copy it. Additions go through appendUnique,
 * so a list holds no name twice and keeps the order in which names were first met.
 */
#include "player/registration/setter_config.h"

#include <algorithm>
#include <stdexcept>

#include "common/json_parser.h"
#include "player/registration/entity_names.h"

namespace sonnarius::registration {

namespace {

using Names = std::vector<std::string>;

// The first occurrence keeps its place; a repeated name changes nothing.
void appendUnique(Names& list, const std::string& name) {
    if (std::find(list.begin(), list.end(), name) == list.end()) list.push_back(name);
}

// An element of a name array: a string, a number in decimal, else the empty name.
std::string listedName(const JsonValue& element) { return jsonScalarToString(&element); }

void addListedNames(Names& list, const JsonValue* array) {
    if (array == nullptr || !array->isArray()) return;
    for (const JsonValue& element : array->elements) appendUnique(list, listedName(element));
}

// Runs after the additions at each call, so a name listed under both "extra" and "exclude" ends up
// excluded. A name that is not in the list is ignored.
void removeListedNames(Names& list, const JsonValue* array) {
    if (array == nullptr || !array->isArray()) return;
    for (const JsonValue& element : array->elements) {
        const std::string name = listedName(element);
        list.erase(std::remove(list.begin(), list.end(), name), list.end());
    }
}

// A flag counts only when it is a JSON boolean.
bool flagOr(const JsonValue* object, const char* key, bool fallback) {
    const JsonValue* value = memberOrNull(object, key);
    return value != nullptr && value->isBool() ? value->boolean : fallback;
}

// The sign and size of the number are not judged here; the bank checks them later.
std::int64_t numberOr(const JsonValue* object, const char* key, std::int64_t fallback) {
    const JsonValue* value = memberOrNull(object, key);
    return value != nullptr && value->isNumber() ? truncateToInt32(value->number) : fallback;
}

// One row describes one array of the organ file: where its elements are, how their member names
// begin, which field holds their manual, and which template flag can leave them out.
struct Source {
    const char* array;
    const char* prefix;
    const char* manualKey;
    const char* includeFlag;
};

// The row order is also the list order: stops, then couplers, then tremulants. An element of the
// first row whose id sanitises to 12 becomes "stop_12.selected".
constexpr Source kSources[] = {
    {"stops", "stop_", "manualId", "includeStops"},
    {"couplers", "coupler_", "inputManualId", "includeCouplers"},
    {"tremulants", "tremulant_", "manualId", "includeTremulants"},
};

bool derivedStop(const Source& source, const JsonValue& element) {
    // The row is recognised by its prefix, so a change of "stop_" in kSources must be made here
    // too. The string_view compares characters; comparing the two pointers with == would compare
    // addresses.
    if (std::string_view(source.prefix) != "stop_") return false;
    const JsonValue* derived = memberOrNull(&element, "derived");
    return derived != nullptr && derived->isBool() && derived->boolean;
}

std::string memberName(const Source& source, const JsonValue& element) {
    return source.prefix + sanitizeEntityId(jsonScalarToString(memberOrNull(&element, "id"))) + ".selected";
}

// The master list and, whatever the include flag says, the divisional list of the element's
// manual (a coupler belongs to its input manual).
void addSourceMembers(const JsonValue& root, const Source& source, bool include, SetterConfig& config) {
    const JsonValue* array = memberOrNull(&root, source.array);
    if (array == nullptr || !array->isArray()) return;
    for (const JsonValue& element : array->elements) {
        if (derivedStop(source, element)) continue;
        const std::string name = memberName(source, element);
        if (include) appendUnique(config.master, name);
        const JsonValue* manual = memberOrNull(&element, source.manualKey);
        // An element without a numeric manual can still be in the master list, but belongs to no
        // divisional.
        if (manual == nullptr || !manual->isNumber()) continue;
        const std::int32_t id = truncateToInt32(manual->number);
        if (id <= 0) continue;
        // Looked up with find, not operator[], so a number that names no manual creates no list.
        // With manuals 1 and 2, a stop on manual 3 reaches only the master list.
        const auto divisional = config.divisionals.find(id);
        if (divisional != config.divisionals.end()) appendUnique(divisional->second, name);
    }
}

// The same naming for a template of its own (the general pistons'): no divisional side effect.
void addTemplateMembers(const JsonValue& root, const JsonValue& templ, Names& list) {
    // Logic entities flagged for the master list are not gathered here; a general template gets
    // them only by naming them under "extra".
    for (const Source& source : kSources) {
        if (!flagOr(&templ, source.includeFlag, true)) continue;
        const JsonValue* array = memberOrNull(&root, source.array);
        if (array == nullptr || !array->isArray()) continue;
        for (const JsonValue& element : array->elements) {
            if (!derivedStop(source, element)) appendUnique(list, memberName(source, element));
        }
    }
    addListedNames(list, memberOrNull(&templ, "extra"));
    removeListedNames(list, memberOrNull(&templ, "exclude"));
}

}  // namespace

SetterConfig readSetterConfig(const std::string& organText) {
    const JsonValue root = parseJson(organText);
    root.at("organ");  // "Expected JSON object" or "Missing JSON field: organ"
    SetterConfig config;
    config.organId = jsonScalarToString(memberOrNull(memberOrNull(&root, "organ"), "id"));
    // The id may be a string or a number in the file; only an empty result is refused.
    if (config.organId.empty()) throw std::runtime_error("Organ ID missing from organ.json");

    // Each of these pointers is null when its section is absent, and they are passed on unchecked,
    // so the code below relies on memberOrNull accepting a null object.
    const JsonValue* setter = memberOrNull(&root, "setter");
    const JsonValue* masterTemplate = memberOrNull(setter, "masterTemplate");
    const JsonValue* masterCancel = memberOrNull(setter, "masterCancel");
    const JsonValue* pistons = memberOrNull(setter, "pistons");
    // Each field's initial value is its own fallback: without a setter section there are 1000
    // slots, 10 generals and 10 divisionals per manual.
    config.sequenceSlots = numberOr(memberOrNull(setter, "sequencer"), "slots", config.sequenceSlots);
    config.generals = static_cast<std::int32_t>(numberOr(pistons, "generals", config.generals));
    config.divisionalsPerManual =
        static_cast<std::int32_t>(numberOr(pistons, "divisionalsPerManual", config.divisionalsPerManual));

    if (const JsonValue* manuals = memberOrNull(&root, "manuals"); manuals != nullptr && manuals->isArray()) {
        for (const JsonValue& manual : manuals->elements) {
            const JsonValue* id = memberOrNull(&manual, "id");
            if (id == nullptr || !id->isNumber()) continue;
            const std::int32_t number = truncateToInt32(id->number);
            // Creates an empty list, so a manual with no members still has an entry. A repeated
            // manual id finds the existing list and leaves it alone.
            if (number > 0) config.divisionals.try_emplace(number);
        }
    }
    for (const Source& source : kSources) {
        addSourceMembers(root, source, flagOr(masterTemplate, source.includeFlag, true), config);
    }
    // Entities join the master list only with an explicit true, and their id is used as it stands,
    // without the sanitising that stop ids get.
    const JsonValue* entities = memberOrNull(memberOrNull(&root, "logic"), "entities");
    if (entities != nullptr && entities->isArray()) {
        for (const JsonValue& entity : entities->elements) {
            const JsonValue* master = memberOrNull(memberOrNull(&entity, "setter"), "master");
            if (master == nullptr || !master->isBool() || !master->boolean) continue;
            appendUnique(config.master, jsonScalarToString(memberOrNull(&entity, "id")) + ".selected");
        }
    }
    addListedNames(config.master, memberOrNull(masterTemplate, "extra"));
    // Last step on the master list. The copies made below inherit the exclusion, though their own
    // "extra" can bring a name back.
    removeListedNames(config.master, memberOrNull(masterTemplate, "exclude"));

    // The presence of the key decides, not its type. The list is then built from nothing instead
    // of from the master list.
    if (const JsonValue* general = memberOrNull(setter, "generalTemplate")) {
        config.hasGeneralTemplate = true;
        // A template that is no object contributes no members.
        if (general->isObject()) addTemplateMembers(root, *general, config.general);
    } else {
        config.general = config.master;
    }

    const JsonValue* fromMaster = memberOrNull(masterCancel, "fromMaster");
    // Only a literal false starts the cancel list empty; an absent or non-boolean "fromMaster"
    // copies the master list.
    if (!(fromMaster != nullptr && fromMaster->isBool() && !fromMaster->boolean)) config.masterCancel = config.master;
    addListedNames(config.masterCancel, memberOrNull(masterCancel, "extra"));
    removeListedNames(config.masterCancel, memberOrNull(masterCancel, "exclude"));

    const JsonValue* divisionalExtra = memberOrNull(pistons, "divisionalExtra");
    const JsonValue* divisionalExclude = memberOrNull(pistons, "divisionalExclude");
    for (auto& [id, members] : config.divisionals) {
        // JSON object keys are strings, so manual 2 reads its additions from the key "2". Keys for
        // manuals that the organ does not have are never looked up.
        const std::string key = std::to_string(id);
        addListedNames(members, memberOrNull(divisionalExtra, key));
        removeListedNames(members, memberOrNull(divisionalExclude, key));
    }
    return config;
}

}  // namespace sonnarius::registration
