#include "player/audio/jack_driver.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "player/audio/asio_backend.h"
#include "player/audio/system_drivers.h"
#include "tests/support/audio/jack_required.h"
#include "tests/support/polling/poll.h"

namespace sonnarius::audio {
namespace {

class CountingSource final : public BlockSource {
public:
    void render(std::uint64_t frames, float* const* outs) override {
        for (std::uint64_t i = 0; i < frames; ++i) outs[0][i] = outs[1][i] = 0.25f;
        blocks.fetch_add(1);
    }
    std::atomic<std::uint64_t> blocks{0};
};

// The server's own clock: a client of the test's that counts the periods the server runs, from the
// server's frame count at each cycle's start (counting its own callbacks would miss the cycles a
// loaded machine made it late for, which the server ran all the same), and notes in the same
// callback how many blocks the source had played by then, so that the two counts are of one moment.
class PeriodCounter final : public platform::JackClientHandler {
public:
    void process(std::uint32_t frames) noexcept override {
        const std::uint32_t start = client.load()->cycleStartFrame();
        if (started_) elapsed_ += static_cast<std::uint32_t>(start - last_);  // the count wraps at 2^32
        last_ = start;
        started_ = true;
        const std::uint64_t ran = elapsed_ / frames + 1;
        const CountingSource* counted = source.load();
        const std::uint64_t played = counted ? counted->blocks.load() : 0;
        moment.store((ran << 32) | (played & 0xffffffffu));
    }
    std::atomic<const platform::JackClient*> client{nullptr};
    std::atomic<const CountingSource*> source{nullptr};
    // The periods run (high half) and the blocks played (low half) as of one cycle of this client.
    std::atomic<std::uint64_t> moment{0};

private:
    // Process thread only.
    bool started_ = false;
    std::uint32_t last_ = 0;
    std::uint64_t elapsed_ = 0;
};

struct ServerClock {
    explicit ServerClock(const CountingSource* source = nullptr) : opened(platform::JackClient::open("period-clock")) {
        counter.source.store(source);
        EXPECT_NE(opened.client, nullptr) << opened.error;
        if (opened.client) {
            counter.client.store(opened.client.get());
            EXPECT_TRUE(opened.client->setHandler(&counter));
            EXPECT_TRUE(opened.client->activate());
        }
    }
    std::uint64_t periods() const { return counter.moment.load() >> 32; }
    // The source's block count and the periods run, both as of one cycle of the clock's client.
    std::pair<std::uint64_t, std::uint64_t> blocksAndPeriods() const {
        const std::uint64_t moment = counter.moment.load();
        return {moment & 0xffffffffu, moment >> 32};
    }
    // Waits until the server has run `count` more periods than `from`.
    bool passed(std::uint64_t from, std::uint64_t count) const {
        return sonnarius::fixtures::pollUntil([&] { return periods() >= from + count; });
    }
    PeriodCounter counter;
    platform::JackOpenResult opened;
};

// Whether the thread `tid` of this process sleeps in the kernel (state S in its stat line).
bool threadSleeps(pid_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t name = line.rfind(')');
    return name != std::string::npos && line.compare(name + 1, 3, " S ") == 0;
}

struct SystemHost {
    explicit SystemHost(JackDriver::PeriodChange period = JackDriver::PeriodChange::Refused) : factory(period) {}
    SystemDriverEnumeration enumeration;
    SystemDriverFactory factory;
    DriverHost host{enumeration, factory};
    AsioBackend backend{AsioBackendSetup{&host, {}}};
};

std::string openError(AsioBackend& backend, BlockSource& source, std::int32_t rate, std::int32_t frames) {
    try {
        return backend.open(-1, rate, source, nullptr, frames, {0, 1}, "JACK");
    } catch (const std::runtime_error& e) {
        return e.what();
    }
}

TEST(JackDriver, PlaysOneBlockPerServerPeriod) {
    testing::JackDummyServer server(48000, 256);
    SONNARIUS_REQUIRE_JACK_SERVER(server);
    SystemHost system;
    const std::vector<std::string> names = system.host.drivers().getDriverNames(32);
    ASSERT_NE(std::find(names.begin(), names.end(), "JACK"), names.end());

    CountingSource source;
    EXPECT_EQ(system.backend.open(-1, 48000, source, nullptr, 256, {0, 1}, "asio:JACK"),
              "JACK / 48000 Hz / 256 frames");
    EXPECT_EQ(system.backend.sampleTypes(), (std::vector<std::int32_t>{kSampleFloat32, kSampleFloat32}));
    EXPECT_EQ(referenceOutputRefusal(48000, system.backend.frames(), false), "");
    EXPECT_GE(system.backend.latencies().second, 256);
    // Two seconds' worth of periods (48000 / 256 = 187.5 a second) are played, judged on the
    // server's own clock, the periods it ran: never more blocks than periods. A loaded machine (a
    // 2-core CI runner under the sanitizers) may make the server late by any amount.
    const ServerClock serverClock(&source);
    ASSERT_TRUE(sonnarius::fixtures::pollUntil([&] { return serverClock.blocksAndPeriods().first >= 1; }));
    const auto [blocksFrom, periodsFrom] = serverClock.blocksAndPeriods();
    sonnarius::fixtures::pollUntil([&] { return serverClock.blocksAndPeriods().first >= blocksFrom + 375; });
    const auto [blocksTo, periodsTo] = serverClock.blocksAndPeriods();
    const std::uint64_t played = blocksTo - blocksFrom, ran = periodsTo - periodsFrom;
    EXPECT_GE(played, 375u);
    // Both counts are taken in one cycle of the clock's client, at each end: between them lie the
    // blocks of the cycles from the first to the last, and at most one block of the cycle before
    // the first that a late source was still playing.
    EXPECT_LE(played, ran + 2) << "more blocks than the server ran periods";
    system.backend.close();
    const std::uint64_t blocks = source.blocks.load();
    EXPECT_EQ(system.backend.counters().callbacks.load(), blocks);
    EXPECT_EQ(system.backend.counters().failedCallbacks.load(), 0u);
    EXPECT_EQ(system.backend.counters().peakPermille.load(), 250u);
    // Closed means no further block, while the server runs on for some periods.
    ASSERT_TRUE(serverClock.passed(serverClock.periods(), 8)) << "the server stopped running periods";
    EXPECT_EQ(source.blocks.load(), blocks);
}

TEST(JackDriver, ServerPeriodAndRateCannotBeChanged) {
    testing::JackDummyServer server(48000, 512);
    SONNARIUS_REQUIRE_JACK_SERVER(server);
    SystemHost system;
    CountingSource source;
    // In the words of JACK: the server's period and rate, and how to start one that plays the organ.
    EXPECT_EQ(openError(system.backend, source, 48000, 256),
              "the JACK server runs at a period of 512 frames; asioframes=256 asks for 256 (start the server with -p "
              "256, or give asioframes=auto to play at the server's period)");
    EXPECT_EQ(openError(system.backend, source, 44100, 0)
                  .rfind("the JACK server runs at 48000 Hz; the organ needs 44100 Hz (start the server at 44100 Hz", 0),
              0u);
    // With "auto" the server's period opens, and the reference check refuses it.
    EXPECT_EQ(system.backend.open(-1, 48000, source, nullptr, 0, {0, 1}, "JACK"), "JACK / 48000 Hz / 512 frames");
    EXPECT_EQ(referenceOutputRefusal(48000, system.backend.frames(), false),
              "a reference run (SONNARIUS_REFERENCE_ROOT) plays at 48000 Hz in blocks of 256 frames; this one would "
              "play at 48000 Hz in blocks of 512 frames");
    system.backend.close();
}

// The load-test host's driver sets the server's period to the buffer length a run asks for, plays
// at it, and puts the former period back on close, also after a refused length.
TEST(JackDriver, HostDriverRunsTheServerAtTheAskedPeriodAndRestoresIt) {
    testing::JackDummyServer server(48000, 256);
    SONNARIUS_REQUIRE_JACK_SERVER(server);
    const auto probe = platform::JackClient::open("period-probe");
    ASSERT_NE(probe.client, nullptr) << probe.error;
    SystemHost rig(JackDriver::PeriodChange::Allowed);
    CountingSource source;
    struct Case {
        std::int32_t frames;
        std::string opened;
    };
    const Case cases[] = {
        {512, "JACK / 48000 Hz / 512 frames"},
        {128, "JACK / 48000 Hz / 128 frames"},
        {256, "JACK / 48000 Hz / 256 frames"},
        {100000, "the JACK server takes periods of 16 to 8192 frames; asioframes=100000 asks for 100000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frames);
        const std::string opened = openError(rig.backend, source, 48000, c.frames);
        EXPECT_EQ(opened, c.opened);
        if (opened.rfind("JACK", 0) == 0) {
            EXPECT_EQ(probe.client->bufferSize(), static_cast<std::uint32_t>(c.frames));
            EXPECT_EQ(rig.backend.frames(), c.frames);
            const std::uint64_t before = source.blocks.load();
            sonnarius::fixtures::pollUntil([&] { return source.blocks.load() >= before + 3; });
            EXPECT_GE(source.blocks.load(), before + 3) << "no block played at the new period";
        }
        rig.backend.close();
        EXPECT_EQ(probe.client->bufferSize(), 256u) << "the former period was not put back";
    }
}

// A block that takes far longer than the period (a loaded machine, a slow organ) until the test
// lets it go.
class HeldBlockSource final : public BlockSource {
public:
    void render(std::uint64_t frames, float* const* outs) override {
        for (std::uint64_t i = 0; i < frames; ++i) outs[0][i] = outs[1][i] = 0.0f;
        entered.store(true);
        entered.notify_all();
        while (!release.load()) std::this_thread::yield();
        finished.fetch_add(1);
    }
    std::atomic<bool> entered{false}, release{false};
    std::atomic<std::uint64_t> finished{0};
};

// Closing while a block runs: the JACK library cancels the client's thread when it deactivates,
// which inside a block ended the whole process. Close now lets the block finish first.
// A server that refuses the player's client name (one a client of a player that was ended still
// holds, say; here another client holds a name too long for the server to make unique) gives the
// player a name of this process's own; when that is refused too, the message names both names and
// what frees them.
TEST(JackDriver, ARefusedClientNameGivesWayToOneOfThisProcesssOwn) {
    testing::JackDummyServer server(48000, 256);
    SONNARIUS_REQUIRE_JACK_SERVER(server);
    const std::size_t limit = platform::JackClient::nameLimit();
    ASSERT_GT(limit, 20u);
    EXPECT_EQ(processClientName("Sonnarius", limit), "Sonnarius-" + std::to_string(::getpid()));
    const std::string name(limit - 2, 'S');
    const std::string own = processClientName(name, limit);
    EXPECT_EQ(own.size(), limit - 3);
    EXPECT_EQ(own.substr(0, 10), name.substr(0, 10));

    const platform::JackOpenResult holder = platform::JackClient::open(name);
    ASSERT_NE(holder.client, nullptr) << holder.error;
    ASSERT_EQ(holder.client->name(), name);
    {
        JackDriver driver(name);
        ASSERT_TRUE(driver.init(nullptr)) << driver.errorMessage();
        EXPECT_EQ(driver.clientName(), own);
    }
    const platform::JackOpenResult second = platform::JackClient::open(own);
    ASSERT_NE(second.client, nullptr) << second.error;
    ASSERT_EQ(second.client->name(), own);
    JackDriver refused(name);
    EXPECT_FALSE(refused.init(nullptr));
    EXPECT_EQ(refused.errorMessage(), "JACK server communication error: the server refused the client names \"" + name +
                                          "\" and \"" + own +
                                          "\" (a client of a program that ended may still hold them; restarting the "
                                          "JACK server frees them)");
}

TEST(JackDriver, CloseDuringALongBlockWaitsForIt) {
    testing::JackDummyServer server(48000, 256);
    SONNARIUS_REQUIRE_JACK_SERVER(server);
    SystemHost system;
    HeldBlockSource source;
    ASSERT_EQ(system.backend.open(-1, 48000, source, nullptr, 256, {0, 1}, "JACK"), "JACK / 48000 Hz / 256 frames");
    source.entered.wait(false);
    std::atomic<bool> closed{false};
    std::atomic<pid_t> closing{0};
    std::thread closer([&] {
        closing.store(::gettid());
        system.backend.close();
        closed.store(true);
    });
    // Judged once the close waits (its thread asleep in the kernel) or has returned, however late
    // a loaded machine runs it.
    ASSERT_TRUE(sonnarius::fixtures::pollUntil(
        [&] { return closed.load() || (closing.load() != 0 && threadSleeps(closing.load())); }));
    EXPECT_FALSE(closed.load()) << "close returned while the block still ran";
    source.release.store(true);
    closer.join();
    EXPECT_TRUE(closed.load());
    EXPECT_GE(source.finished.load(), 1u);
}

// A client of the server that stops reading what the server sends it: its cycle never ends (an
// xrun every period) and its notification thread stays in the first xrun, until the test lets go.
class UnreadingClient final : public platform::JackClientHandler {
public:
    void process(std::uint32_t /*frames*/) noexcept override { release.wait(false); }
    void xrun() noexcept override { release.wait(false); }
    void letGo() {
        release.store(true);
        release.notify_all();
    }
    std::atomic<bool> release{false};
};

// Whether a thread of the server sleeps in write(): the socket of a client that does not read is
// full, and the server's request thread waits there until that client reads.
bool serverStuckWriting(pid_t server) {
    namespace fs = std::filesystem;
    std::error_code error;
    for (const fs::directory_entry& task : fs::directory_iterator("/proc/" + std::to_string(server) + "/task", error)) {
        std::ifstream syscall(task.path() / "syscall"), stat(task.path() / "stat");
        std::string number, line;
        syscall >> number;
        std::getline(stat, line);
        const std::size_t state = line.rfind(')');
        if (number == "1" && state != std::string::npos && line.compare(state + 1, 3, " S ") == 0) return true;
    }
    return false;
}

// A server that stops answering (stuck writing to a client that does not read) no longer holds the
// player's close: the client is left to the server after the deadline, with a message; a new client
// fails with a message rather than waiting behind it, and opens again once the server answers.
TEST(JackDriver, ACloseTheServerDoesNotAnswerIsLeftAfterTheDeadline) {
    testing::JackDummyServer server(48000, 256);
    SONNARIUS_REQUIRE_JACK_SERVER(server);
    SystemHost system;
    CountingSource source;
    ASSERT_EQ(system.backend.open(-1, 48000, source, nullptr, 256, {0, 1}, "JACK"), "JACK / 48000 Hz / 256 frames");
    UnreadingClient stuck;
    const auto unread = platform::JackClient::open("unreading");
    ASSERT_NE(unread.client, nullptr) << unread.error;
    ASSERT_TRUE(unread.client->setHandler(&stuck));
    ASSERT_TRUE(unread.client->activate());
    ASSERT_TRUE(sonnarius::fixtures::pollUntil([&] { return serverStuckWriting(server.pid()); }))
        << "the server never blocked on the client that does not read";

    ::testing::internal::CaptureStderr();
    std::atomic<bool> closed{false};
    std::thread closer([&] {
        system.backend.close();
        closed.store(true);
    });
    const bool closedInTime = sonnarius::fixtures::pollUntil([&] { return closed.load(); });
    const platform::JackOpenResult blocked = closedInTime ? platform::JackClient::open("late") : platform::JackOpenResult{};
    const std::string said = ::testing::internal::GetCapturedStderr();
    stuck.letGo();  // the server goes on: what was left behind returns
    closer.join();
    ASSERT_TRUE(closedInTime) << "the close waited on the server without end";
    EXPECT_NE(said.find("the JACK server did not answer within 10 s when client \"Sonnarius"), std::string::npos)
        << said;
    EXPECT_EQ(blocked.client, nullptr);
    EXPECT_EQ(blocked.error,
              "a JACK client this program closed is still waiting for the server, which has not answered for 10 s; no "
              "other client can be opened");
    const platform::JackOpenResult later = platform::JackClient::open("later");
    EXPECT_NE(later.client, nullptr) << later.error;
}

}  // namespace
}  // namespace sonnarius::audio
