#include "tests/player/logic/bridge_rig.h"

#include <stdexcept>

namespace sonnarius::logic::testing {

BridgeRig::BridgeRig(const Organ& organ, const std::string* logicText, BridgeContext extra)
    : rankRows(rankRowsOfOrgan(organ)), routing(buildDirectRoutingTable(organ, rankRows)) {
    std::vector<std::int32_t> ids;
    for (const auto& [id, row] : rankRows) ids.push_back(id);
    voices = std::make_unique<RecordingVoices>(ids);
    matrix = std::make_unique<PipeRequestMatrix>(rankRowInfoFromOrgan(organ, rankRows), *voices);
    switchStates = std::make_unique<SwitchStateBytes>(routing.switches.size());
    BridgeContext context = std::move(extra);
    if (logicText) {
        runtime = std::make_unique<LogicRuntime>();
        LoadedLogic loaded = loadOrganLogic(*runtime, *logicText, routing, rankRows);
        clock.setRealTime(false);
        context.runtime = runtime.get();
        context.resolvedPipes = std::move(loaded.resolvedPipes);
    }
    context.clock = &clock;
    context.routing = &routing;
    context.keys = &keys;
    context.switchStates = switchStates.get();
    context.matrix = matrix.get();
    context.transpose = &transpose;
    context.log = &log;
    bridge = std::make_unique<LogicBridge>(std::move(context));
}

std::size_t BridgeRig::switchIndex(const std::string& id) const {
    for (std::size_t i = 0; i < routing.switches.size(); ++i) {
        if (routing.switches[i].id == id) return i;
    }
    throw std::invalid_argument("no switch " + id);
}

void BridgeRig::setSwitch(const std::string& id, bool on) { (*switchStates)[switchIndex(id)].store(on ? 1 : 0); }

}  // namespace sonnarius::logic::testing
