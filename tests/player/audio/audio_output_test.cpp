/*
 * Checks the player's sound output, from sample conversion and sizing rules up to whole runs
 * against ALSA devices. The conversion and rule tests call plain functions with fixed inputs. The
 * run tests play a source whose samples can be recomputed from the frame number, wait until enough
 * blocks have been rendered, stop the output and compare what reached a raw file or the status
 * log. Stopping comes before reading, since the files and the source's plain frame counter are
 * examined only once playback has ended.
 */
#include "player/audio/audio_output.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <thread>

#include "player/audio/sample_conversion.h"
#include "tests/support/polling/poll.h"
#include "tests/support/platform/scoped_run_files.h"

namespace sonnarius::audio {
namespace {

TEST(OutputConversion, DeviceFormatsRoundTheLimitedValue) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inputs[] = {-1.5f, -1.0f, -0.5f, 0.0f, 0.5f, 1.0f, 1.5f, nan};
    struct Case {
        int format;
        std::int64_t expected[8];
    };
    // Full scale is symmetrical, so -1.0 gives -32767 and not -32768, and anything beyond it gives
    // the same limit. Half scale is a tie, 0.5 × 32767 = 16383.5, and must come out as 16384 with
    // either sign. NaN becomes 0.
    const Case cases[] = {
        {kFormatInt16, {-32767, -32767, -16384, 0, 16384, 32767, 32767, 0}},
        {kFormatInt24, {-8388607, -8388607, -4194304, 0, 4194304, 8388607, 8388607, 0}},
        {kFormatInt32_24, {-2147483647, -2147483647, -1073741824, 0, 1073741824, 2147483647, 2147483647, 0}},
    };
    for (const Case& c : cases) {
        // Room for eight samples of the widest format, four bytes each, and one guard byte. The
        // fill is not zero, so a byte that was never written shows up.
        std::vector<std::uint8_t> bytes(8 * 4 + 1, 0xEE);
        convertOutputSamples(inputs, 4, false, c.format, bytes.data());
        const std::size_t width = outputFormatBytes(c.format);
        for (std::size_t i = 0; i < 8; ++i) {
            std::uint32_t u = 0;
            for (std::size_t b = 0; b < width; ++b) u |= static_cast<std::uint32_t>(bytes[i * width + b]) << (8 * b);
            // Moves the sample's sign bit up to bit 31 and back down, which extends the sign. For
            // int24 the shift is 8: 0x800001 becomes 0x80000100, then 0xFF800001, which is
            // -8388607.
            const int shift = static_cast<int>(32 - 8 * width);
            EXPECT_EQ(static_cast<std::int32_t>(u << shift) >> shift, c.expected[i]) << c.format << " #" << i;
        }
        EXPECT_EQ(bytes[8 * width], 0xEE) << "wrote past the block";
    }
    // Float output is not limited: ±1.5 passes through as it is. NaN still has to become 0, and
    // the comparison would fail if it did not, because NaN equals nothing.
    std::vector<float> floats(8);
    convertOutputSamples(inputs, 4, false, kFormatFloat32, floats.data());
    EXPECT_EQ(floats, (std::vector<float>{-1.5f, -1.0f, -0.5f, 0.0f, 0.5f, 1.0f, 1.5f, 0.0f}));
}

TEST(OutputConversion, MutedBlocksAreZeroBytesOfTheFormatsSize) {
    // Full-scale input would convert to nonzero bytes in each of these formats, so zeros can only
    // come from the mute flag. The sizes are eight samples times the format's width, for example 8
    // × 3 = 24 for int24.
    const float ones[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    const std::pair<int, std::size_t> sizes[] = {
        {kFormatFloat32, 32}, {kFormatInt32_24, 32}, {kFormatInt24, 24}, {kFormatInt16, 16}};
    for (const auto& [format, size] : sizes) {
        std::vector<std::uint8_t> bytes(40, 0xEE);
        convertOutputSamples(ones, 4, true, format, bytes.data());
        EXPECT_TRUE(std::all_of(bytes.begin(), bytes.begin() + static_cast<long>(size), [](auto b) { return b == 0; }));
        EXPECT_EQ(bytes[size], 0xEE) << format;
    }
}

TEST(AudioOutputRules, CountsTargetsNamesAndTexts) {
    // With no latency asked for, both sizes come to 3072 frames: 12 × 256 and 6 × 512. A latency
    // of 100 ms is 4800 frames or 18.75 blocks and gives 18, so the part block is dropped. For 10
    // ms, 480 frames or 1.875 blocks, the count is still 2.
    EXPECT_EQ(mmeBufferCount(48000, 256, 0), 12u);
    EXPECT_EQ(mmeBufferCount(48000, 256, 10), 2u);
    EXPECT_EQ(mmeBufferCount(48000, 256, 100), 18u);
    EXPECT_EQ(mmeBufferCount(44100, 512, 0), 6u);
    // 20 ms at 48000 Hz is 960 frames. 1 ms would be 48 frames and is raised to one block of 256,
    // while 100 ms would be 4800 and is held to the buffer's 2048. Zero asks for the whole buffer.
    EXPECT_EQ(wasapiFillTarget(20, 48000, 256, 4096), 960u);
    EXPECT_EQ(wasapiFillTarget(1, 48000, 256, 4096), 256u);
    EXPECT_EQ(wasapiFillTarget(0, 48000, 256, 4096), 4096u);
    EXPECT_EQ(wasapiFillTarget(100, 48000, 256, 2048), 2048u);
    const std::vector<std::string> pcms = {"null", "default", "hw:CARD=PCH,DEV=0"};
    // A setting that starts with a number picks the device at that index, and text after the
    // number is ignored. An empty setting, a number past the end of the list and a plain name fall
    // back to "default".
    EXPECT_EQ(mmeDeviceName("", pcms), "default");
    EXPECT_EQ(mmeDeviceName("2", pcms), "hw:CARD=PCH,DEV=0");
    EXPECT_EQ(mmeDeviceName("0 (Speakers)", pcms), "null");
    EXPECT_EQ(mmeDeviceName("3", pcms), "default");
    EXPECT_EQ(mmeDeviceName("Speakers", pcms), "default");
}

TEST(AudioOutputRules, StatusLineHasTheLogsForm) {
    // The totals are chosen so that the quotients can be worked by hand: 3000 - 1000 ms is 2.0 s,
    // 375 cycles in it make 187.5 per second, and 48000 / 256 expects the same. The interval total
    // is divided by the cycles, not by the 374 gaps between them: 374 × 5333333 ns / 375 = 5.319
    // ms.
    OutputStatistics s;
    s.wakeups = 400;
    s.cycles = 375;
    s.getBufferFailures = 1;
    s.queuedFramesTotal = 400 * 512;
    s.waitTimeouts = 2;
    s.renderNs = 375 * 1250000;
    s.intervalNs = 374 * 5333333;
    s.startMs = 1000;
    s.dropouts = 3;
    s.lateOrSilentNs = 250'000'000;
    EXPECT_EQ(outputStatusLine("stop", "wasapi-exclusive", "int24", 256, 1024, 20, 48000, s, 3000),
              "stop api=wasapi-exclusive format=int24 frames=256 buffer=1024 latency_ms=20 dropouts=3 "
              "late_or_silent_s=0.2 seconds=2.0 "
              "events=400 cycles=375 cycles_per_s=187.5 expected_per_s=187.5 getbuffer_failures=1 timeouts=2 "
              "avg_padding=512.0 render_ms=1.250 cycle_interval_ms=5.319\n");
    // With no cycles, no elapsed time and a block size of 0, each rate and average must print as
    // zero instead of dividing by zero.
    EXPECT_EQ(outputStatusLine("running", "mme", "int16", 0, 0, 0, 48000, OutputStatistics{}, 0),
              "running api=mme format=int16 frames=0 buffer=0 latency_ms=0 dropouts=0 late_or_silent_s=0.0 "
              "seconds=0.0 events=0 cycles=0 "
              "cycles_per_s=0.0 expected_per_s=0.0 getbuffer_failures=0 timeouts=0 avg_padding=0.0 render_ms=0.000 "
              "cycle_interval_ms=0.000\n");
}

// Depends on the frame number alone, so a test can work out any frame it finds in a file. Frame 0
// gives -1.5, frame 150 gives 0 and frame 299 gives 1.49; then the ramp starts again.
float clippingRampValue(std::uint64_t n) { return static_cast<float>(static_cast<int>(n % 300) - 150) / 100.0f; }

// Left: a ramp through −1.5 … 1.49 (so some samples clip); right: its negative. Fails one block
// when told to, and stops counting at `limit` blocks.
class ClippingRampSource final : public BlockSource {
public:
    void render(std::uint64_t frames, float* const* outs) override {
        for (std::uint64_t i = 0; i < frames; ++i) {
            outs[0][i] = clippingRampValue(next + i);
            outs[1][i] = -clippingRampValue(next + i);
        }
        // Carries the ramp on from block to block, so the output is one unbroken sequence whatever
        // the block size.
        next += frames;
        blocks.fetch_add(1);
        blocks.notify_all();
        // Clearing the flag from inside the block is how a player that runs on the caller's thread
        // gets stopped. Without a flag the source plays on until the output is stopped.
        if (run != nullptr && blocks.load() >= limit) run->store(false);
    }
    void waitFor(std::uint64_t count) {
        // Each block wakes the wait, so the count is read again until it is high enough. If a
        // block lands between the load and the wait, the value no longer equals `seen` and the
        // wait returns at once, so no wakeup is lost.
        for (std::uint64_t seen = blocks.load(); seen < count; seen = blocks.load()) blocks.wait(seen);
    }
    // Not atomic, unlike the block count, because render() alone changes it. A test may read it
    // only after the output has stopped.
    std::uint64_t next = 0;
    std::atomic<std::uint64_t> blocks{0};
    std::atomic<bool>* run = nullptr;
    std::uint64_t limit = 0;
};

class OutputFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test's name keep tests that run at the same time out of each
        // other's files.
        folder =
            std::filesystem::temp_directory_path() / ("sonnarius-output-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }
    // ALSA's file plugin writes the played stream to the named file. In raw form there is no
    // header, so frame n lies at n times the frame size.
    std::string pcm(const char* file) const { return "file:FILE=" + (folder / file).string() + ",FORMAT=raw"; }
    std::vector<std::uint8_t> bytesOf(const char* file) const {
        std::ifstream in(folder / file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    std::string logText() const {
        std::ifstream in(folder / "PerfAudioOut.log");
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    std::filesystem::path folder;
};

std::int16_t int16At(const std::vector<std::uint8_t>& bytes, std::size_t sample) {
    // The low byte comes first. The cast restores the sign: bytes 01 80 make 0x8001, which is
    // -32767.
    return static_cast<std::int16_t>(bytes[2 * sample] | (bytes[2 * sample + 1] << 8));
}

TEST_F(OutputFiles, ExclusiveWritesTheBlocksUnconverted) {
    AudioOutput output(folder / "PerfAudioOut.log");
    ClippingRampSource source;
    // The latency asked for, 5000 ms, is held to 1000 ms, as the description reports.
    EXPECT_EQ(output.start(kApiWasapi, pcm("out.raw"), "exclusive", 48000, 256, source, 5000),
              "api=wasapi-exclusive;frames=256;format=float32;latency_ms=1000");
    source.waitFor(20);
    output.stop();
    const std::string log = logText();
    ASSERT_EQ(log.rfind("stop api=wasapi-exclusive format=float32 frames=256 buffer=", 0), 0u) << log;
    // The real buffer size is read from the log, because it tells how many frames of silence come
    // before the ramp. stoull stops at the space after the number.
    const std::uint64_t buffer = std::stoull(log.substr(log.find("buffer=") + 7));
    const std::vector<std::uint8_t> bytes = bytesOf("out.raw");
    // Eight bytes make one frame of two floats. Twenty blocks were rendered but only ten are
    // demanded, so blocks still queued at the stop do not fail the test.
    ASSERT_GE(bytes.size(), (buffer + 256 * 10) * 8);
    const std::size_t frames = bytes.size() / 8;
    std::size_t wrong = 0;
    for (std::size_t n = 0; n < frames; ++n) {
        float left = 0, right = 0;
        std::memcpy(&left, bytes.data() + n * 8, 4);
        std::memcpy(&right, bytes.data() + n * 8 + 4, 4);
        // The buffer of silence comes first, then the blocks as rendered, beyond ±1 included.
        const float expectedLeft = n < buffer ? 0.0f : clippingRampValue(n - buffer);
        if (left != expectedLeft || right != (n < buffer ? 0.0f : -expectedLeft)) ++wrong;
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_GT(output.counters().clippedSamples.load(), 0u);
    // The ramp's largest magnitude is 1.5, at every 300th frame, so 1500 thousandths shows that
    // the peak is taken before any limiting. Clipped samples are counted although the float file
    // keeps them unlimited.
    EXPECT_EQ(output.counters().peakPermille.load(), 1500u);
}

// PerfAudioOut.log in a pipe whose reader is slow: its status lines wait for the reader, as every
// output's do, and the wait is said; the output thread never waits on them. A line that found the
// pipe full failed the log with "system error 11 (Resource temporarily unavailable)".
TEST_F(OutputFiles, TheStatusLogWaitsForASlowReaderOfItsPipe) {
    fixtures::ScopedRunFiles run(std::chrono::milliseconds(500));
    const auto fifo = folder / "PerfAudioOut.log";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The reading end has to be open first: opening a FIFO for writing without blocking fails
    // while it has no reader.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    // The pipe full before the first line: its reader reads nothing yet.
    const int filler = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(filler, 0);
    const std::string block(4096, 'x');
    std::size_t filled = 0;
    // Writes until the pipe takes no more and the non-blocking write returns -1. The count is kept
    // to check at the end that these bytes came through as well.
    for (ssize_t n; (n = ::write(filler, block.data(), block.size())) > 0;) filled += static_cast<std::size_t>(n);
    ::close(filler);
    AudioOutput output(fifo);
    ClippingRampSource source;
    output.start(kApiWasapi, pcm("out.raw"), "exclusive", 48000, 256, source, 5000);
    // Blocks go on being rendered while nobody empties the pipe.
    source.waitFor(4);
    std::atomic<bool> stopped{false};
    // stop() cannot finish until the pipe is read, and this thread is the one that reads it, so
    // the stop needs a thread of its own.
    std::thread stopper([&] {
        output.stop();
        stopped.store(true);
    });
    // The stop line waits for the reader, and says so.
    sonnarius::fixtures::pollUntil([&] { return !run.lines().empty() || stopped.load(); });
    ASSERT_FALSE(run.lines().empty());
    EXPECT_EQ(run.lines()[0].rfind("waiting for the program that reads " + fifo.string() + ": it took nothing", 0), 0u)
        << run.lines()[0];
    std::string got;
    char chunk[4096];
    // Each poll drains what the pipe holds; an empty pipe makes the read return -1 and ends the
    // inner loop. Waiting for both the flag and the text covers a stop line that arrives before or
    // after stop() returns.
    EXPECT_TRUE(sonnarius::fixtures::pollUntil([&] {
        for (ssize_t n; (n = ::read(reader, chunk, sizeof chunk)) > 0;) got.append(chunk, static_cast<std::size_t>(n));
        return stopped.load() && got.find("stop api=") != std::string::npos;
    })) << got;
    stopper.join();
    ::close(reader);
    EXPECT_NE(got.find("stop api=wasapi-exclusive "), std::string::npos);
    EXPECT_GE(got.size(), filled);
}

TEST_F(OutputFiles, SharedPlaysBlocksOfTheDevicePeriod) {
    AudioOutput output(folder / "PerfAudioOut.log");
    ClippingRampSource source;
    const std::string description = output.start(kApiWasapi, pcm("out.raw"), "shared", 48000, 256, source, -5);
    // The 256 frames asked for give way to 480, which is 10 ms at 48000 Hz, and the negative
    // latency becomes 0.
    EXPECT_EQ(description, "api=wasapi-shared;frames=480;format=float32;latency_ms=0");
    source.waitFor(4);
    output.stop();
    // The sum of all rendered frames divides by 480 only if no part block was asked for in
    // between.
    EXPECT_EQ(source.next % 480, 0u);
}

TEST_F(OutputFiles, MmeOpensByDeviceNumberAndSurvivesAFailedBlock) {
    class FailingOnce final : public BlockSource {
    public:
        void render(std::uint64_t frames, float* const* outs) override {
            const std::uint64_t block = blocks.fetch_add(1);
            blocks.notify_all();
            for (std::uint64_t i = 0; i < frames; ++i) outs[0][i] = outs[1][i] = 0.5f;
            // The second block fails after it has been counted, so the waiting loop below still
            // sees it. The thrown value is an int, which a handler for std::exception alone would
            // miss.
            if (block == 1) throw 1;
        }
        std::atomic<std::uint64_t> blocks{0};
    } source;
    // The device is opened by its place in the machine's own list, so the number has to be looked
    // up first.
    const std::vector<std::string> pcms = platform::AlsaPcm::playbackDevices();
    const auto nullIndex = std::find(pcms.begin(), pcms.end(), "null") - pcms.begin();
    if (static_cast<std::size_t>(nullIndex) == pcms.size())
        GTEST_SKIP() << "the ALSA configuration lists no null device";
    AudioOutput output(folder / "PerfAudioOut.log");
    // A block of 8 frames is raised to 16.
    EXPECT_EQ(output.start(kApiMme, std::to_string(nullIndex), "", 48000, 8, source, 0),
              "api=mme;frames=16;format=int16;latency_ms=0");
    // Eight blocks begun means six of them came after the failed one, so the output outlived the
    // exception.
    for (std::uint64_t seen = source.blocks.load(); seen < 8; seen = source.blocks.load()) source.blocks.wait(seen);
    output.stop();
    EXPECT_EQ(output.counters().failedCallbacks.load(), 1u);
    EXPECT_NE(logText().find("stop api=mme format=int16 frames=16 "), std::string::npos);
}

TEST_F(OutputFiles, InlineWaveOutPlaysUntilTheRunFlagClears) {
    ClippingRampSource source;
    std::atomic<bool> run{true};
    source.run = &run;
    source.limit = 12;
    // Returns only when the source clears the flag at its twelfth block; no other thread takes
    // part.
    runInlineWaveOut(source, 48000, run, pcm("inline.raw"));
    EXPECT_FALSE(run.load());
    const std::vector<std::uint8_t> bytes = bytesOf("inline.raw");
    ASSERT_GE(bytes.size(), 512u * 4 * 6);
    std::size_t wrong = 0;
    for (std::size_t n = 0; n < bytes.size() / 4; ++n) {
        // The ramp begins at the file's first frame here, with no silence before it, and is
        // limited before it is scaled: -1.5 becomes -1.0 and then -32767.
        const float x = std::clamp(clippingRampValue(n), -1.0f, 1.0f);
        if (int16At(bytes, 2 * n) != std::lround(static_cast<double>(x) * 32767.0)) ++wrong;
        if (int16At(bytes, 2 * n + 1) != std::lround(static_cast<double>(-x) * 32767.0)) ++wrong;
    }
    EXPECT_EQ(wrong, 0u);
    // The run flag is already clear here, so a device that cannot be opened is reported even when
    // nothing would be played.
    EXPECT_THROW(runInlineWaveOut(source, 48000, run, "no-such-device-anywhere"), std::runtime_error);
}

}  // namespace
}  // namespace sonnarius::audio
