// Run under ThreadSanitizer by scripts/test.sh (suites ending in "Concurrency").
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "player/designer/live_protocol.h"
#include "tests/player/designer/live_server_rig.h"

namespace sonnarius::live {
namespace {

// The producer fills every field from a sequence number; the consumer checks each record whole
// and in order. The counters start just below 2^32 so the run crosses the wrap.
template <typename Record, std::uint32_t N, typename Fill, typename Check>
void runRing(std::uint32_t count, Fill fill, Check check) {
    // With N = 1024 the counters start at 4294966783, so the 513th push takes the write counter
    // past the top to 0, early in the run.
    auto ring = std::make_unique<LiveRing<Record, N>>(0xFFFFFFFFu - N / 2);
    std::thread producer([&] {
        // The index moves on only after a push that succeeded. A full ring makes the producer fill
        // and offer the same record again, so no number is skipped.
        for (std::uint32_t i = 0; i < count;) {
            Record record;
            fill(record, i);
            if (ring->push(record)) {
                ++i;
            } else {
                std::this_thread::yield();
            }
        }
    });
    std::uint32_t next = 0;
    while (next < count) {
        Record record;
        if (!ring->pop(record)) {
            std::this_thread::yield();
            continue;
        }
        // An ASSERT inside check returns from that lambda alone. The loop keeps popping after a
        // failure, so the producer cannot hang on a full ring and the join below still comes.
        check(record, next);
        ++next;
    }
    producer.join();
    // Exactly count records were pushed and popped, so anything left over would be a duplicate.
    Record none;
    EXPECT_FALSE(ring->pop(none));
}

TEST(LiveRingConcurrency, RecordsArriveWholeAndInOrder) {
    // 200000 records pass through 1024 slots, so each slot is reused many times. Path, flag and
    // value all derive from the same number; a record mixed from two writes fails at least one of
    // the comparisons.
    runRing<LiveSetCommand, 1024>(
        200000,
        [](LiveSetCommand& r, std::uint32_t i) {
            r.analog = static_cast<std::uint8_t>(i & 1);
            std::snprintf(r.path.data(), r.path.size(), "entity_%u.down", i);
            r.value = i * 0.5;
        },
        [](const LiveSetCommand& r, std::uint32_t i) {
            ASSERT_EQ(r.analog, i & 1);
            ASSERT_EQ(std::string(r.path.data()), "entity_" + std::to_string(i) + ".down");
            ASSERT_EQ(r.value, i * 0.5);
        });
    runRing<LiveVoicingCommand, 4096>(
        100000,
        [](LiveVoicingCommand& r, std::uint32_t i) {
            r.rank = static_cast<std::int32_t>(i);
            r.note = i % 128;
            r.pitchCents = -static_cast<double>(i);
            // Writes the number into every perspective, so a tear in the middle of this larger
            // record is seen too.
            for (auto& p : r.perspectives) p.presenceFreqOctaves = i;
        },
        [](const LiveVoicingCommand& r, std::uint32_t i) {
            ASSERT_EQ(r.rank, static_cast<std::int32_t>(i));
            ASSERT_EQ(r.note, i % 128);
            ASSERT_EQ(r.pitchCents, -static_cast<double>(i));
            for (const auto& p : r.perspectives) ASSERT_EQ(p.presenceFreqOctaves, i);
        });
    runRing<LiveWindCommand, 2048>(
        100000,
        [](LiveWindCommand& r, std::uint32_t i) {
            r.kind = static_cast<std::uint8_t>(i % 3);
            r.id = static_cast<std::int32_t>(i);
            r.d = i;
        },
        [](const LiveWindCommand& r, std::uint32_t i) {
            ASSERT_EQ(r.kind, i % 3);
            ASSERT_EQ(r.id, static_cast<std::int32_t>(i));
            ASSERT_EQ(r.d, i);
        });
}

// The server side answers a flood of writes while an engine thread takes at most 128 a block: keys
// pressed and released over and over, and an analog value beside them. Whatever the ring could not
// take, no release is lost: every key ends up as its last write left it (up), and a press is only
// ever refused, never a release.
TEST(LiveOwedWritesConcurrency, NoReleaseIsLostUnderAFloodOfWrites) {
    auto state = std::make_unique<LiveLinkState>();
    constexpr int kKeys = 8;
    // The names must keep a single digit after the k, because the engine thread below reads the
    // key's index from the second character.
    for (int k = 0; k < kKeys; ++k) state->addProperty("k" + std::to_string(k) + ".down", false, LivePropertyMode::Input, 0);
    state->addProperty("s.level", true, LivePropertyMode::Input, 0);
    LiveLineHandler handler(*state);
    std::atomic<bool> sent{false};
    // Starts at -1, a value no client sends, so a key that never reached the engine differs from
    // one that was released. Only the engine thread writes it, and the main thread reads it after
    // the join.
    std::vector<double> lastApplied(kKeys, -1.0);
    std::thread engine([&] {
        LiveSetCommand set;
        for (bool drained = false; !drained;) {
            // Read before the pops, not after them. When it is true, every write was already made,
            // so a pass that then takes nothing proves the end; read afterwards, a write could
            // slip in between the empty pop and the flag.
            const bool last = sent.load();
            int taken = 0;
            for (; taken < 128 && state->popPropertySet(set); ++taken) {
                const std::string path = set.path.data();
                if (path[0] == 'k') lastApplied[static_cast<std::size_t>(path[1] - '0')] = set.value;
            }
            drained = last && taken == 0;
            // The pause keeps the engine slower than the writer. The 4000 rounds over 8 keys send
            // 96000 lines, which need at least 750 passes of 128 if all are taken.
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    std::string reply;
    int busyReleases = 0;
    for (int round = 0; round < 4000; ++round) {
        for (int k = 0; k < kKeys; ++k) {
            const std::string key = "k" + std::to_string(k) + ".down";
            handler.answer("SET " + key + " 1", reply);
            // A refused press is allowed, but its reply has to repeat the line so the client knows
            // which write was dropped.
            ASSERT_TRUE(reply == "OK\n" || reply == "ERR busy SET " + key + " 1\n") << reply;
            // The reply is not checked, since this write may be refused as well; it is there to
            // take up room beside the keys.
            handler.answer("SET s.level 0.5", reply);
            handler.answer("SET " + key + " 0", reply);
            busyReleases += reply != "OK\n" ? 1 : 0;
        }
    }
    sent.store(true);
    engine.join();
    EXPECT_EQ(busyReleases, 0);
    // 1 would mean that a release was lost after its press, -1 that nothing arrived for the key.
    for (int k = 0; k < kKeys; ++k) EXPECT_EQ(lastApplied[static_cast<std::size_t>(k)], 0.0) << "key " << k;
    // Once the engine has drained everything, no write may still be waiting outside the ring.
    EXPECT_EQ(state->owedWrites(), 0u);
}

// The real server thread produces while an engine thread consumes and publishes values, the
// logic time and the wind status, and clients read snapshots: every accepted command arrives
// once, and no reply is torn.
TEST(LiveServerConcurrency, EngineThreadConsumesWhileClientsSendAndRead) {
    testing::ServerRig rig;
    ASSERT_TRUE(rig.loaded);
    constexpr int kLines = 3000;
    std::atomic<bool> clientsDone{false};
    std::atomic<int> setsTaken{0};
    std::atomic<int> windTaken{0};
    std::thread engine([&] {
        LiveSetCommand set;
        LiveWindCommand wind;
        logic::RuntimeChange change;
        // One change object is reused for all sets; only its value and time are replaced on each
        // pass.
        change.path = "s.level";
        std::uint64_t time = 0;
        bool drained = false;
        while (!drained) {
            // Taken before the rings are emptied, for the same reason as in the test above: rings
            // found empty after a true flag stay empty.
            const bool last = clientsDone.load();
            for (int i = 0; i < 128 && rig.server->popPropertySet(set); ++i) {
                change.newValue = set.value;
                // The same counter stamps the changes and the block's time, so the published time
                // only rises while readers take snapshots.
                change.timeUs = ++time;
                rig.server->onRuntimeChange(change);
                setsTaken.fetch_add(1);
            }
            for (int i = 0; i < 128 && rig.server->popWindCommand(wind); ++i) windTaken.fetch_add(1);
            rig.server->publishLogicTime(++time);
            rig.server->publishWindStatus(static_cast<float>(time % 100), 0.5f);
            rig.server->publishRankWind(static_cast<std::uint32_t>(time % 64), 101, 99.0f, 0.25f);
            drained =
                last && rig.server->state().propertyRing().size() == 0 && rig.server->state().windRing().size() == 0;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    std::atomic<int> setsAccepted{0};
    std::atomic<int> windAccepted{0};
    // Sends all 3000 lines at once and then reads one reply for each. The echoed line in a busy
    // reply lacks the newline, hence the shortened copy.
    auto writer = [&](const std::string& line, std::atomic<int>& accepted) {
        auto client = rig.connect();
        std::string batch;
        for (int i = 0; i < kLines; ++i) batch += line;
        ASSERT_TRUE(client->send(batch));
        std::string reply;
        for (int i = 0; i < kLines; ++i) {
            ASSERT_TRUE(client->readLine(reply));
            ASSERT_TRUE(reply == "OK" || reply == "ERR busy " + line.substr(0, line.size() - 1)) << reply;
            // Only accepted lines count, because a refused one must never turn up at the engine.
            if (reply == "OK") accepted.fetch_add(1);
        }
    };
    auto reader = [&] {
        auto client = rig.connect();
        std::string reply;
        for (int i = 0; i < 200; ++i) {
            // Even rounds ask for the wind status and odd ones for a snapshot, 100 of each.
            ASSERT_TRUE(client->send(i % 2 ? "SNAP\n" : "WSTAT set:test\n"));
            ASSERT_TRUE(client->readLine(reply));
            // A reply cut short would not end in the closing brace of its object.
            ASSERT_EQ(reply.back(), '}');
        }
    };
    std::thread sets(writer, "SET s.level 0.75\n", std::ref(setsAccepted));
    std::thread winds(writer, "WRES set:test 0.5 10 2000\n", std::ref(windAccepted));
    std::thread snaps(reader);
    sets.join();
    winds.join();
    snaps.join();
    // Set only after all clients have read their replies, so every accepted command is already
    // queued when the engine sees the flag.
    clientsDone.store(true);
    engine.join();
    // Fewer taken than accepted would be a loss, more would be a duplicate.
    EXPECT_EQ(setsTaken.load(), setsAccepted.load());
    EXPECT_EQ(windTaken.load(), windAccepted.load());
    // Without this, a run in which every set was refused would pass with 0 equal to 0.
    EXPECT_GT(setsAccepted.load(), 0);
}

}  // namespace
}  // namespace sonnarius::live
