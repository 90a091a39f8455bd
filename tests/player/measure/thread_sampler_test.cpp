// The thread-sampling profiler: samples of deliberately hot functions land on their names, in
// the right group, only while active; the report's lists from known locations.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "platform/thread_cpu_time.h"
#include "player/measure/thread_sampler.h"
#include "player/measure/thread_sampler_report.h"
#include "tests/support/polling/poll.h"

namespace sonnarius::measure {
namespace {

// Burns this thread's processor time for `ms` milliseconds of it.
[[gnu::noinline]] std::uint64_t workerHotLoop(std::uint64_t ms) {
    volatile std::uint64_t sum = 0;
    const std::uint64_t until = platform::threadCpuTimeNs() + ms * 1'000'000;
    while (platform::threadCpuTimeNs() < until) {
        for (int i = 0; i < 200000; ++i) sum = sum + static_cast<std::uint64_t>(i) * 3;
    }
    return sum;
}

[[gnu::noinline]] std::uint64_t callbackHotLoop(std::uint64_t ms) {
    volatile std::uint64_t sum = 0;
    const std::uint64_t until = platform::threadCpuTimeNs() + ms * 1'000'000;
    while (platform::threadCpuTimeNs() < until) {
        for (int i = 0; i < 200000; ++i) sum = sum + static_cast<std::uint64_t>(i) * 5;
    }
    return sum;
}

// Waits until a timer of this process signals thread `tid` (the sampler's timer on a thread it
// watches; /proc/self/timers lists each timer's target as "notify: signal/tid.<tid>"), with a
// deadline no loaded machine reaches. True at once where the kernel does not list timers.
bool timerSignalsThread(std::int32_t tid) {
    const std::string target = "/tid." + std::to_string(tid);
    return sonnarius::fixtures::pollUntil(
        [&] {
            std::ifstream timers("/proc/self/timers");
            if (!timers) return true;
            for (std::string line; std::getline(timers, line);)
                if (line.rfind("notify:", 0) == 0 && line.size() >= target.size() &&
                    line.compare(line.size() - target.size(), target.size(), target) == 0)
                    return true;
            return false;
        },
        sonnarius::fixtures::kPatience, std::chrono::milliseconds(1));
}

// The first line of a group's "Top functions" list.
std::string topFunction(const std::string& report, const std::string& group) {
    const auto header = report.find("=== " + group + ":");
    if (header == std::string::npos) return {};
    const auto list = report.find("Top functions\n", header);
    if (list == std::string::npos) return {};
    const auto begin = list + 14;
    return report.substr(begin, report.find('\n', begin) - begin);
}

TEST(ThreadSampler, HotFunctionsAreNamedInTheirThreadsGroups) {
    std::atomic<std::int32_t> callbackThread{0};
    ThreadSampler sampler;
    ASSERT_TRUE(sampler.start({currentThreadId()}, &callbackThread));
    sampler.setActive(true);
    bool armed = false;
    std::thread callback([&] {
        callbackThread.store(currentThreadId());
        // The sampler thread arms this thread's timer when it sees the new id: the hot loop
        // starts once it has, however late the sampler thread runs on a loaded machine.
        armed = timerSignalsThread(currentThreadId());
        callbackHotLoop(300);
    });
    workerHotLoop(300);
    callback.join();
    sampler.stop();
    ASSERT_TRUE(armed) << "the sampler never armed the callback thread's timer";

    EXPECT_GT(sampler.group(0).total, 10u);
    EXPECT_GT(sampler.group(1).total, 10u);
    const auto locator = makeProcessCodeLocator();
    const std::string report = profileText({sampler.group(0), sampler.group(1)}, *locator);
    EXPECT_NE(topFunction(report, kSampledGroupNames[0]).find("workerHotLoop"), std::string::npos) << report;
    EXPECT_NE(topFunction(report, kSampledGroupNames[1]).find("callbackHotLoop"), std::string::npos) << report;
    // Source lines need the binary's line tables (a build with debug information).
    if (report.find(".cpp:") != std::string::npos) {
        EXPECT_NE(report.find("thread_sampler_test.cpp:"), std::string::npos) << report;
    }
}

TEST(ThreadSampler, CountsNothingWhileInactiveAndRunsOnlyOncePerProcess) {
    ThreadSampler sampler;
    ASSERT_TRUE(sampler.start({currentThreadId()}, nullptr));
    ThreadSampler second;
    EXPECT_FALSE(second.start({currentThreadId()}, nullptr));
    EXPECT_FALSE(sampler.start({currentThreadId()}, nullptr));
    workerHotLoop(100);
    sampler.stop();
    EXPECT_EQ(sampler.group(0).total, 0u);
    // The handler is free again once the first has stopped.
    EXPECT_TRUE(second.start({}, nullptr));
    second.stop();
}

struct KnownLocations final : CodeLocator {
    CodeLocation locate(std::uint64_t address) override {
        switch (address) {
            case 1: return {"mix(float*)", "/src/player/engine/output_mix.cpp", 10};
            case 2: return {"mix(float*)", "/src/player/engine/output_mix.cpp", 12};
            case 3: return {"inlinedHelper()", "/src/player/engine/output_mix.cpp", 10};
            case 4: return {std::string(120, 'n'), "relative.h", 7};
            default: return {};
        }
    }
};

TEST(ProfileText, ListsFunctionsAndLinesByShare) {
    std::array<SampleCounts, kSampledGroups> groups;
    groups[1].addresses = {{1, 3}, {2, 2}, {3, 1}, {4, 2}, {99, 1}};
    groups[1].total = 9;
    KnownLocations locator;
    const std::string n110(110, 'n'), n70(70, 'n');
    EXPECT_EQ(profileText(groups, locator),
              "=== render worker threads: 0 samples ===\n"
              "\nTop functions\n"
              "\nTop source lines\n"
              "=== audio callback / coordinator thread: 9 samples ===\n"
              "\nTop functions\n"
              // Two addresses of one function add up.
              "  55.5556 %  mix(float*)\n"
              "  22.2222 %  " + n110 + "\n"
              // Ties stay in key order.
              "  11.1111 %  ?\n"
              "  11.1111 %  inlinedHelper()\n"
              "\nTop source lines\n"
              "  33.3333 %  output_mix.cpp:10  [mix(float*)]\n"
              "  22.2222 %  output_mix.cpp:12  [mix(float*)]\n"
              "  22.2222 %  relative.h:7  [" + n70 + "]\n"
              // No line known: the bracket alone; two functions on one line stay apart.
              "  11.1111 %    [?]\n"
              "  11.1111 %  output_mix.cpp:10  [inlinedHelper()]\n");
}

// Samples a full ring could not take are said where the lists stand, with their share of the
// samples taken, and what the whole profile lacks is the run's word of its incomplete report.
TEST(ProfileText, SaysTheSamplesItLost) {
    std::array<SampleCounts, kSampledGroups> groups;
    groups[0].addresses = {{1, 9}};
    groups[0].total = 9;
    groups[0].lost = 3;
    KnownLocations locator;
    EXPECT_EQ(profileText(groups, locator),
              "=== render worker threads: 9 samples ===\n"
              "lost: 3 of the 12 samples taken (25.0 %), which the lists leave out: the sampler thread did not empty "
              "the rings in time\n"
              "\nTop functions\n"
              "  100 %  mix(float*)\n"
              "\nTop source lines\n"
              "  100 %  output_mix.cpp:10  [mix(float*)]\n"
              "=== audio callback / coordinator thread: 0 samples ===\n"
              "\nTop functions\n"
              "\nTop source lines\n");
    groups[1].lost = 1;
    EXPECT_EQ(profileLossText(groups), "it lacks 4 of the 13 samples taken (30.8 %): the profiler's sampler thread "
                                       "did not empty the threads' rings in time");
    groups[0].lost = groups[1].lost = 0;
    EXPECT_EQ(profileLossText(groups), "");
}

TEST(ProfileText, ListsAreCutAtTheirLength) {
    struct Numbered final : CodeLocator {
        CodeLocation locate(std::uint64_t address) override {
            std::string name = "f";
            name += std::to_string(address);  // (g++ 12 warns wrongly about "f" + std::string)
            return {name, "a.cpp", static_cast<int>(address)};
        }
    } locator;
    std::array<SampleCounts, kSampledGroups> groups;
    for (std::uint64_t a = 100; a < 160; ++a) groups[0].addresses[a] = a;
    groups[0].total = 1;
    const std::string report = profileText(groups, locator);
    const auto functions = report.find("Top functions\n");
    const auto lines = report.find("Top source lines\n");
    const auto countLines = [&](std::size_t from, std::size_t to) {
        std::size_t n = 0;
        for (std::size_t i = from; i < to; ++i) n += report[i] == '\n' ? 1 : 0;
        return n;
    };
    EXPECT_EQ(countLines(functions, lines), 1u + 25u + 1u);  // title, 25 entries, the blank line
    EXPECT_EQ(countLines(lines, report.find("=== audio")), 1u + 45u);
    // The largest first.
    EXPECT_NE(report.find("Top functions\n  15900 %  f159\n"), std::string::npos);
}

}  // namespace
}  // namespace sonnarius::measure
