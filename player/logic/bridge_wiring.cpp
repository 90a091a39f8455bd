/*
 * Builds the rank rows, routing table, request matrix and switch bytes from an organ, loads the
 * logic document if there is one, and last hands the bridge a context of pointers to these
 * members. The bridge reaches back into this object through them, so the members must stay in
 * place while the bridge is in use.
 */
#include "player/logic/bridge_wiring.h"

#include <stdexcept>

#include "player/logic/logic_loading.h"
#include "player/logic/organ_routing.h"

namespace sonnarius::logic {

// Initialisers run in the header's declaration order: rankRows feeds routing and the matrix, and
// routing gives switchStates its size, so reordering those declarations breaks this.
BridgeWiring::BridgeWiring(const organ::Organ& organ, PipeVoices& voices, const BridgeWiringSetup& setup)
    : rankRows(rankRowsOfOrgan(organ)),
      routing(buildDirectRoutingTable(organ, rankRows)),
      matrix(std::make_unique<PipeRequestMatrix>(rankRowInfoFromOrgan(organ, rankRows), voices)),
      switchStates(routing.switches.size()) {
    if (setup.channelsToManuals) {
        if (routing.manuals.size() > kMidiChannels) throw std::runtime_error("More manuals than MIDI channels");
        for (std::size_t i = 0; i < routing.manuals.size(); ++i) keys.channelMap[i] = routing.manuals[i].id;
    }
    BridgeContext context = setup.extra;
    if (setup.logicText != nullptr) {
        runtime = std::make_unique<LogicRuntime>();
        LoadedLogic loaded = loadOrganLogic(*runtime, *setup.logicText, routing, rankRows);
        context.runtime = runtime.get();
        context.resolvedPipes = std::move(loaded.resolvedPipes);
        logicSummary = std::move(loaded.summary);
        // Real time needs both the caller's wish and a logic that asks for it.
        clock.setRealTime(setup.followLogicClock && runtime->needsRealTime());
    }
    context.clock = &clock;
    context.routing = &routing;
    context.keys = &keys;
    context.switchStates = &switchStates;
    context.matrix = matrix.get();
    context.transpose = &transpose;
    context.log = &log;
    bridge = std::make_unique<LogicBridge>(std::move(context));
}

std::vector<std::int32_t> BridgeWiring::rankIds() const {
    std::vector<std::int32_t> ids;
    ids.reserve(rankRows.size());
    for (const auto& [id, row] : rankRows) ids.push_back(id);
    return ids;
}

std::int32_t BridgeWiring::switchIndex(const std::string& id, bool coupler) const {
    return routing.switchIndex(id, coupler);
}

}  // namespace sonnarius::logic
