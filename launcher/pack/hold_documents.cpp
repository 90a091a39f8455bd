/*
 * Builds the JSON documents of a held-keys test: each call parses an organ's text into a JsonValue
 * tree, edits that tree or assembles a new one, and writes it out as compact text. The logic step
 * reads manuals, ranks and stops from whatever organ text it gets, so to wire the hold stops it
 * needs the text the hold organ step returned, not the source organ. Patching effects touches only
 * the organ section and can run before or after the logic step. A failure returns the empty text,
 * while a success writes at least one object and leaves error as it was, so test the returned
 * text.
 */
#include "launcher/pack/hold_documents.h"

#include <cmath>
#include <map>
#include <stdexcept>

#include "common/identifier.h"
#include "launcher/pack/launcher_json.h"

namespace sonnarius::pack {

namespace {

// Both ends are inclusive, so the range has 96 - 36 + 1 = 61 notes. completeRank demands a pipe
// for each of them and makeHoldOrgan maps the same range onto every copied rank. The two uses must
// stay in step, or keys would be mapped whose pipes were not checked.
constexpr int kLowNote = 36;
constexpr int kHighNote = 96;

// These small builders set kind and payload together because writeJsonValue looks only at the
// payload that the kind selects; a text stored under another kind would not be written.
JsonValue stringValue(std::string text) {
    JsonValue v;
    v.kind = JsonKind::String;
    v.text = std::move(text);
    return v;
}

JsonValue numberValue(double number) {
    JsonValue v;
    v.kind = JsonKind::Number;
    v.number = number;
    return v;
}

JsonValue boolValue(bool b) {
    JsonValue v;
    v.kind = JsonKind::Bool;
    v.boolean = b;
    return v;
}

JsonValue arrayValue() {
    JsonValue v;
    v.kind = JsonKind::Array;
    return v;
}

JsonValue objectValue() {
    JsonValue v;
    v.kind = JsonKind::Object;
    return v;
}

// A number rounded half away from zero; 0 for anything else, a non-finite value or one outside 32 bits.
std::int32_t roundedInt(const JsonValue* value) {
    if (value == nullptr || !value->isNumber() || !std::isfinite(value->number)) return 0;
    const double r = std::round(value->number);
    // The range is tested on the rounded value and before the cast, since casting a double that
    // does not fit the integer type is undefined. 2147483647.4 rounds to 2147483647 and passes,
    // while 2147483647.5 rounds up and gives 0.
    if (r < -2147483648.0 || r > 2147483647.0) return 0;
    return static_cast<std::int32_t>(r);
}

// Marks one slot per note as the pipes go by and accepts the rank when no slot is left unmarked.
// Pipe order and repeated notes therefore do not matter, but one pipe that fails a check rejects
// the whole rank. A percussive member that is missing or not a bool counts as not percussive.
bool completeRank(const JsonValue& rank, const std::vector<std::string>& perspectives) {
    if (!rank.isObject()) return false;
    const JsonValue* percussive = findJsonMember(rank, "percussive");
    if (percussive != nullptr && percussive->isBool() && percussive->boolean) return false;
    const JsonValue* pipes = findJsonMember(rank, "pipes");
    if (pipes == nullptr || !pipes->isArray()) return false;
    std::vector<bool> covered(kHighNote - kLowNote + 1, false);
    for (const JsonValue& pipe : pipes->elements) {
        const JsonValue* note = findJsonMember(pipe, "note");
        if (note == nullptr || !note->isNumber()) return false;
        const JsonValue* layers = findJsonMember(pipe, "layers");
        // Each lookup is guarded by the one before, so a pipe lacking layers, Main or files ends
        // with files null and fails the rank, even when its note lies outside the tested range.
        const JsonValue* main = layers != nullptr ? findJsonMember(*layers, "Main") : nullptr;
        const JsonValue* files = main != nullptr ? findJsonMember(*main, "files") : nullptr;
        if (files == nullptr) return false;
        const std::int32_t n = roundedInt(note);
        // Pipes outside the range are not checked for perspectives. A note that roundedInt turns
        // into 0, such as one beyond 32 bits, is skipped here too, because 0 is below 36.
        if (n < kLowNote || n > kHighNote) continue;
        if (!files->isObject()) return false;
        for (const std::string& p : perspectives)
            if (findJsonMember(*files, p) == nullptr) return false;
        // Note 36 marks slot 0 and note 96 slot 60; the range test above keeps the index inside
        // the vector.
        covered[static_cast<std::size_t>(n - kLowNote)] = true;
    }
    for (const bool c : covered)
        if (!c) return false;
    return true;
}

// Assembles one logic entity. The groups keep the order they are given in, unlike object members,
// which are written sorted by key.
JsonValue entity(const std::string& id, const char* type, const std::string& name,
                 std::map<std::string, JsonValue> properties, const std::vector<std::string>& groups) {
    JsonValue e = objectValue();
    e.members["id"] = stringValue(id);
    e.members["type"] = stringValue(type);
    e.members["name"] = stringValue(name);
    JsonValue props = objectValue();
    props.members = std::move(properties);
    e.members["properties"] = std::move(props);
    JsonValue g = arrayValue();
    for (const std::string& group : groups) g.elements.push_back(stringValue(group));
    e.members["groups"] = std::move(g);
    return e;
}

// The form hangs on the expression alone, not on mode: an empty text gives a property that starts
// as false, any other text is stored as the expression with no initial value. Inputs and states
// pass the empty text, and a calculated property given one gets initial false as well.
JsonValue property(const char* mode, const std::string& expression) {
    JsonValue p = objectValue();
    p.members["type"] = stringValue("bool");
    p.members["mode"] = stringValue(mode);
    if (expression.empty()) p.members["initial"] = boolValue(false);
    else p.members["expression"] = stringValue(expression);
    return p;
}

}  // namespace

// Collects, for each manual, the complete ranks of the divisions that belong to it, then deals
// them out in turn until its stop has ranksPerManual copies. A count of zero or less gives stops
// without mappings, and an empty manuals list gives an organ without stops.
std::string makeHoldOrgan(std::string_view organText, const std::vector<std::int32_t>& manuals,
                          std::int32_t ranksPerManual, std::string& error) {
    JsonValue source;
    try {
        source = parseJsonText(organText);
    } catch (const std::exception& e) {
        error = std::string("hold organ: ") + e.what();
        return {};
    }
    const JsonValue* organ = findJsonMember(source, "organ");
    const JsonValue* divisions = findJsonMember(source, "divisions");
    const JsonValue* manualList = findJsonMember(source, "manuals");
    const JsonValue* ranks = findJsonMember(source, "ranks");
    // findJsonMember gives null on anything but an object, so a text whose top value is an array
    // or a number also ends here.
    if (organ == nullptr || divisions == nullptr || manualList == nullptr || ranks == nullptr || !ranks->isArray()) {
        error = "hold organ: incomplete organ definition";
        return {};
    }
    const JsonValue* perspectiveList = findJsonMember(*organ, "perspectives");
    // An empty list is refused because completeRank would then have no perspective to look for and
    // would accept pipes whose files object is empty.
    if (perspectiveList == nullptr || !perspectiveList->isArray() || perspectiveList->elements.empty()) {
        error = "hold organ: no perspectives";
        return {};
    }
    std::vector<std::string> perspectives;
    for (const JsonValue& p : perspectiveList->elements) perspectives.push_back(jsonValueText(findJsonMember(p, "id")));

    JsonValue result = objectValue();
    for (const char* key : {"format", "schemaVersion"})
        if (const JsonValue* v = findJsonMember(source, key)) result.members[key] = *v;
    JsonValue organCopy = *organ;
    if (organCopy.isObject() && organCopy.members.count("name") != 0) organCopy.members["name"] = stringValue("Hold test");
    result.members["organ"] = std::move(organCopy);
    // Copied rather than moved, as the loop below still reads the divisions from source.
    result.members["divisions"] = *divisions;
    result.members["manuals"] = *manualList;
    result.members["couplers"] = arrayValue();
    JsonValue holdRanks = arrayValue();
    JsonValue stops = arrayValue();
    for (const std::int32_t m : manuals) {
        const std::string manualText = std::to_string(static_cast<std::uint32_t>(m));
        // The pointers lead into source, which is not changed after parsing, so they stay valid
        // while the copies are made. Candidates follow the order of the divisions, then of the
        // ranks within each division.
        std::vector<const JsonValue*> candidates;
        if (divisions->isArray()) {
            for (const JsonValue& division : divisions->elements) {
                // Ids are compared as text, so a manualId of 2 and one of "2" both match manual 2.
                if (jsonValueText(findJsonMember(division, "manualId")) != manualText) continue;
                const std::string divisionId = jsonValueText(findJsonMember(division, "id"));
                for (const JsonValue& rank : ranks->elements)
                    if (jsonValueText(findJsonMember(rank, "divisionId")) == divisionId && completeRank(rank, perspectives))
                        candidates.push_back(&rank);
            }
        }
        // One manual without a complete rank fails the whole call. The check also protects the
        // remainder below from a division by zero.
        if (candidates.empty()) {
            error = "hold organ: manual " + manualText + " has no complete rank";
            return {};
        }
        JsonValue stop = objectValue();
        stop.members["id"] = stringValue("hold-" + manualText);
        stop.members["name"] = stringValue("Hold " + manualText);
        stop.members["manualId"] = numberValue(m);
        JsonValue mappings = arrayValue();
        for (std::int32_t j = 1; j <= ranksPerManual; ++j) {
            // The candidates repeat when there are fewer than asked: with 2 candidates and 5 ranks
            // per manual, j = 1 to 5 picks indexes 0, 1, 0, 1, 0.
            JsonValue copy = *candidates[static_cast<std::size_t>(j - 1) % candidates.size()];
            copy.members.erase("voicingImportedDefaults");
            copy.members.erase("legacy");
            // Manual 2 with j = 3 gives 2003. Ids of different manuals stay apart while
            // ranksPerManual is at most 1000, since j = 1001 on manual 1 would also give 2001. The
            // product is formed in double, so a large manual number cannot overflow an integer.
            const double id = static_cast<double>(m) * 1000.0 + j;
            copy.members["id"] = numberValue(id);
            copy.members["name"] = stringValue("H" + manualText + "-" + std::to_string(j) + " " +
                                               jsonValueText(findJsonMember(copy, "name")));
            holdRanks.elements.push_back(std::move(copy));
            JsonValue mapping = objectValue();
            // Must equal the id given to the copy above, because makeHoldLogic finds a rank's stop
            // through this value.
            mapping.members["rankId"] = numberValue(id);
            mapping.members["lowKey"] = numberValue(kLowNote);
            mapping.members["highKey"] = numberValue(kHighNote);
            mapping.members["offset"] = numberValue(0);
            mappings.elements.push_back(std::move(mapping));
        }
        stop.members["mappings"] = std::move(mappings);
        stops.elements.push_back(std::move(stop));
    }
    result.members["ranks"] = std::move(holdRanks);
    result.members["stops"] = std::move(stops);
    std::string out;
    out.reserve(organText.size() * 3);
    writeJsonValue(out, result);
    return out;
}

// Returns before touching the object when the value is negative, so a skipped effect does not
// leave an empty section behind. An existing section keeps its other keys; one that is missing or
// not an object is replaced by a new object holding just this key.
void setEffectPercent(JsonValue& object, const std::string& section, const std::string& key, std::int32_t value) {
    if (value < 0) return;
    JsonValue& s = object.members[section];
    if (!s.isObject()) s = objectValue();
    s.members[key] = numberValue(value);
}

// Edits the parsed tree in place and writes all of it back, so members it does not know survive.
// Even with both percents negative the text is rewritten in compact form and may gain an empty
// organ object.
std::string patchOrganEffects(std::string_view organText, std::int32_t windEffectPercent,
                              std::int32_t couplingStrengthPercent, std::string& error) {
    JsonValue document;
    try {
        document = parseJsonText(organText);
    } catch (const std::exception& e) {
        error = std::string("organ effects: ") + e.what();
        return {};
    }
    if (!document.isObject()) {
        error = "organ effects: no organ definition";
        return {};
    }
    // A reference into document, so the edits below land in the tree that is written. The index
    // operator adds the member when it is absent.
    JsonValue& organ = document.members["organ"];
    if (!organ.isObject()) organ = objectValue();
    setEffectPercent(organ, "windModel", "defaultEffectPercent", windEffectPercent);
    setEffectPercent(organ, "pipeCoupling", "defaultStrengthPercent", couplingStrengthPercent);
    std::string out;
    writeJsonValue(out, document);
    return out;
}

// Emits entities in three passes: manuals with their keys, then stops, then pipes. The stop pass
// must come before the pipe pass, because it fills rankStops, from which each pipe takes its stop
// and manual.
std::string makeHoldLogic(std::string_view organText, std::string& error) {
    JsonValue organ;
    try {
        organ = parseJsonText(organText);
    } catch (const std::exception& e) {
        error = std::string("hold logic: ") + e.what();
        return {};
    }
    const JsonValue* manuals = findJsonMember(organ, "manuals");
    const JsonValue* ranks = findJsonMember(organ, "ranks");
    const JsonValue* stops = findJsonMember(organ, "stops");
    if (manuals == nullptr || ranks == nullptr || stops == nullptr) {
        error = "hold logic: incomplete organ definition";
        return {};
    }
    JsonValue entities = arrayValue();
    if (manuals->isArray()) {
        for (const JsonValue& manual : manuals->elements) {
            const std::string mid = sanitizeIdentifier(jsonValueText(findJsonMember(manual, "id")));
            const JsonValue* low = findJsonMember(manual, "lowKey");
            const JsonValue* high = findJsonMember(manual, "highKey");
            // A manual without a usable id or without both key limits gets no entities. A limit
            // that is present but not a number counts as 0 through roundedInt.
            if (mid.empty() || low == nullptr || high == nullptr) continue;
            const std::int32_t lo = roundedInt(low), hi = roundedInt(high);
            const std::string name = jsonValueText(findJsonMember(manual, "name"));
            const std::string manualId = "manual_" + mid;
            std::string anyKey;
            // The counter is 64 bits wide so that the loop ends even when hi is 2147483647, where
            // a 32-bit counter would overflow. For mid 2 and keys 36 to 37 the text becomes
            // "manual_2_key_36.down || manual_2_key_37.down".
            for (std::int64_t k = lo; k <= hi; ++k) {
                if (k != lo) anyKey += " || ";
                anyKey += manualId + "_key_" + std::to_string(k) + ".down";
            }
            entities.elements.push_back(
                entity(manualId, "manual", name, {{"any_key_down", property("calculated", anyKey)}}, {"manuals"}));
            for (std::int64_t k = lo; k <= hi; ++k) {
                const std::string keyId = manualId + "_key_" + std::to_string(k);
                // The key's effective property merely repeats its down input, and the pipe
                // expressions below read effective. Keys and pipes must spell this entity id the
                // same way.
                entities.elements.push_back(entity(keyId, "key", name + " MIDI " + std::to_string(k),
                                                   {{"down", property("input", "")},
                                                    {"effective", property("calculated", "(" + keyId + ".down)")}},
                                                   {manualId, "keys"}));
            }
        }
    }
    // rank id text -> (stop entity id, sanitized manual id of the stop); the last stop wins.
    std::map<std::string, std::pair<std::string, std::string>> rankStops;
    if (stops->isArray()) {
        for (const JsonValue& stop : stops->elements) {
            const std::string stopId = "stop_" + sanitizeIdentifier(jsonValueText(findJsonMember(stop, "id")));
            const std::string smid = sanitizeIdentifier(jsonValueText(findJsonMember(stop, "manualId")));
            entities.elements.push_back(entity(stopId, "stop", jsonValueText(findJsonMember(stop, "name")),
                                               {{"selected", property("state", "")},
                                                {"effective", property("calculated", stopId + ".selected")}},
                                               {"stops", "manual_" + smid}));
            const JsonValue* mappings = findJsonMember(stop, "mappings");
            if (mappings == nullptr || !mappings->isArray()) continue;
            // Keyed by the unsanitized id text, which the rank loop looks up in the same form; a
            // rankId of 2003 thus finds a rank whose id is the number or the string 2003.
            for (const JsonValue& mapping : mappings->elements)
                rankStops[jsonValueText(findJsonMember(mapping, "rankId"))] = {stopId, smid};
        }
    }
    if (ranks->isArray()) {
        for (const JsonValue& rank : ranks->elements) {
            const std::string rid = jsonValueText(findJsonMember(rank, "id"));
            const auto found = rankStops.find(rid);
            // A rank that no stop maps yields no pipe entities.
            if (found == rankStops.end()) continue;
            const JsonValue* pipes = findJsonMember(rank, "pipes");
            if (pipes == nullptr || !pipes->isArray()) continue;
            const std::string srid = sanitizeIdentifier(rid);
            const std::string rankName = jsonValueText(findJsonMember(rank, "name"));
            for (const JsonValue& pipe : pipes->elements) {
                // A numeric note is rounded to a plain integer text, which matches the number in
                // the key entity's id: 36.0 gives "36" and so "manual_2_key_36".
                const std::string note = jsonValueText(findJsonMember(pipe, "note"));
                const std::string expression = "(" + found->second.first + ".effective && manual_" +
                                               found->second.second + "_key_" + note + ".effective)";
                entities.elements.push_back(entity("pipe_" + srid + "_" + note, "pipe", rankName + " MIDI " + note,
                                                   {{"active", property("calculated", expression)}},
                                                   {"pipes", "rank_" + srid}));
            }
        }
    }
    JsonValue document = objectValue();
    document.members["entities"] = std::move(entities);
    document.members["exclusiveGroups"] = arrayValue();
    document.members["format"] = stringValue("sonnarius-organ-logic");
    document.members["schemaVersion"] = numberValue(1);
    document.members["timedRules"] = arrayValue();
    std::string out;
    writeJsonValue(out, document);
    return out;
}

}  // namespace sonnarius::pack
