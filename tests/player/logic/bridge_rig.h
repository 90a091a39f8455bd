#pragma once
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/realtime.h"
#include "player/logic/bridge_wiring.h"
#include "player/logic/logic_bridge.h"
#include "player/logic/logic_loading.h"
#include "player/logic/organ_routing.h"
#include "player/organ/organ.h"

using namespace sonnarius::organ;

namespace sonnarius::logic::testing {

// Records voice calls as "start <rankId> <note>" / "release <rankId> <note>".
class RecordingVoices : public PipeVoices {
public:
    explicit RecordingVoices(std::vector<std::int32_t> rankIds) : rankIds_(std::move(rankIds)) {}
    void setRankIds(std::vector<std::int32_t> rankIds) { rankIds_ = std::move(rankIds); }
    void startPipeVoice(std::int32_t row, std::int32_t column) override { record("start", row, column); }
    void releasePipeVoice(std::int32_t row, std::int32_t column) override { record("release", row, column); }
    std::vector<std::string> calls;

private:
    void record(const char* what, std::int32_t row, std::int32_t column) {
        RealtimeExemption recording;  // the fake's record, not the code under test
        calls.push_back(std::string(what) + " " + std::to_string(rankIds_[static_cast<std::size_t>(row)]) + " " +
                        std::to_string(column + 36));
    }
    std::vector<std::int32_t> rankIds_;
};

// Everything the audio worker builds for the bridge, over an organ, with or without its logic.
struct BridgeRig {
    BridgeRig(const Organ& organ, const std::string* logicText, BridgeContext extra = {});

    std::size_t switchIndex(const std::string& id) const;
    void setSwitch(const std::string& id, bool on);

    std::unique_ptr<RecordingVoices> voices;
    // Built as the engine and sntool build it; the names below reach into it.
    std::unique_ptr<BridgeWiring> wiring;
    const std::map<std::int32_t, std::int32_t>& rankRows;
    const DirectRoutingTable& routing;
    PipeRequestMatrix* matrix;
    KeySources& keys;
    SwitchStateBytes* switchStates;
    std::atomic<std::int32_t>& transpose;
    LogicClock& clock;
    LogicRuntime* runtime;
    DeferredLog& log;
    LogicBridge* bridge;
};

}  // namespace sonnarius::logic::testing
