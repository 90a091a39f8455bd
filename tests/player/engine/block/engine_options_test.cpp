#include "player/engine/block/engine_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sonnarius::engine::block {
namespace {

struct OptionCase {
    std::vector<std::string> words;
    std::uint32_t EngineOptions::*field;
    std::uint32_t expected;
};

TEST(EngineOptions, NumbersAreClampedAsThePlayerClampsThem) {
    const OptionCase cases[] = {
        {{"fadeat=0"}, &EngineOptions::fadeAtPercent, 1},
        {{"fadeat=100"}, &EngineOptions::fadeAtPercent, 99},
        {{"fadeat=-5"}, &EngineOptions::fadeAtPercent, 99},  // a minus wraps to a large value
        {{"poolslots=100"}, &EngineOptions::poolSlots, 512},
        {{"poolslots=1000000"}, &EngineOptions::poolSlots, 16384},
        {{"poolslots=512", "poly=10"}, &EngineOptions::polyLimit, 10},
        {{"poolslots=512", "poly=10000"}, &EngineOptions::polyLimit, 1536},
        {{"poly=10000", "poolslots=512"}, &EngineOptions::polyLimit, 10000},  // clamped with 16384 slots
        {{"stereopoly=2"}, &EngineOptions::polyLimit, 3},
        {{"workerspin=99999"}, &EngineOptions::workerSpinUs, 20000},
        {{"tails=40"}, &EngineOptions::tailsPerPipe, 16},
        {{"tailfade=10"}, &EngineOptions::tailFadeMs, 50},
        {{"asiowarmup=9000"}, &EngineOptions::warmupMs, 5000},
    };
    for (const OptionCase& c : cases) {
        EngineOptions options;
        std::string error;
        for (const std::string& word : c.words) ASSERT_TRUE(readEngineOption(word, options, error)) << error;
        EXPECT_EQ(options.*c.field, c.expected) << c.words.back();
    }
}

TEST(EngineOptions, SwitchesAndRefusals) {
    EngineOptions options;
    std::string error;
    for (const char* word : {"renderpath=copy", "r2prefetch=resident", "prefetchlist=0", "pinworkers=1", "polymgr=abc",
                             "threadcycles=1"}) {
        ASSERT_TRUE(readEngineOption(word, options, error)) << word << ": " << error;
    }
    EXPECT_EQ(options.renderPath, 2);
    EXPECT_EQ(options.r2Prefetch, 2);
    EXPECT_FALSE(options.prefetchList);
    EXPECT_TRUE(options.pinWorkers);
    EXPECT_EQ(options.polyManager, 0) << "polymgr= reads text that is no number as 0";
    EXPECT_TRUE(options.threadCycles);
    for (const char* word : {"nosuch=1", "renderpath=fast", "poly=ten", "pinworkers=true", "poly"}) {
        EXPECT_FALSE(readEngineOption(word, options, error)) << word;
        EXPECT_NE(error.find(word), std::string::npos) << error;
    }
}

TEST(EngineOptions, AppliedToTheSetup) {
    EngineOptions options;
    std::string error;
    for (const char* word : {"poolslots=1024", "fadeat=70", "tails=2", "tailfade=400", "asiowarmup=10"}) {
        ASSERT_TRUE(readEngineOption(word, options, error));
    }
    VoiceEngineSetup setup;
    setup.sampleRate = 44100;
    applyEngineOptions(options, setup);
    EXPECT_EQ(setup.pool.slotCount, 1024u);
    EXPECT_EQ(setup.pool.classic.limit, 3u * 1024u) << "without poly= the limit is 3 × poolslots";
    EXPECT_EQ(setup.pool.classic.fadeAtPercent, 70u);
    EXPECT_EQ(setup.pool.classic.tailsPerPipe, 2u);
    EXPECT_EQ(setup.pool.classic.tailFadeMs, 400u);
    EXPECT_EQ(setup.warmupFrames, 441u);
}

}  // namespace
}  // namespace sonnarius::engine::block
