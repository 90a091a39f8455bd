#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/audio/jack_required.h"
#include "tests/support/audio/jack_server_table.h"
#include "tests/support/common/temp_folder.h"
#include "tests/support/polling/poll.h"

namespace sonnarius::audio {
namespace {

using testing::JackServerSlot;

bool holdsSlot(const JackServerSlot& slot) {
    const auto slots = testing::readJackServerTable();
    return slots && std::find(slots->begin(), slots->end(), slot) != slots->end();
}

bool anySlotNamed(const std::string& name) {
    const auto slots = testing::readJackServerTable();
    return slots && std::any_of(slots->begin(), slots->end(), [&](const JackServerSlot& s) { return s.name == name; });
}

// A server started as `name` and killed as a crash or a ctest timeout kills it: its slot stays
// behind, held by a process that is gone. Empty when no slot could be had (a full table of live
// servers, or no jackd) within the common patience.
std::optional<JackServerSlot> plantDeadSlot(const std::string& name) {
    std::optional<JackServerSlot> planted;
    fixtures::pollUntil([&] {
        fixtures::ChildProcess server = testing::startJackDummyServer(name, "48000", "1024", "/dev/null");
        if (!server.started()) return true;
        const JackServerSlot slot{server.pid(), name};
        if (!server.pollWhileRunning([&] { return holdsSlot(slot); })) return false;  // a full table: again
        server.stop(SIGKILL);
        if (holdsSlot(slot)) planted = slot;
        return true;
    });
    return planted;
}

// JACK keeps a killed server's slot until a server of its name starts again; the tests' servers
// used to be named by process id, so after a few killed test runs every JACK test of the machine
// failed with "Too many servers already active". A server of the tests frees the dead slots of our
// servers before it starts, and leaves those of other names to their owners.
TEST(JackServerSlots, ATestServerFreesTheDeadSlotsOfOurServersFirst) {
    testing::JackDummyServer probe(48000, 1024);
    SONNARIUS_REQUIRE_JACK_SERVER(probe);
    const std::string id = std::to_string(::getpid());
    struct Case {
        std::string name;
        bool freed;
    };
    const Case cases[] = {{"sonnarius-test-" + id + "-1234567", true}, {"sonnarius-dummy-" + id, true},
                          {"elsewhere-" + id, false}};
    for (const Case& c : cases) {
        const auto planted = plantDeadSlot(c.name);
        ASSERT_TRUE(planted) << c.name << ": no slot could be had";
        EXPECT_TRUE(testing::processGone(planted->pid)) << c.name;
        if (!c.freed) {  // (one of ours may be freed at once by another test's server)
            const std::vector<JackServerSlot> dead = testing::deadJackServers();
            EXPECT_NE(std::find(dead.begin(), dead.end(), *planted), dead.end()) << c.name;
        }

        testing::JackDummyServer server(48000, 1024);
        SONNARIUS_REQUIRE_JACK_SERVER(server);
        if (c.freed) {
            // Freed before the server started, here or by another test's server just as it starts.
            EXPECT_TRUE(fixtures::pollUntil([&] { return !anySlotNamed(c.name); })) << c.name;
        } else {
            EXPECT_TRUE(holdsSlot(*planted)) << c.name;
            // Given back as its owner would: a server of its name that takes the slot and ends cleanly.
            fixtures::ChildProcess owner = testing::startJackDummyServer(c.name, "48000", "1024", "/dev/null");
            EXPECT_TRUE(owner.pollWhileRunning([&] { return holdsSlot({owner.pid(), c.name}); })) << c.name;
            owner.stop(SIGTERM);
            EXPECT_FALSE(anySlotNamed(c.name)) << c.name;
        }
    }
}

// The table as JACK 2 lays it out: the header's six words, then eight slots of a process id and a
// name of 257 bytes each, padded to 264. Only this user's servers are read, and a table laid out
// otherwise is not trusted at all.
TEST(JackServerSlots, TheTableReaderTakesThisUsersSlotsOfTheKnownLayoutOnly) {
    const fixtures::TempFolder folder;
    const auto table = [&](std::uint32_t headerLength, const std::vector<std::pair<pid_t, std::string>>& slots) {
        std::vector<char> bytes(24 + 8 * 264 + 100, 0);
        const std::uint32_t words[6] = {0x4a41434b, 0, 1, static_cast<std::uint32_t>(bytes.size()), headerLength, 268};
        std::memcpy(bytes.data(), words, sizeof words);
        for (std::size_t i = 0; i < slots.size(); ++i) {
            std::memcpy(bytes.data() + 24 + i * 264, &slots[i].first, sizeof(pid_t));
            std::memcpy(bytes.data() + 24 + i * 264 + 4, slots[i].second.data(), slots[i].second.size());
        }
        const auto path = folder / ("table-" + std::to_string(headerLength) + "-" + std::to_string(slots.size()));
        fixtures::writeWholeFile(path, std::string(bytes.begin(), bytes.end()));
        return path;
    };
    const std::string own = "jack-" + std::to_string(::getuid()) + ":";
    const std::string other = "jack-" + std::to_string(::getuid() + 1) + ":";
    const auto read = testing::readJackServerTable(
        table(2136, {{0, ""}, {4242, own + "sonnarius-test-3:"}, {77, other + "theirs:"}, {99, own + "default:"}}));
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, (std::vector<JackServerSlot>{{4242, "sonnarius-test-3"}, {99, "default"}}));
    EXPECT_FALSE(testing::readJackServerTable(table(2137, {{4242, own + "sonnarius-test-3:"}})));
    EXPECT_FALSE(testing::readJackServerTable(folder / "missing"));
}

}  // namespace
}  // namespace sonnarius::audio
