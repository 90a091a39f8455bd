#pragma once
#include <string>
#include <vector>

#include "player/settings/custom_temperament.h"

namespace sonnarius::settings {

// The user's tuning choice for one organ, stored under the preference key "tuning".
struct TuningSettings {
    std::string temperament = "original";  // "original", a built-in id or a custom id
    std::string a1Mode = "original";       // "original", "fixed440" or "manual"
    double manualA1Hz = 440;               // 350..500, used in mode "manual"
    int transpose = 0;                     // semitones, -12..12
    int flueRandomPercent = 0;             // 0..100
    int reedRandomPercent = 0;             // 0..100
    int attractionRelativePercent = 100;   // 0..200
    int attractionTimeMs = 5000;           // 0..5000
    int windRelativePercent = 100;         // 0..200

    bool operator==(const TuningSettings&) const = default;
};

// 0 for a non-finite value, else limited to -12..12 and rounded half away from zero.
int clampTranspose(double value);

// The one-line "sonnarius-tuning-settings" document, members in fixed order, ending in LF.
std::string writeTuningSettings(const TuningSettings& settings, const std::string& identity);

// The stored settings over `defaults`; never fails. A malformed document, another format or
// another identity gives `defaults` unchanged; unusable members keep their default.
TuningSettings readTuningSettings(const std::string& text, const std::string& identity, const TuningSettings& defaults,
                                  const std::vector<CustomTemperament>& customs);

}  // namespace sonnarius::settings
