#include "tests/support/designer/demo_live_rig.h"

#include "player/logic/logic_loading.h"
#include "player/organ/organ_json.h"
#include "player/organ/organ_project.h"
#include "tools/demo/demo_organ.h"
#include "tools/demo/organ_logic.h"

namespace sonnarius::fixtures {

DemoLiveRig::DemoLiveRig()
    : organJson(demo::demoOrganJson(demo::makeDemoOrganPlan())),
      organ(organ::buildOrgan(organ::OrganJsonReader(organJson).parseDocument())),
      logicText(demo::makeOrganLogicJson(organ)),
      rankRows(logic::rankRowsOfOrgan(organ)),
      routing(logic::buildDirectRoutingTable(organ, rankRows)),
      matrix(std::make_unique<logic::PipeRequestMatrix>(logic::rankRowInfoFromOrgan(organ, rankRows), voices)),
      switchStates(std::make_unique<logic::SwitchStateBytes>(routing.switches.size())) {
    logic::LoadedLogic loaded = logic::loadOrganLogic(runtime, logicText, routing, rankRows);
    logic::BridgeContext context;
    context.runtime = &runtime;
    context.resolvedPipes = std::move(loaded.resolvedPipes);
    context.clock = &clock;
    context.routing = &routing;
    context.keys = &keys;
    context.switchStates = switchStates.get();
    context.matrix = matrix.get();
    context.transpose = &transpose;
    context.log = &log;
    bridge = std::make_unique<logic::LogicBridge>(std::move(context));
    server->setSampleSetId("set:demo");
    server->state().buildTable(runtime, logicText);
    runtime.setChangeCallback([this](const logic::RuntimeChange& change) { server->onRuntimeChange(change); });
    sources = std::make_unique<live::LiveBlockSources>(*server);
}

}  // namespace sonnarius::fixtures
