#include "player/engine/voice/sample_fetch.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "common/realtime.h"
#include "player/pages/page_state.h"
#include "player/pages/stream_counters.h"
#include "tests/support/pages/stream_test_env.h"
#include "tests/support/realtime/realtime_guard.h"

using namespace sonnarius;
using namespace sonnarius::engine::voice;

namespace {

SampleData residentLayer(std::uint64_t frames, std::uint32_t seed = 1) {
    samples::WavRecording r;
    r.rate = 48000;
    r.channels = 2;
    r.bits = 24;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1, 1);
    r.frames.resize(2 * frames);
    for (float& x : r.frames) x = u(rng);
    return SampleData(std::move(r));
}

struct Frame {
    float l, r;
    bool operator==(const Frame&) const = default;
};

// A read pattern of a voice: mostly forward single and pair reads, some jumps back (loops).
std::vector<Frame> readPattern(WindowedSampleReader& reader, std::uint64_t frames) {
    std::vector<Frame> out;
    std::mt19937 rng(7);
    std::uint64_t at = 0;
    int jumps = 0;
    while (at + 1 < frames + 3) {
        float a[2], b[2];
        if (rng() % 3 == 0) {
            reader.fetchFramePair(at, a, b);
            out.push_back({a[0], a[1]});
            out.push_back({b[0], b[1]});
        } else {
            reader.fetchFrame(at, a);
            out.push_back({a[0], a[1]});
        }
        at += 1 + rng() % 3;
        if (rng() % 97 == 0 && at > 500 && jumps < 20) {
            at -= 400;
            ++jumps;
        }
    }
    return out;
}

std::shared_ptr<snstream::Source> residentSource(snstream::testing::StreamTestEnv& env, std::uint64_t frames) {
    fixtures::WavSpec spec;
    spec.frames = frames;
    spec.seed = 3;
    auto s = env.make(env.wav("Main/a.wav", spec), true);
    for (std::uint64_t p = 0; p < s->pageCount(); ++p) {
        if (s->state(p) == snstream::PageState::Absent) {
            EXPECT_TRUE(s->casState(p, snstream::PageState::Absent, snstream::PageState::Queued));
            EXPECT_EQ(s->loadPages(p, 1), 1u);
        }
    }
    return s;
}

}  // namespace

TEST(SampleFetch, ReadFrameOfAResidentLayerReadsZerosPastTheEnd) {
    const SampleData d = residentLayer(10);
    float f[2];
    readFrame(d, 9, f);
    EXPECT_EQ(f[0], d.frames[18]);
    EXPECT_EQ(f[1], d.frames[19]);
    readFrame(d, 10, f);
    EXPECT_EQ(f[0], 0.0f);
    EXPECT_EQ(f[1], 0.0f);
    float a[2], b[2];
    readFramePair(d, 9, a, b);
    EXPECT_EQ(a[0], d.frames[18]);
    EXPECT_EQ(b[0], 0.0f);
    EXPECT_EQ(b[1], 0.0f);
}

TEST(SampleFetch, WindowBoundaries) {
    const SampleData d = residentLayer(300);
    for (const RenderPath mode : {RenderPath::Borrow, RenderPath::Copy}) {
        WindowedSampleReader reader{&d, {}, mode};
        float a[2], b[2];
        reader.fetchFrame(0, a);
        EXPECT_EQ(reader.window.windowStart, 0u);
        EXPECT_EQ(reader.window.windowCount, 256u);
        EXPECT_EQ(reader.window.copied, mode == RenderPath::Copy ? 1 : 0);
        // The window's last frame is still covered for a single read...
        reader.fetchFrame(255, a);
        EXPECT_EQ(reader.window.windowStart, 0u);
        EXPECT_EQ(a[0], d.frames[510]);
        // ... but a pair there refills the window at that frame.
        reader.fetchFramePair(255, a, b);
        EXPECT_EQ(reader.window.windowStart, 255u);
        EXPECT_EQ(reader.window.windowCount, 45u);
        EXPECT_EQ(b[1], d.frames[513]);
        // A pair at the layer's last frame: the second frame is silence.
        reader.fetchFramePair(299, a, b);
        EXPECT_EQ(a[0], d.frames[598]);
        EXPECT_EQ(b[0], 0.0f);
        EXPECT_EQ(b[1], 0.0f);
        // Past the end: zeros, no window.
        reader.fetchFrame(300, a);
        EXPECT_EQ(a[0], 0.0f);
        EXPECT_EQ(reader.window.window, nullptr);
    }
}

