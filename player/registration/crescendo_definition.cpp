/*
 * Turns the organ project's JSON text into one checked definition for the crescendo. Stops and
 * then couplers go into a single member list, and that walk also finds the highest stage. The
 * highest stage then supplies the defaults for whether the crescendo is on and how many steps it
 * has, so the walk has to come before the section is read. Bad input ends in an exception.
 */
#include "player/registration/crescendo_definition.h"

#include <algorithm>
#include <stdexcept>

#include "common/json_parser.h"
#include "player/registration/entity_names.h"

namespace sonnarius::registration {

void addCrescendoMembers(CrescendoDefinition& definition, std::int32_t& maximumStage, const JsonValue* array,
                         const std::string& entityPrefix) {
    // A project without this list adds no members and is no error.
    if (array == nullptr || !array->isArray()) return;
    const bool stops = entityPrefix == "stop_";
    for (const JsonValue& element : array->elements) {
        if (stops) {
            // Only a boolean true skips the element.
            const JsonValue* derived = memberOrNull(&element, "derived");
            if (derived != nullptr && derived->isBool() && derived->boolean) continue;
        }
        // Numeric ids count as their decimal form, as for the setter, so both aids name one stop alike.
        const std::string id = jsonScalarToString(memberOrNull(&element, "id"));
        if (id.empty()) continue;
        const JsonValue* cresc = memberOrNull(&element, "cresc");
        // A missing or non-numeric stage counts as 0, and fractions are cut before the sign check:
        // 2.9 gives 2, and -0.5 gives 0 and passes.
        const std::int32_t stage = cresc != nullptr && cresc->isNumber() ? truncateToInt32(cresc->number) : 0;
        if (stage < 0) throw std::runtime_error("crescendo: negative stage in " + id);
        maximumStage = std::max(maximumStage, stage);
        // Different ids can end in the same entity name, as "a-b" and "a_b" do; the paths are not
        // compared here.
        const std::string entity = entityPrefix + sanitizeEntityId(id);
        CrescendoMember member;
        member.crescendoPath = entity + ".crescendo_active";
        member.selectedPath = entity + ".selected";
        const JsonValue* name = memberOrNull(&element, "name");
        member.name = name != nullptr && name->isString() ? name->text : id;
        member.stage = stage;
        definition.members.push_back(std::move(member));
    }
}

CrescendoDefinition readCrescendoDefinition(const std::string& organText) {
    const JsonValue root = parseJson(organText);
    CrescendoDefinition definition;
    definition.organId = jsonScalarToString(memberOrNull(memberOrNull(&root, "organ"), "id"));
    if (definition.organId.empty()) throw std::runtime_error("crescendo: organ.id missing");
    std::int32_t maximumStage = 0;
    addCrescendoMembers(definition, maximumStage, memberOrNull(&root, "stops"), "stop_");
    addCrescendoMembers(definition, maximumStage, memberOrNull(&root, "couplers"), "coupler_");

    const JsonValue* section = memberOrNull(&root, "crescendo");
    const JsonValue* enabled = memberOrNull(section, "enabled");
    // A boolean "enabled" wins either way; otherwise one stage above 0 switches the crescendo on.
    const bool on = enabled != nullptr && enabled->isBool() ? enabled->boolean : maximumStage > 0;
    if (!on) {
        definition.steps = 0;
        definition.members.clear();
        return definition;
    }
    const JsonValue* steps = memberOrNull(section, "steps");
    // Without a numeric "steps" the highest stage is used: stages 0, 4 and 12 give 12 steps, and
    // all zeros with "enabled" true give 1.
    definition.steps = steps != nullptr && steps->isNumber() ? truncateToInt32(steps->number) : std::max(maximumStage, 1);
    // A missing or non-string value keeps the default, but an empty string replaces it and is
    // caught by the checks below.
    auto text = [&](const char* key, std::string& out) {
        const JsonValue* value = memberOrNull(section, key);
        if (value != nullptr && value->isString()) out = value->text;
    };
    text("mode", definition.mode);
    text("positionPath", definition.positionPath);
    text("enablePath", definition.enablePath);
    const JsonValue* inverted = memberOrNull(section, "enableInverted");
    definition.enableInverted = inverted != nullptr && inverted->isBool() && inverted->boolean;

    if (definition.steps < 1 || definition.steps > 128) throw std::runtime_error("crescendo: steps must be 1..128");
    if (definition.mode != "blind" && definition.mode != "visible")
        throw std::runtime_error("crescendo: mode must be blind or visible");
    if (definition.positionPath.empty() || definition.enablePath.empty())
        throw std::runtime_error("crescendo: control paths must not be empty");
    // This can fail only with explicit steps, such as 10 with a stage of 12, because derived steps
    // cover the highest stage.
    for (const CrescendoMember& member : definition.members) {
        if (member.stage > definition.steps) throw std::runtime_error("crescendo: stage exceeds steps for " + member.name);
    }
    return definition;
}

}  // namespace sonnarius::registration
