#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "player/logic/bridge_wiring.h"

// The event script of `sntool route` (the form is in `sntool route --help`): one event per line,
// "<time_us> key <manualId> <note> on|off", "<time_us> stop|coupler <id> on|off" or
// "<time_us> transpose <semitones>".
namespace sonnarius::tool {

struct RouteEvent {
    enum class Kind { Key, Switch, Transpose };
    Kind kind = Kind::Key;
    std::string time;  // as written: the route's output repeats it
    bool on = false;
    std::int32_t manualIndex = -1;  // Key: the manual's index in the wiring's routing table
    std::int32_t note = 0;
    std::size_t switchIndex = 0;  // Switch
    std::int32_t semitones = 0;   // Transpose
    int line = 0;
};

// Every event of the script read from `path`, checked against the organ's manuals, stops and
// couplers; a bad line throws std::runtime_error "<file>:<line>: <what is wrong>", showing what it
// found printable. Times must not go backwards.
std::vector<RouteEvent> readRouteEvents(const std::string& path, const std::string& text,
                                        const logic::BridgeWiring& wiring);

}  // namespace sonnarius::tool
