/*
 * Turns one organ's tuning choice into a JSON line and back. The writer puts values out as they
 * are; limits are applied on reading, where each member is checked by itself over a copy of the
 * defaults. The format name and the sample-set identity decide first whether the document counts
 * at all.
 */
#include "player/settings/tuning_settings.h"

#include <algorithm>
#include <cmath>

#include "common/json_escape.h"
#include "common/json_parser.h"
#include "common/number_text.h"

namespace sonnarius::settings {

int clampTranspose(double value) {
    // Tested first because a NaN would pass through the clamp. Infinity therefore gives 0, not 12.
    if (!std::isfinite(value)) return 0;
    // Clamping before the cast keeps a huge value within int range: 1e300 becomes 12, and -2.5
    // becomes -3.
    return static_cast<int>(std::round(std::clamp(value, -12.0, 12.0)));
}

std::string writeTuningSettings(const TuningSettings& s, const std::string& identity) {
    std::string out = "{\"format\":\"sonnarius-tuning-settings\",\"schemaVersion\":1";
    // The reader compares this with the identity it is given, so one organ's settings are not
    // applied to another.
    out += ",\"sampleSetId\":" + jsonQuoted(identity);
    out += ",\"temperament\":" + jsonQuoted(s.temperament);
    out += ",\"a1Mode\":" + jsonQuoted(s.a1Mode);
    out += ",\"manualA1Hz\":" + formatGeneral(s.manualA1Hz, 8);
    out += ",\"flueRandomPercent\":" + std::to_string(s.flueRandomPercent);
    out += ",\"reedRandomPercent\":" + std::to_string(s.reedRandomPercent);
    out += ",\"attractionRelativePercent\":" + std::to_string(s.attractionRelativePercent);
    out += ",\"attractionTimeMs\":" + std::to_string(s.attractionTimeMs);
    out += ",\"windRelativePercent\":" + std::to_string(s.windRelativePercent);
    out += ",\"transpose\":" + std::to_string(s.transpose);
    out += "}\n";
    return out;
}

TuningSettings readTuningSettings(const std::string& text, const std::string& identity, const TuningSettings& defaults,
                                  const std::vector<CustomTemperament>& customs) {
    try {
        const JsonValue root = parseJson(text);
        const JsonValue* format = root.find("format");
        const JsonValue* id = root.find("sampleSetId");
        if (format == nullptr || !format->isString() || format->text != "sonnarius-tuning-settings") return defaults;
        if (id == nullptr || !id->isString() || id->text != identity) return defaults;

        TuningSettings s = defaults;
        // Transpose does not start from `defaults`: a matching document without a numeric
        // transpose gives 0.
        s.transpose = 0;
        if (const JsonValue* t = root.find("temperament"); t != nullptr && t->isString()) {
            // An id that names neither a built-in row nor an entry of `customs`, such as a custom
            // temperament since removed, leaves the default in place.
            if (t->text == kOriginalTemperament || findTemperament(t->text) != nullptr ||
                findCustomTemperament(customs, t->text) != nullptr)
                s.temperament = t->text;
        }
        if (const JsonValue* m = root.find("a1Mode"); m != nullptr && m->isString()) {
            if (m->text == "original" || m->text == "fixed440" || m->text == "manual") s.a1Mode = m->text;
        }
        // A value outside the range is ignored, not moved to the nearest limit: 349 keeps the
        // default a1 and does not become 350.
        if (const JsonValue* hz = root.find("manualA1Hz");
            hz != nullptr && hz->isNumber() && std::isfinite(hz->number) && hz->number >= 350 && hz->number <= 500)
            s.manualA1Hz = hz->number;
        s.flueRandomPercent = jsonIntClamped(root, "flueRandomPercent", 0, 100, false);
        s.reedRandomPercent = jsonIntClamped(root, "reedRandomPercent", 0, 100, false);
        s.attractionRelativePercent =
            jsonIntClamped(root, "attractionRelativePercent", defaults.attractionRelativePercent, 200, true);
        s.attractionTimeMs = jsonIntClamped(root, "attractionTimeMs", defaults.attractionTimeMs, 5000, true);
        s.windRelativePercent = jsonIntClamped(root, "windRelativePercent", defaults.windRelativePercent, 200, true);
        if (const JsonValue* t = root.find("transpose"); t != nullptr && t->isNumber())
            s.transpose = clampTranspose(t->number);
        return s;
    } catch (const std::exception&) {
        // Members are collected in a local copy, so an exception halfway through leaves no partly
        // read settings behind.
        return defaults;
    }
}

}  // namespace sonnarius::settings
