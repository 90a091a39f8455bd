// The designer link's line parser: every line of the input is answered as the server answers a
// peer's line, over a small property table; each reply must be one line ending in a line feed.
// The command rings are emptied after each input, as the engine and window threads would.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz/support/harness_owners.h"
#include "player/designer/live_link_state.h"
#include "player/designer/live_protocol.h"

namespace {

using namespace sonnarius::live;

struct Link {
    LiveLinkState state;
    LiveLineHandler handler{state};

    Link() {
        state.setSampleSetId("fuzz-sample-set");
        state.setLogicHash(0x1234abcd5678ef90ull);
        state.addProperty("stop_principal8.selected", false, LivePropertyMode::Input, 0.0);
        state.addProperty("manual_1_key_60.down", false, LivePropertyMode::Input, 1.0);
        state.addProperty("swell.position", true, LivePropertyMode::Input, 0.5);
        state.addProperty("tremulant.active", false, LivePropertyMode::State, 0.0);
        state.addProperty("pipe_101_60.active", false, LivePropertyMode::Calculated, 0.0);
        state.addProperty("wind.pressure", true, LivePropertyMode::Calculated, 1e300);
        state.publishRankWind(0, 101, 98.5f, 0.25f);
    }

    void drain() {
        LiveSetCommand set;
        while (state.propertyRing().pop(set)) {}
        LiveVoicingCommand voicing;
        while (state.voicingRing().pop(voicing)) {}
        LiveWindCommand wind;
        while (state.windRing().pop(wind)) {}
    }
};

Link* theLink = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    sonnarius::fuzz::makeProcessOwners();
    theLink = new Link();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string reply;
    while (!input.empty()) {
        const std::size_t end = input.find('\n');
        std::string_view line = input.substr(0, end);
        input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        reply.clear();
        theLink->handler.answer(line, reply);
        if (reply.empty() || reply.back() != '\n' || reply.find('\n') != reply.size() - 1) __builtin_trap();
    }
    theLink->drain();
    return 0;
}
