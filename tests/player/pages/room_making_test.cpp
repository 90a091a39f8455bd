#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include "player/pages/render_scope.h"
#include "player/pages/stream_counters.h"
#include "player/pages/stream_service.h"
#include "tests/support/pages/stream_test_env.h"
#include "tests/support/polling/poll.h"

using namespace sonnarius::snstream;
using sonnarius::fixtures::patternValue;
using sonnarius::fixtures::WavSpec;
using sonnarius::snstream::testing::StreamTestEnv;

namespace {

constexpr std::uint64_t kRoomNow = 1000000;

void loadResident(Source& s, std::uint64_t p) {
    ASSERT_TRUE(s.casState(p, PageState::Absent, PageState::Queued));
    ASSERT_TRUE(s.loadPage(p, nullptr));
}

// Moves the use sequence far past the hot window, as many voices stamping would.
std::uint64_t advanceUseStamps(std::uint64_t n) {
    for (std::uint64_t i = 0; i < n; ++i) nextStreamUseStamp();
    return currentStreamUseStamp();
}

struct ProtectedCase {
    const char* name;
    bool isMain;
    std::uint64_t page;  // the page that is the least recently used and must stay
    // Makes the page one a voice is about to read (after it was loaded and stamped old).
    std::function<void(Source& s, StreamService& service)> protect;
    std::function<void(Source& s)> undo;
};

}  // namespace

// A worker making room takes the least recently used candidate, but never a page that a voice
// holds, is reading or is about to read, nor an initial page kept resident: the idle
// recording's page goes instead, and the load gets its room.
TEST(RoomMaking, NeverTakesAPageAVoiceIsAboutToRead) {
    const auto nothing = [](Source&) {};
    const std::vector<ProtectedCase> cases = {
        {"main page under hold", true, 2,
         [](Source& s, StreamService&) {
             s.acquireUse();
             s.prefetchRange(2 * kPageFrames, 0);
         },
         [](Source& s) { s.releaseUse(); }},
        {"hot main page of a Source in use", true, 2,
         [](Source& s, StreamService&) {
             s.acquireUse();
             s.setLastUse(2, currentStreamUseStamp() - 100);
         },
         [](Source& s) { s.releaseUse(); }},
        {"window page of a main in use", true, 2,
         [](Source& s, StreamService&) {
             s.acquireUse();
             RenderStatsScope scope;
             s.readSample(2 * kPageFrames + 1, 0);  // not on a stamping frame: the page stays old
         },
         [](Source& s) { s.releaseUse(); }},
        {"next page of a main in use", true, 2,
         [](Source& s, StreamService&) {
             s.acquireUse();
             RenderStatsScope scope;
             s.readSample(kPageFrames + 1, 0);
         },
         [](Source& s) { s.releaseUse(); }},
        {"release page in a voice's read window", false, 2, [](Source& s, StreamService&) { s.moveReadWindow(-1, 2); },
         [](Source& s) { s.moveReadWindow(2, -1); }},
        {"page of a Source with a reader in flight", true, 2, [](Source& s, StreamService&) { s.enterReader(); },
         [](Source& s) { s.leaveReader(); }},
        {"initial page kept resident", true, 0, [](Source&, StreamService&) {}, nothing},
        {"page used after the list was made", true, 2,
         [](Source& s, StreamService& service) {
             service.refreshRoomCandidates(kRoomNow);
             s.setLastUse(2, 5);
         },
         nothing},
    };
    for (const ProtectedCase& c : cases) {
        SCOPED_TRACE(c.name);
        StreamTestEnv env;
        StreamService service(*env.ring, false);
        WavSpec spec;
        spec.frames = 6 * kPageFrames;
        auto voiced = env.make(env.wav(std::string(c.isMain ? "Main" : "R0") + "/voiced.wav", spec), c.isMain);
        spec.seed = 9;
        auto idle = env.make(env.wav("Main/idle.wav", spec), true);
        service.registerSource(voiced);
        service.registerSource(idle);
        if (!voiced->isPageResident(c.page)) loadResident(*voiced, c.page);
        loadResident(*idle, 3);
        const std::uint64_t stamp = advanceUseStamps(3 * kHotUseStamps);
        voiced->setLastUse(c.page, 1);
        idle->setLastUse(3, stamp - 50);
        // Every byte of the budget is in use: one more page needs room.
        service.setBudgetBytes(streamCounters().committedPageBytes.load());
        c.protect(*voiced, service);
        if (std::string(c.name) != "page used after the list was made") service.refreshRoomCandidates(kRoomNow);
        EXPECT_EQ(service.makeRoom(kFloatPageBytes, kRoomNow), 1u);
        EXPECT_EQ(voiced->state(c.page), PageState::Resident);
        EXPECT_NE(voiced->pageData(c.page), nullptr);
        EXPECT_EQ(idle->state(3), PageState::Absent);
        EXPECT_LE(streamCounters().committedPageBytes.load() + kFloatPageBytes, service.budgetBytes());
        c.undo(*voiced);
    }
}

