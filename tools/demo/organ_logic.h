#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "player/organ/organ.h"

namespace sonnarius::demo {

// The registration aids a logic carries beside the stops: the crescendo's per-member
// "crescendo_active" inputs and its control ("crescendo_control.position" 0..1,
// "crescendo_control.enabled"), and the historical combinations' triggers, selections (one
// exclusive group released by "romantic_cancel.pressed") and program switches. A stop or coupler
// then engages while it is selected, the crescendo has it, or the selected combination's program
// draws it.
struct LogicAids {
    std::vector<std::string> crescendoEntities;  // "stop_<id>" / "coupler_<id>"
    struct Combination {
        std::string id;
        std::vector<std::string> entities;  // every switch a program may draw
        std::vector<bool> factory;          // per entity: the program's initial value
    };
    std::vector<Combination> combinations;
    // The sampled tremulants' ids: each gets "tremulant_<id>.pressed" (an input) and
    // "tremulant_<id>.selected" (a state its press toggles), all released by
    // "tremulant_control.cancel".
    std::vector<std::string> tremulants;
};

// A logic document ("sonnarius-organ-logic", schema 1) that plays the organ exactly as direct
// routing does: one "down" input per key of every manual (MIDI 36..96), one "selected" input per
// stop and coupler, and per pipe an "active" property that is true while an engaged stop sounds
// it from a held key of its own manual (unless an engaged unison-off coupler silences that
// manual) or from a key coupled one level deep by an engaged coupler. `swellPedals` adds one
// float input per path ("<entity>.<property>", open at 1) for the swell boxes' pedals.
std::string makeOrganLogicJson(const organ::Organ& organ, const std::vector<std::string>& swellPedals = {},
                               const LogicAids& aids = {});
// The same for an organ project document (read with the organ project's own rules), with a pedal
// for the position path of every swell box the document declares, the crescendo, historical
// combinations and sampled tremulants the document configures.
std::string makeOrganLogicJson(std::string_view organDocument);

}  // namespace sonnarius::demo
