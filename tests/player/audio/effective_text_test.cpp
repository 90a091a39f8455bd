/*
 * Checks the text that records the values a run really used, and its writing to effective.txt in a
 * given folder. One test compares the text and the file byte for byte with a golden copy, the
 * other puts a FIFO where the file belongs and follows the failure to the message and the exit
 * code.
 */
#include "player/audio/effective_text.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "tests/support/platform/collected_output_failures.h"

namespace sonnarius::audio {
namespace {

TEST(EffectiveText, GoldenFileAndAnUnwritableFolder) {
    // Fields not set here show their defaults in the golden text: input_latency_frames=0,
    // main_path=legacy and startup_cache_restored=0.
    EffectiveValues v;
    v.renderWorkers = 8;
    v.ioWorkers = 4;
    v.cacheLimitBytes = 1073741824;
    v.ramTargetMiB = 11264;
    v.sampleRate = 48000;
    v.asioFrames = 256;
    v.device = "JACK / 48000 Hz / 256 frames";
    v.outputLatencyFrames = 512;
    v.renderMode = "borrow";
    v.loadedPerspectives = 3;
    v.dspMode = 2;
    v.fullDsp = true;
    v.stops = 12;
    v.technicalMuted = true;
    const std::string golden =
        "version=Sonnarius v1.55 Vivatrax1; instrumented Beta 1 66ef8f6\nrender_workers=8\nio_workers=4\n"
        "cache_limit_bytes=1073741824\nram_target_mib=11264\nsample_rate=48000\nasio_frames=256\n"
        "device=JACK / 48000 Hz / 256 frames\ninput_latency_frames=0\noutput_latency_frames=512\nrender_mode=borrow\n"
        "main_path=legacy\nloaded_perspectives=3\ndsp_mode=2\nfull_dsp=1\nstops=12\nstartup_cache_restored=0\n"
        "technical_muted=1\n";
    EXPECT_EQ(effectiveText(v), golden);

    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("sonnarius-effective-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    { std::ofstream(folder / "effective.txt") << "an older, longer run's values\n" << std::string(2000, 'x'); }
    std::string error;
    // The older file is longer than the new text, so any part of it left behind would break the
    // comparison below.
    ASSERT_TRUE(writeEffectiveText(folder, v, error)) << error;
    std::ifstream in(folder / "effective.txt", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), golden);
    // A folder that does not exist is not created; the write fails and the error names the full
    // path.
    EXPECT_FALSE(writeEffectiveText(folder / "missing", v, error));
    EXPECT_NE(error.find("missing/effective.txt"), std::string::npos) << error;
    std::filesystem::remove_all(folder);
}

// effective.txt as a FIFO nobody reads is said and fails the run: it was not written, with nothing
// said and exit code 0.
TEST(EffectiveText, AFifoInItsPlaceIsSaidAndFailsTheRun) {
    const fixtures::CollectedOutputFailures outputs;
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("sonnarius-effective-fifo-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto path = folder / "effective.txt";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    std::string error;
    // Nobody has the FIFO open for reading, so a plain blocking open for writing would hang here.
    // The call has to notice the file's type and return.
    EXPECT_FALSE(writeEffectiveText(folder, EffectiveValues{}, error));
    const std::string why = "cannot replace " + path.string() + ": it is a FIFO, not a regular file";
    EXPECT_EQ(error, why);
    EXPECT_EQ(outputs.said(), std::vector<std::string>{"not written: effective values " + path.string() + ": " + why});
    // A run that would have ended with 0 ends with 1 once an output has failed.
    EXPECT_EQ(outputs.failures().exitCode(0), 1);
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace sonnarius::audio
