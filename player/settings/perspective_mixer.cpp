/*
 * Converts the mixer's flat array of levels and delays into a small JSON document for one organ
 * and back. Saving collects entries with mixerPerspectives, formats them and writes the text to
 * the preference store. Loading takes the same entries as defaults, lets readPerspectiveMixer lay
 * the stored numbers over them, then copies the outcome into the array and, if there is one, the
 * view. Stored values are matched by perspective id, not by position, and the sample set id ties a
 * document to its organ.
 */
#include "player/settings/perspective_mixer.h"

#include <cmath>

#include "common/json_escape.h"
#include "common/json_parser.h"
#include "common/mutex.h"
#include "platform/debug_output.h"

namespace sonnarius::settings {

namespace {
// A missing member, a non-number and a fraction such as 2.5 all fail, while both bounds pass.
// Values accepted here convert to int without loss.
bool wholeWithin(const JsonValue* v, double low, double high) {
    return v != nullptr && v->isNumber() && std::isfinite(v->number) && v->number == std::trunc(v->number) &&
           v->number >= low && v->number <= high;
}
}  // namespace

std::vector<PerspectiveMixerEntry> mixerPerspectives(const std::vector<std::string>& organPerspectiveIds,
                                                     const MixerValues& values) {
    std::vector<PerspectiveMixerEntry> entries;
    // The index stays the organ's own position even when an empty id is skipped: ids "a", "", "c"
    // give two entries, the second with its values from slots 4 and 5.
    for (std::size_t i = 0; i < organPerspectiveIds.size() && i < organ::kMaxPerspectives; ++i) {
        if (organPerspectiveIds[i].empty()) continue;
        entries.push_back({organPerspectiveIds[i], values[2 * i], values[2 * i + 1]});
    }
    return entries;
}

std::string writePerspectiveMixer(const std::string& sampleSetId, const std::vector<PerspectiveMixerEntry>& entries) {
    std::string out = "{\n";
    out += "  \"format\": \"sonnarius-perspective-mixer\",\n";
    out += "  \"schemaVersion\": 1,\n";
    out += "  \"sampleSetId\": \"" + escapeJsonString(sampleSetId) + "\",\n";
    out += "  \"perspectives\": {\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const PerspectiveMixerEntry& e = entries[i];
        out += "    \"" + escapeJsonString(e.id) + "\": {\"gainDb\": " + std::to_string(e.gainDb) +
               ", \"delayMs\": " + std::to_string(e.delayMs) + "}";
        out += i + 1 < entries.size() ? ",\n" : "\n";
    }
    out += "  }\n}\n";
    return out;
}

bool readPerspectiveMixer(const std::string& text, const std::string& sampleSetId,
                          const std::vector<PerspectiveMixerEntry>& defaults,
                          std::vector<PerspectiveMixerEntry>& result) {
    JsonValue root;
    try {
        root = parseJson(text);
    } catch (const std::exception&) {
        return false;
    }
    if (!root.isObject()) return false;
    const JsonValue* format = root.find("format");
    const JsonValue* version = root.find("schemaVersion");
    const JsonValue* id = root.find("sampleSetId");
    const JsonValue* perspectives = root.find("perspectives");
    if (format == nullptr || !format->isString() || format->text != "sonnarius-perspective-mixer") return false;
    if (version == nullptr || !version->isNumber() || version->number != 1) return false;
    if (sampleSetId.empty() || id == nullptr || !id->isString() || id->text != sampleSetId) return false;
    if (perspectives == nullptr || !perspectives->isObject()) return false;
    // Every stored member is checked before anything is copied, even one whose id this organ
    // lacks, so a single bad value refuses the document and leaves `result` untouched.
    for (const auto& [name, member] : perspectives->members) {
        if (!member.isObject()) return false;
        if (!wholeWithin(member.find("gainDb"), -40, 6) || !wholeWithin(member.find("delayMs"), 0, 50)) return false;
    }
    std::vector<PerspectiveMixerEntry> copy = defaults;
    // Perspectives without a stored member keep their default, and stored ids unknown to
    // `defaults` are dropped. The finds need no null check because the loop above has already
    // required both numbers.
    for (PerspectiveMixerEntry& e : copy) {
        const auto it = perspectives->members.find(e.id);
        if (it == perspectives->members.end()) continue;
        e.gainDb = static_cast<int>(it->second.find("gainDb")->number);
        e.delayMs = static_cast<int>(it->second.find("delayMs")->number);
    }
    result = std::move(copy);
    return true;
}

void loadPerspectiveMixerPrefs(const std::vector<std::string>& organPerspectiveIds, const std::string& sampleSetId,
                               PreferenceStore& store, MixerValues& values, PerspectiveMixerView* view) {
    if (organPerspectiveIds.empty() || sampleSetId.empty()) return;
    const std::string text = store.get("perspectiveMixer");
    if (text.empty()) return;
    std::vector<PerspectiveMixerEntry> result;
    if (!readPerspectiveMixer(text, sampleSetId, mixerPerspectives(organPerspectiveIds, values), result)) {
        debugOutput("Sonnarius: invalid or foreign mixer settings ignored\n");
        return;
    }
    // A perspective with an empty id matches no entry, as mixerPerspectives leaves those out, so
    // its two slots keep their values.
    for (std::size_t i = 0; i < organPerspectiveIds.size() && i < organ::kMaxPerspectives; ++i) {
        for (const PerspectiveMixerEntry& e : result) {
            if (e.id != organPerspectiveIds[i]) continue;
            const int level = static_cast<int>(2 * i);
            values[2 * i] = e.gainDb;
            values[2 * i + 1] = e.delayMs;
            if (view != nullptr) {
                // The slider must move before its update, because the update reads the position
                // back into the mixer values; the other way round, the old position would replace
                // the restored number.
                view->setSliderPosition(level, e.gainDb);
                view->setSliderPosition(level + 1, e.delayMs);
                view->updateMixerSlider(level);
                view->updateMixerSlider(level + 1);
            }
            break;
        }
    }
}

void savePerspectiveMixerPrefs(const std::vector<std::string>& organPerspectiveIds, const std::string& sampleSetId,
                               PreferenceStore& store, const MixerValues& values) {
    // A document without a sample set id could not be restored, as readPerspectiveMixer refuses an
    // empty one.
    if (sampleSetId.empty()) return;
    const std::string text = writePerspectiveMixer(sampleSetId, mixerPerspectives(organPerspectiveIds, values));
    LockGuard lock(store.mutex());
    if (!store.writeValue("perspectiveMixer", text))
        debugOutput("Sonnarius: organ preferences (perspective mixer) not saved\n");
}

}  // namespace sonnarius::settings
