// The event scripts of the developer commands, over the demo organ with its logic: the first byte
// picks `sntool render`'s key script (even) or `sntool route`'s event script (odd); the rest is
// the script. Each is read whole or refused with its file and line named and what it found
// printable; nothing else may happen.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "fuzz/support/fuzz_support.h"
#include "fuzz/support/harness_owners.h"
#include "player/logic/bridge_wiring.h"
#include "player/organ/organ_project.h"
#include "tools/command_registry.h"
#include "tools/demo/demo_organ.h"
#include "tools/demo/demo_organ_plan.h"
#include "tools/demo/organ_logic.h"
#include "tools/render_script.h"
#include "tools/route_events.h"

namespace {

using namespace sonnarius;

struct SilentVoices final : logic::PipeVoices {
    void startPipeVoice(std::int32_t, std::int32_t) override {}
    void releasePipeVoice(std::int32_t, std::int32_t) override {}
};

struct Scripts {
    demo::DemoOrganOptions options = [] {
        demo::DemoOrganOptions o;
        o.ranks = 6;
        return o;
    }();
    std::string document = demo::demoOrganJson(demo::makeDemoOrganPlan(options));
    std::string logic = demo::makeOrganLogicJson(document);
    organ::Organ organ = organ::buildOrgan(organ::OrganJsonReader(document).parseDocument());
    SilentVoices voices;
    logic::BridgeWiringSetup setup = [this] {
        logic::BridgeWiringSetup s;
        s.logicText = &logic;
        s.channelsToManuals = true;
        return s;
    }();
    logic::BridgeWiring wiring{organ, voices, setup};
};

Scripts* theScripts = nullptr;

// A refusal shows what it found escaped: no control byte of the script reaches it.
bool printable(const std::string& message) {
    for (const char c : message)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::makeProcessOwners();
    theScripts = new Scripts;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] % 2 == 0) {
        try {
            // The longest render at 48 kHz, as `sntool render` passes it.
            (void)tool::readRenderScript("fuzz.txt", text, theScripts->wiring.routing, {"swell"}, 11184810);
        } catch (const tool::UsageError& e) {
            if (e.message.rfind("fuzz.txt:", 0) != 0) __builtin_trap();  // every refusal names its line
            if (!printable(e.message)) __builtin_trap();                 // and shows what it found escaped
            fuzz::trace(e.message);
        }
    } else {
        try {
            (void)tool::readRouteEvents("fuzz.txt", text, theScripts->wiring);
        } catch (const std::runtime_error& e) {
            if (std::string(e.what()).rfind("fuzz.txt:", 0) != 0) __builtin_trap();
            if (!printable(e.what())) __builtin_trap();
            fuzz::trace(e.what());
        }
    }
    return 0;
}
