#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "player/logic/deferred_log.h"
#include "player/logic/direct_routing.h"
#include "player/logic/logic_bridge.h"
#include "player/logic/logic_clock.h"
#include "player/logic/logic_runtime.h"
#include "player/logic/pipe_request_matrix.h"
#include "player/organ/organ.h"

namespace sonnarius::logic {

struct BridgeWiringSetup {
    // The organ's logic document; null routes keys through the organ's stops directly.
    const std::string* logicText = nullptr;
    // MIDI channel i plays the organ's i-th manual (more than 16 manuals is refused).
    bool channelsToManuals = false;
    // Logic time follows the steady clock when the logic has timed rules or analog properties;
    // otherwise (and always when false) it counts steps, so a script replays the same at any speed.
    bool followLogicClock = false;
    // Registration hooks, noise, profiling and the tremulant paths; the wiring fills the rest.
    BridgeContext extra;
};

// Everything the engine bridge works over, built once from an organ and owned together: the rank
// rows, the routing table, the pipe request matrix over the voice engine, the key tables, the
// switch bytes, the transposition, the logic clock and runtime, the deferred log and the bridge.
// The engine, sntool's route, live and render commands and the tests all build it this way.
// Lives as long as the bridge is used; `voices` must outlive it.
class BridgeWiring {
public:
    BridgeWiring(const organ::Organ& organ, PipeVoices& voices, const BridgeWiringSetup& setup = {});
    BridgeWiring(const BridgeWiring&) = delete;
    BridgeWiring& operator=(const BridgeWiring&) = delete;

    // The numeric rank id of each loaded rank row.
    std::vector<std::int32_t> rankIds() const;
    // The switch of a stop (or coupler) id, or -1.
    std::int32_t switchIndex(const std::string& id, bool coupler) const;

    std::map<std::int32_t, std::int32_t> rankRows;  // rank id -> row
    DirectRoutingTable routing;
    std::unique_ptr<PipeRequestMatrix> matrix;
    KeySources keys;
    SwitchStateBytes switchStates;
    std::atomic<std::int32_t> transpose{0};
    LogicClock clock;
    DeferredLog log;
    std::unique_ptr<LogicRuntime> runtime;  // null in direct routing
    std::string logicSummary;               // "logic.json loaded: mapped pipes=…" when a logic is loaded
    std::unique_ptr<LogicBridge> bridge;
};

}  // namespace sonnarius::logic
