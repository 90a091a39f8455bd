/*
 * Checks the path from the kernel's processor topology files to the processors a thread is pinned
 * to. The fixture tests write a small sysfs tree into a temporary folder, read it back as cores
 * and compare the resulting order, so they don't depend on the machine. The last two tests use the
 * real machine and skip where it can't show the behaviour. They pin short-lived threads, which
 * leaves the test runner's own thread unpinned.
 */
#include "player/base/core_affinity.h"

#include "tests/support/base/scoped_process_services.h"
#include "tests/support/common/temp_folder.h"
#include "tests/support/platform/scoped_platform_services.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

using namespace sonnarius;
using namespace sonnarius::base;

namespace {

// Writes "<root>/sys/devices/system/cpu/cpu<n>/topology/<file>" with the sibling list of cpu n.
void writeCpuTree(const std::filesystem::path& root, const std::vector<std::string>& siblings,
                  const char* file = "core_cpus_list") {
    for (std::size_t n = 0; n < siblings.size(); ++n) {
        const auto topology = root / "sys/devices/system/cpu" / ("cpu" + std::to_string(n)) / "topology";
        std::filesystem::create_directories(topology);
        fixtures::writeWholeFile(topology / file, siblings[n] + "\n");
    }
    // Neighbours that are not processors.
    std::filesystem::create_directories(root / "sys/devices/system/cpu/cpufreq");
    // The list must not be empty, since size() - 1 is unsigned and would wrap. Eight entries give
    // "0-7".
    fixtures::writeWholeFile(root / "sys/devices/system/cpu/online", "0-" + std::to_string(siblings.size() - 1));
}

base::CpuList all(unsigned n) {
    base::CpuList cpus;
    for (unsigned i = 0; i < n; ++i) cpus.push_back(i);
    return cpus;
}

}  // namespace

