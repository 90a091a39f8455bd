// The crescendo's and the combinations' three threads at once: a poster, the engine thread draining
// and a reader copying the published views (the ThreadSanitizer tree runs this suite).
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "player/logic/logic_runtime.h"
#include "player/registration/crescendo.h"

namespace sonnarius::registration {
namespace {

// The ids and property names have to be the ones the crescendo builds from the project below: stop
// "a" becomes stop_a.crescendo_active, and the position and enable inputs sit on
// crescendo_control. A load over a logic that lacks one of them does not succeed.
const char* const kConcurrencyLogic =
    R"({"format": "sonnarius-organ-logic", "schemaVersion": 1, "entities": [)"
    R"({"id": "stop_a", "type": "stop", "properties": {"selected": {"type": "bool", "mode": "input"}, )"
    R"("crescendo_active": {"type": "bool", "mode": "input"}}},)"
    R"({"id": "crescendo_control", "type": "control", "properties": {)"
    R"("position": {"type": "float", "mode": "input", "initial": 0}, )"
    R"("enabled": {"type": "bool", "mode": "input", "initial": true}}}]})";

TEST(CrescendoConcurrency, PostsDrainsAndReadsMeet) {
    logic::LogicRuntime runtime;
    std::vector<logic::Diagnostic> diagnostics;
    ASSERT_TRUE(runtime.load(kConcurrencyLogic, diagnostics));
    Crescendo crescendo;
    std::string error;
    ASSERT_TRUE(crescendo.load(R"({"organ": {"id": "o"}, "stops": [{"id": "a", "cresc": 4}], "crescendo": {"steps": 8}})",
                               runtime, "", error))
        << error;
    // Taken before the threads start. The text comes from this very organ, so a later load of it
    // fits and loadOk can be expected at the end.
    const std::string profile = crescendo.view()->profileText;

    std::atomic<bool> posting{true};
    std::thread engine([&] {
        std::string message;
        message.reserve(512);
        std::uint64_t t = 1000;
        // The order of the two checks matters. Once posting reads false no command can follow, so
        // an empty ring is then final; asked the other way round, a command posted between the
        // checks could be left behind.
        while (posting.load() || crescendo.pendingCommands() != 0) {
            crescendo.processCommand(runtime, t += 1000, message);
            runtime.flushChanges();
            std::this_thread::yield();
        }
    });
    std::thread reader([&] {
        while (posting.load()) {
            const auto view = crescendo.view();
            EXPECT_EQ(view->members.size(), 1u);
            EXPECT_LE(view->members[0].stage, 8);
            std::this_thread::yield();
        }
    });
    std::uint32_t lastTicket = 0;
    for (int i = 0; i < 600; ++i) {
        for (;;) {
            bool posted = false;
            // Twelve of the 600 rounds post a load, at i = 49, 99 and so on up to 599. The last
            // command of all is therefore a load, and its ticket is the one the final view must
            // carry.
            if (i % 50 == 49) {
                lastTicket = crescendo.postProfileLoad(std::make_shared<std::string>(profile));
                posted = lastTicket != 0;
            } else {
                CrescendoCommand c;
                c.kind = static_cast<std::uint8_t>(i % 3 == 0 ? CrescendoCommand::SetPosition : CrescendoCommand::SetCell);
                // Both kinds get valid values: positions run from 0/9 to 9/9 and stages from 1 to
                // 8, the step count. Round 9 moves the position to 1.0, round 10 clicks stage 3.
                c.value = (i % 10) / 9.0;
                c.member = 0;
                c.stage = i % 8 + 1;
                posted = crescendo.postCommand(c);
            }
            // A full ring refuses the command, so the same round is tried again until the engine
            // has made room.
            if (posted) break;
            std::this_thread::yield();
        }
    }
    posting.store(false);
    // The engine leaves its loop with the ring empty, so after this join the view shows the
    // outcome of every posted command.
    engine.join();
    reader.join();
    const auto view = crescendo.view();
    EXPECT_EQ(view->loadTicket, lastTicket);
    EXPECT_TRUE(view->loadOk);
    EXPECT_EQ(view->errorText, "");
}

}  // namespace
}  // namespace sonnarius::registration
