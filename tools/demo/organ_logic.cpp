#include "tools/demo/organ_logic.h"

#include <algorithm>
#include <vector>

#include "common/identifier.h"
#include "common/json_escape.h"
#include "common/json_parser.h"
#include "player/organ/organ_json.h"
#include "player/organ/organ_project.h"

namespace sonnarius::demo {

namespace {

constexpr int kFirstKey = 36;
constexpr int kLastKey = 96;

std::string keyPath(int manualId, int key) {
    return "manual_" + std::to_string(manualId) + "_key_" + std::to_string(key) + ".down";
}

bool keyExists(const organ::OrganManual& manual, int key) {
    return key >= std::max(manual.lowKey, kFirstKey) && key <= std::min(manual.highKey, kLastKey);
}

void appendEntity(std::string& out, bool& first, const std::string& id, const std::string& type,
                  const std::string& name, const std::string& property, const std::string& body) {
    out += first ? "\n    " : ",\n    ";
    first = false;
    out += "{\"id\": " + jsonQuoted(id) + ", \"type\": " + jsonQuoted(type) + ", \"name\": " + jsonQuoted(name) +
           ", \"properties\": {" + jsonQuoted(property) + ": " + body + "}}";
}

// Ored terms, "" when there are none.
std::string anyOf(const std::vector<std::string>& terms) {
    std::string out;
    for (const std::string& term : terms) {
        if (!out.empty()) out += " || ";
        out += term;
    }
    return out;
}

// Every way a held key reaches pipe `note` of rank `rankId`.
std::string pipeExpression(const organ::Organ& organ, int rankId, int note) {
    std::vector<std::string> terms;
    for (const auto& [stopId, stop] : organ.stops) {
        const organ::OrganManual& manual = organ.manuals.at(stop.manualId);
        const std::string selected = "stop_" + sanitizeIdentifier(stop.id) + ".selected";
        for (const organ::OrganStopMapping& mapping : stop.mappings) {
            if (mapping.rankId != rankId) continue;
            const int key = note - mapping.offset;  // the key of the stop's manual that sounds it
            if (key < mapping.lowKey || key > mapping.highKey || key < manual.lowKey || key > manual.highKey ||
                key < 0 || key > 127) {
                continue;
            }
            std::vector<std::string> sources;
            if (keyExists(manual, key)) {
                std::vector<std::string> unisonOff;
                for (const auto& [couplerId, coupler] : organ.couplers) {
                    if (coupler.inputManualId == manual.id && coupler.outputManualId == manual.id &&
                        coupler.offset == 0) {
                        unisonOff.push_back("coupler_" + sanitizeIdentifier(coupler.id) + ".selected");
                    }
                }
                std::string own = keyPath(manual.id, key);
                if (!unisonOff.empty()) own += " && !(" + anyOf(unisonOff) + ")";
                sources.push_back(own);
            }
            for (const auto& [couplerId, coupler] : organ.couplers) {
                if (coupler.outputManualId != manual.id) continue;
                if (coupler.inputManualId == coupler.outputManualId && coupler.offset == 0) continue;
                const int inputKey = key - coupler.offset;
                if (!keyExists(organ.manuals.at(coupler.inputManualId), inputKey)) continue;
                sources.push_back("coupler_" + sanitizeIdentifier(coupler.id) + ".selected && " +
                                  keyPath(coupler.inputManualId, inputKey));
            }
            if (sources.empty()) continue;
            terms.push_back(selected + " && (" + anyOf(sources) + ")");
        }
    }
    return anyOf(terms);
}

}  // namespace

std::string makeOrganLogicJson(const organ::Organ& organ, const std::vector<std::string>& swellPedals) {
    std::string out = "{\n  \"format\": \"sonnarius-organ-logic\",\n  \"schemaVersion\": 1,\n";
    out += "  \"entities\": [";
    bool first = true;
    const std::string input = "{\"type\": \"bool\", \"mode\": \"input\", \"initial\": false}";
    for (const auto& [id, manual] : organ.manuals) {
        for (int key = std::max(manual.lowKey, kFirstKey); key <= std::min(manual.highKey, kLastKey); ++key) {
            const std::string entity = "manual_" + std::to_string(id) + "_key_" + std::to_string(key);
            appendEntity(out, first, entity, "key", manual.name + " " + std::to_string(key), "down", input);
        }
    }
    for (const auto& [id, stop] : organ.stops) {
        appendEntity(out, first, "stop_" + sanitizeIdentifier(id), "stop", stop.name, "selected", input);
    }
    for (const auto& [id, coupler] : organ.couplers) {
        appendEntity(out, first, "coupler_" + sanitizeIdentifier(id), "coupler", coupler.name, "selected", input);
    }
    for (const auto& [rankId, rank] : organ.ranks) {
        for (const auto& [note, pipe] : rank.pipes) {
            const std::string entity = "pipe_" + std::to_string(rankId) + "_" + std::to_string(note);
            const std::string expression = pipeExpression(organ, rankId, note);
            const std::string body =
                expression.empty()
                    ? input
                    : "{\"type\": \"bool\", \"mode\": \"calculated\", \"expression\": " + jsonQuoted(expression) + "}";
            appendEntity(out, first, entity, "pipe", rank.name + " " + std::to_string(note), "active", body);
        }
    }
    for (const std::string& path : swellPedals) {
        const std::size_t dot = path.rfind('.');
        if (dot == std::string::npos || dot == 0 || dot + 1 == path.size()) continue;
        const std::string entity = path.substr(0, dot);
        appendEntity(out, first, entity, "swell", entity, path.substr(dot + 1),
                     "{\"type\": \"float\", \"mode\": \"input\", \"initial\": 1}");
    }
    out += "\n  ]\n}\n";
    return out;
}

std::string makeOrganLogicJson(std::string_view organDocument) {
    const organ::Organ organ = organ::buildOrgan(organ::OrganJsonReader(organDocument).parseDocument());
    std::vector<std::string> pedals;
    const JsonValue root = parseJson(std::string(organDocument));
    if (const JsonValue* boxes = root.find("enclosures"); boxes != nullptr && boxes->isArray()) {
        for (const JsonValue& box : boxes->elements) {
            const JsonValue* enabled = box.isObject() ? box.find("enabled") : nullptr;
            if (enabled != nullptr && enabled->isBool() && !enabled->boolean) continue;
            const JsonValue* path = box.isObject() ? box.find("positionPath") : nullptr;
            if (path != nullptr && path->isString() && !path->text.empty()) pedals.push_back(path->text);
        }
    }
    return makeOrganLogicJson(organ, pedals);
}

}  // namespace sonnarius::demo
