/*
 * Checks how free memory is worked out from meminfo text and a cgroup's limit and usage, then that
 * a stated answer replaces the system's while its scope lasts.
 */
#include <gtest/gtest.h>

#include "platform/memory_query.h"
#include "platform/memory_status.h"
#include "tests/support/platform/scoped_platform_services.h"

using namespace sonnarius::platform;

TEST(MemoryStatus, MeminfoAndCgroupLimitTakeTheSmallerHeadroom) {
    // MemFree is 1 kB here so that taking it for MemAvailable would show.
    const MemoryStatus m = parseMeminfo("MemTotal:       16000000 kB\nMemFree: 1 kB\nMemAvailable:    8000000 kB\n");
    ASSERT_TRUE(m.ok);
    EXPECT_EQ(m.total, 16000000ull * 1024);
    EXPECT_EQ(m.available, 8000000ull * 1024);
    // A total without MemAvailable is no answer.
    EXPECT_FALSE(parseMeminfo("MemTotal: 5 kB\n").ok);
    EXPECT_FALSE(parseMeminfo("").ok);

    EXPECT_EQ(parseCgroupLimit("max\n"), std::nullopt);
    EXPECT_EQ(parseCgroupLimit("4294967296\n"), 4294967296ull);
    EXPECT_EQ(parseCgroupLimit("junk"), std::nullopt);

    // 4 GiB less 1 GiB used leaves 3, below the machine's 7.6 or so; with a 64 GiB limit the
    // machine's figures stand.
    const MemoryStatus limited = combineWithCgroup(m, 4ull << 30, 1ull << 30);
    EXPECT_EQ(limited.available, 3ull << 30);
    EXPECT_EQ(limited.total, 4ull << 30);
    const MemoryStatus loose = combineWithCgroup(m, 64ull << 30, 1ull << 30);
    EXPECT_EQ(loose.available, m.available);
    EXPECT_EQ(loose.total, m.total);
    // Usage above the limit gives 0, where an unsigned subtraction would wrap.
    EXPECT_EQ(combineWithCgroup(m, 1ull << 30, 2ull << 30).available, 0u);
}

TEST(MemoryStatus, OverrideReplacesTheSystemAnswer) {
    {
        PlatformOptions options;
        options.memoryStatus = MemoryStatus{true, 123, 456};
        sonnarius::fixtures::ScopedPlatformServices stated(options);
        EXPECT_EQ(queryMemoryStatus().available, 123u);
    }
    const MemoryStatus real = queryMemoryStatus();
    EXPECT_TRUE(real.ok);
    EXPECT_GT(real.total, 0u);
    EXPECT_LE(real.available, real.total);
}
