#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "player/logic/direct_routing.h"
#include "player/registration/setter.h"

namespace sonnarius::tool {

// One line of a render script.
struct RenderScriptEvent {
    enum class Kind { Key, Switch, AllOff, Swell, Setter, SetterSave, SetterLoad };
    Kind kind = Kind::Key;
    std::uint64_t timeMs = 0;
    bool on = false;
    std::uint8_t note = 0;
    std::uint8_t channel = 0;       // 0..15
    std::int32_t switchIndex = -1;  // the switch, or the swell box's index
    double position = 1.0;          // a swell pedal's position, 0 closed .. 1 open
    registration::SetterCommand setter;  // a setter command (kind, value, manual, SET)
    std::string path;                    // the profile file a setter save or load names
    int line = 0;
};

// Reads a render script (the form is in `sntool render --help`). A malformed line throws a
// UsageError "<file>:<line>: <what>", showing what it found printable; times must not go backwards
// nor pass `lastMs`, the end of the longest render (so no time wraps when it is turned into frames).
// `routing`: the organ's stops and couplers, whose switches the events name by their index;
// `swellBoxes`: the ids of the organ's swell boxes, in box order.
std::vector<RenderScriptEvent> readRenderScript(const std::string& path, const std::string& text,
                                                const logic::DirectRoutingTable& routing,
                                                const std::vector<std::string>& swellBoxes, std::uint64_t lastMs);

}  // namespace sonnarius::tool