TEST(SampleFetch, DirectPathNeverFillsAWindow) {
    const SampleData d = residentLayer(600);
    WindowedSampleReader reader{&d, {}, RenderPath::Direct};
    readPattern(reader, 600);
    EXPECT_EQ(reader.window.window, nullptr);
    EXPECT_EQ(reader.window.windowCount, 0u);
}

TEST(SampleFetch, DirectBorrowAndCopyAreIdenticalOnResidentAndStreamedLayers) {
    snstream::testing::StreamTestEnv env;
    const std::uint64_t frames = 40000;  // three pages
    const SampleData streamed = [&] {
        SampleData d;
        d.source = residentSource(env, frames);
        d.channels = 2;
        d.rate = 48000;
        return d;
    }();
    const SampleData resident = residentLayer(frames);
    for (const bool fullRam : {false, true}) {
        snstream::fullRamReady().store(fullRam);
        for (const SampleData* d : {&resident, &streamed}) {
            WindowedSampleReader direct{d, {}, RenderPath::Direct};
            const std::vector<Frame> expected = readPattern(direct, frames);
            for (const RenderPath mode : {RenderPath::Borrow, RenderPath::Copy}) {
                WindowedSampleReader reader{d, {}, mode};
                EXPECT_EQ(readPattern(reader, frames), expected)
                    << (d == &streamed ? "streamed" : "resident") << " mode " << static_cast<int>(mode);
            }
            // The streamed layer really is read (not silence).
            EXPECT_NE(expected[20000].l, 0.0f);
        }
    }
    snstream::fullRamReady().store(false);
}

TEST(SampleFetch, CopyTimingMeasuresEverySixtyFourthCopy) {
    const SampleData d = residentLayer(1000);
    FetchTiming timing;
    timing.enabled = true;
    FrameWindow window;
    for (int i = 0; i < 128; ++i) window.copyFrom(0, 300, d.frames.data(), 0, CopyCaller::Release, &timing);
    EXPECT_EQ(timing.count.load(), 2u);
    EXPECT_EQ(window.windowCount, 256u);
    EXPECT_EQ(window.copyFrom(5, 0, d.frames.data(), 0), 0u);
    EXPECT_EQ(window.window, nullptr);
}

TEST(SampleFetch, EnergyCountsMissingFramesInTheDivisor) {
    SampleData d = residentLayer(4);
    for (float& x : d.frames) x = 0.5f;
    EXPECT_EQ(sampleEnergy(d, 2, 2), 0.0);
    EXPECT_EQ(sampleEnergy(d, 3, 1), 0.0);
    EXPECT_DOUBLE_EQ(sampleEnergy(d, 0, 4), 0.5);
    // Frames 4..7 lie past the end: half the frames are silent.
    EXPECT_DOUBLE_EQ(sampleEnergy(d, 0, 8), std::sqrt(0.125));
}

TEST(SampleFetch, ReadsRunWithoutAllocating) {
    const SampleData d = residentLayer(2000);
    WindowedSampleReader borrow{&d, {}, RenderPath::Borrow};
    WindowedSampleReader copy{&d, {}, RenderPath::Copy};
    fixtures::RealtimeViolationCounter counter;
    {
        const RealtimeSection section;
        float a[2], b[2];
        for (std::uint64_t f = 0; f < 2000; f += 3) {
            borrow.fetchFramePair(f, a, b);
            copy.fetchFrame(f, a);
        }
        prefetchSampleBytes(reinterpret_cast<const std::uint8_t*>(d.frames.data()), d.frames.size() * 4, 64, 4096);
    }
    EXPECT_EQ(counter.counts().total(), 0u);
}
