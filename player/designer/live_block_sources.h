#pragma once
#include <cstdint>

#include "player/designer/live_commands.h"
#include "player/designer/live_remote_server.h"
#include "player/logic/logic_bridge.h"

namespace sonnarius::live {

// The designer link's part of what the block callback hands to the engine bridge: the queued
// property commands (the bridge takes at most 128 per block) and the logic time published back
// once per block. Engine thread only; nothing here allocates.
class LiveBlockSources : public logic::BlockLogicSources {
public:
    explicit LiveBlockSources(LiveRemoteServer& server) : server_(server) {}

    // The command's path views this object's copy of the record, valid until the next call.
    bool popLiveCommand(logic::LivePropertyCommand& out) override;
    void publishLogicTime(std::uint64_t timeUs) override { server_.publishLogicTime(timeUs); }

private:
    LiveRemoteServer& server_;
    LiveSetCommand current_;
};

}  // namespace sonnarius::live
