// The timer that stands in for the clock of ALSA's null device: writes wait until their frames fit
// into the buffer, the buffer drains at the sample rate, and a writer that comes late meets an
// underrun. The rules on a clock the test moves; then the null and file devices on the real one.
#include "platform/alsa_pcm.h"
#include "platform/clock.h"
#include "platform/pcm_pacer.h"
#include "tests/support/common/temp_folder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <vector>

namespace sonnarius::platform {
namespace {

constexpr std::uint64_t kMs = 1'000'000;

TEST(PcmPacer, WritesWaitForRoomAndTheBufferDrainsAtTheRate) {
    PcmPacer pacer(48000, 512);  // two periods of 256 frames
    EXPECT_EQ(pacer.waitNs(256, 0), 0u) << "a stopped device takes the first write at once";
    pacer.wrote(256, 1000 * kMs);
    EXPECT_EQ(pacer.waitNs(256, 1000 * kMs), 0u);
    pacer.wrote(256, 1000 * kMs);
    EXPECT_EQ(pacer.available(1000 * kMs), 0u);
    EXPECT_EQ(pacer.queued(1000 * kMs), 512u);
    // The third period fits once the first has played: 256 frames at 48 kHz are 5.333 ms.
    EXPECT_EQ(pacer.waitNs(256, 1000 * kMs), 5'333'334u);
    EXPECT_EQ(pacer.waitNs(256, 1003 * kMs), 2'333'334u);
    EXPECT_EQ(pacer.available(1003 * kMs), 144u);
    EXPECT_EQ(pacer.queued(1003 * kMs), 368u);
    EXPECT_FALSE(pacer.ranDry(1010 * kMs));
    pacer.wrote(256, 1006 * kMs);
    // Ten seconds of blocks written as they fit keep the pace: no underrun, and the last block
    // waits until ten seconds of music less the buffer have played.
    std::uint64_t now = 1006 * kMs;
    for (int block = 3; block < 1875; ++block) {
        now += pacer.waitNs(256, now);
        ASSERT_FALSE(pacer.ranDry(now)) << block;
        pacer.wrote(256, now);
    }
    EXPECT_EQ(now - 1000 * kMs, (1875ull * 256 - 512) * 1'000'000'000ull / 48000 + 1);
}

TEST(PcmPacer, ALateWriterFindsTheBufferRunDryAndStartsAgain) {
    PcmPacer pacer(44100, 1024);
    pacer.wrote(1024, 0);
    EXPECT_FALSE(pacer.ranDry(23 * kMs));  // 1014 of 1024 frames played
    EXPECT_TRUE(pacer.ranDry(24 * kMs));
    EXPECT_EQ(pacer.queued(24 * kMs), 0u);
    EXPECT_EQ(pacer.available(24 * kMs), 1024u);
    pacer.restart();
    EXPECT_FALSE(pacer.ranDry(100 * kMs));
    EXPECT_EQ(pacer.waitNs(4096, 100 * kMs), 0u);
    pacer.wrote(1024, 100 * kMs);
    EXPECT_EQ(pacer.queued(100 * kMs), 1024u);
}

// Writes of `seconds` of silence into a configured PCM; the steady nanoseconds they took.
std::uint64_t playSilence(AlsaPcm& pcm, double seconds) {
    std::vector<std::int16_t> period(2 * 256, 0);
    const std::uint64_t start = steadyNs();
    for (int done = 0; done < static_cast<int>(seconds * 48000 / 256); ++done) {
        long written = pcm.write(period.data(), 256);
        if (written == -EPIPE) {
            EXPECT_EQ(pcm.recover(static_cast<int>(written)), 0);
            written = pcm.write(period.data(), 256);
        }
        EXPECT_EQ(written, 256);
    }
    return steadyNs() - start;
}

// The null device, and a file device that writes into it, take their frames no faster than they
// would play; the file still receives every frame. (A slower machine only makes it slower.)
TEST(AlsaPcmPacing, TheNullAndFileDevicesPlayAtTheirRate) {
    fixtures::TempFolder tmp;
    const std::string file = (tmp / "out.raw").string();
    for (const std::string& name : {std::string("null"), "file:FILE=" + file + ",FORMAT=raw"}) {
        SCOPED_TRACE(name);
        PcmOpenResult opened = AlsaPcm::open(name, false);
        ASSERT_NE(opened.pcm, nullptr) << opened.error;
        PcmSetup wanted;
        wanted.format = PcmSampleFormat::S16LE;
        wanted.rate = 48000;
        wanted.periodFrames = 256;
        wanted.periods = 2;
        PcmSetup actual;
        std::string error;
        ASSERT_EQ(opened.pcm->configure(wanted, actual, error), 0) << error;
        EXPECT_TRUE(opened.pcm->paced());
        EXPECT_EQ(actual.periodFrames * actual.periods, 512u);
        // 150 ms of music: all but the 512 buffered frames must have played before the last write returns.
        const std::uint64_t took = playSilence(*opened.pcm, 0.15);
        EXPECT_GE(took, (7168u - 512u) * 1'000'000'000ull / 48000);
    }
    EXPECT_EQ(std::filesystem::file_size(file), 7168u * 4);  // 28 periods of 256 stereo 16-bit frames
}

}  // namespace
}  // namespace sonnarius::platform
