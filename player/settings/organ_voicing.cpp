/*
 * Combines the organ document's voicing into finished values per rank and pipe, and keeps the
 * user's changes in a separate layer. Building the organ layer also fixes the sample set id, the
 * perspective ids and their count, which the lookups, the profile writer and the profile reader
 * then rely on. So the layer has to be built before a profile is read: the reader checks identity
 * and pipe keys against it. A key is a rank id with a note, and note -1 stands for the whole rank.
 */
#include "player/settings/organ_voicing.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "common/json_escape.h"
#include "common/json_parser.h"
#include "common/number_text.h"
#include "player/organ/json_reading.h"
#include "player/organ/organ_identity.h"

namespace sonnarius::settings {

namespace {

// Returned by reference when a lookup finds nothing, so it has to outlive the calls.
const VoicingValues kZero{};

// A value that is absent or not a finite number becomes 0, which changes nothing where the callers
// add it.
double finiteOrZero(const JsonValue& object, const char* key) {
    const JsonValue* v = organ::finiteNumberMember(object, key);
    return v != nullptr ? v->number : 0.0;
}

void addFilterValues(VoicingValues& values, std::size_t i, const JsonValue& object) {
    values.toneGainDb[i] += finiteOrZero(object, "toneGainDb");
    values.toneFreqOctaves[i] += finiteOrZero(object, "toneFreqOctaves");
    values.presenceGainDb[i] += finiteOrZero(object, "presenceGainDb");
    values.presenceFreqOctaves[i] += finiteOrZero(object, "presenceFreqOctaves");
}

std::string number10(double v) { return formatGeneral(v, 10); }

}  // namespace

// Leaves baseHarm out, so values that differ from the default only there still count as neutral.
// The comparison with zero is exact: a gain of 0.001 is not neutral.
bool VoicingValues::isNeutral() const {
    auto zero = [](double v) { return v == 0.0; };
    auto allZero = [&](const PerPerspective<double>& a) { return std::all_of(a.begin(), a.end(), zero); };
    return zero(pitchCents) && zero(gainDb) && allZero(perspectiveGainDb) && allZero(lowpassHz) &&
           allZero(toneGainDb) && allZero(toneFreqOctaves) && allZero(presenceGainDb) && allZero(presenceFreqOctaves);
}

// Adds one layer onto values that may already hold others. Pitch, gains and frequency shifts are
// summed, while a low-pass frequency replaces the earlier one. With a gainDb of 1 in the defaults,
// 2 in the rank and -0.5 in the pipe, the pipe ends at 2.5; with lowpassHz 8000 and then 5000 it
// ends at 5000.
void OrganVoicing::addVoicingObject(VoicingValues& values, const JsonValue* object, bool withLowpass) const {
    if (object == nullptr) return;
    organ::requireObject(*object);
    // At least one perspective is used even when the document lists none, and the upper bound
    // keeps the index inside the arrays.
    const auto used = static_cast<std::size_t>(std::clamp(perspectiveCount, 1, kMaxPerspectiveCount));
    values.pitchCents += finiteOrZero(*object, "pitchCents");
    values.gainDb += finiteOrZero(*object, "gainDb");
    for (std::size_t i = 0; i < used; ++i) addFilterValues(values, i, *object);
    // Presence is tested apart from the value, so a missing lowpassHz keeps the inherited one,
    // whereas a present 0 overwrites it.
    if (withLowpass && object->find("lowpassHz") != nullptr) {
        const double hz = finiteOrZero(*object, "lowpassHz");
        for (std::size_t i = 0; i < used; ++i) values.lowpassHz[i] = hz;
    }
    const JsonValue* perspectives = organ::optionalObjectMember(*object, "perspectives");
    if (perspectives == nullptr) return;
    // Perspectives are matched by id, not by their position in the object. Their values come on
    // top of the common ones above: a common toneGainDb of 2 and 1 for one perspective give that
    // perspective 3 and the others 2. The low-pass has to be handled in this order too, so that
    // the perspective's own value wins.
    for (std::size_t i = 0; i < used; ++i) {
        const JsonValue* member = perspectives->find(voicingPerspectiveIds[i]);
        if (member == nullptr) continue;
        organ::requireObject(*member);
        values.perspectiveGainDb[i] += finiteOrZero(*member, "gainDb");
        addFilterValues(values, i, *member);
        if (withLowpass && member->find("lowpassHz") != nullptr)
            values.lowpassHz[i] = finiteOrZero(*member, "lowpassHz");
    }
}

// Replaces the organ layer and its identity but leaves the designer and user layers as they are. A
// malformed document can throw midway, after the old layer has been cleared.
void OrganVoicing::buildOrganLayer(const JsonValue& root, const std::function<bool(int rankId)>& hasRank) {
    organVoicing.clear();
    voicingRankIds.clear();
    organSampleSetId = organ::computeSampleSetId(root);
    voicingPerspectiveIds = {};
    int perspectives = 0;
    if (const JsonValue* organ = organ::optionalObjectMember(root, "organ")) {
        if (const auto* list = organ::arrayMember(*organ, "perspectives")) {
            for (const JsonValue& p : *list) {
                // Perspectives beyond the fixed array size are ignored.
                if (perspectives == kMaxPerspectiveCount) break;
                voicingPerspectiveIds[static_cast<std::size_t>(perspectives++)] = jsonStringOrEmpty(p.find("id"));
            }
        }
    }
    // Must be set before the ranks are read, because addVoicingObject takes its loop bound from
    // it.
    perspectiveCount = std::clamp(perspectives, 1, kMaxPerspectiveCount);
    const JsonValue* defaults = root.find("voicingDefaults");
    const auto* ranks = organ::arrayMember(root, "ranks");
    // Without ranks the layer stays empty, but the sample set id and perspectives are already set.
    if (ranks == nullptr) return;
    for (const JsonValue& rank : *ranks) {
        organ::requireObject(rank);
        const JsonValue* idValue = rank.find("id");
        if (idValue == nullptr || !idValue->isNumber()) continue;
        const int id = organ::truncateToInt(idValue->number);
        if (!hasRank(id)) continue;
        voicingRankIds.push_back(id);
        VoicingValues r;
        r.baseHarm = jsonNumberOr(&rank, "baseHarm", 8);
        // Defaults go first, so that a low-pass frequency of the rank replaces the default one.
        addVoicingObject(r, defaults, true);
        addVoicingObject(r, rank.find("voicing"), true);
        // The rank's own sum is stored under note -1, which also makes the whole rank a known key
        // for profiles.
        organVoicing[{id, -1}] = r;
        const auto* pipes = organ::arrayMember(rank, "pipes");
        if (pipes == nullptr) continue;
        for (const JsonValue& pipe : *pipes) {
            organ::requireObject(pipe);
            const JsonValue* note = pipe.find("note");
            if (note == nullptr || !note->isNumber()) continue;
            // Each pipe starts from the finished rank values, so its entry is complete and nobody
            // has to add the rank's again. If a note is listed twice, the later pipe overwrites
            // the earlier.
            VoicingValues p = r;
            if (const JsonValue* h = organ::finiteNumberMember(pipe, "baseHarm")) p.baseHarm = h->number;
            addVoicingObject(p, pipe.find("voicing"), true);
            organVoicing[{id, organ::truncateToInt(note->number)}] = p;
        }
    }
}

// A designer entry replaces the organ's entry as a whole; the two are not added. A pipe with no
// entry of its own gets zeros, not the values of its rank under note -1.
const VoicingValues& OrganVoicing::organVoicingFor(int rankId, int note) const {
    if (auto it = designerVoicing.find({rankId, note}); it != designerVoicing.end()) return it->second;
    if (auto it = organVoicing.find({rankId, note}); it != organVoicing.end()) return it->second;
    return kZero;
}

// Returns the exact entry only. Unlike the organ layer, user entries of a pipe do not include
// those of the rank, so a caller wanting the total adds both.
const VoicingValues& OrganVoicing::userVoicingFor(int rankId, int note) const {
    if (auto it = userVoicing.find({rankId, note}); it != userVoicing.end()) return it->second;
    return kZero;
}

// Sums the user's rank and pipe entries for one column. Column 0 is pitch, the next count columns
// are gain per perspective, and those after are tone gain. With three perspectives, column 2 gives
// the gain of index 1, and column 5 the tone gain of index (5 - 1) % 3 = 1. The note has to be a
// pipe's, since -1 would count the rank entry twice.
double OrganVoicing::pipePerspectiveLevel(int rankId, int note, int column) const {
    const VoicingValues& rank = userVoicingFor(rankId, -1);
    const VoicingValues& pipe = userVoicingFor(rankId, note);
    const int count = std::clamp(perspectiveCount, 1, kMaxPerspectiveCount);
    if (column <= 0) return rank.pitchCents + pipe.pitchCents;
    if (column <= count) {
        const auto i = static_cast<std::size_t>(column - 1);
        return rank.gainDb + rank.perspectiveGainDb[i] + pipe.gainDb + pipe.perspectiveGainDb[i];
    }
    const auto i = static_cast<std::size_t>((column - 1) % count);
    return rank.toneGainDb[i] + pipe.toneGainDb[i];
}

// Writes the user layer only. baseHarm and lowpassHz are not part of the profile, so a value set
// there would not survive saving and reading.
std::string formatVoicingProfile(const OrganVoicing& voicing) {
    std::string out = "{\n";
    out += "  \"format\": \"sonnarius-voicing-profile\",\n";
    out += "  \"schemaVersion\": 2,\n";
    out += "  \"sampleSetId\": \"" + escapeJsonString(voicing.organSampleSetId) + "\",\n";
    out += "  \"entries\": [\n";
    const auto used = static_cast<std::size_t>(std::clamp(voicing.perspectiveCount, 1, kMaxPerspectiveCount));
    bool first = true;
    for (const auto& [key, v] : voicing.userVoicing) {
        // Skipped before the comma is dealt with, so neutral entries leave no stray separator
        // behind.
        if (v.isNeutral()) continue;
        if (!first) out += ",\n";
        first = false;
        // Appended piece by piece: a literal + temporary string trips a false -Wrestrict in GCC 12's
        // optimised builds.
        out.append("    {\"rank\":")
            .append(std::to_string(key.first))
            .append(",\"note\":")
            .append(std::to_string(key.second))
            .append(",\"pitchCents\":")
            .append(number10(v.pitchCents))
            .append(",\"gainDb\":")
            .append(number10(v.gainDb))
            .append(",\"perspectives\":{");
        for (std::size_t i = 0; i < used; ++i) {
            if (i > 0) out += ",";
            out.append("\"")
                .append(escapeJsonString(voicing.voicingPerspectiveIds[i]))
                .append("\":{\"gainDb\":")
                .append(number10(v.perspectiveGainDb[i]))
                .append(",\"toneGainDb\":")
                .append(number10(v.toneGainDb[i]))
                .append(",\"toneFreqOctaves\":")
                .append(number10(v.toneFreqOctaves[i]))
                .append(",\"presenceGainDb\":")
                .append(number10(v.presenceGainDb[i]))
                .append(",\"presenceFreqOctaves\":")
                .append(number10(v.presenceFreqOctaves[i]))
                .append("}");
        }
        out += "}}";
    }
    out += "\n  ]\n}\n";
    return out;
}

// Builds a separate map and leaves the given voicing alone, so a throw halfway through costs the
// caller nothing. Bad identity, unknown pipes and values out of range refuse the whole profile,
// not just the entry.
VoicingMap readVoicingProfile(const std::string& text, const OrganVoicing& voicing) {
    const JsonValue root = parseJson(text);
    organ::requireObject(root);
    const JsonValue* format = root.find("format");
    if (format == nullptr || !format->isString() || format->text != "sonnarius-voicing-profile")
        throw std::runtime_error("Wrong format");
    const JsonValue* version = root.find("schemaVersion");
    const JsonValue* id = root.find("sampleSetId");
    // The fraction is cut off before comparing, so 2.5 passes as schema 2 while 1.9 does not.
    if (version == nullptr || !version->isNumber() || std::trunc(version->number) != 2 || id == nullptr ||
        !id->isString())
        throw std::runtime_error("Voicing profile lacks a verifiable sampleset identity (schema 2 required)");
    if (id->text != voicing.organSampleSetId)
        throw std::runtime_error("Voicing profile belongs to a different sampleset");

    VoicingMap result;
    const auto* entries = organ::arrayMember(root, "entries");
    if (entries == nullptr) return result;
    const auto used = static_cast<std::size_t>(std::clamp(voicing.perspectiveCount, 1, kMaxPerspectiveCount));
    for (const JsonValue& entry : *entries) {
        organ::requireObject(entry);
        const JsonValue* rank = entry.find("rank");
        const JsonValue* note = entry.find("note");
        // An entry without a numeric rank and note names no pipe and is skipped, not refused.
        if (rank == nullptr || !rank->isNumber() || note == nullptr || !note->isNumber()) continue;
        const PipeKey key{organ::truncateToInt(rank->number), organ::truncateToInt(note->number)};
        // Only keys of the organ layer are known, including note -1 for each rank kept there.
        if (!voicing.organVoicing.contains(key)) throw std::runtime_error("Unknown pipe in profile");
        VoicingValues v;
        v.pitchCents = finiteOrZero(entry, "pitchCents");
        v.gainDb = finiteOrZero(entry, "gainDb");
        // The limits themselves are allowed: 1200 cents passes, 1200.5 throws.
        if (std::fabs(v.pitchCents) > 1200 || std::fabs(v.gainDb) > 60)
            throw std::runtime_error("Invalid pitch or gain in profile");
        if (const JsonValue* perspectives = organ::optionalObjectMember(entry, "perspectives")) {
            for (std::size_t i = 0; i < used; ++i) {
                // Only the organ's own perspectives are looked up, so others in the profile are
                // ignored, and one that is missing keeps its zeros.
                const JsonValue* member = perspectives->find(voicing.voicingPerspectiveIds[i]);
                if (member == nullptr) continue;
                organ::requireObject(*member);
                v.perspectiveGainDb[i] = finiteOrZero(*member, "gainDb");
                v.toneGainDb[i] = finiteOrZero(*member, "toneGainDb");
                v.toneFreqOctaves[i] = finiteOrZero(*member, "toneFreqOctaves");
                v.presenceGainDb[i] = finiteOrZero(*member, "presenceGainDb");
                v.presenceFreqOctaves[i] = finiteOrZero(*member, "presenceFreqOctaves");
                if (std::fabs(v.perspectiveGainDb[i]) > 60 || std::fabs(v.toneGainDb[i]) > 36 ||
                    std::fabs(v.presenceGainDb[i]) > 36 || std::fabs(v.toneFreqOctaves[i]) > 8 ||
                    std::fabs(v.presenceFreqOctaves[i]) > 8)
                    throw std::runtime_error("Invalid value range");
            }
        }
        // The last entry of a key decides. A neutral one therefore removes what an earlier entry
        // stored: a gain of 3 followed by a gain of 0 for the same pipe leaves no entry.
        if (v.isNeutral()) {
            result.erase(key);
        } else {
            result[key] = v;
        }
    }
    return result;
}

}  // namespace sonnarius::settings
