/*
 * Reads the audio buses and noise samples of the organ document into one flat list of assets,
 * checking every cross-reference on the way. Buses come first because each asset must name a
 * declared one; within an import, property assignments are gathered before the samples that look
 * them up. Each sample yields one trigger, which is copied into an asset for each edge and
 * perspective it lists. Any failed check throws, and the finished result reaches the caller only
 * in the last step.
 */
#include "player/organ/noise_config.h"

#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <stdexcept>

#include "common/json_parser.h"

namespace sonnarius::organ {
namespace {

[[noreturn]] void failNoise(const std::string& message) { throw std::runtime_error(message); }

// The JSON reader's messages, followed by where in the noise sections they happened.
const JsonValue& member(const JsonValue& object, const char* key, const std::string& where) {
    // `where` is the path put into the message. The reference returned leads into the parsed tree,
    // so the root must outlive it.
    if (!object.isObject()) failNoise("Expected JSON object (" + where + ")");
    const JsonValue* value = object.find(key);
    if (value == nullptr) failNoise(std::string("Missing JSON field: ") + key + " (" + where + ")");
    return *value;
}

std::string stringMember(const JsonValue& object, const char* key, const std::string& where) {
    const JsonValue& v = member(object, key, where);
    if (!v.isString()) failNoise("Expected string (" + where + "." + key + ")");
    return v.text;
}

bool boolMember(const JsonValue& object, const char* key, const std::string& where) {
    const JsonValue& v = member(object, key, where);
    if (!v.isBool()) failNoise("Expected boolean (" + where + "." + key + ")");
    return v.boolean;
}

// Numbers are truncated to integers; a value beyond the 32-bit range is refused rather than
// wrapped into another manual or key.
std::int32_t intMember(const JsonValue& object, const char* key, const std::string& where) {
    const JsonValue& v = member(object, key, where);
    if (!v.isNumber()) failNoise("Expected number (" + where + "." + key + ")");
    const double t = std::trunc(v.number);
    // The test is negated so that NaN, for which both comparisons are false, is refused as well.
    // Truncation comes first, so 2147483647.9 still passes.
    if (!(t >= std::numeric_limits<std::int32_t>::min() && t <= std::numeric_limits<std::int32_t>::max())) {
        failNoise("Number out of range (" + where + "." + key + ")");
    }
    return static_cast<std::int32_t>(t);
}

const JsonValue& objectMember(const JsonValue& object, const char* key, const std::string& where) {
    const JsonValue& v = member(object, key, where);
    if (!v.isObject()) failNoise("Expected JSON object (" + where + "." + key + ")");
    return v;
}

// Builds the path of an array element: "audioBuses.buses" and 2 give "audioBuses.buses[2]".
std::string at(const std::string& where, std::size_t i) { return where + "[" + std::to_string(i) + "]"; }

}  // namespace

void NoiseConfig::clear() { *this = NoiseConfig{}; }

bool hasNoiseSections(const std::string& projectText) {
    const JsonValue root = parseJson(projectText);
    // Only presence is tested here; sections of the wrong type give true and make loadNoiseConfig
    // throw.
    return root.isObject() && root.find("noiseSamples") != nullptr && root.find("audioBuses") != nullptr;
}

void loadNoiseConfig(NoiseConfig& out, const std::string& projectText) {
    // Cleared before parsing, so a throw leaves an empty configuration, not the one from an
    // earlier load.
    out.clear();
    const JsonValue root = parseJson(projectText);
    if (!root.isObject()) failNoise("Expected JSON object");
    const JsonValue& busSection = objectMember(root, "audioBuses", "organ");
    const JsonValue& noiseSection = objectMember(root, "noiseSamples", "organ");
    const JsonValue& busList = member(busSection, "buses", "audioBuses");
    const JsonValue& imports = member(noiseSection, "imports", "noiseSamples");
    if (!busList.isArray() || !imports.isArray()) failNoise("invalid noise sections");

    NoiseConfig result;
    // The set finds duplicates now and checks each asset's bus later; the vector beside it keeps
    // the document order.
    std::set<std::string> buses;
    for (std::size_t i = 0; i < busList.elements.size(); ++i) {
        const std::string id = stringMember(busList.elements[i], "id", at("audioBuses.buses", i));
        if (!buses.insert(id).second) failNoise("duplicate audio bus: " + id);
        result.buses.push_back(id);
    }

    // Declared outside the import loop, so a manual and key pair may be bound only once in the
    // whole document. Sample ids are tracked per import and may recur in another one.
    std::set<std::pair<std::int32_t, std::int32_t>> keyBindings;
    for (std::size_t m = 0; m < imports.elements.size(); ++m) {
        const std::string importWhere = at("noiseSamples.imports", m);
        const JsonValue& import = imports.elements[m];
        const std::string folder = stringMember(import, "relativeToSampleRoot", importWhere);
        const JsonValue& samples = member(import, "samples", importWhere);
        if (!samples.isArray()) failNoise("invalid noise sample list");
        // Effect properties assigned in this import, by sample id, in document order.
        std::vector<std::pair<std::string, std::string>> assignments;
        // Optional: without a list, effect samples rely on their own effectControl.
        if (const JsonValue* list = import.find("assignments")) {
            if (!list->isArray()) failNoise("Expected JSON object (" + importWhere + ".assignments)");
            for (std::size_t a = 0; a < list->elements.size(); ++a) {
                const std::string where = at(importWhere + ".assignments", a);
                const JsonValue& entry = list->elements[a];
                const std::string sampleId = stringMember(entry, "sampleId", where);
                // An entry without a property assigns nothing, though its sampleId is still
                // required.
                if (entry.find("property") != nullptr)
                    assignments.emplace_back(sampleId, stringMember(entry, "property", where));
            }
        }
        std::set<std::string> ids;
        for (std::size_t n = 0; n < samples.elements.size(); ++n) {
            const std::string where = at(importWhere + ".samples", n);
            const JsonValue& sample = samples.elements[n];
            if (!sample.isObject()) failNoise("Expected JSON object");
            const std::string id = stringMember(sample, "id", where);
            if (!ids.insert(id).second) failNoise("duplicate noise id inside import " + folder + ": " + id);
            const std::string kind = stringMember(sample, "kind", where);
            if (kind != "key" && kind != "blower" && kind != "stop" && kind != "effect")
                failNoise("unknown noise kind: " + kind);
            const JsonValue& playback = objectMember(sample, "playback", where);
            // Any other mode string is accepted and means no loop.
            const bool loop = stringMember(playback, "mode", where + ".playback") == "continuousLoop";
            const bool autostart = boolMember(playback, "autostart", where + ".playback");

            NoiseTrigger trigger;
            if (kind == "key") {
                // Only key noises carry a manual: manualId 2 and number 60 give {0, 2, 60}.
                trigger = {0, intMember(sample, "manualId", where), intMember(sample, "number", where)};
                if (!keyBindings.insert({trigger.manual, trigger.number}).second)
                    failNoise("duplicate noise key binding: " + id);
                ++result.keyNoises;
            } else if (kind == "blower") {
                // Blower samples all share this trigger and are left out of the key binding check,
                // so there may be several.
                trigger = {0, 0, 0};
                ++result.blowerNoises;
            } else if (kind == "stop") {
                trigger = {1, 0, intMember(sample, "number", where)};
            } else {
                trigger = {2, 0, intMember(sample, "number", where)};
                std::string property;
                if (const JsonValue* control = sample.find("effectControl")) {
                    if (!control->isObject()) failNoise("Expected JSON object (" + where + ".effectControl)");
                    if (control->find("property") != nullptr)
                        property = stringMember(*control, "property", where + ".effectControl");
                }
                // A property can come from the sample itself, from assignments or from both, as
                // long as they agree: "fan" given twice passes, "fan" and "bell" throw. Without
                // one of its own, the sample takes the first assigned and later ones are compared
                // with that.
                for (const auto& [sampleId, assigned] : assignments) {
                    if (sampleId != id) continue;
                    if (!property.empty() && property != assigned) failNoise("conflicting effect properties: " + id);
                    property = assigned;
                }
                // An effect without a property still gets its assets, just no binding.
                if (!property.empty()) {
                    bool present = false;
                    // Several effect samples may share a number, across imports too. They then
                    // share one binding and must name the same property, since a number can stand
                    // for only one control.
                    for (const NoiseEffectBinding& b : result.effectBindings) {
                        if (!(b.trigger == trigger)) continue;
                        if (b.property != property) failNoise("conflicting effect control number: " + id);
                        present = true;
                    }
                    if (!present) result.effectBindings.push_back({trigger, property});
                }
            }

            const JsonValue& events = objectMember(sample, "events", where);
            const JsonValue& busByPerspective = objectMember(sample, "busByPerspective", where);
            // All three edges must be present as objects, but each may be empty: "off": {} is
            // valid and adds no asset.
            for (const char* edge : {"on", "off", "unspecified"}) {
                const JsonValue* perspectives = events.find(edge);
                if (perspectives == nullptr || !perspectives->isObject()) failNoise("invalid noise event map");
                // Members are kept in key order: perspectives come out ascending.
                for (const auto& [perspective, files] : perspectives->members) {
                    // A perspective that is listed needs at least one file; one without a sound is
                    // left out of the edge.
                    if (!files.isArray() || files.elements.empty()) failNoise("empty noise asset candidates: " + id);
                    const JsonValue* bus = busByPerspective.find(perspective);
                    if (bus == nullptr) failNoise("missing noise bus mapping: " + id + " / " + perspective);
                    if (!bus->isString())
                        failNoise("Expected string (" + where + ".busByPerspective." + perspective + ")");
                    // The bus must be among those declared in audioBuses.
                    if (buses.count(bus->text) == 0) failNoise("unknown noise bus: " + bus->text);
                    NoiseAsset asset;
                    asset.sampleId = id;
                    asset.edge = edge;
                    asset.perspective = perspective;
                    asset.bus = bus->text;
                    asset.relativeToSampleRoot = folder;
                    for (const JsonValue& file : files.elements) {
                        if (!file.isString())
                            failNoise("Expected string (" + where + ".events." + edge + "." + perspective + ")");
                        asset.candidates.push_back(file.text);
                    }
                    // The off edge of an effect never loops, even in continuousLoop mode; its
                    // other edges do, and so do all edges of the other kinds. The edge is made a
                    // std::string so that characters are compared, not pointers.
                    asset.loop = loop && !(kind == "effect" && std::string(edge) == "off");
                    asset.autostart = autostart;
                    asset.trigger = trigger;
                    // A sample with two perspectives on "on" and two on "off" gives four assets
                    // with the same trigger.
                    result.assets.push_back(std::move(asset));
                }
            }
        }
    }
    // Reached only when every check has passed.
    out = std::move(result);
}

}  // namespace sonnarius::organ
