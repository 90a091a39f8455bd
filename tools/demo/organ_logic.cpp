/*
 * Writes the organ logic as JSON text, piece by piece into one string. The overload for a project
 * document parses it, collects the swell pedal paths and the LogicAids, and hands them to the
 * overload for a built organ. That one declares the keys, stops, couplers and aids, then the pipes
 * with the expressions that pipeExpression and engaged build, then the swell pedals, and ends with
 * the exclusive groups. Expressions and groups refer to entities by path text alone, so an id or
 * property name changed in one place must change in the others too.
 */
#include "tools/demo/organ_logic.h"

#include <algorithm>
#include <vector>

#include "common/identifier.h"
#include "common/json_escape.h"
#include "common/json_parser.h"
#include "player/organ/organ_json.h"
#include "player/organ/organ_project.h"
#include "player/registration/crescendo_definition.h"
#include "player/registration/romantic_definition.h"

namespace sonnarius::demo {

namespace {

// The MIDI keys the logic declares, both ends included. A manual's own range can narrow this but
// not widen it.
constexpr int kFirstKey = 36;
constexpr int kLastKey = 96;

std::string keyPath(int manualId, int key) {
    return "manual_" + std::to_string(manualId) + "_key_" + std::to_string(key) + ".down";
}

// The same intersection of ranges as the key loop in makeOrganLogicJson. If the two drift apart,
// expressions can name keys that were not declared, or declared keys can play nothing. A manual of
// 24..60 has keys 36..60 here.
bool keyExists(const organ::OrganManual& manual, int key) {
    return key >= std::max(manual.lowKey, kFirstKey) && key <= std::min(manual.highKey, kLastKey);
}

// `first` is shared by all entities of one document: it starts true and the first call clears it,
// which puts a comma between entities and none before the first. `properties` goes in raw as the
// inside of a JSON object, so the caller must pass valid JSON; id, type and name are quoted here.
void appendEntity(std::string& out, bool& first, const std::string& id, const std::string& type,
                  const std::string& name, const std::string& properties) {
    out += first ? "\n    " : ",\n    ";
    first = false;
    out += "{\"id\": " + jsonQuoted(id) + ", \"type\": " + jsonQuoted(type) + ", \"name\": " + jsonQuoted(name) +
           ", \"properties\": {" + properties + "}}";
}

// Shortcut for an entity with a single property; `body` is that property's value, already written
// as JSON.
void appendEntity(std::string& out, bool& first, const std::string& id, const std::string& type,
                  const std::string& name, const std::string& property, const std::string& body) {
    appendEntity(out, first, id, type, name, jsonQuoted(property) + ": " + body);
}

const std::string kInput = "{\"type\": \"bool\", \"mode\": \"input\", \"initial\": false}";

std::string boolProperty(const char* mode, bool initial) {
    return std::string("{\"type\": \"bool\", \"mode\": \"") + mode + "\", \"initial\": " + (initial ? "true" : "false") + "}";
}

// What engages a stop or coupler entity: its selection, and with the aids the crescendo and the
// selected combination's program.
std::string engaged(const std::string& entity, const LogicAids& aids) {
    std::vector<std::string> terms{entity + ".selected"};
    if (std::find(aids.crescendoEntities.begin(), aids.crescendoEntities.end(), entity) != aids.crescendoEntities.end())
        terms.push_back(entity + ".crescendo_active");
    for (const LogicAids::Combination& c : aids.combinations) {
        if (std::find(c.entities.begin(), c.entities.end(), entity) == c.entities.end()) continue;
        // No parentheses are needed around this pair, since && binds tighter than the || that
        // joins the terms. For a combination p that lists stop_a the result is "(stop_a.selected
        // || romantic_combo_p.selected && romantic_program_p_stop_a.active)".
        terms.push_back("romantic_combo_" + c.id + ".selected && romantic_program_" + c.id + "_" + entity + ".active");
    }
    // A single path can stand bare. Several terms are wrapped below because pipeExpression joins
    // the result to others with &&, which would otherwise bind to the last term alone.
    if (terms.size() == 1) return terms.front();
    std::string out = "(";
    for (std::size_t i = 0; i < terms.size(); ++i) out += (i ? " || " : "") + terms[i];
    return out + ")";
}

// Ored terms, "" when there are none.
std::string anyOf(const std::vector<std::string>& terms) {
    // The result has no outer parentheses: a caller that negates it or joins it with && must add
    // them.
    std::string out;
    for (const std::string& term : terms) {
        if (!out.empty()) out += " || ";
        out += term;
    }
    return out;
}

// Every way a held key reaches pipe `note` of rank `rankId`.
std::string pipeExpression(const organ::Organ& organ, int rankId, int note, const LogicAids& aids) {
    std::vector<std::string> terms;
    for (const auto& [stopId, stop] : organ.stops) {
        const organ::OrganManual& manual = organ.manuals.at(stop.manualId);
        const std::string selected = engaged("stop_" + sanitizeIdentifier(stop.id), aids);
        for (const organ::OrganStopMapping& mapping : stop.mappings) {
            if (mapping.rankId != rankId) continue;
            // A mapping adds its offset to the key to get the note, so it is subtracted here: with
            // offset 12, note 72 comes from key 60.
            const int key = note - mapping.offset;  // the key of the stop's manual that sounds it
            if (key < mapping.lowKey || key > mapping.highKey || key < manual.lowKey || key > manual.highKey ||
                key < 0 || key > 127) {
                continue;
            }
            std::vector<std::string> sources;
            // A key outside the declared range loses only its own source. The couplers below are
            // still tried, as another key may reach it: key 30 has no input, but a coupler of
            // offset -12 brings it from key 42.
            if (keyExists(manual, key)) {
                std::vector<std::string> unisonOff;
                for (const auto& [couplerId, coupler] : organ.couplers) {
                    // A coupler from a manual to itself at offset 0 is a unison off. It silences
                    // only the manual's own key; keys that arrive through other couplers keep
                    // sounding.
                    if (coupler.inputManualId == manual.id && coupler.outputManualId == manual.id &&
                        coupler.offset == 0) {
                        unisonOff.push_back(engaged("coupler_" + sanitizeIdentifier(coupler.id), aids));
                    }
                }
                std::string own = keyPath(manual.id, key);
                if (!unisonOff.empty()) own += " && !(" + anyOf(unisonOff) + ")";
                sources.push_back(own);
            }
            for (const auto& [couplerId, coupler] : organ.couplers) {
                if (coupler.outputManualId != manual.id) continue;
                // Unison offs were used above as a negation. Taken as a source, one would sound
                // the very key it has to silence.
                if (coupler.inputManualId == coupler.outputManualId && coupler.offset == 0) continue;
                // The coupler adds its offset to the input key, so going back subtracts it: offset
                // 12 and key 60 give input key 48. Only that key's own "down" is consulted, not
                // what other couplers bring to the input manual, so couplers do not chain.
                const int inputKey = key - coupler.offset;
                if (!keyExists(organ.manuals.at(coupler.inputManualId), inputKey)) continue;
                sources.push_back(engaged("coupler_" + sanitizeIdentifier(coupler.id), aids) + " && " +
                                  keyPath(coupler.inputManualId, inputKey));
            }
            // No declared key leads to this mapping. Without the skip the term would end in empty
            // parentheses, which is no expression.
            if (sources.empty()) continue;
            terms.push_back(selected + " && (" + anyOf(sources) + ")");
        }
    }
    return anyOf(terms);
}

}  // namespace

std::string makeOrganLogicJson(const organ::Organ& organ, const std::vector<std::string>& swellPedals,
                               const LogicAids& aids) {
    std::string out = "{\n  \"format\": \"sonnarius-organ-logic\",\n  \"schemaVersion\": 1,\n";
    out += "  \"entities\": [";
    bool first = true;
    const std::string& input = kInput;
    for (const auto& [id, manual] : organ.manuals) {
        for (int key = std::max(manual.lowKey, kFirstKey); key <= std::min(manual.highKey, kLastKey); ++key) {
            const std::string entity = "manual_" + std::to_string(id) + "_key_" + std::to_string(key);
            appendEntity(out, first, entity, "key", manual.name + " " + std::to_string(key), "down", input);
        }
    }
    // Declares crescendo_active under the same test that engaged applies, so expressions refer to
    // it only on entities that have it.
    const auto switchProperties = [&](const std::string& entity) {
        std::string properties = "\"selected\": " + input;
        if (std::find(aids.crescendoEntities.begin(), aids.crescendoEntities.end(), entity) !=
            aids.crescendoEntities.end())
            properties += ", \"crescendo_active\": " + input;
        return properties;
    };
    for (const auto& [id, stop] : organ.stops) {
        const std::string entity = "stop_" + sanitizeIdentifier(id);
        appendEntity(out, first, entity, "stop", stop.name, switchProperties(entity));
    }
    for (const auto& [id, coupler] : organ.couplers) {
        const std::string entity = "coupler_" + sanitizeIdentifier(id);
        appendEntity(out, first, entity, "coupler", coupler.name, switchProperties(entity));
    }
    if (!aids.crescendoEntities.empty()) {
        appendEntity(out, first, "crescendo_control", "control", "Crescendo",
                     "\"position\": {\"type\": \"float\", \"mode\": \"input\", \"initial\": 0}, \"enabled\": " +
                         boolProperty("input", true));
    }
    if (!aids.combinations.empty()) {
        appendEntity(out, first, "romantic_control", "control", "Combinations", "active", boolProperty("input", true));
        appendEntity(out, first, "romantic_cancel", "control", "Release", "pressed", input);
        for (const LogicAids::Combination& c : aids.combinations) {
            appendEntity(out, first, "romantic_combo_" + c.id, "control", c.id,
                         "\"pressed\": " + input + ", \"selected\": " + boolProperty("state", false));
            // One switch per combination and entity, with the id spelled as engaged spells it.
            // Where `factory` is shorter than `entities`, the remaining switches start off.
            for (std::size_t e = 0; e < c.entities.size(); ++e) {
                appendEntity(out, first, "romantic_program_" + c.id + "_" + c.entities[e], "control", c.id, "active",
                             boolProperty("input", e < c.factory.size() && c.factory[e]));
            }
        }
    }
    if (!aids.tremulants.empty()) {
        appendEntity(out, first, "tremulant_control", "control", "Tremulants", "cancel", input);
        for (const std::string& id : aids.tremulants)
            appendEntity(out, first, "tremulant_" + id, "tremulant", id,
                         "\"pressed\": " + input + ", \"selected\": " + boolProperty("state", false));
    }
    for (const auto& [rankId, rank] : organ.ranks) {
        for (const auto& [note, pipe] : rank.pipes) {
            const std::string entity = "pipe_" + std::to_string(rankId) + "_" + std::to_string(note);
            const std::string expression = pipeExpression(organ, rankId, note, aids);
            // A pipe that no key reaches has no expression and becomes a plain input that starts
            // false, so every pipe still has an "active" property.
            const std::string body =
                expression.empty()
                    ? input
                    : "{\"type\": \"bool\", \"mode\": \"calculated\", \"expression\": " + jsonQuoted(expression) + "}";
            appendEntity(out, first, entity, "pipe", rank.name + " " + std::to_string(note), "active", body);
        }
    }
    for (const std::string& path : swellPedals) {
        // Split at the last dot: "swell.position" gives entity "swell" and property "position". A
        // path with no dot, or with nothing before or after the last one, cannot name both and is
        // skipped.
        const std::size_t dot = path.rfind('.');
        if (dot == std::string::npos || dot == 0 || dot + 1 == path.size()) continue;
        const std::string entity = path.substr(0, dot);
        appendEntity(out, first, entity, "swell", entity, path.substr(dot + 1),
                     "{\"type\": \"float\", \"mode\": \"input\", \"initial\": 1}");
    }
    out += "\n  ]";
    // Collected before anything is written, so that the "exclusiveGroups" key and its leading
    // comma appear only when there is a group.
    std::vector<std::string> groups;
    if (!aids.combinations.empty()) {
        // Pressing a trigger selects its combination alone; the release selects none.
        std::string group = "{\"cancel\": \"romantic_cancel.pressed\", \"members\": [";
        for (std::size_t i = 0; i < aids.combinations.size(); ++i) {
            const std::string entity = "romantic_combo_" + aids.combinations[i].id;
            group += (i ? ", " : "") + std::string("{\"trigger\": ") + jsonQuoted(entity + ".pressed") +
                     ", \"output\": " + jsonQuoted(entity + ".selected") + "}";
        }
        groups.push_back(group + "]}");
    }
    for (const std::string& id : aids.tremulants) {
        // A group of one that a second press leaves: the button toggles its tremulant.
        const std::string entity = "tremulant_" + id;
        // Each tremulant has a group to itself, so several can be on together, while the cancel
        // path they share releases all of them.
        groups.push_back("{\"cancel\": \"tremulant_control.cancel\", \"toggleOnRepeat\": true, \"members\": "
                         "[{\"trigger\": " + jsonQuoted(entity + ".pressed") + ", \"output\": " +
                         jsonQuoted(entity + ".selected") + "}]}");
    }
    if (!groups.empty()) {
        out += ",\n  \"exclusiveGroups\": [";
        for (std::size_t i = 0; i < groups.size(); ++i) out += (i ? ", " : "") + groups[i];
        out += "]";
    }
    out += "\n}\n";
    return out;
}

// Reads the same text several ways: OrganJsonReader and buildOrgan give the organ, the generic
// JSON tree gives the enclosures and tremulants, and the registration readers give the crescendo
// and the combinations.
std::string makeOrganLogicJson(std::string_view organDocument) {
    const organ::Organ organ = organ::buildOrgan(organ::OrganJsonReader(organDocument).parseDocument());
    std::vector<std::string> pedals;
    const JsonValue root = parseJson(std::string(organDocument));
    if (const JsonValue* boxes = root.find("enclosures"); boxes != nullptr && boxes->isArray()) {
        for (const JsonValue& box : boxes->elements) {
            const JsonValue* enabled = box.isObject() ? box.find("enabled") : nullptr;
            // Only an explicit false leaves the box out; a missing or non-boolean "enabled" counts
            // as on.
            if (enabled != nullptr && enabled->isBool() && !enabled->boolean) continue;
            const JsonValue* path = box.isObject() ? box.find("positionPath") : nullptr;
            if (path != nullptr && path->isString() && !path->text.empty()) pedals.push_back(path->text);
        }
    }
    LogicAids aids;
    const registration::CrescendoDefinition crescendo = registration::readCrescendoDefinition(std::string(organDocument));
    for (const registration::CrescendoMember& member : crescendo.members) {
        // Drops the property from the path, so "stop_a.crescendo_active" gives "stop_a". The
        // result has to equal the id built with sanitizeIdentifier, or the lookups in engaged and
        // switchProperties miss it and the stop gets no crescendo input.
        aids.crescendoEntities.push_back(member.crescendoPath.substr(0, member.crescendoPath.rfind('.')));
    }
    const registration::RomanticDefinition romantic = registration::readRomanticDefinition(std::string(organDocument));
    for (std::size_t c = 0; c < romantic.combinations.size(); ++c) {
        LogicAids::Combination combination;
        combination.id = romantic.combinations[c].id;
        // Every combination lists all the switches. factoryPrograms is one flat table with a row
        // per combination: with 3 switches, combination 1 and switch 2 read index 1 * 3 + 2 = 5.
        // It must hold combinations times switches values.
        for (std::size_t s = 0; s < romantic.switches.size(); ++s) {
            combination.entities.push_back(romantic.switches[s].entity);
            combination.factory.push_back(romantic.factoryPrograms[c * romantic.switches.size() + s] != 0);
        }
        aids.combinations.push_back(std::move(combination));
    }
    if (const JsonValue* tremulants = root.find("tremulants"); tremulants != nullptr && tremulants->isArray()) {
        for (const JsonValue& t : tremulants->elements) {
            const JsonValue* id = t.isObject() ? t.find("id") : nullptr;
            // An entry without a non-empty string id is passed over, and the ones after it are
            // still read.
            if (id == nullptr || !id->isString() || id->text.empty()) continue;
            std::string stored = id->text;  // the player stores "-" as "_"
            std::replace(stored.begin(), stored.end(), '-', '_');
            aids.tremulants.push_back(stored);
        }
    }
    return makeOrganLogicJson(organ, pedals, aids);
}

}  // namespace sonnarius::demo
