// SonnariusPerfTest started as a user starts it, on the test's display: the automation walks the
// wizard from the first page to the result and closes it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "tests/support/common/program_run.h"
#include "tests/support/common/temp_folder.h"

namespace {

using sonnarius::fixtures::readWholeFile;
using sonnarius::fixtures::TempFolder;

std::uint32_t u32(const std::string& bytes, std::size_t at) {
    std::uint32_t v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

TEST(LauncherProgramWindow, TheAutomationRunsASimulatedTestToTheResultAndExits) {
    // About five seconds: the automation's page timers (0.7 s each, 1.5 s on the running page)
    // around a two-second simulated test; the one run of the whole program with its window.
    TempFolder folder;
    const auto shots = folder / "shots";
    std::filesystem::create_directory(shots);
    const auto settings = folder / "settings.ini";
    const auto run = sonnarius::fixtures::runProgram(
        PERFTEST_PATH, {"--simulate", "--sim-seconds", "2", "--lang", "en", "--settings", settings.string(), "--auto",
                        "--auto-exit", "--auto-shots", shots.string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "");
    for (const char* name : {"01_welcome.bmp", "02_setup.bmp", "03_running.bmp", "04_result.bmp"}) {
        ASSERT_TRUE(std::filesystem::exists(shots / name)) << name;
        const std::string bmp = readWholeFile(shots / name);
        ASSERT_GE(bmp.size(), 54u) << name;
        EXPECT_EQ(bmp.substr(0, 2), "BM");
        const std::uint32_t width = u32(bmp, 18), height = u32(bmp, 22);
        EXPECT_EQ(u32(bmp, 2), 54 + width * height * 4) << name;
        EXPECT_EQ(bmp.size(), 54 + std::size_t{width} * height * 4) << name;
        EXPECT_GE(width, 560u) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(shots / "05_result_after.bmp"));
    const std::string saved = readWholeFile(settings);
    EXPECT_NE(saved.find("[PerfTest]"), std::string::npos) << saved;
    EXPECT_NE(saved.find("WindowWidth="), std::string::npos) << saved;
    EXPECT_NE(saved.find("Drive=\""), std::string::npos) << saved;
}

}  // namespace
