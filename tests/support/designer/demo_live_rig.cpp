/*
 * Turns the demo organ's plan into JSON, the JSON into an organ and the organ into its logic text,
 * then has the wiring build the runtime and bridge over the counting voices. The constructor's
 * body joins runtime, server and block sources.
 */
#include "tests/support/designer/demo_live_rig.h"

#include "player/organ/organ_json.h"
#include "player/organ/organ_project.h"
#include "tools/demo/demo_organ.h"
#include "tools/demo/organ_logic.h"

namespace sonnarius::fixtures {

// Members initialise in the order the header declares them, so wiring exists before the names that
// reach into it.
DemoLiveRig::DemoLiveRig()
    : organJson(demo::demoOrganJson(demo::makeDemoOrganPlan())),
      organ(organ::buildOrgan(organ::OrganJsonReader(organJson).parseDocument())),
      logicText(demo::makeOrganLogicJson(organ)),
      wiring(std::make_unique<logic::BridgeWiring>(organ, voices,
                                                   [this] {
                                                       logic::BridgeWiringSetup setup;
                                                       setup.logicText = &logicText;
                                                       return setup;
                                                   }())),
      rankRows(wiring->rankRows),
      routing(wiring->routing),
      matrix(wiring->matrix.get()),
      keys(wiring->keys),
      switchStates(&wiring->switchStates),
      transpose(wiring->transpose),
      clock(wiring->clock),
      log(wiring->log),
      runtime(*wiring->runtime),
      bridge(wiring->bridge.get()) {
    server->setSampleSetId("set:demo");
    server->state().buildTable(runtime, logicText);
    // Set after buildTable, so a change finds the server's table already built.
    runtime.setChangeCallback([this](const logic::RuntimeChange& change) { server->onRuntimeChange(change); });
    sources = std::make_unique<live::LiveBlockSources>(*server);
}

}  // namespace sonnarius::fixtures
