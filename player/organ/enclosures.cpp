/*
 * Turns the swell box and damper parts of the organ document into plain settings structs. The two
 * loaders work apart: the enclosure loader parses the text itself and throws on the first bad
 * enabled box, while the damper loader takes a tree that is already parsed and passes over ranks
 * whose damper is unusable. Both build a local result and return it at the end, so a throw leaves
 * the caller without a partial list.
 */
#include "player/organ/enclosures.h"

#include <cmath>
#include <stdexcept>

#include "common/json_parser.h"
#include "player/organ/json_reading.h"

namespace sonnarius::organ {

namespace {

[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

// Both bounds are inclusive; the finite test refuses NaN and infinities.
bool within(double v, double low, double high) { return std::isfinite(v) && v >= low && v <= high; }

EnclosurePerspective readPerspective(const JsonValue& perspectives, const std::string& id) {
    const JsonValue* member = perspectives.find(id);
    if (member == nullptr || !member->isObject()) fail("Schwellwerk missing perspective " + id);
    const JsonValue* gain = member->find("gainDb");
    const JsonValue* shelfGain = member->find("highShelfGainDb");
    const JsonValue* shelfFreq = member->find("highShelfFreqHz");
    // All three numbers must be given: the struct's defaults, such as the 3000 Hz shelf, never
    // stand in for a missing one here.
    if (gain == nullptr || !gain->isNumber() || shelfGain == nullptr || !shelfGain->isNumber() ||
        shelfFreq == nullptr || !shelfFreq->isNumber())
        fail("Incomplete Schwellwerk parameters: " + id);
    // Both gains stop at 0 dB, so a box can only attenuate: a gainDb of -12 passes, 3 throws.
    if (!within(gain->number, -90, 0) || !within(shelfGain->number, -60, 0) || !within(shelfFreq->number, 40, 20000))
        fail("Schwellwerk parameters out of range: " + id);
    return {gain->number, shelfGain->number, shelfFreq->number};
}

}  // namespace

std::vector<EnclosureConfig> loadEnclosures(const std::string& documentText,
                                            const std::vector<std::string>& perspectiveIds) {
    const JsonValue root = parseJson(documentText);
    requireObject(root);
    std::vector<EnclosureConfig> boxes;
    const JsonValue* list = root.find("enclosures");
    if (list == nullptr) return boxes;
    if (!list->isArray()) fail("enclosures must be an array");
    // Disabled entries count here too: five entries throw even when one of them is switched off.
    if (list->elements.size() > kMaxEnclosures) fail("Maximum 4 Schwellwerke unterstützt");
    for (const JsonValue& entry : list->elements) {
        if (!entry.isObject()) fail("Invalid enclosure entry");
        const JsonValue* enabled = entry.find("enabled");
        // Only a boolean false skips an entry; a missing or non-boolean "enabled" leaves it on.
        // The skip comes before the checks below, so a disabled box may be incomplete.
        if (enabled != nullptr && enabled->isBool() && !enabled->boolean) continue;
        EnclosureConfig box;
        box.id = jsonStringOrEmpty(entry.find("id"));
        box.name = jsonStringOrEmpty(entry.find("name"));
        box.positionPath = jsonStringOrEmpty(entry.find("positionPath"));
        box.rankExpression = memberIntOr(entry, "rankExpression", 0);
        // The fallback 0 for a missing number fails here, as does 0.9, which truncates to 0.
        if (box.id.empty() || box.positionPath.empty() || box.rankExpression <= 0)
            fail("Schwellwerk requires id, positionPath and positive rankExpression");
        // Ranks find their box by this number, so two boxes may not share it. Skipped entries are
        // not in the list and reserve neither id nor number.
        for (const EnclosureConfig& earlier : boxes) {
            if (earlier.id == box.id || earlier.rankExpression == box.rankExpression)
                fail("Schwellwerk IDs and Rank.expression must be unique");
        }
        const JsonValue* perspectives = entry.find("perspectives");
        if (perspectives == nullptr || !perspectives->isObject()) fail("Schwellwerk needs perspectives object");
        // Slot i belongs to perspectiveIds[i]; slots past the end of the id list keep their
        // defaults.
        for (std::size_t i = 0; i < perspectiveIds.size() && i < box.perspective.size(); ++i)
            box.perspective[i] = readPerspective(*perspectives, perspectiveIds[i]);
        boxes.push_back(std::move(box));
    }
    return boxes;
}

std::map<int, DamperSettings> loadDamperSettings(const JsonValue& root) {
    requireObject(root);
    std::map<int, DamperSettings> dampers;
    const auto* ranks = arrayMember(root, "ranks");
    if (ranks == nullptr) return dampers;
    for (const JsonValue& rank : *ranks) {
        requireObject(rank);
        const JsonValue* id = rank.find("id");
        const JsonValue* damper = rank.find("damper");
        if (id == nullptr || !id->isNumber() || damper == nullptr || !damper->isObject()) continue;
        const JsonValue* decay = damper->find("decayMs");
        if (decay == nullptr || !decay->isNumber() || !std::isfinite(decay->number) || decay->number <= 0) continue;
        // A later rank with the same truncated id replaces the earlier damper: ids 3 and 3.7 both
        // land on 3.
        dampers[truncateToInt(id->number)] =
            DamperSettings{decay->number, jsonStringOrEmpty(damper->find("enablePath"))};
    }
    return dampers;
}

}  // namespace sonnarius::organ