// A held voice asks for the pages its release will start with long before it lets go: while it
// holds them they are no eviction candidate however old they are, so its release does not find
// them gone; once the hold is given back they are the least recently used and go first.
TEST(RoomMaking, KeepsTheReleasePagesAHeldVoiceAskedForUntilItLetsGo) {
    StreamTestEnv env;
    StreamService service(*env.ring, false);
    WavSpec spec;
    spec.frames = 6 * kPageFrames;
    spec.cue = 2 * kPageFrames + 100;
    auto release = env.make(env.wav("R0/release.wav", spec), false);
    spec.cue.reset();
    spec.seed = 9;
    auto idle = env.make(env.wav("Main/idle.wav", spec), true);
    service.registerSource(release);
    service.registerSource(idle);
    release->loadCuePage(false);  // as the release analysis leaves a first release: no page kept
    loadResident(*release, 2);
    loadResident(*idle, 3);
    loadResident(*idle, 4);
    const std::uint64_t stamp = advanceUseStamps(3 * kHotUseStamps);
    release->setLastUse(2, 1);
    idle->setLastUse(3, stamp - 50);
    idle->setLastUse(4, stamp - 40);
    release->holdCue();
    const auto makeOnePageOfRoom = [&] {
        service.setBudgetBytes(streamCounters().committedPageBytes.load());
        service.refreshRoomCandidates(kRoomNow);
        return service.makeRoom(kFloatPageBytes, kRoomNow);
    };
    EXPECT_EQ(makeOnePageOfRoom(), 1u);
    EXPECT_EQ(release->state(2), PageState::Resident);
    EXPECT_EQ(idle->state(3), PageState::Absent);
    release->dropCueHold();
    EXPECT_EQ(makeOnePageOfRoom(), 1u);
    EXPECT_EQ(release->state(2), PageState::Absent);
    EXPECT_EQ(idle->state(4), PageState::Resident);
}

// With nothing left to evict the load still goes ahead (a voice waits for it) and the shortfall
// is counted; under the budget nothing is evicted at all.
TEST(RoomMaking, LoadsGoAheadWhenNothingCanBeEvictedAndNothingGoesUnderTheBudget) {
    StreamTestEnv env;
    StreamService service(*env.ring, false);
    WavSpec spec;
    spec.frames = 4 * kPageFrames;
    auto s = env.make(env.wav("Main/a.wav", spec), true);
    service.registerSource(s);
    loadResident(*s, 1);
    service.setBudgetBytes(streamCounters().committedPageBytes.load() + kFloatPageBytes);
    service.refreshRoomCandidates(kRoomNow);
    EXPECT_EQ(service.makeRoom(kFloatPageBytes, kRoomNow), 0u);
    EXPECT_EQ(s->state(1), PageState::Resident);
    EXPECT_EQ(streamCounters().roomShortfalls.load(), 0u);

    s->acquireUse();
    s->prefetchRange(kPageFrames, 0);  // page 1 held
    service.setBudgetBytes(kFloatPageBytes);
    EXPECT_EQ(service.makeRoom(kFloatPageBytes, kRoomNow), 0u);
    EXPECT_EQ(s->state(1), PageState::Resident);
    EXPECT_EQ(streamCounters().roomShortfalls.load(), 1u);
    s->releaseUse();
}

