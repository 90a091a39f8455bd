// The setter's three threads at once: a poster, the engine thread draining and a reader copying
// what the setter publishes (the ThreadSanitizer tree runs this suite).
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "player/registration/setter.h"
#include "tests/player/registration/setter_rig.h"

namespace sonnarius::registration {
namespace {

using testing::configWith;
using testing::LogicRig;

using testing::kA;
using testing::kB;
using testing::kC;

TEST(SetterConcurrency, PostsDrainsAndReadsMeet) {
    LogicRig rig{{kA, kB, kC}};
    Setter setter;
    std::string error;
    ASSERT_TRUE(setter.load(configWith({kA, kB}, {kC}, 100), rig.setterLogic, "", error)) << error;

    std::atomic<bool> posting{true};
    std::thread engine([&] {
        // The clock belongs to this thread and moves on with each drain, whether or not the drain
        // finds work.
        std::uint64_t t = 1000;
        // The flag is read before the ring. Once it is false no further post can come, so an empty
        // ring is then final; read the other way round, a last post could slip in between and stay
        // behind.
        while (posting.load() || setter.pendingCommands() != 0) {
            if (setter.drainCommands(rig.setterLogic, t += 1000)) {
                rig.runtime.flushChanges();
                setter.refreshActivePistons(rig.setterLogic);
            }
            std::this_thread::yield();
        }
    });
    std::thread reader([&] {
        while (posting.load()) {
            EXPECT_FALSE(setter.profileJson()->empty());
            (void)setter.statusText();
            (void)setter.lastProfileLoad();
            std::this_thread::yield();
        }
    });

    std::uint32_t lastTicket = 0;
    for (int i = 0; i < 600; ++i) {
        SetterCommand c;
        // Runs through kinds 0 to 3 and values 1 to 11, with every third command a store.
        c.kind = static_cast<std::uint8_t>(i % 4);
        c.value = i % 11 + 1;
        c.manualId = 1;
        c.store = i % 3 == 0;
        for (;;) {
            bool posted = false;
            // Every 40th command is a profile load, 15 in all. The last one, i = 599, is also the
            // last post, so its ticket must be the one reported after the join. A ticket of 0
            // means the load was not queued and is tried again.
            if (i % 40 == 39) {
                lastTicket = setter.postProfileLoad(setter.profileJson());
                posted = lastTicket != 0;
            } else {
                posted = setter.postCommand(c);
            }
            if (posted) break;
            std::this_thread::yield();  // the ring is full: the engine catches up
        }
    }
    posting.store(false);
    engine.join();
    reader.join();

    EXPECT_EQ(setter.pendingCommands(), 0u);
    EXPECT_EQ(setter.lastProfileLoad().ticket, lastTicket);
    EXPECT_TRUE(setter.lastProfileLoad().ok);
    SetterBank copy;
    ASSERT_TRUE(copy.build(configWith({kA, kB}, {kC}, 100), rig.setterLogic, error));
    // A fresh bank of the same configuration has to accept the final published text, which a
    // half-written profile would fail.
    EXPECT_TRUE(copy.readProfile(*setter.profileJson(), error)) << error;
}

}  // namespace
}  // namespace sonnarius::registration