// The result is ascending whatever the text's order, so "4,0" gives {0, 4}. A bare newline is a
// valid empty list, while malformed text gives nullopt, as does a range of a billion processors.
TEST(CpuList, ParsesTheKernelListForm) {
    const std::vector<std::pair<std::string, std::optional<base::CpuList>>> cases = {
        {"0-3,8\n", base::CpuList{0, 1, 2, 3, 8}},
        {"5", base::CpuList{5}},
        {"4,0", base::CpuList{0, 4}},
        {"\n", base::CpuList{}},
        {"3-1", std::nullopt},
        {"a", std::nullopt},
        {"1,", std::nullopt},
        {"-2", std::nullopt},
        {"0-999999999", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(platform::parseCpuList(text), expected) << text;
}

TEST(CoreAffinity, OrderFromFixtureTrees) {
    struct Case {
        const char* name;
        std::vector<std::string> siblings;
        const char* file;
        base::CpuList allowed;
        std::vector<base::CpuList> expected;
    };
    // Each core first gives its lowest allowed processor, then the cores' remaining processors
    // follow as one set per core. With four threads per core that is {0}, {4}, then {1, 2, 3}, {5,
    // 6, 7}. In "restricted", core 0,4 drops out and core 3,7 has only 7, which leaves no second
    // set.
    const std::vector<Case> cases = {
        // Four cores of two adjacent logical processors (masks 0x3, 0xC, 0x30, 0xC0).
        {"adjacent siblings",
         {"0-1", "0-1", "2-3", "2-3", "4-5", "4-5", "6-7", "6-7"},
         "core_cpus_list",
         all(8),
         {{0}, {2}, {4}, {6}, {1}, {3}, {5}, {7}}},
        // The usual Linux numbering: siblings half the machine apart.
        {"linux numbering",
         {"0,4", "1,5", "2,6", "3,7", "0,4", "1,5", "2,6", "3,7"},
         "core_cpus_list",
         all(8),
         {{0}, {1}, {2}, {3}, {4}, {5}, {6}, {7}}},
        {"no smt", {"0", "1", "2", "3"}, "core_cpus_list", all(4), {{0}, {1}, {2}, {3}}},
        {"older kernel file", {"0-1", "0-1", "2-3", "2-3"}, "thread_siblings_list", all(4), {{0}, {2}, {1}, {3}}},
        {"four threads per core",
         {"0-3", "0-3", "0-3", "0-3", "4-7", "4-7", "4-7", "4-7"},
         "core_cpus_list",
         all(8),
         {{0}, {4}, {1, 2, 3}, {5, 6, 7}}},
        // A container that may use only some processors: a core without any is dropped, a core
        // without its lowest processor starts with the next one.
        {"restricted",
         {"0,4", "1,5", "2,6", "3,7", "0,4", "1,5", "2,6", "3,7"},
         "core_cpus_list",
         {1, 2, 5, 6, 7},
         {{1}, {2}, {7}, {5}, {6}}},
        {"nothing allowed", {"0", "1"}, "core_cpus_list", {}, {}},
    };
    for (const Case& c : cases) {
        // A new folder for each case, or cpu4 to cpu7 of an eight-processor case would still be
        // there for a four-processor one.
        fixtures::TempFolder root;
        writeCpuTree(root.path(), c.siblings, c.file);
        EXPECT_EQ(base::orderCoreAffinity(platform::readProcessorCores(root.path()), c.allowed), c.expected) << c.name;
    }
}

TEST(CoreAffinity, UnreadableTopologyGivesAnEmptyList) {
    fixtures::TempFolder missing;
    EXPECT_TRUE(platform::readProcessorCores(missing / "nothing-here").empty());

    // The processor folders exist but their topology cannot be read.
    fixtures::TempFolder unreadable;
    // A folder stands where the list file belongs, so the path exists but reading it as a file
    // fails, whatever the user's permissions.
    for (int n = 0; n < 2; ++n)
        std::filesystem::create_directories(unreadable / ("sys/devices/system/cpu/cpu" + std::to_string(n)) /
                                            "topology/core_cpus_list");
    EXPECT_TRUE(platform::readProcessorCores(unreadable.path()).empty());

    fixtures::TempFolder garbage;
    // One entry is no number, the other a reversed range; neither yields a core.
    writeCpuTree(garbage.path(), {"zero", "1-0"});
    EXPECT_TRUE(platform::readProcessorCores(garbage.path()).empty());
    EXPECT_TRUE(base::buildCoreAffinityList(garbage.path()).empty());
}

TEST(CoreAffinity, PinningPutsTheThreadOnTheListedProcessors) {
    fixtures::ScopedPlatformServices platform;
    fixtures::ScopedProcessServices services;
    const std::vector<base::CpuList>& list = base::coreAffinityList();
    if (list.empty()) GTEST_SKIP() << "processor topology not readable here";
    EXPECT_EQ(list, base::buildCoreAffinityList());
    const unsigned n = static_cast<unsigned>(list.size());
    // Indexes past the end wrap around: with 8 entries, 8 lands on entry 0 and 17 on entry 1.
    for (unsigned index : {0u, 1u, n - 1, n, 2 * n + 1}) {
        base::CpuList seen;
        // The pin ends with its thread, and join() makes `seen` safe to read afterwards.
        std::thread([&seen, index] {
            base::pinThreadToProcessor(index);
            seen = platform::currentThreadProcessors();
        }).join();
        EXPECT_EQ(seen, list[index % n]) << "index " << index;
    }
}

TEST(CoreAffinity, AllowedProcessorsAreTheProcessesNotThePinnedCallers) {
    const base::CpuList process = platform::allowedProcessors();
    // With a single processor the pinned set would equal the whole set, and the comparison below
    // would prove nothing.
    if (process.size() < 2) GTEST_SKIP() << "needs two processors";
    base::CpuList seenByPinnedThread;
    std::thread([&seenByPinnedThread, &process] {
        // A failed ASSERT leaves only the lambda; the list then stays empty and the final
        // comparison fails too.
        ASSERT_TRUE(platform::pinCurrentThread({process.front()}));
        ASSERT_EQ(platform::currentThreadProcessors(), base::CpuList{process.front()});
        // A worker started by a pinned thread builds the same list as everyone else.
        seenByPinnedThread = platform::allowedProcessors();
    }).join();
    EXPECT_EQ(seenByPinnedThread, process);
}
