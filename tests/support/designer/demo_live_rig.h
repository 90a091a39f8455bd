#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "player/designer/live_block_sources.h"
#include "player/designer/live_remote_server.h"
#include "player/logic/bridge_wiring.h"
#include "player/logic/logic_bridge.h"
#include "player/logic/logic_clock.h"
#include "player/logic/organ_routing.h"
#include "player/organ/organ.h"
#include "tests/support/platform/scoped_platform_services.h"

namespace sonnarius::fixtures {

// Counts pipe starts and releases without allocating.
class CountingVoices : public logic::PipeVoices {
public:
    void startPipeVoice(std::int32_t, std::int32_t) override { ++starts; }
    void releasePipeVoice(std::int32_t, std::int32_t) override { ++releases; }
    std::uint64_t starts = 0;
    std::uint64_t releases = 0;
};

// The demo organ's logic as the audio worker sets it up for the designer link: the runtime, the
// engine bridge over a counting voice engine, the link's server (its table built, not started)
// receiving every change, and the block sources that hand its property commands to the bridge.
// Stop `stop101` plays rank 101 on manual 2, so "stop_stop101.selected" and
// "manual_2_key_<k>.down" sound "pipe_101_<k>.active".
struct DemoLiveRig {
    DemoLiveRig();

    ScopedPlatformServices platform;  // the server tells its failures to the debugger output
    std::string organJson;
    organ::Organ organ;
    std::string logicText;
    CountingVoices voices;
    // Built by the wiring every engine and sntool command share; the names below reach into it.
    std::unique_ptr<logic::BridgeWiring> wiring;
    const std::map<std::int32_t, std::int32_t>& rankRows;
    const logic::DirectRoutingTable& routing;
    logic::PipeRequestMatrix* matrix;
    logic::KeySources& keys;
    logic::SwitchStateBytes* switchStates;
    std::atomic<std::int32_t>& transpose;
    logic::LogicClock& clock;
    logic::DeferredLog& log;
    logic::LogicRuntime& runtime;
    logic::LogicBridge* bridge;
    std::shared_ptr<live::LiveRemoteServer> server = live::makeLiveRemoteServer();
    std::unique_ptr<live::LiveBlockSources> sources;
};

}  // namespace sonnarius::fixtures
