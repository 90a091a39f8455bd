/*
 * Multiplies the ranks of an organ document and extends the stops' mappings so that the copies
 * sound with their originals. All ids are checked first to find one step larger than any of them;
 * ranks and mappings then both add the same multiple of that step, which is what keeps them
 * linked. The tree is edited in place and written out at the end.
 */
#include "launcher/pack/rank_copies.h"

#include <cmath>
#include <stdexcept>
#include <vector>

#include "launcher/pack/launcher_json.h"

namespace sonnarius::pack {

namespace {

constexpr double kLargestRankId = 2147483647.0;

JsonValue rankIdValue(double id) {
    JsonValue v;
    v.kind = JsonKind::Number;
    v.number = id;
    return v;
}

// A rank id as a whole number, or -1 when it is none the copies could be numbered from.
double wholeId(const JsonValue* id) {
    // The copies' ids come from adding to this number, so fractions are refused. Valid ids are
    // never negative, which leaves -1 free as the failure mark.
    if (id == nullptr || !id->isNumber() || !std::isfinite(id->number) || id->number < 0.0 ||
        id->number > kLargestRankId || std::floor(id->number) != id->number)
        return -1.0;
    return id->number;
}

}  // namespace

std::string makeRankCopies(std::string_view organText, std::uint32_t copies, std::string& error) {
    if (copies < 1 || copies > kMostRankCopies) {
        error = "rank copies: " + std::to_string(copies) + " copies asked, 1 to " + std::to_string(kMostRankCopies) +
                " possible";
        return {};
    }
    JsonValue doc;
    try {
        doc = parseJsonText(organText);
    } catch (const std::exception& e) {
        error = std::string("rank copies: ") + e.what();
        return {};
    }
    // Membership is tested first because the index operator would otherwise add an empty member to
    // the document.
    JsonValue* ranks = doc.isObject() && doc.members.count("ranks") ? &doc.members["ranks"] : nullptr;
    JsonValue* stops = doc.isObject() && doc.members.count("stops") ? &doc.members["stops"] : nullptr;
    if (ranks == nullptr || !ranks->isArray() || ranks->elements.empty() || stops == nullptr || !stops->isArray()) {
        error = "rank copies: the organ has no ranks or no stops";
        return {};
    }
    double largest = 0.0;
    for (const JsonValue& rank : ranks->elements) {
        const double id = wholeId(findJsonMember(rank, "id"));
        if (id < 0.0) {
            error = "rank copies: a rank id is not a whole number from 0 to 2147483647";
            return {};
        }
        largest = std::max(largest, id);
    }
    // Ids 1, 2 and 5 give a step of 6: the first added set gets 7, 8 and 11, the next 13, 14 and
    // 17. No two sets can overlap, since each spans less than one step.
    const double step = largest + 1.0;
    // Tests the highest id that will be given out, before anything is changed. With three copies
    // in the example that is 5 + 6 * 2 = 17.
    if (largest + step * (copies - 1) > kLargestRankId) {
        error = "rank copies: the copies' ids would pass 2147483647";
        return {};
    }

    // A snapshot, because appending to the list while walking it would invalidate the iteration
    // and copy the copies again.
    const std::vector<JsonValue> originals = ranks->elements;
    for (std::uint32_t c = 1; c < copies; ++c) {
        for (const JsonValue& rank : originals) {
            JsonValue copy = rank;
            copy.members.erase("voicingImportedDefaults");
            copy.members.erase("legacy");
            copy.members["id"] = rankIdValue(wholeId(findJsonMember(rank, "id")) + step * c);
            JsonValue& name = copy.members["name"];
            // The original counts as number 1, so the first added copy is marked (2). A name that
            // is not a string is left alone.
            if (name.kind == JsonKind::String) name.text += " (" + std::to_string(c + 1) + ")";
            ranks->elements.push_back(std::move(copy));
        }
    }
    for (JsonValue& stop : stops->elements) {
        if (!stop.isObject() || stop.members.count("mappings") == 0 || !stop.members["mappings"].isArray()) continue;
        JsonValue& mappings = stop.members["mappings"];
        // Taken for the same reason as the snapshot of the ranks.
        const std::vector<JsonValue> own = mappings.elements;
        for (std::uint32_t c = 1; c < copies; ++c) {
            for (const JsonValue& mapping : own) {
                const double id = wholeId(findJsonMember(mapping, "rankId"));
                // A mapping without a usable rankId stays as it is but gets no copies.
                if (id < 0.0) continue;
                JsonValue copy = mapping;
                // Uses the same step and c as the rank loop, so the new mapping points at the copy
                // made there.
                copy.members["rankId"] = rankIdValue(id + step * c);
                mappings.elements.push_back(std::move(copy));
            }
        }
    }
    std::string out;
    out.reserve(organText.size() * copies);
    writeJsonValue(out, doc);
    return out;
}

}  // namespace sonnarius::pack
