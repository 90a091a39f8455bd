#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "player/logic/direct_routing.h"
#include "player/logic/logic_bridge.h"
#include "player/logic/logic_runtime.h"

namespace sonnarius::logic {

struct LoadedLogic {
    std::vector<ResolvedPipe> resolvedPipes;
    std::size_t mappedPipes = 0;
    std::size_t ignoredPipes = 0;
    // "logic.json loaded: mapped pipes=<n>, ignored pipes=<n>" for the start-up log.
    std::string summary;
};

// "logic.json cannot be compiled", with ": " and the first diagnostic when there is one.
std::string compilationFailureMessage(const std::vector<Diagnostic>& diagnostics);

// Loads an organ's logic as the player does before the output starts: compiles it, binds and
// resolves its pipes to the loaded rank rows, discards the load's own pipe events, and checks
// that every stop and coupler switch and every key of every manual has its property. Throws
// std::runtime_error with the first problem found.
LoadedLogic loadOrganLogic(LogicRuntime& runtime, const std::string& text, const DirectRoutingTable& routing,
                           const std::map<std::int32_t, std::int32_t>& rankRows);

}  // namespace sonnarius::logic
