/*
 * Derives two identity strings from the organ document: one for the sample set, one for its
 * voicing. Both can rest on a text manifest of perspectives, ranks, pipes and Main-layer file
 * names, which is hashed. Only names are hashed, so changed audio under the same name leaves the
 * identities as they were.
 */
#include "player/organ/organ_identity.h"

#include <algorithm>
#include <vector>

#include "common/fnv1a.h"
#include "common/identifier.h"
#include "common/json_hash.h"
#include "common/number_text.h"
#include "player/organ/json_reading.h"

namespace sonnarius::organ {

namespace {

// A missing or non-numeric key counts as 0, both for sorting and in the manifest.
int sortKey(const JsonValue& element, const char* key) { return memberIntOr(element, key, 0); }

std::vector<const JsonValue*> sortedObjects(const std::vector<JsonValue>* elements, const char* key) {
    std::vector<const JsonValue*> out;
    if (elements == nullptr) return out;
    for (const JsonValue& e : *elements) {
        requireObject(e);
        out.push_back(&e);
    }
    // Sorting makes the manifest independent of the order of ranks and pipes in the document; the
    // stable sort keeps elements with equal keys in document order.
    std::stable_sort(out.begin(), out.end(),
                     [key](const JsonValue* a, const JsonValue* b) { return sortKey(*a, key) < sortKey(*b, key); });
    return out;
}

std::string manifestIdentity(const JsonValue& root) {
    requireObject(root);
    // Every label, separator and line break is hashed, so changing one changes every manifest
    // identity.
    std::string manifest = "SonnariusSampleset/v1\n";
    std::vector<std::string> perspectiveIds;
    if (const JsonValue* organ = optionalObjectMember(root, "organ")) {
        if (const auto* perspectives = arrayMember(*organ, "perspectives")) {
            for (const JsonValue& p : *perspectives) {
                requireObject(p);
                // Perspectives stay in document order, which also sets the order of the file names
                // below; swapping two changes the identity.
                perspectiveIds.push_back(jsonStringOrEmpty(p.find("id")));
                manifest += "P:" + perspectiveIds.back() + "\n";
            }
        }
    }
    for (const JsonValue* rank : sortedObjects(arrayMember(root, "ranks"), "id")) {
        manifest +=
            "R:" + std::to_string(sortKey(*rank, "id")) + ":" + jsonStringOrEmpty(rank->find("samplePath")) + "\n";
        for (const JsonValue* pipe : sortedObjects(arrayMember(*rank, "pipes"), "note")) {
            manifest.append("N:").append(std::to_string(sortKey(*pipe, "note")));
            const JsonValue* layers = optionalObjectMember(*pipe, "layers");
            const JsonValue* main = layers != nullptr ? optionalObjectMember(*layers, "Main") : nullptr;
            const JsonValue* files = main != nullptr ? optionalObjectMember(*main, "files") : nullptr;
            if (files != nullptr) {
                // A missing file still adds its colon, so each name keeps its place: note 60 with
                // only a second file gives "N:60::b.wav". A pipe without Main files gives just
                // "N:60".
                for (const std::string& id : perspectiveIds)
                    manifest.append(":").append(jsonStringOrEmpty(files->find(id)));
            }
            manifest += "\n";
        }
    }
    return "manifest-v1-" + hex16(fnv1a64(manifest));
}

}  // namespace

std::string computeSampleSetId(const JsonValue& root) {
    requireObject(root);
    if (const JsonValue* organ = optionalObjectMember(root, "organ")) {
        const JsonValue* id = organ->find("sampleSetId");
        // A non-empty explicit id wins; an empty one falls through to the manifest. The "set:"
        // prefix keeps it apart from manifest identities.
        if (id != nullptr && id->isString() && !id->text.empty()) return "set:" + id->text;
    }
    return manifestIdentity(root);
}

std::string computeVoicingIdentity(const JsonValue& root) {
    requireObject(root);
    std::string version;
    if (const JsonValue* organ = optionalObjectMember(root, "organ")) {
        if (const JsonValue* v = organ->find("version")) {
            // A version of any other type leaves the text empty, and the prefix is then dropped.
            if (v->isString()) version = v->text;
            if (v->isNumber()) version = formatGeneral(v->number, 6);  // a stream's default format
        }
    }
    // One running hash passes through every value in document order. Unlike in the manifest,
    // nothing is sorted, so reordering ranks that carry voicing can change the result.
    std::uint64_t hash = kFnv1aOffsetBasis;
    if (const JsonValue* defaults = root.find("voicingDefaults")) hashJsonValue(*defaults, hash);
    if (const auto* ranks = arrayMember(root, "ranks")) {
        for (const JsonValue& rank : *ranks) {
            requireObject(rank);
            if (const JsonValue* v = rank.find("voicing")) hashJsonValue(*v, hash);
            if (const JsonValue* v = rank.find("baseHarm")) hashJsonValue(*v, hash);
            if (const auto* pipes = arrayMember(rank, "pipes")) {
                for (const JsonValue& pipe : *pipes) {
                    requireObject(pipe);
                    if (const JsonValue* v = pipe.find("voicing")) hashJsonValue(*v, hash);
                    if (const JsonValue* v = pipe.find("baseHarm")) hashJsonValue(*v, hash);
                }
            }
        }
    }
    std::string out = version.empty() ? std::string() : version + "/";
    // The manifest is used here even when the organ names a sampleSetId. Version 2 gives
    // "2/manifest-v1-", the manifest hash, "/voicing-" and the voicing hash.
    return out + manifestIdentity(root) + "/voicing-" + hex16(hash);
}

}  // namespace sonnarius::organ
