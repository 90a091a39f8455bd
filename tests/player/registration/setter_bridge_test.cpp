// The setter inside the engine bridge's block steps, as the block runs it: its ring drained in the
// step for the registration aids, the recalled stops read back into the register switches, keys
// sounding through them, and the bridge's stop transactions putting out a lit piston.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/realtime.h"
#include "player/logic/bridge_wiring.h"
#include "player/registration/aid_block_sources.h"
#include "tools/demo/organ_logic.h"

namespace sonnarius::registration {
namespace {

// Records each started voice as "row:note". Columns count from the ranks' lowest note, 36, so key
// 60 arrives as column 24 and is written as "0:60" for the first rank.
class Voices final : public logic::PipeVoices {
public:
    void startPipeVoice(std::int32_t row, std::int32_t column) override {
        // The voice starts while the test's RealtimeSection is active, and building and storing a
        // string may allocate, hence the exemption for this scope.
        const RealtimeExemption recording;  // the fixture's record
        started.push_back(std::to_string(row) + ":" + std::to_string(column + 36));
    }
    void releasePipeVoice(std::int32_t, std::int32_t) override {}
    std::vector<std::string> started;
};

// One manual with two ranks of 61 pipes each and one stop per rank. With both stops drawn, a
// single key therefore starts exactly one voice in each rank.
organ::Organ twoStopOrgan() {
    organ::Organ organ;
    organ.name = "two stops";
    organ.perspectives.push_back({"p1", "Close", "Close"});
    organ.manuals[1] = {1, 36, 96, "Great"};
    for (int id : {10, 20}) {
        organ::OrganRank rank;
        rank.id = id;
        rank.lowNote = 36;
        rank.highNote = 96;
        rank.name = "rank " + std::to_string(id);
        for (int note = 36; note <= 96; ++note) {
            organ::OrganPipe pipe;
            pipe.note = note;
            std::string file = "r";
            file += std::to_string(id);
            file += '/';
            file += std::to_string(note);
            file += ".wav";
            pipe.layers["Main"]["p1"] = file;
            rank.pipes[note] = pipe;
        }
        organ.ranks[id] = rank;
    }
    organ.stops["p8"] = {"p8", "Principal 8", 1, {{10, 36, 96, 0}}};
    organ.stops["f4"] = {"f4", "Flute 4", 1, {{20, 36, 96, 0}}};
    return organ;
}

TEST(SetterInTheBlock, GeneralThreeDrawsItsStopsAgainAndGoesOutWhenAStopMoves) {
    const organ::Organ organ = twoStopOrgan();
    const std::string logicText = demo::makeOrganLogicJson(organ);
    Setter setter;
    AidBlockSources aids(&setter, nullptr, nullptr, nullptr, nullptr);
    Voices voices;
    logic::BridgeWiringSetup setup;
    setup.logicText = &logicText;
    setup.channelsToManuals = true;
    // The hooks go in before the wiring is constructed, but the setter needs the wiring's runtime
    // to load. So aids starts out without a runtime and is bound to it further down, before the
    // first block runs.
    setup.extra.hooks = &aids;
    logic::BridgeWiring wiring(organ, voices, setup);
    ASSERT_NE(wiring.runtime, nullptr);
    SetterConfig config;
    config.organId = "two";
    config.master = {"stop_p8.selected", "stop_f4.selected"};
    config.general = config.masterCancel = config.master;
    std::string error;
    ASSERT_TRUE(setter.load(config, RuntimeSetterLogic(*wiring.runtime), "", error)) << error;
    aids.bind(wiring.runtime.get(), nullptr);
    logic::LogicBridge& bridge = *wiring.bridge;
    // Only writes the register switch; the logic gets to see the change in the next block().
    auto draw = [&](const char* id, bool on) {
        wiring.switchStates[static_cast<std::size_t>(wiring.switchIndex(id, false))].store(on ? 1 : 0);
    };
    auto drawn = [&](const char* id) {
        return wiring.switchStates[static_cast<std::size_t>(wiring.switchIndex(id, false))].load() != 0;
    };
    // The realtime section covers just the block steps. A failed ASSERT inside a lambda leaves the
    // lambda only, and the test carries on.
    auto block = [&] {
        const RealtimeSection section;
        ASSERT_TRUE(bridge.runBlockSteps(aids));
    };
    // Only queues the command: the store or recall takes place when the next block() drains the
    // ring.
    auto post = [&](std::int32_t piston, bool store) {
        SetterCommand command;
        command.kind = SetterCommand::General;
        command.value = piston;
        command.store = store;
        ASSERT_TRUE(setter.postCommand(command));
    };

    draw("p8", true);
    draw("f4", true);
    // The drawn stops get a block of their own, so the logic has them before SET is posted.
    block();
    post(3, true);  // SET, general 3
    block();
    // Storing lights the piston as well, not just recalling it.
    EXPECT_EQ(setter.litGeneral(), 3);
    draw("p8", false);
    draw("f4", false);
    block();
    EXPECT_EQ(setter.litGeneral(), -1);  // the stop transaction put it out
    post(3, false);
    block();
    // Both switches were last written as 0 by draw, so finding them on proves that the recall was
    // read back into them.
    EXPECT_TRUE(drawn("p8"));
    EXPECT_TRUE(drawn("f4"));
    EXPECT_EQ(setter.litGeneral(), 3);
    {
        const RealtimeSection section;
        ASSERT_TRUE(bridge.midiKey(0, 60, true));
    }
    // Stops alone start no voice, so the record holds only what this key started: note 60 in each
    // of the two ranks.
    EXPECT_EQ(voices.started, (std::vector<std::string>{"0:60", "1:60"}));
    EXPECT_EQ(setter.litGeneral(), 3);  // a key is no member: the piston stays lit
}

}  // namespace
}  // namespace sonnarius::registration