// Voices move on to a new page far more often than the manager's pass (64 pages per 250 ms) can
// evict: the workers' room making keeps the committed page bytes within the budget all along,
// and every read is the right sample or silence.
TEST(RoomMaking, CommittedPagesStayWithinTheBudgetWhileVoicesKeepReading) {
    StreamTestEnv env;
    StreamService service(*env.ring, false);
    constexpr int kVoices = 6;
    constexpr std::uint64_t kPages = 12;
    std::vector<std::shared_ptr<Source>> sources;
    std::vector<std::uint32_t> seeds;
    for (int i = 0; i < kVoices + 4; ++i) {
        WavSpec spec;
        spec.frames = kPages * kPageFrames;
        spec.seed = static_cast<std::uint32_t>(31 * i + 1);
        sources.push_back(env.make(env.wav("Main/" + std::to_string(i) + ".wav", spec), true));
        seeds.push_back(spec.seed);
        service.registerSource(sources.back());
    }
    // Idle recordings left pages behind: the cache starts full.
    for (int i = kVoices; i < kVoices + 4; ++i)
        for (std::uint64_t p = 1; p < kPages; ++p) loadResident(*sources[static_cast<std::size_t>(i)], p);
    const std::uint64_t budget = streamCounters().committedPageBytes.load();
    service.setBudgetBytes(budget);
    for (int v = 0; v < kVoices; ++v) sources[static_cast<std::size_t>(v)]->acquireUse();

    std::uint64_t now = kRoomNow, maxCommitted = 0, wrong = 0, heard = 0;
    const std::uint64_t loads0 = streamCounters().pageLoads.load();
    constexpr int kSteps = 60;
    for (int step = 0; step < kSteps; ++step, now += 10) {
        env.setNow(now);
        {
            RenderStatsScope scope;
            for (int v = 0; v < kVoices; ++v) {
                Source& s = *sources[static_cast<std::size_t>(v)];
                // Each step a voice plays a stretch of the next page (pages 1..11, round and round).
                const std::uint64_t page = 1 + static_cast<std::uint64_t>(step + v) % (kPages - 1);
                for (std::uint64_t f = page * kPageFrames; f < page * kPageFrames + 1024; ++f) {
                    const float l = s.readSample(f, 0);
                    if (l == 0.0f) continue;
                    ++heard;
                    wrong += l != patternValue(f, 0, seeds[static_cast<std::size_t>(v)]);
                }
            }
        }
        // What other voices stamp meanwhile: pages left behind leave the hot window.
        advanceUseStamps(kHotUseStamps / 2);
        service.managerPass(now);
        service.runAllJobs(now);
        maxCommitted = std::max(maxCommitted, streamCounters().committedPageBytes.load());
    }
    for (int v = 0; v < kVoices; ++v) sources[static_cast<std::size_t>(v)]->releaseUse();
    const std::uint64_t loads = streamCounters().pageLoads.load() - loads0;
    // Far more loads than the passes of these 600 ms could have evicted.
    EXPECT_GT(loads, 3 * kEvictionPassPages);
    EXPECT_LE(maxCommitted, budget + budget / 10);
    EXPECT_GT(streamCounters().roomEvictions.load(), 2 * kEvictionPassPages);
    EXPECT_EQ(wrong, 0u);
    EXPECT_GT(heard, 0u);
}

// Render threads read while the service's workers make room against a small budget: readers see
// the right sample or silence, and the workers evict (bounded; run under ThreadSanitizer too).
TEST(RoomMakingConcurrency, ReadersAndRoomMakingWorkersAgree) {
    StreamTestEnv env;
    env.setNow(0);  // the real clock: holds expire by themselves
    std::vector<std::shared_ptr<Source>> sources;
    std::vector<std::uint32_t> seeds;
    for (int i = 0; i < 10; ++i) {
        WavSpec spec;
        spec.frames = 6 * kPageFrames;
        spec.seed = static_cast<std::uint32_t>(i * 101 + 3);
        sources.push_back(env.make(env.wav("Main/" + std::to_string(i) + ".wav", spec), true));
        seeds.push_back(spec.seed);
    }
    StreamService service(*env.ring, true);
    for (auto& s : sources) service.registerSource(s);
    service.setBudgetBytes(streamCounters().committedPageBytes.load() + 6 * kFloatPageBytes);
    std::atomic<std::uint64_t> wrong{0}, heard{0};
    std::atomic<bool> rendering{true};
    std::atomic<int> donePasses{0};  // readers past their 150 rounds
    auto render = [&](unsigned seed) {
        std::mt19937 rng(seed);
        for (int round = 0; rendering.load(); ++round) {
            if (round == 150) donePasses.fetch_add(1);
            const std::size_t i = rng() % sources.size();
            Source& s = *sources[i];
            s.acquireUse();
            std::uint64_t f = rng() % s.frames();
            for (int pass = 0; pass < 8; ++pass) {
                RenderStatsScope scope;
                for (int k = 0; k < 256; ++k, f = (f + 1) % s.frames()) {
                    const float l = s.readSample(f, 0);
                    if (l == 0.0f) continue;
                    heard.fetch_add(1, std::memory_order_relaxed);
                    if (l != patternValue(f, 0, seeds[i])) wrong.fetch_add(1, std::memory_order_relaxed);
                }
                nextStreamUseStamp();
            }
            s.releaseUse();
            // Other voices' stamps: pages left behind become candidates.
            advanceUseStamps(512);
        }
    };
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < 3; ++t) threads.emplace_back(render, 7 + t);
    // 150 rounds each, and on until the workers have made room at least once: on a loaded machine
    // the readers may finish their rounds before a worker has loaded a page.
    sonnarius::fixtures::pollUntil(
        [&] { return donePasses.load() == 3 && streamCounters().roomEvictions.load() != 0; });
    rendering.store(false);
    for (auto& t : threads) t.join();
    service.stop();
    EXPECT_EQ(wrong.load(), 0u);
    EXPECT_GT(heard.load(), 0u);
    EXPECT_GT(streamCounters().roomEvictions.load(), 0u);
    for (auto& s : sources) EXPECT_EQ(s->inFlightReaders(), 0);
}
