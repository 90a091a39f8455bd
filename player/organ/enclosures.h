#pragma once
#include <array>
#include <map>
#include <string>
#include <vector>

#include "common/json_value.h"
#include "player/organ/perspective_limit.h"

// The expression hardware of organ.json that the voice engine models: swell boxes
// ("enclosures") and rank dampers.
namespace sonnarius::organ {

struct EnclosurePerspective {
    double gainDb = 0;
    double highShelfGainDb = 0;
    double highShelfFreqHz = 3000;
};

struct EnclosureConfig {
    std::string id;
    std::string name;
    std::string positionPath;  // the logic property of the swell pedal
    int rankExpression = 0;    // ranks whose "expression" equals it sound through this box
    PerPerspective<EnclosurePerspective> perspective{};
};

inline constexpr std::size_t kMaxEnclosures = 4;

// The enabled swell boxes in document order. Throws std::runtime_error with the loader's
// messages; no partial result.
std::vector<EnclosureConfig> loadEnclosures(const std::string& documentText,
                                            const std::vector<std::string>& perspectiveIds);

struct DamperSettings {
    double decayMs = 0;
    std::string enablePath;
};

// Rank id → damper; ranks without a valid damper are left out. Throws "Expected JSON object"
// only when the root or a rank element is not an object.
std::map<int, DamperSettings> loadDamperSettings(const JsonValue& root);

}  // namespace sonnarius::organ
