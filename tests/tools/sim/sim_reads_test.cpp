// The stream simulator's block-read mode must read exactly what its frame-by-frame mode reads:
// it only changes how the frames are fetched, so a difference means the simulation measures a
// different workload from the one the engine has.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "player/pages/page_pool.h"
#include "player/pages/render_scope.h"
#include "tests/support/pages/stream_test_env.h"
#include "tools/sim/sim_reads.h"

using namespace sonnarius;
using sonnarius::snstream::kPageFrames;
using sonnarius::snstream::PageState;
using sonnarius::snstream::testing::StreamTestEnv;

namespace {

struct Form {
    const char* name;
    std::uint16_t channels;
    bool streamed;
};

// Three pages and a bit, so runs meet page ends and the recording's end.
constexpr std::uint64_t kFrames = 3 * kPageFrames + 777;

loading::SampleData recording(StreamTestEnv& env, const Form& form) {
    fixtures::WavSpec spec;
    spec.channels = form.channels;
    spec.frames = kFrames;
    const auto file = env.wav(std::string(form.name) + ".wav", spec);
    loading::SampleData d;
    if (form.streamed) {
        d.source = env.make(file, true);
        for (std::uint64_t p = 0; p < d.source->pageCount(); ++p) {
            if (d.source->state(p) != PageState::Absent) continue;  // kept resident from the start
            EXPECT_TRUE(d.source->casState(p, PageState::Absent, PageState::Queued));
            EXPECT_TRUE(d.source->loadPage(p, nullptr));
        }
        d.channels = d.source->channels();
    } else {
        d.channels = form.channels;
        for (std::uint64_t f = 0; f < kFrames; ++f)
            for (std::uint32_t c = 0; c < form.channels; ++c) d.frames.push_back(fixtures::patternValue(f, c));
    }
    return d;
}

// What a frame reads: left plus right, a mono frame counting twice.
float expectedFrame(const Form& form, std::uint64_t f) {
    return fixtures::patternValue(f, 0) + fixtures::patternValue(f, form.channels - 1u);
}

}  // namespace

TEST(SimReads, BlockRunsReadTheSameFramesAsSingleFrames) {
    const Form forms[] = {{"resident-stereo", 2, false},
                          {"resident-mono", 1, false},
                          {"streamed-stereo", 2, true}};  // streamed recordings are stereo
    for (const Form& form : forms) {
        SCOPED_TRACE(form.name);
        StreamTestEnv env;
        const loading::SampleData d = recording(env, form);
        snstream::RenderScope storage;  // the render thread's record, as the simulator sets it up
        snstream::RenderStatsScope scope(storage);
        // Positions just before, at and after page ends, with a block of 256 frames left.
        for (std::uint64_t pos : {std::uint64_t{0}, std::uint64_t{5}, kPageFrames - 100, kPageFrames - 1, kPageFrames,
                                  2 * kPageFrames + 300, kFrames - 50, kFrames - 1}) {
            const std::uint64_t n = sim::runLength(true, pos, 256, kFrames);
            ASSERT_GE(n, 1u);
            EXPECT_EQ(pos / kPageFrames, (pos + n - 1) / kPageFrames) << "a run crosses a page at " << pos;
            EXPECT_LE(pos + n, kFrames);
            float single = sim::readOne(d, pos);
            float exact = expectedFrame(form, pos);
            for (std::uint64_t k = 1; k < n; ++k) {
                single += sim::readOne(d, pos + k);
                exact += expectedFrame(form, pos + k);
            }
            EXPECT_EQ(sim::readRun(d, pos, n), single) << "at " << pos << " for " << n << " frames";
            EXPECT_FLOAT_EQ(single, exact) << "at " << pos;
        }
    }
}

TEST(SimReads, RunLengthsFollowTheModeTheBlockAndTheEnd) {
    struct Case {
        bool blockReads;
        std::uint64_t pos, left, end, expected;
    };
    const Case cases[] = {
        {false, 0, 256, kFrames, 1},                 // frame mode reads one at a time
        {true, 0, 256, kFrames, 256},                // a whole block inside a page
        {true, kPageFrames - 10, 256, kFrames, 10},  // stops at the page's end
        {true, 100, 256, 130, 30},                   // stops at a loop end or the recording's end
        {true, 100, 0, kFrames, 1},                  // never zero: the caller always advances
        {true, kFrames, 256, kFrames, 1},            // at the end: one (silent) frame
    };
    for (const Case& c : cases)
        EXPECT_EQ(sim::runLength(c.blockReads, c.pos, c.left, c.end), c.expected)
            << c.blockReads << " " << c.pos << " " << c.left << " " << c.end;
}
