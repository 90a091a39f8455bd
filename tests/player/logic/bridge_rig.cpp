/*
 * Builds the bridge wiring over an organ with recording voices as its output and hands its inner
 * parts to tests by name. The voices are made before the wiring, which takes a reference to them.
 */
#include "tests/player/logic/bridge_rig.h"

#include <stdexcept>

namespace sonnarius::logic::testing {

namespace {

BridgeWiringSetup wiringSetup(const std::string* logicText, BridgeContext extra) {
    BridgeWiringSetup setup;
    setup.logicText = logicText;
    setup.extra = std::move(extra);
    return setup;
}

}  // namespace

// The voices record with the rank ids, which the wiring tells once it is built.
BridgeRig::BridgeRig(const Organ& organ, const std::string* logicText, BridgeContext extra)
    : voices(std::make_unique<RecordingVoices>(std::vector<std::int32_t>{})),
      wiring(std::make_unique<BridgeWiring>(organ, *voices, wiringSetup(logicText, std::move(extra)))),
      rankRows(wiring->rankRows),
      routing(wiring->routing),
      matrix(wiring->matrix.get()),
      keys(wiring->keys),
      switchStates(&wiring->switchStates),
      transpose(wiring->transpose),
      clock(wiring->clock),
      runtime(wiring->runtime.get()),
      log(wiring->log),
      bridge(wiring->bridge.get()) {
    // A recorded call looks its row up in this list, which is empty until now.
    voices->setRankIds(wiring->rankIds());
}

// Routing order is also the order of the state bytes, so the index serves both.
std::size_t BridgeRig::switchIndex(const std::string& id) const {
    for (std::size_t i = 0; i < routing.switches.size(); ++i) {
        if (routing.switches[i].id == id) return i;
    }
    throw std::invalid_argument("no switch " + id);
}

// An unknown id throws before anything is stored.
void BridgeRig::setSwitch(const std::string& id, bool on) { (*switchStates)[switchIndex(id)].store(on ? 1 : 0); }

}  // namespace sonnarius::logic::testing
