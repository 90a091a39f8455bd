// The playback driver's key events and output hash, block by block on a conductor that answers
// one launcher request.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "player/measure/conductor.h"
#include "player/measure/file_protocol.h"
#include "tests/player/measure/judged_run.h"
#include "tests/player/measure/series_fixture.h"
#include "tests/support/common/temp_folder.h"

namespace sonnarius::measure {
namespace {

struct KeyEvent {
    std::int32_t manual, key;
    bool down;
    std::uint64_t frame;  // output frames played before the block that sent it
    bool operator==(const KeyEvent&) const = default;
};

// Records without allocating inside the block (the driver runs as on the output thread).
struct RecordingKeys final : KeyEventSink {
    RecordingKeys() { events.reserve(100000); }
    std::vector<KeyEvent> events;
    std::uint64_t frame = 0;
    void setKey(std::int32_t manual, std::int32_t note, bool down) noexcept override {
        events.push_back({manual, note, down, frame});
    }
};

class DriverRig {
public:
    explicit DriverRig(const std::vector<testing::PieceNote>& piece = {{0, 960, 60}}) {
        testing::writePiece(folder_ / "piece.mid", piece);
        plan();
    }
    // A piece of tracks of their own.
    explicit DriverRig(const std::vector<writers::SmfTrack>& tracks) {
        const std::vector<std::uint8_t> bytes = writers::writeSmf(tracks, 480);
        fixtures::writeWholeFile(folder_ / "piece.mid", std::string(bytes.begin(), bytes.end()));
        plan();
    }
    void plan() {
        plan_.midi = folder_ / "piece.mid";
        plan_.out = folder_ / "out";
        plan_.control = true;
        plan_.workers = {1};
        plan_.buffers = {256};
        plan_.settle_seconds = 0.0;
    }
    // Answers `request` up to the start of its run.
    void start(const std::string& request) {
        ConductorSetup setup;
        setup.plan = plan_;
        setup.counterNames = seriesCounterNames();
        setup.clock = &clock_;
        conductor = makeSeriesConductor(std::move(setup));
        std::uint32_t w = 0, b = 0;
        ASSERT_TRUE(conductor->takeConfiguration(w, b));
        conductor->setBlockTiming(kTicksPerSecond, 256, 48000);
        conductor->reportConfiguration(true, "rig");
        ASSERT_EQ(writeFileAtomic(plan_.out / "request.txt", request), "");
        conductor->tick();  // reads the request and settles
        std::uint64_t sequence = 0;
        testing::settleOutput(*conductor, clock_, sequence);
        conductor->tick();  // starts the run
        ASSERT_EQ(conductor->phase(), SeriesPhase::play);
    }
    void drive(std::uint64_t frames, int blocks = 1, std::int64_t entryNs = Conductor::kNoBlockEntry) {
        for (int i = 0; i < blocks; ++i) {
            conductor->driveBlock(frames, 48000, keys, entryNs);
            keys.frame += frames;
        }
    }
    std::vector<KeyEvent> downs() const {
        std::vector<KeyEvent> d;
        for (const KeyEvent& e : keys.events)
            if (e.down) d.push_back(e);
        return d;
    }

