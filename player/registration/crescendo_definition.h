#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "common/json_value.h"

// The crescendo as the organ project configures it: the section "crescendo" and the "cresc" stage
// of every stop and coupler. Any thread.
namespace sonnarius::registration {

struct CrescendoMember {
    std::string crescendoPath;  // "<entity>.crescendo_active", written by the crescendo
    std::string selectedPath;   // "<entity>.selected", drawn too in the visible mode
    std::string name;           // what the windows show
    std::int32_t stage = 0;     // the first stage at which the member sounds; 0: never
};

struct CrescendoDefinition {
    std::string organId;
    std::int32_t steps = 0;  // 1..128 when enabled, 0 when disabled
    std::string mode = "blind";
    std::string positionPath = "crescendo_control.position";
    std::string enablePath = "crescendo_control.enabled";
    bool enableInverted = false;
    std::vector<CrescendoMember> members;  // all stops in document order, then all couplers
};

// Reads the organ project's text. Throws std::runtime_error with the parser's message or one of
// "crescendo: organ.id missing", "crescendo: negative stage in <id>", "crescendo: steps must be
// 1..128", "crescendo: mode must be blind or visible", "crescendo: control paths must not be
// empty", "crescendo: stage exceeds steps for <name>". A disabled crescendo (no "cresc" stage above
// 0, or "enabled" false) has steps 0 and no members and is not checked further.
CrescendoDefinition readCrescendoDefinition(const std::string& organText);

// Appends one member per element of `array` (stops: derived ones skipped; elements without an id
// skipped) and raises `maximumStage` to the highest stage seen.
void addCrescendoMembers(CrescendoDefinition& definition, std::int32_t& maximumStage, const JsonValue* array,
                         const std::string& entityPrefix);

}  // namespace sonnarius::registration
