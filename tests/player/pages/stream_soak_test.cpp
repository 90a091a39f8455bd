#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "player/pages/render_scope.h"
#include "player/pages/stream_service.h"
#include "tests/support/pages/stream_test_env.h"
#include "tests/support/polling/poll.h"

using namespace sonnarius::snstream;
using sonnarius::fixtures::patternValue;
using sonnarius::fixtures::WavSpec;
using sonnarius::snstream::testing::StreamTestEnv;

namespace {

// Render threads read random frames of many Sources (main recordings held by voices, release
// windows moving) while the service loads and a small budget forces steady eviction. A reader
// may see the right sample or silence, never anything else.
struct Soak {
    StreamTestEnv env;
    std::vector<std::shared_ptr<Source>> sources;
    std::vector<std::uint32_t> seeds;

    Soak() {
        env.setNow(0);  // the real clock: holds and pruning must expire by themselves
        for (int i = 0; i < 12; ++i) {
            WavSpec spec;
            spec.frames = 5 * kPageFrames + 1000;
            spec.seed = static_cast<std::uint32_t>(i * 7919);
            const bool isMain = i % 2 == 0;
            if (!isMain) spec.cue = 3000;
            sources.push_back(
                env.make(env.wav(std::string(isMain ? "Main/" : "R0/") + std::to_string(i) + ".wav", spec), isMain));
            seeds.push_back(spec.seed);
        }
    }

    void run(std::chrono::milliseconds duration) {
        StreamService service(*env.ring, true);
        for (auto& s : sources) service.registerSource(s);
        // Budget: the kept initial pages plus about eight more pages.
        std::uint64_t pinned = 0;
        for (auto& s : sources)
            for (std::uint64_t p = 0; p < s->pageCount(); ++p)
                if (s->isPageResident(p)) pinned += kFloatPageBytes;
        const std::uint64_t base = streamCounters().committedPageBytes.load();
        const std::uint64_t budget = base + 8 * kFloatPageBytes;
        service.setBudgetBytes(budget);
        std::atomic<bool> running{true};
        std::atomic<std::uint64_t> wrong{0}, reads{0}, silent{0};
        auto render = [&](unsigned seed) {
            std::mt19937 rng(seed);
            while (running.load(std::memory_order_relaxed)) {
                const std::size_t i = rng() % sources.size();
                Source& s = *sources[i];
                std::int64_t window = -1;
                if (s.isMain())
                    s.acquireUse();
                else {
                    window = static_cast<std::int64_t>(rng() % s.pageCount());
                    s.moveReadWindow(-1, window);
                }
                for (int pass = 0; pass < 20; ++pass) {
                    RenderStatsScope scope;
                    std::uint64_t f = rng() % s.frames();
                    for (int k = 0; k < 512; ++k, f = (f + 1) % s.frames()) {
                        float l = 0, r = 0;
                        s.readFrame(f, l, r);
                        reads.fetch_add(1, std::memory_order_relaxed);
                        if (l == 0.0f && r == 0.0f) {
                            silent.fetch_add(1, std::memory_order_relaxed);
                            continue;
                        }
                        // Each sample on its own: a page may arrive between the left and the right read.
                        if ((l != 0.0f && l != patternValue(f, 0, seeds[i])) ||
                            (r != 0.0f && r != patternValue(f, 1, seeds[i])))
                            wrong.fetch_add(1, std::memory_order_relaxed);
                    }
                }
                if (s.isMain())
                    s.releaseUse();
                else
                    s.moveReadWindow(window, -1);
            }
        };
        std::vector<std::thread> threads;
        for (unsigned t = 0; t < 3; ++t) threads.emplace_back(render, 100 + t);
        // The readers run for `duration`, and on until eviction has had to make room (a loaded
        // machine's I/O workers may have loaded little by then).
        const sonnarius::fixtures::Deadline soaked(duration);
        sonnarius::fixtures::pollUntil([&] { return soaked.passed() && streamCounters().evictions.load() != 0; });
        running.store(false);
        for (auto& t : threads) t.join();
        EXPECT_EQ(wrong.load(), 0u);
        EXPECT_GT(reads.load(), silent.load());
        // Quiet: every request is served or withdrawn, and eviction brings memory under budget.
        const bool settled = sonnarius::fixtures::pollUntil([&] {
            bool quiet = streamCounters().committedPageBytes.load() <= budget;
            for (auto& s : sources)
                for (std::uint64_t p = 0; p < s->pageCount(); ++p) {
                    const PageState st = s->state(p);
                    quiet = quiet && (st == PageState::Resident || st == PageState::Absent);
                }
            return quiet;
        });
        EXPECT_TRUE(settled) << "committed " << streamCounters().committedPageBytes.load() << " budget " << budget;
        service.stop();
        for (auto& s : sources) {
            EXPECT_EQ(s->inFlightReaders(), 0);
            EXPECT_EQ(s->users(), 0);
            for (std::uint64_t p = 0; p < s->pageCount(); ++p) {
                const PageState st = s->state(p);
                EXPECT_TRUE(st == PageState::Resident || st == PageState::Absent) << int(st);
            }
        }
        EXPECT_GT(streamCounters().evictions.load(), 0u);
        (void)pinned;
    }
};

}  // namespace

TEST(StreamSoakConcurrency, ReadersSeeTheRightSampleOrSilenceWhilePagesChurn) {
    Soak soak;
    soak.run(std::chrono::milliseconds(2500));
}