    SeriesPlan plan_;
    VirtualSeriesClock clock_;
    std::unique_ptr<Conductor> conductor;
    RecordingKeys keys;

private:
    fixtures::TempFolder folder_;
};

TEST(PlaybackDriver, HoldPressesItsPatternThirtyMillisecondsApart) {
    DriverRig rig;
    rig.start("seq=1\nhold=5\nspeed=100\nseconds=1\n");
    rig.drive(48, 200);  // 1 ms blocks
    // Key i is due at i × 30 ms and pressed in the block that reaches it.
    EXPECT_EQ(
        rig.downs(),
        (std::vector<KeyEvent>{
            {2, 36, true, 0}, {3, 36, true, 1392}, {4, 36, true, 2832}, {2, 73, true, 4272}, {3, 73, true, 5712}}));
}

// A callback that entered before the run's start is not judged, so it must not play the run's
// first keys: they wait for the first block that entered at or after the start.
TEST(PlaybackDriver, RunBeginsInTheFirstBlockThatEnteredAfterItsStart) {
    DriverRig rig;
    rig.start("seq=1\nhold=2\nspeed=100\nseconds=1\n");
    const std::int64_t start = rig.clock_.monotonicNs();
    rig.drive(48, 2, start - 1);
    EXPECT_TRUE(rig.keys.events.empty());
    rig.drive(48, 1, start);
    EXPECT_EQ(rig.downs(), (std::vector<KeyEvent>{{2, 36, true, 96}}));
}

TEST(PlaybackDriver, HoldOfMoreKeysThanTheManualsHaveIsLimited) {
    DriverRig rig;
    rig.start("seq=1\nhold=200\nspeed=100\nseconds=1\n");
    rig.drive(480, 1000);
    std::set<std::pair<std::int32_t, std::int32_t>> distinct;
    for (const KeyEvent& e : rig.downs()) distinct.insert({e.manual, e.key});
    EXPECT_EQ(rig.downs().size(), 183u);
    EXPECT_EQ(distinct.size(), 183u);
}

TEST(PlaybackDriver, StopInTheMiddleOfAHoldReleasesThePressedKeys) {
    DriverRig rig;
    rig.start("seq=1\nhold=10\nspeed=100\nseconds=1\n");
    rig.drive(48, 65);  // keys 0, 1 and 2 are down
    // A sequence gap is a failure: it raises the stop flag.
    CallbackSample r;
    r.entry_ticks = rig.clock_.monotonicNs();
    r.sequence = 1;
    rig.conductor->judgeCallback(r);
    r.sequence = 3;
    rig.conductor->judgeCallback(r);
    rig.keys.events.clear();
    rig.drive(48);
    EXPECT_EQ(rig.keys.events,
              (std::vector<KeyEvent>{{2, 36, false, 3120}, {3, 36, false, 3120}, {4, 36, false, 3120}}));
    rig.drive(48, 100);
    EXPECT_EQ(rig.keys.events.size(), 3u);
}

TEST(PlaybackDriver, PiecePlaysOnTheRequestedManualsAtItsSpeed) {
    // Two overlapping notes of one key (one key-on, the key-off with the second note-off) and a
    // later key: ticks of 1/960 s, 50 frames each at 48 kHz.
    DriverRig rig({{0, 200, 60}, {100, 300, 60}, {400, 500, 62}});
    rig.start("seq=1\nmanuals=2\nspeed=200\nseconds=10\n");
    rig.drive(100, 300);
    std::vector<std::tuple<std::int32_t, std::int32_t, bool, std::uint64_t>> seen;
    for (const KeyEvent& e : rig.keys.events) {
        if (e.frame < 20000) seen.emplace_back(e.manual, e.key, e.down, e.frame);
    }
    // At 200 % the piece's frame f is reached after f / 2 output frames.
    using T = std::tuple<std::int32_t, std::int32_t, bool, std::uint64_t>;
    EXPECT_EQ(seen, (std::vector<T>{{2, 60, true, 0},
                                    {3, 60, true, 0},
                                    {2, 60, false, 7400},
                                    {3, 60, false, 7400},
                                    {2, 62, true, 9900},
                                    {3, 62, true, 9900},
                                    {2, 62, false, 12400},
                                    {3, 62, false, 12400}}));
    // The piece (its last event at 25,000 frames) repeats half a second after its end, at 49,000
    // piece frames: reached by the block that starts at output frame 24,400 (or, rounding, the next).
    bool repeated = false;
    for (const KeyEvent& e : rig.keys.events)
        repeated = repeated || (e.down && e.key == 60 && e.frame >= 24400 && e.frame <= 24500);
    EXPECT_TRUE(repeated);
}

TEST(PlaybackDriver, KeysComeAtTheirFramesScaledBySpeed) {
    // The piece's frame f (ticks of 50 frames) is reached after f × 100 / speed output frames,
    // in the 100-frame block that gets there.
    struct Case {
        int speed;
        std::uint64_t firstOff, secondOn, secondOff;
    };
    for (const Case c : {Case{50, 19900, 39900, 49900}, Case{100, 9900, 19900, 24900}, Case{200, 4900, 9900, 12400}}) {
        DriverRig rig({{0, 200, 60}, {400, 500, 62}});
        rig.start("seq=1\nmanuals=1\nspeed=" + std::to_string(c.speed) + "\nseconds=10\n");
        rig.drive(100, 600);
        std::vector<KeyEvent> firstPass;
        for (const KeyEvent& e : rig.keys.events)
            if (e.frame <= c.secondOff) firstPass.push_back(e);
        EXPECT_EQ(firstPass, (std::vector<KeyEvent>{{2, 60, true, 0},
                                                    {2, 60, false, c.firstOff},
                                                    {2, 62, true, c.secondOn},
                                                    {2, 62, false, c.secondOff}}))
            << c.speed << " %";
    }
}

// The piece holds its keys as every program holds a file's keys: per track and channel, a key
// down while any of them holds it. Every channel plays the manuals, so the key goes down with its
// first holder and up with its last. Before, one count per key took a release from a track or
// channel that had not pressed the key as the end of another's press.
TEST(PlaybackDriver, APieceHoldsItsKeysPerTrackAndChannel) {
    struct Note {
        std::size_t track;
        int channel;
        std::uint64_t tick;  // 50 frames each
        bool on;
    };
    struct Case {
        const char* name;
        std::vector<Note> notes;
        std::uint64_t upAt;  // the output frame of the block that lets key 60 go
    };
    const Case cases[] = {
        {"the same key in two tracks",
         {{0, 0, 0, true}, {1, 0, 100, true}, {0, 0, 200, false}, {1, 0, 400, false}},
         19900},
        {"a release in a track that never pressed it",
         {{0, 0, 0, true}, {1, 0, 100, false}, {0, 0, 400, false}},
         19900},
        {"a release on a channel that never pressed it",
         {{0, 0, 0, true}, {0, 1, 100, false}, {0, 0, 400, false}},
         19900},
        {"pressed on two channels",
         {{0, 0, 0, true}, {0, 1, 100, true}, {0, 0, 200, false}, {0, 1, 300, false}},
         14900},
    };
    for (const Case& c : cases) {
        std::vector<writers::SmfTrack> tracks(2);
        for (const Note& n : c.notes) {
            if (n.on)
                tracks[n.track].noteOn(n.tick, n.channel, 60);
            else
                tracks[n.track].noteOff(n.tick, n.channel, 60);
        }
        DriverRig rig(tracks);
        rig.start("seq=1\nmanuals=1\nspeed=100\nseconds=10\n");
        rig.drive(100, 250);
        std::vector<KeyEvent> firstPass;
        for (const KeyEvent& e : rig.keys.events)
            if (e.frame < 24000) firstPass.push_back(e);
        EXPECT_EQ(firstPass, (std::vector<KeyEvent>{{2, 60, true, 0}, {2, 60, false, c.upAt}})) << c.name;
    }
}

TEST(PlaybackDriver, HashCoversTheRunsBlocksAndFiftyMore) {
    for (const int blocks : {5674, 5675}) {
        DriverRig rig;
        rig.plan_.min_drain_seconds = 0.0;
        rig.start("seq=1\nspeed=100\nseconds=30\n");
        std::vector<float> block(512);
        std::uint64_t expected = 0x14650FB0739D0383ull;
        for (int b = 0; b < blocks; ++b) {
            rig.drive(256);
            for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<float>((b * 7 + i) % 13) * 0.01f;
            rig.conductor->hashOutput(block.data(), block.size());
            for (const float v : block) {
                std::uint32_t w = 0;
                std::memcpy(&w, &v, 4);
                expected = (expected ^ w) * 0x100000001B3ull;
            }
        }
        rig.conductor->tick();  // the events have ended: drain
        CallbackSample silent;
        silent.sequence = 1;
        rig.conductor->judgeCallback(silent);
        rig.conductor->tick();
        ASSERT_EQ(rig.conductor->runs().size(), 1u);
        // ceil(48000 × 30 / 256) + 50 = 5675 blocks.
        EXPECT_EQ(rig.conductor->runs()[0].output_hash, blocks == 5675 ? expected : 0u) << blocks;
    }
}

// A piece played once (run_seconds=0) plays at most a run's longest time, 3600 s, and says so: one
// whose last note ends days later never ended its run, and filled the disk with its per-callback
// file meanwhile.
TEST(PlaybackDriver, APieceThatPlaysLongerThanARunMayIsCutToTheLongestRun) {
    fixtures::TempFolder folder;
    // Its last note ends after 200,000,000 ticks of 1/960 s: about two days and a half.
    testing::writePiece(folder / "long.mid", {{0, 960, 60}, {0, 200'000'000, 64}});
    testing::JudgedRun run;
    run.plan.midi = folder / "long.mid";
    run.plan.run_seconds = 0.0;
    run.start();
    testing::SilentKeys keys;
    int seconds = 0;
    for (; seconds < 4000 && run.conductor->phase() == SeriesPhase::play; ++seconds) {
        run.conductor->driveBlock(48000, 48000, keys);  // a second of output a block
        run.conductor->tick();
    }
    EXPECT_EQ(run.conductor->phase(), SeriesPhase::drain);
    EXPECT_NEAR(seconds, 3600, 1);
    ASSERT_FALSE(run.said.empty());
    EXPECT_EQ(run.said.back(), "the piece plays 1.04167e+06 s at 20 %: the run is cut to 3600 s");
}

}  // namespace
}  // namespace sonnarius::measure
