/*
 * Builds an Organ from the project document, refusing the document at the first rule it breaks.
 * The text is read once, parsed into OrganJsonValue and handed to buildOrgan, which fills one
 * Organ section by section. Each section checks its references against the sections already
 * stored, so the order of the read functions is part of the rules. The section readers throw bare
 * messages, and organFromDocument puts the file's name in front. The generic JsonValue of the same
 * text is given out for the sections not read here.
 */
#include "player/organ/organ_project.h"
#include "common/shown_name.h"

#include <stdexcept>

#include "common/json_escape.h"
#include "common/json_parser.h"
#include "player/base/file_contents.h"
#include "player/organ/perspective_limit.h"

namespace sonnarius::organ {

namespace {
[[noreturn]] void fail(const char* message) { throw std::runtime_error(message); }

// Both ends are allowed: -127 and 127 pass, 128 is refused. With keys 0..127 the sum then stays
// within -127..254.
bool offsetInRange(int offset) { return offset >= -kMaxKeyOffset && offset <= kMaxKeyOffset; }

// A value of another kind, such as the string "true" or the number 1, gives the default instead of
// a failure.
bool boolOr(const OrganJsonValue& v, bool defaultValue) { return v.kind == JsonKind::Bool ? v.boolean : defaultValue; }

// An organ without perspectives passes here; checkPlayableOrgan is what refuses it.
void readPerspectives(const OrganJsonValue& organJson, Organ& organ) {
    for (const OrganJsonValue& p : organJson.member("perspectives").items()) {
        OrganPerspective perspective;
        perspective.id = p.requireString("id");
        perspective.folder = p.requireString("folder");
        perspective.displayName = p.member("displayName").stringOr(perspective.folder);
        // The refusal names the limit in words.
        static_assert(kMaxPerspectives == 3);
        // Tested before the duplicate search, so a fourth entry gets this message even when it
        // repeats an earlier one.
        if (organ.perspectives.size() >= kMaxPerspectives) fail("Engine currently supports up to three perspectives");
        for (const OrganPerspective& stored : organ.perspectives) {
            // Either match is enough: two perspectives may share neither the id nor the folder.
            if (stored.id == perspective.id || stored.folder == perspective.folder) fail("Duplicate perspective");
        }
        organ.perspectives.push_back(std::move(perspective));
    }
}

// Only the id is required. A division without a name shows its id, and one without a usable
// manualId gets 0.
void readDivisions(const OrganJsonValue& root, Organ& organ) {
    for (const OrganJsonValue& d : root.member("divisions").items()) {
        OrganDivision division;
        division.id = d.requireString("id");
        division.name = d.member("name").stringOr(division.id);
        division.manualId = d.member("manualId").intOr(0);
        organ.divisions.push_back(std::move(division));
    }
}

void readManuals(const OrganJsonValue& root, Organ& organ) {
    for (const OrganJsonValue& m : root.member("manuals").items()) {
        OrganManual manual;
        manual.id = m.requireInt("id");
        manual.lowKey = m.requireInt("lowKey");
        manual.highKey = m.requireInt("highKey");
        manual.name = m.requireString("name");
        // The three tests together hold both keys within 0..127. A manual of a single key, lowKey
        // equal to highKey, is valid.
        bool valid = manual.lowKey >= 0 && manual.highKey <= 127 && manual.highKey >= manual.lowKey;
        if (!valid || organ.manuals.count(manual.id) != 0) fail("Invalid/duplicate manual");
        organ.manuals.emplace(manual.id, std::move(manual));
    }
}

// Needs the rank's note range already read and checked, since the pipe's note is judged against
// it. The pipe is returned unstored; readRanks finds duplicates when it enters it.
OrganPipe readPipe(const OrganJsonValue& p, const OrganRank& rank) {
    OrganPipe pipe;
    pipe.note = p.requireInt("note");
    if (pipe.note < rank.lowNote || pipe.note > rank.highNote) fail("Pipe note outside rank");
    const OrganJsonValue& release = p.member("releaseDecisionMs");
    // Each time has its own default, and the pair is judged after both are filled in. A document
    // giving only tR1Ms as 300 is therefore refused, because 300 is not below the default 250.
    pipe.tR1Ms = release.member("tR1Ms").intOr(150);
    pipe.tR2Ms = release.member("tR2Ms").intOr(250);
    if (pipe.tR1Ms < 0 || pipe.tR1Ms >= pipe.tR2Ms) fail("Invalid release decision times");
    const OrganJsonValue& layers = p.member("layers");
    if (layers.kind == JsonKind::Object) {
        for (const auto& [layerName, layer] : layers.members) {
            // The layer is entered before its files are looked at, so a layer without usable files
            // exists with an empty map. A lookup then finds the layer but no perspective in it.
            auto& files = pipe.layers[layerName];
            const OrganJsonValue& filesJson = layer.member("files");
            if (filesJson.kind != JsonKind::Object) continue;
            for (const auto& [perspectiveId, file] : filesJson.members) {
                // An empty or non-string file name is left out, so that perspective counts as
                // having no recording rather than failing the document.
                if (file.kind == JsonKind::String && !file.text.empty()) files.emplace(perspectiveId, file.text);
            }
        }
    }
    return pipe;
}

// Must run before readStops, whose mappings are checked against the ranks stored here.
void readRanks(const OrganJsonValue& root, Organ& organ) {
    for (const OrganJsonValue& r : root.member("ranks").items()) {
        OrganRank rank;
        rank.id = r.requireInt("id");
        rank.name = r.requireString("name");
        rank.samplePath = r.member("samplePath").stringOr("");
        rank.divisionId = r.member("divisionId").stringOr("");
        rank.baseHarm = r.requireInt("baseHarm");
        rank.lowNote = r.requireInt("lowNote");
        rank.highNote = r.requireInt("highNote");
        rank.percussive = boolOr(r.member("percussive"), false);
        // Checked before the pipes are read, because readPipe relies on this range. Passing it
        // keeps each pipe's note within 0..127 too.
        if (rank.lowNote < 0 || rank.highNote > 127 || rank.lowNote > rank.highNote) fail("Invalid rank note range");
        for (const OrganJsonValue& p : r.member("pipes").items()) {
            OrganPipe pipe = readPipe(p, rank);
            int note = pipe.note;
            // emplace leaves an existing entry alone and reports false, which is how a repeated
            // note is found. The note is copied out first because the pipe is moved in the same
            // call.
            if (!rank.pipes.emplace(note, std::move(pipe)).second) fail("Duplicate note in rank");
        }
        int id = rank.id;
        if (!organ.ranks.emplace(id, std::move(rank)).second) fail("Duplicate rank ID");
    }
}

void readStops(const OrganJsonValue& root, Organ& organ) {
    for (const OrganJsonValue& s : root.member("stops").items()) {
        const OrganJsonValue& derived = s.member("derived");
        // Stricter than boolOr: an absent or null value is accepted as not derived, but 1 or
        // "true" fails instead of quietly keeping the stop.
        if (derived.kind != JsonKind::Null && derived.kind != JsonKind::Bool) {
            fail("Organ JSON: stop.derived must be boolean");
        }
        // Derived stops are dropped before another field is read, so their ids, manuals and
        // mappings are not checked and cannot clash with a stored stop.
        if (derived.kind == JsonKind::Bool && derived.boolean) continue;
        OrganStop stop;
        stop.id = s.requireString("id");
        stop.name = s.requireString("name");
        stop.manualId = s.requireInt("manualId");
        if (organ.manuals.count(stop.manualId) == 0) fail("Stop with unknown manual");
        for (const OrganJsonValue& m : s.member("mappings").items()) {
            OrganStopMapping mapping;
            mapping.rankId = m.requireInt("rankId");
            mapping.lowKey = m.requireInt("lowKey");
            mapping.highKey = m.requireInt("highKey");
            mapping.offset = m.requireInt("offset");
            if (organ.ranks.count(mapping.rankId) == 0) fail("Stop references unknown rank");
            if (!offsetInRange(mapping.offset))
                throw std::runtime_error("Stop mapping offset out of range (-127..127): stop " + stop.id + " offset " +
                                         std::to_string(mapping.offset));
            stop.mappings.push_back(mapping);
        }
        // The key is a copy of its own, so that the stop moved into the map still carries its id.
        std::string id = stop.id;
        if (!organ.stops.emplace(std::move(id), std::move(stop)).second) fail("Duplicate stop ID");
    }
}

// Needs the manuals in place, as both ends of a coupler must name a stored one. Input and output
// may be the same manual.
void readCouplers(const OrganJsonValue& root, Organ& organ) {
    for (const OrganJsonValue& c : root.member("couplers").items()) {
        OrganCoupler coupler;
        coupler.id = c.requireString("id");
        coupler.name = c.requireString("name");
        coupler.inputManualId = c.requireInt("inputManualId");
        coupler.outputManualId = c.requireInt("outputManualId");
        coupler.offset = c.requireInt("offset");
        // A coupler is visible unless the document says false; a value that is no boolean also
        // leaves it visible.
        coupler.visible = boolOr(c.member("visible"), true);
        if (organ.manuals.count(coupler.inputManualId) == 0 || organ.manuals.count(coupler.outputManualId) == 0) {
            fail("Coupler references unknown manual");
        }
        if (!offsetInRange(coupler.offset))
            throw std::runtime_error("Coupler offset out of range (-127..127): coupler " + coupler.id + " offset " +
                                     std::to_string(coupler.offset));
        std::string id = coupler.id;
        if (!organ.couplers.emplace(std::move(id), std::move(coupler)).second) fail("Duplicate coupler ID");
    }
}
}  // namespace

std::string readOrganDocument(const std::filesystem::path& path) {
    // Every document's reading: container first, bounded, never waiting, a UTF-8 byte-order mark
    // removed and another encoding refused; its refusal names the file.
    return base::readDocument(path, kMaxOrganDocumentBytes);
}

JsonValue parseOrganDocumentJson(const std::filesystem::path& path) {
    const std::string text = readOrganDocument(path);
    // A document the organ's reader refuses is refused here too, in its words.
    organFromDocument(text, path);
    // Parses the text already read instead of opening the file again, so a file changed in between
    // cannot give the two readers different contents.
    return parseOrganDocumentJson(text, path);
}

JsonValue parseOrganDocumentJson(const std::string& text, const std::filesystem::path& path) {
    try {
        return parseJson(text);
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(shownName(path) + ": " + e.what());
    }
}

// Checks the format first, then the version, then the sections. Manuals must come before stops and
// couplers, and ranks before stops, or valid references would be refused as unknown.
Organ buildOrgan(const OrganJsonValue& root) {
    // The reader's text, then what the document holds and what it would need.
    const auto unsupported = [](const std::string& found) {
        throw std::runtime_error("Unsupported organ format/schemaVersion: found " + found +
                                 "; expected \"format\": \"sonnarius-organ-project\" with \"schemaVersion\": 1");
    };
    const OrganJsonValue& format = root.member("format");
    // Looking up "format" on a non-object is harmless, as it gives null. This test has to precede
    // the null test, or a document that is an array would be reported as having no "format".
    if (root.kind != JsonKind::Object) unsupported("a document that is no JSON object");
    if (format.kind == JsonKind::Null) unsupported("no \"format\"");
    if (format.kind != JsonKind::String) unsupported("a \"format\" that is no string");
    if (format.text != "sonnarius-organ-project") unsupported("\"format\": " + jsonQuoted(format.text));
    // A missing or non-integer version throws requireInt's own message; only a readable number
    // other than 1, such as 2, is reported as unsupported.
    if (const int version = root.requireInt("schemaVersion"); version != 1)
        unsupported("\"schemaVersion\": " + std::to_string(version));

    Organ organ;
    const OrganJsonValue& organJson = root.member("organ");
    organ.name = organJson.requireString("name");
    readPerspectives(organJson, organ);
    readDivisions(root, organ);
    readManuals(root, organ);
    readRanks(root, organ);
    readStops(root, organ);
    readCouplers(root, organ);
    return organ;
}

Organ loadOrganProject(const std::string& utf8Path, std::string* text) {
    // Paths are bytes on Linux: the UTF-8 text is used as it stands.
    const std::filesystem::path path(utf8Path);
    std::string bytes = readOrganDocument(path);
    Organ organ = organFromDocument(bytes, path);
    // Filled only once the organ is built, so a refused document leaves the caller's string as it
    // was.
    if (text != nullptr) *text = std::move(bytes);
    return organ;
}

// Reading the file stays outside this function, because readOrganDocument's failures already name
// the file and would name it twice. Callers should not add the name again either.
Organ organFromDocument(const std::string& text, const std::filesystem::path& path) {
    try {
        OrganJsonValue root = OrganJsonReader(text).parseDocument();
        return buildOrgan(root);
    } catch (const std::runtime_error& e) {
        // The reader's and the rules' texts name the byte or the field; the file is named here,
        // once, for every program that reads an organ.
        throw std::runtime_error(shownName(path) + ": " + e.what());
    }
}

}  // namespace sonnarius::organ
