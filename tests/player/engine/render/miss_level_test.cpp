// Miss-level accounting of the render job: a player whose reads went silent for want of a page is
// counted by the class of the level it was playing at, for the perspective whose recording missed,
// and for the main or the release layer; nothing is counted with misslevel=0 or with every sample
// in memory.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "player/pages/page_cache.h"
#include "tests/player/engine/render/sample_voice_fixture.h"
#include "tests/support/common/wav_builder.h"
#include "tests/support/pages/stream_test_env.h"

namespace sonnarius::engine::render {
namespace {

using testing::GeneratedPipes;
using testing::PlayerRig;

using testing::ms;

TEST(MissLevel, ClassLimits) {
    const struct {
        double level;
        std::size_t expected;
    } cases[] = {{1.0, 0}, {0.01, 0}, {0.0099, 1}, {0.001, 1}, {0.00099, 2}, {0.0001, 2}, {0.000099, 3}, {0.0, 3}};
    for (const auto& c : cases) EXPECT_EQ(missLevelClass(c.level), c.expected) << c.level;
}

// Layers written as WAV files and read through pages that nobody loads (the private request ring
// is never served): a main keeps only its first page, a release none.
struct StreamedLayers : snstream::testing::StreamTestEnv {
    loading::SampleData streamed(const loading::SampleData& like, const std::string& relative, bool isMain) {
        std::vector<std::int32_t> samples(like.frames.size());
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<std::int32_t>(std::lround(static_cast<double>(like.frames[i]) * 8388608.0));
        const auto file = folder.path() / relative;
        std::filesystem::create_directories(file.parent_path());
        fixtures::WavBuilder().fmt(1, 2, like.rate, 24).pcm24(samples).write(file);
        auto source = make(file, isMain, true);
        loading::SampleData d;
        d.rate = source->rate();
        d.channels = source->channels();
        d.bits = source->bits();
        d.pitch = like.pitch;
        d.cue = like.cue;
        d.loops = like.loops;
        d.source = std::move(source);
        return d;
    }
};

using Classes = std::array<std::uint64_t, kMissLevelClasses>;
Classes load(const std::array<std::atomic<std::uint64_t>, kMissLevelClasses>& counters) {
    Classes out{};
    for (std::size_t k = 0; k < out.size(); ++k) out[k] = counters[k].load();
    return out;
}

// Pipe (0, 9) in two perspectives: the close one at 0.25 (class 0), the mid one at 0.0005 (class
// 2). One perspective's main or releases are streamed from a folder named after it; the pipe is
// held 400 ms (the streamed main loses its frames from 341 ms on) and released for 100 ms.
TEST(MissLevel, SilentReadsAreCountedAtTheLevelOfThePerspectiveThatMissed) {
    struct Case {
        const char* name;
        int perspective;  // whose layer is streamed
        bool main;        // the main layer, else the three releases
        bool missLevel;
        bool fullRam;                         // every sample in memory: no accounting
        std::size_t mainClass, releaseClass;  // the class expected to count (4: none counts)
    };
    constexpr std::size_t none = kMissLevelClasses;
    const Case cases[] = {
        {"releases of the quiet mid perspective", 1, false, true, false, none, 2},
        {"releases of the loud close perspective", 0, false, true, false, none, 0},
        {"main of the loud close perspective", 0, true, true, false, 0, none},
        {"main of the quiet mid perspective", 1, true, true, false, 2, none},
        {"misslevel=0", 1, false, false, false, none, none},
        {"full RAM ready", 1, false, true, true, none, none},
    };
    for (const Case& c : cases) {
        StreamedLayers env;
        env.pages.owner.fullRamReady = c.fullRam;
        GeneratedPipes pipes;
        pipes.addPipe(0, 9, 440.0, 2);
        loading::PipeSampleSet& mid = *pipes.note(0, 9).sets[1];
        const auto loops = mid.main.loops;
        mid.main = testing::sineLayer(48000, 72000, testing::wholePeriodHz(440.0), 0.0005);
        mid.main.loops = loops;
        loading::PipeSampleSet& set = *pipes.note(0, 9).sets[static_cast<std::size_t>(c.perspective)];
        const std::string folder = c.perspective == 0 ? "close/" : "mid/";
        if (c.main) {
            set.main = env.streamed(set.main, folder + "pipe.wav", true);
        } else {
            set.r0 = env.streamed(set.r0, folder + "R0/pipe.wav", false);
            set.r1 = env.streamed(set.r1, folder + "R1/pipe.wav", false);
            set.r2 = env.streamed(set.r2, folder + "R2/pipe.wav", false);
        }
        SampleJobOptions options;
        options.missLevel = c.missLevel;
        PlayerRig rig(pipes, options);
        std::vector<float> out;
        rig.pool().startPipeVoice(0, 9);
        rig.render(ms(400), out);
        rig.pool().releasePipeVoice(0, 9);
        rig.render(ms(100), out);

        const Classes mainCounts = load(rig.job().counters().mainMissLevels);
        const Classes releaseCounts = load(rig.job().counters().releaseMissLevels);
        for (std::size_t k = 0; k < kMissLevelClasses; ++k) {
            if (k == c.mainClass) {
                EXPECT_GT(mainCounts[k], 0u) << c.name << ", main class " << k;
            } else {
                EXPECT_EQ(mainCounts[k], 0u) << c.name << ", main class " << k;
            }
            if (k == c.releaseClass) {
                EXPECT_GT(releaseCounts[k], 0u) << c.name << ", release class " << k;
            } else {
                EXPECT_EQ(releaseCounts[k], 0u) << c.name << ", release class " << k;
            }
        }
    }
}

// One count per player and slot pass, however many frames of the pass went silent: a release that
// reads nothing but absent pages is counted once in every pass after its release began.
TEST(MissLevel, APlayerIsCountedOncePerPassItLostFramesIn) {
    StreamedLayers env;
    GeneratedPipes pipes;
    pipes.addPipe(0, 9, 440.0, 1);
    loading::PipeSampleSet& set = *pipes.note(0, 9).sets[0];
    set.r0 = env.streamed(set.r0, "close/R0/pipe.wav", false);
    set.r1 = env.streamed(set.r1, "close/R1/pipe.wav", false);
    set.r2 = env.streamed(set.r2, "close/R2/pipe.wav", false);
    PlayerRig rig(pipes);
    std::vector<float> out;
    rig.pool().startPipeVoice(0, 9);
    rig.render(ms(400), out);
    rig.pool().releasePipeVoice(0, 9);
    const SampleJobCounters& c = rig.job().counters();
    auto releaseCounts = [&] {
        std::uint64_t sum = 0;
        for (const auto& k : c.releaseMissLevels) sum += k.load();
        return sum;
    };
    for (int i = 0; i < 20 && releaseCounts() == 0; ++i) rig.pass(256);  // until the release reads
    const std::uint64_t before = releaseCounts();
    ASSERT_GT(before, 0u);
    for (int i = 0; i < 10; ++i) rig.pass(256);
    EXPECT_EQ(releaseCounts() - before, 10u);
    EXPECT_EQ(load(c.mainMissLevels), Classes{});
}

}  // namespace
}  // namespace sonnarius::engine::render
