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

// The test's clock: its time moves only by the device's sleeps (and by what a test adds).
class SleepingClock final : public PacingClock {
public:
    std::uint64_t nowNs() noexcept override { return now; }
    void sleepNs(std::uint64_t ns) noexcept override {
        now += ns;
        slept += ns;
    }
    std::uint64_t now = 1'000'000'000;
    std::uint64_t slept = 0;
};

// Writes of `seconds` of silence into a configured PCM, none of them late.
void playSilence(AlsaPcm& pcm, double seconds) {
    std::vector<std::int16_t> period(2 * 256, 0);
    for (int done = 0; done < static_cast<int>(seconds * 48000 / 256); ++done) EXPECT_EQ(pcm.write(period.data(), 256), 256);
}

// The null device, and a file device that writes into it, take their frames no faster than they
// would play: on the device's clock, the writes wait until all but the buffered frames have
// played. The file still receives every frame.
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
        SleepingClock clock;
        opened.pcm->setPacingClock(clock);
        // 150 ms of music: all but the 512 buffered frames have played before the last write returns.
        playSilence(*opened.pcm, 0.15);
        const std::uint64_t music = (7168u - 512u) * 1'000'000'000ull / 48000;
        EXPECT_GE(clock.slept, music);
        EXPECT_LE(clock.slept, music + 1'000'000'000ull / 48000) << "the writes waited longer than the music";
        EXPECT_EQ(opened.pcm->delay(), 512) << "the buffer is full";
        // A writer that comes back after the buffer has played finds an underrun, as on a sound card.
        clock.now += 1'000'000'000ull;
        std::vector<std::int16_t> period(2 * 256, 0);
        EXPECT_EQ(opened.pcm->write(period.data(), 256), -EPIPE);
        EXPECT_EQ(opened.pcm->recover(-EPIPE), 0);
    }
    EXPECT_EQ(std::filesystem::file_size(file), 7168u * 4);  // 28 periods of 256 stereo 16-bit frames
}

}  // namespace
}  // namespace sonnarius::platform
