// A simulated held voice must ask for its releases' first pages the way the player's block does,
// or every simulated release starts on pages the cache gave back and the run counts misses the
// player never has.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "player/pages/page_pool.h"
#include "player/pages/render_scope.h"
#include "player/pages/stream_counters.h"
#include "tests/support/pages/stream_test_env.h"
#include "tools/sim/stream_sim.h"

using namespace sonnarius;
using sonnarius::snstream::kPageFrames;
using sonnarius::snstream::PageState;
using sonnarius::snstream::testing::StreamTestEnv;

namespace {

constexpr std::uint32_t kRate = 48000;
constexpr std::uint32_t kCue = kPageFrames + 1000;  // past the head page, which stays resident

// A pipe of three streamed releases whose cue pages were given back, as the release analysis
// leaves the first and (with its phase data at hand) the third.
sim::SimPipe releasesOnly(StreamTestEnv& env) {
    sim::SimPipe pipe;
    const char* const layers[] = {"R0", "R1", "R2"};
    for (int k = 0; k < 3; ++k) {
        fixtures::WavSpec spec;
        spec.rate = kRate;
        spec.frames = 3 * kPageFrames;
        spec.cue = kCue;
        spec.seed = static_cast<std::uint32_t>(k);
        loading::SampleData d;
        d.source = env.make(env.wav(std::string(layers[k]) + "/a.wav", spec), false);
        d.source->loadCuePage(false);
        d.channels = d.source->channels();
        d.cue = kCue;
        pipe.releaseOfLayer[static_cast<std::size_t>(k)] = static_cast<int>(pipe.releases.size());
        pipe.releases.push_back(std::move(d));
    }
    return pipe;
}

snstream::Source& layer(const sim::SimPipe& pipe, int k) {
    return *pipe.releases[static_cast<std::size_t>(pipe.releaseOfLayer[static_cast<std::size_t>(k)])].source;
}

// Loads what was requested, as an I/O worker does.
void serveRequests(StreamTestEnv& env) {
    snstream::Source* s = nullptr;
    std::uint64_t p = 0;
    while (env.ring->pop(s, p)) {
        if (s->casState(p, PageState::Requested, PageState::Queued)) {
            ASSERT_TRUE(s->loadPage(p, nullptr));
        }
    }
}

// Release misses of reading a release's first block from its cue, as a voice's release starts.
std::uint64_t missesOfReleaseStart(const sim::SimPipe& pipe, int k) {
    const std::uint64_t before = snstream::streamCounters().releaseMisses.load();
    {
        snstream::RenderScope storage;
        snstream::RenderStatsScope scope(storage);
        snstream::Source& s = layer(pipe, k);
        for (std::uint64_t f = kCue; f < kCue + 256; ++f) {
            float l = 0, r = 0;
            s.readFrame(f, l, r);
        }
    }
    return snstream::streamCounters().releaseMisses.load() - before;
}

}  // namespace

TEST(SimReleaseHints, AHeldVoiceAsksForR2At40MsAndR0At50MsOnce) {
    StreamTestEnv env;
    const sim::SimPipe pipe = releasesOnly(env);
    serveRequests(env);  // nothing from construction may count as a hint
    const std::uint64_t q = kCue / kPageFrames;
    for (int k = 0; k < 3; ++k) ASSERT_EQ(layer(pipe, k).state(q), PageState::Absent) << k;

    struct Step {
        std::uint64_t played;
        std::uint32_t requests;
        PageState r0, r2;
    };
    const Step steps[] = {
        {kRate * 4 / 100 - 1, 0, PageState::Absent, PageState::Absent},
        {kRate * 4 / 100, 1, PageState::Absent, PageState::Requested},
        {kRate * 5 / 100 - 1, 0, PageState::Absent, PageState::Requested},
        {kRate * 5 / 100, 1, PageState::Requested, PageState::Requested},
        {kRate * 3, 0, PageState::Requested, PageState::Requested},  // each hint once per note
    };
    sim::ReleaseHints sent;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.played);
        EXPECT_EQ(sim::hintReleases(pipe, step.played, kRate, sent), step.requests);
        EXPECT_EQ(layer(pipe, 0).state(q), step.r0);
        EXPECT_EQ(layer(pipe, 1).state(q), PageState::Absent);  // the player sends no R1 hint
        EXPECT_EQ(layer(pipe, 2).state(q), step.r2);
    }
    // Each asked-for release holds its first pages until the voice's release starts.
    for (const int k : {0, 2}) EXPECT_EQ(layer(pipe, k).cueHolds(q), 1u) << "R" << k;
    sim::dropReleaseHints(sent);
    sim::dropReleaseHints(sent);
    for (const int k : {0, 2}) EXPECT_EQ(layer(pipe, k).cueHolds(q), 0u) << "R" << k;
}

TEST(SimReleaseHints, AReleaseAfterTheHintsReadsNoMissingPage) {
    for (const bool hinted : {true, false}) {
        SCOPED_TRACE(hinted ? "hinted" : "not hinted");
        StreamTestEnv env;
        const sim::SimPipe pipe = releasesOnly(env);
        serveRequests(env);
        sim::ReleaseHints sent;
        if (hinted) sim::hintReleases(pipe, kRate / 2, kRate, sent);
        serveRequests(env);
        for (const int k : {0, 2}) EXPECT_EQ(missesOfReleaseStart(pipe, k) == 0, hinted) << "R" << k;
    }
}
