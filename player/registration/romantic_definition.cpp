/*
 * Turns the organ project's text into the switches, combinations and factory programs of a
 * definition. Stops and then couplers are read first, because a program gets one byte per switch
 * and fixed members are matched against the switch keys. Combinations follow, their programs
 * collected in a parallel list that is flattened at the end. Errors leave as exceptions, so a
 * caller gets a whole definition or none.
 */
#include "player/registration/romantic_definition.h"

#include <algorithm>
#include <stdexcept>

#include "common/json_parser.h"
#include "player/registration/entity_names.h"

namespace sonnarius::registration {

namespace {

void readSwitches(const JsonValue* array, const std::string& prefix, const std::string& keyWord,
                  std::vector<RomanticSwitch>& out) {
    if (array == nullptr || !array->isArray()) return;
    for (const JsonValue& element : array->elements) {
        // Only a boolean true skips the stop; couplers are not tested for it. A skipped stop gets
        // no byte in the programs, so the switches after it move up by one.
        if (keyWord == "stop") {
            const JsonValue* derived = memberOrNull(&element, "derived");
            if (derived != nullptr && derived->isBool() && derived->boolean) continue;
        }
        // Numeric ids count as their decimal form, as for the setter and the crescendo.
        const std::string id = jsonScalarToString(memberOrNull(&element, "id"));
        if (id.empty()) throw std::runtime_error("Romantic: invalid switch ID");
        const JsonValue* name = memberOrNull(&element, "name");
        // The key keeps the id as written, because combination members are compared with it; only
        // the entity carries the sanitised form.
        out.push_back({keyWord + ":" + id, name != nullptr && name->isString() ? name->text : id,
                       prefix + sanitizeEntityId(id)});
    }
}

void readCombinations(const JsonValue* array, bool fixed, RomanticDefinition& definition,
                      std::vector<std::vector<std::uint8_t>>& bits) {
    if (array == nullptr || !array->isArray()) return;
    for (const JsonValue& element : array->elements) {
        const JsonValue* idValue = memberOrNull(&element, "id");
        const std::string id = idValue != nullptr && idValue->isString() ? idValue->text : std::string();
        // The id goes into the property path as it stands, so one that sanitising would change is
        // refused here.
        if (id.empty() || sanitizeEntityId(id) != id) throw std::runtime_error("Romantic: invalid combination id: " + id);
        for (const RomanticCombination& earlier : definition.combinations) {
            if (earlier.id == id) throw std::runtime_error("Romantic: duplicate combo " + id);
        }
        const JsonValue* name = memberOrNull(&element, "name");
        definition.combinations.push_back({id, name != nullptr && name->isString() ? name->text : id, fixed});
        std::vector<std::uint8_t> program(definition.switches.size(), 0);
        const JsonValue* members = memberOrNull(&element, "members");
        if (fixed && members != nullptr && members->isArray()) {
            for (std::size_t s = 0; s < definition.switches.size(); ++s) {
                for (const JsonValue& member : members->elements) {
                    // The match is exact, such as "stop:3" for stop id 3. A member that names no
                    // switch is passed over without an error, and a repeated one sets the same
                    // byte again.
                    if (member.isString() && member.text == definition.switches[s].key) program[s] = 1;
                }
            }
        }
        bits.push_back(std::move(program));
    }
}

}  // namespace

RomanticDefinition readRomanticDefinition(const std::string& organText) {
    const JsonValue root = parseJson(organText);
    RomanticDefinition definition;
    definition.organId = jsonScalarToString(memberOrNull(memberOrNull(&root, "organ"), "id"));
    const JsonValue* section = memberOrNull(&root, "romanticCombinations");
    const JsonValue* enabled = memberOrNull(section, "enabled");
    // This return comes before the organ.id check, so an organ without an id still reads without
    // error while the feature is off.
    if (enabled == nullptr || !enabled->isBool() || !enabled->boolean) return definition;
    if (definition.organId.empty()) throw std::runtime_error("Romantic: missing organ.id");
    readSwitches(memberOrNull(&root, "stops"), "stop_", "stop", definition.switches);
    readSwitches(memberOrNull(&root, "couplers"), "coupler_", "coupler", definition.switches);
    std::vector<std::vector<std::uint8_t>> bits;
    readCombinations(memberOrNull(section, "free"), false, definition, bits);
    readCombinations(memberOrNull(section, "fixed"), true, definition, bits);
    if (definition.combinations.empty()) throw std::runtime_error("Romantic: no combinations");
    if (definition.combinations.size() > kMaxRomanticCombinations)
        throw std::runtime_error("Romantic: too many combinations");
    // Programs are joined in the order of the combinations: with 10 switches, switch 3 of
    // combination 2 lands at 2 × 10 + 3 = 23.
    for (const auto& program : bits) definition.factoryPrograms.insert(definition.factoryPrograms.end(), program.begin(), program.end());
    return definition;
}

std::string romanticProgramPath(const RomanticCombination& combination, const RomanticSwitch& sw) {
    return "romantic_program_" + combination.id + "_" + sanitizeEntityId(sw.entity) + ".active";
}

}  // namespace sonnarius::registration
