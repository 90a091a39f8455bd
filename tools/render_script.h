#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "player/logic/bridge_wiring.h"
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
// UsageError naming the file and line; times must not go backwards nor pass `lastMs`, the end of
// the longest render (so no time wraps when it is turned into frames).
// `swellBoxes`: the ids of the organ's swell boxes, in box order.
std::vector<RenderScriptEvent> readRenderScript(const std::string& path, const std::string& text,
                                                const logic::BridgeWiring& wiring,
                                                const std::vector<std::string>& swellBoxes, std::uint64_t lastMs);

}  // namespace sonnarius::tool
