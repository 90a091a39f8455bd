/*
 * Checks what the loader derives before an organ plays: the layout text and its hash, the page
 * cache's RAM share, the damper coefficient and the log line of a failed load. The layout test
 * runs as a chain, from an in-memory organ and one-byte files on disk through the chosen rank
 * folders to the text, and from the text to the identity. The budget and damper tests are pure
 * arithmetic on given figures. The failure test runs in a fresh current folder and reads the log
 * back from it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>

#include "player/base/start_log.h"
#include "player/program/organ_loading.h"
#include "tests/support/base/scoped_process_services.h"
#include "tests/support/common/temp_folder.h"

using namespace sonnarius::program;
using sonnarius::organ::Organ;

namespace {

// The stream is a temporary, so the file is closed, with its one byte on disk, before the function
// returns.
void touch(const std::filesystem::path& file) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << "x";
}

TEST(LayoutIdentity, GoldenTextForTwoRanksAndTwoPerspectives) {
    sonnarius::fixtures::TempFolder root;
    Organ organ;
    organ.perspectives = {{"close", "Close", "Close"}, {"rear", "Rear", "Rear"}};
    organ.ranks[1].id = 1;
    organ.ranks[1].samplePath = "P8";
    organ.ranks[1].pipes[36].note = 36;
    organ.ranks[1].pipes[36].layers["Main"] = {{"close", "P8/Close/Main/036.wav"}, {"rear", "P8/Rear/Main/036.wav"}};
    organ.ranks[1].pipes[36].layers["R0"] = {{"close", "P8/Close/R0/036.wav"}};
    organ.ranks[2].id = 2;
    organ.ranks[2].samplePath = "F4";
    organ.ranks[2].pipes[40].note = 40;
    organ.ranks[2].pipes[40].layers["Main"] = {{"close", "F4/Main/040.wav"}};
    touch(root / "P8/Close/Main/036.wav");
    touch(root / "P8/Close/R0/036.wav");
    touch(root / "P8/Rear/Main/036.wav");
    touch(root / "F4/Main/040.wav");

    const auto folders = sonnarius::loading::selectRankFolders(organ, root.path(), 0xFFFFFFFFu);
    const std::string text = layoutIdentityText(organ, root.path(), folders, false);
    // Names and paths carry their length in front: "P8/Close/Main/036.wav" has 21 characters,
    // hence "21:". Paths are relative to the root, so the temporary folder's own name never enters
    // the text.
    const std::string golden =
        "register-layout-v5-explicit-sample-references|2|5:Close|4:Rear|wav\n"
        "2:P8|110"
        "11000000"
        "10000000"
        "\n"
        "2:F4|001"
        "10000000"
        "10000000"
        "\n"
        "1|36|4:Main|5:close|21:P8/Close/Main/036.wav|4:rear|20:P8/Rear/Main/036.wav|2:R0|5:close|19:P8/Close/R0/"
        "036.wav|"
        "2|40|4:Main|5:close|15:F4/Main/040.wav|";
    EXPECT_EQ(text, golden);
    // The last argument changes the header's final field from wav to wax, so the same organ gets a
    // different identity.
    EXPECT_NE(layoutIdentityText(organ, root.path(), folders, true).find("|4:Rear|wax\n"), std::string::npos);

    const std::string identity = layoutIdentity(text);
    // rfind with position 0 matches only at the start, which makes this a prefix test. The prefix
    // has 20 characters, and 64 hex digits follow.
    EXPECT_EQ(identity.rfind("explicit-samples-v5:", 0), 0u);
    EXPECT_EQ(identity.size(), 20u + 64u);
    // The digits are the well-known SHA-256 of "abc", so this pins the hash apart from the layout
    // format.
    EXPECT_EQ(layoutIdentity("abc"),
              "explicit-samples-v5:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// ramlimit=: the page cache gets what the target leaves beside the rest of the process and a
// 512 MiB reserve, never more than its own limit; a process that already holds the target, or
// leaves no room beside the reserve, is refused with the figures named.
TEST(StreamRamBudget, TheTargetLeavesTheCacheItsShareOrRefusesTheRun) {
    constexpr std::uint64_t MiB = 1ull << 20;
    struct Case {
        std::uint32_t limitMiB;
        std::uint64_t processMiB, cacheMiB, cacheLimitMiB;
        bool refused;
        std::uint64_t budgetMiB, nonCacheMiB;
        bool aboveBudget;
    };
    // The first row: 1000 - 600 leaves 400 MiB outside the cache, and 4096 - 512 - 400 gives 3184.
    // In the third the share is 3284, less than the 3500 already cached, which is flagged but not
    // refused. In the last, 3584 + 512 is exactly 4096, so nothing is left.
    const Case cases[] = {
        {4096, 1000, 600, 8192, false, 4096 - 512 - 400, 400, false},  // the target's share
        {4096, 1000, 600, 1024, false, 1024, 400, false},              // capped by the cache limit
        {4096, 3800, 3500, 8192, false, 4096 - 512 - 300, 300, true},  // pages loaded exceed the share
        {4096, 4097, 100, 8192, true, 0, 3997, false},                 // the process holds more than the target
        {4096, 3700, 100, 8192, true, 0, 3600, false},                 // no room beside the reserve
        {4096, 3584, 0, 8192, true, 0, 3584, false},                   // exactly the reserve left: refused
    };
    for (const Case& c : cases) {
        const std::string what = "process " + std::to_string(c.processMiB) + " MiB, cache " +
                                 std::to_string(c.cacheMiB) + " MiB";
        // The limits go in as MiB, but the process and cache sizes as bytes.
        const StreamRamBudget b = streamRamBudget(c.limitMiB, c.processMiB * MiB, c.cacheMiB * MiB, c.cacheLimitMiB);
        EXPECT_EQ(!b.refusal.empty(), c.refused) << what << ": " << b.refusal;
        // Checked before the refusal branch: a refused run must report its non-cache bytes too.
        EXPECT_EQ(b.nonCacheBytes, c.nonCacheMiB * MiB) << what;
        if (c.refused) {
            EXPECT_NE(b.refusal.find("ramlimit=4096 MiB, the process holds " + std::to_string(c.processMiB) + " MiB"),
                      std::string::npos)
                << b.refusal;
            // The zero budgets in the refused rows are fillers that are never compared.
            continue;
        }
        EXPECT_EQ(b.budgetMiB, c.budgetMiB) << what;
        EXPECT_EQ(b.cacheAboveBudget, c.aboveBudget) << what;
    }
}

TEST(Dampers, CoefficientIsTheDecayPerFrame) {
    // 100 ms at 48000 Hz is 4800 frames, so the factor is exp(-1/4800), about 0.99979 per frame.
    EXPECT_FLOAT_EQ(damperCoefficient(100.0, 48000.0), static_cast<float>(std::exp(-1000.0 / 4'800'000.0)));
    // Unusable times give exactly 1, no decay; put into the formula, 0 ms would give a factor of 0
    // instead.
    for (double bad : {0.0, -5.0, std::nan(""), HUGE_VAL}) EXPECT_EQ(damperCoefficient(bad, 48000.0), 1.0f) << bad;
    EXPECT_EQ(damperCoefficient(100.0, 0.0), 1.0f);
}

}  // namespace

namespace {

// Binary mode keeps the "\r\n" line ends that the test searches for. A file that can't be opened
// gives an empty string.
std::string startLogText(const std::filesystem::path& folder) {
    std::ifstream in(folder / sonnarius::base::kStartLogFileName, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(LoadingFailure, TheLogLineSaysWhetherASampleErrorCameFirst) {
    for (bool sampleErrorFirst : {false, true}) {
        // A new folder for each pass, so the first pass's line can't be found in the second.
        // Declared first, it is also destroyed last, after the objects that use it.
        sonnarius::fixtures::TempFolder folder;
        sonnarius::fixtures::CurrentFolder current(folder.path());
        sonnarius::fixtures::ScopedProcessServices services;
        LogWindowSink window(nullptr);
        if (sampleErrorFirst) sonnarius::base::startLogSampleError(L"Sample error: bad loop");
        reportLoadingFailure("Release stereo/rate mismatch", window);
        const std::string log = startLogText(folder.path());
        EXPECT_EQ(
            log.find("| Loader stopped after sample error: Release stereo/rate mismatch\r\n") != std::string::npos,
            sampleErrorFirst);
        // Together with the check above: each pass must have exactly one of the two wordings.
        EXPECT_EQ(log.find("| ERROR: Release stereo/rate mismatch\r\n") != std::string::npos, !sampleErrorFirst);
        // The window's status reads the same in both passes; only the log tells the cases apart.
        EXPECT_EQ(window.lastStatus(), "ERROR: Release stereo/rate mismatch");
    }
}

}  // namespace
