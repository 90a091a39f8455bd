/*
 * Checks that the counters gathered from a run's sources land in the 35 series columns, zero where
 * a source is not given, with columns looked up by name so that no position is fixed here.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "player/measure/conductor.h"
#include "player/program/render_counters.h"

using namespace sonnarius::program;

namespace {

TEST(CollectCounters, ThirtyFiveColumnsInTheSeriesOrder) {
    EXPECT_EQ(collectCounters({}), std::vector<std::uint64_t>(35, 0));

    sonnarius::snstream::StreamCounters stream;
    stream.mainMisses = 4;
    stream.snc2BlockMisses = 3;
    stream.releaseMisses = 8;
    stream.misses = 12;
    stream.pageLoads = 40;
    CounterSources sources;
    sources.stream = &stream;
    sources.outputDropouts = [] { return std::uint64_t{2}; };
    const auto values = collectCounters(sources);
    ASSERT_EQ(values.size(), 35u);
    const auto column = [](const char* name) {
        const auto& names = sonnarius::measure::kSeriesCounterNames;
        return static_cast<std::size_t>(
            std::find_if(names.begin(), names.end(), [&](const char* n) { return std::string(n) == name; }) -
            names.begin());
    };
    // Two kinds of miss share this column: 4 main misses and 3 block misses make 7. Release misses
    // stay out of it and have their own column.
    EXPECT_EQ(values[column("main_misses")], 7u);
    EXPECT_EQ(values[column("release_misses")], 8u);
    EXPECT_EQ(values[column("output_dropouts")], 2u);
    EXPECT_EQ(values[column("info_stream_loads")], 40u);
    EXPECT_EQ(values[column("info_underruns")], 12u);
}

}  // namespace
