#include <gtest/gtest.h>

#include "player/program/render_counters.h"

using namespace sonnarius::program;

namespace {

TEST(CollectCounters, ThirtyFiveColumnsWithTheMissColumnsSummed) {
    EngineCounters engine{};
    MissCounterSources none;
    const auto zero = collectCounters(engine, none);
    EXPECT_EQ(zero, std::vector<std::uint64_t>(35, 0));

    for (std::size_t i = 0; i < kCounterCount; ++i) engine[i].store(100 + i);
    std::atomic<std::uint64_t> pageMain{1}, pageMainFast{2}, snc2Main{4}, pageRelease{8}, snc2Release{16};
    MissCounterSources misses;
    misses.main = {&pageMain, &pageMainFast, &snc2Main};
    misses.release = {&pageRelease, nullptr, &snc2Release};
    const auto values = collectCounters(engine, misses);
    ASSERT_EQ(values.size(), 35u);
    EXPECT_EQ(values[0], 100u);  // info_underruns
    EXPECT_EQ(values[kMainMissesColumn], 7u);
    EXPECT_EQ(values[kReleaseMissesColumn], 24u);
    EXPECT_EQ(values[34], 134u);  // blockpeak_mismatch
    EXPECT_EQ(kCounterNames[kMainMissesColumn], "main_misses");
    EXPECT_EQ(kCounterNames[kReleaseMissesColumn], "release_misses");
    EXPECT_EQ(kCounterNames[11], "output_dropouts");
}

}  // namespace
