#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_value.h"

// The documents of the held-keys test, derived from the pack's organ: a reduced organ in which
// each manual under test has one stop sounding a fixed number of copies of its complete ranks over
// the whole keyboard, its effect defaults, and the simplest logic that wires keys and stops to
// those pipes. Pure functions on document texts; any thread. Each returns the empty text with
// `error` set when it fails.
namespace sonnarius::pack {

// One stop "hold-<m>" per manual m with `ranksPerManual` ranks, copies (ids m x 1000 + j, names
// "H<m>-<j> <name>") of the manual's complete ranks: not percussive, pipes covering the notes 36 to
// 96, each with a Main file for every perspective.
std::string makeHoldOrgan(std::string_view organText, const std::vector<std::int32_t>& manuals,
                          std::int32_t ranksPerManual, std::string& error);

// Sets organ.windModel.defaultEffectPercent and organ.pipeCoupling.defaultStrengthPercent; a
// negative percent leaves its key alone.
std::string patchOrganEffects(std::string_view organText, std::int32_t windEffectPercent,
                              std::int32_t couplingStrengthPercent, std::string& error);
void setEffectPercent(JsonValue& object, const std::string& section, const std::string& key, std::int32_t value);

// Manual, key, stop and pipe entities: every key an input, every stop a state, every pipe of a
// mapped rank active while its stop and its key on the stop's manual are effective.
std::string makeHoldLogic(std::string_view organText, std::string& error);

}  // namespace sonnarius::pack
