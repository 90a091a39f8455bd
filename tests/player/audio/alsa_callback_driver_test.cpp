#include "player/audio/alsa_callback_driver.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "fake_driver.h"
#include "player/audio/asio_backend.h"
#include "tests/support/audio/scripted_pcm.h"

namespace sonnarius::audio {
namespace {

using platform::PcmSampleFormat;

// Frame n of the left channel is a ramp through −1 … 0.99; the right channel is −0.5 times it.
float rampValue(std::uint64_t n) { return static_cast<float>(static_cast<int>(n % 200) - 100) / 100.0f; }

class RampSource final : public BlockSource {
public:
    void render(std::uint64_t frames, float* const* outs) override {
        for (std::uint64_t i = 0; i < frames; ++i) {
            outs[0][i] = rampValue(next_ + i);
            outs[1][i] = -0.5f * rampValue(next_ + i);
        }
        next_ += frames;
        blocks.fetch_add(1);
        blocks.notify_all();
    }
    std::atomic<std::uint64_t> blocks{0};

private:
    std::uint64_t next_ = 0;
};

// Builds an ALSA callback driver over a fixed PCM name and sample form.
class AlsaFactory final : public DriverFactory {
public:
    AlsaFactory(std::string pcm, PcmSampleFormat format) : pcm_(std::move(pcm)), format_(format) {}
    DriverError create(const std::string&, const std::string&, std::unique_ptr<AudioDriver>& out) override {
        out = std::make_unique<AlsaCallbackDriver>(AlsaDriverConfig{pcm_, format_, 64});
        return kDriverOk;
    }

private:
    std::string pcm_;
    PcmSampleFormat format_;
};

std::int64_t expectedSample(float x, std::int32_t type) {
    const float u = std::clamp(x, -1.0f, 1.0f);
    switch (type) {
        case kSampleInt16: return std::lroundf(u * 32767.0f);
        case kSampleInt24: return std::lroundf(u * 8388607.0f);
        default: return std::llround(static_cast<double>(u) * 2147483647.0);
    }
}

std::int64_t readSample(const unsigned char* p, int bytes) {
    std::uint32_t u = 0;
    for (int b = 0; b < bytes; ++b) u |= static_cast<std::uint32_t>(p[b]) << (8 * b);
    const int shift = 32 - 8 * bytes;
    return static_cast<std::int32_t>(u << shift) >> shift;
}

TEST(AlsaCallbackDriver, FilePluginRecordsEveryIntegerForm) {
    struct Case {
        PcmSampleFormat format;
        std::int32_t type;
    };
    const Case cases[] = {{PcmSampleFormat::S16LE, kSampleInt16},
                          {PcmSampleFormat::S24Packed3LE, kSampleInt24},
                          {PcmSampleFormat::S32LE, kSampleInt32}};
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("sonnarius-alsa-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    for (const Case& c : cases) {
        const std::filesystem::path file = folder / ("out-" + std::to_string(c.type) + ".raw");
        testing::FakeEnumeration enumeration({testing::entry("ALSA:file")});
        AlsaFactory factory("file:FILE=" + file.string() + ",FORMAT=raw", c.format);
        DriverHost host(enumeration, factory);
        AsioBackend backend(AsioBackendSetup{&host, {}});
        RampSource source;
        ASSERT_EQ(backend.open(0, 48000, source, nullptr, 64, {0, 1}, ""), "ALSA:file / 48000 Hz / 64 frames");
        EXPECT_EQ(backend.sampleTypes(), (std::vector<std::int32_t>{c.type, c.type}));
        // The null device under the file plugin takes periods as fast as they come.
        for (std::uint64_t seen = source.blocks.load(); seen < 40; seen = source.blocks.load())
            source.blocks.wait(seen);
        backend.close();

        std::ifstream in(file, std::ios::binary);
        const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const int width = kSampleTypeBytes(c.type);
        const std::size_t frames = bytes.size() / static_cast<std::size_t>(2 * width);
        ASSERT_GE(frames, 64u * 20) << c.type;
        std::size_t wrong = 0;
        for (std::size_t n = 0; n < frames; ++n) {
            const unsigned char* frame = bytes.data() + n * 2 * static_cast<std::size_t>(width);
            if (readSample(frame, width) != expectedSample(rampValue(n), c.type)) ++wrong;
            if (readSample(frame + width, width) != expectedSample(-0.5f * rampValue(n), c.type)) ++wrong;
        }
        EXPECT_EQ(wrong, 0u) << "type " << c.type << " over " << frames << " frames";
    }
    std::filesystem::remove_all(folder);
}

struct EngineFault {};

// The ramp, but block `failAt` throws after it wrote its frames (the host must not play them).
class FailingRamp final : public BlockSource {
public:
    explicit FailingRamp(std::uint64_t failAt) : failAt_(failAt) {}
    void render(std::uint64_t frames, float* const* outs) override {
        for (std::uint64_t i = 0; i < frames; ++i) {
            outs[0][i] = rampValue(next_ + i);
            outs[1][i] = -0.5f * rampValue(next_ + i);
        }
        next_ += frames;
        const std::uint64_t block = blocks.fetch_add(1);
        blocks.notify_all();
        // A fault that carries no text: a message would allocate inside the real-time section.
        if (block == failAt_) throw EngineFault{};
    }
    std::atomic<std::uint64_t> blocks{0};

private:
    std::uint64_t failAt_;
    std::uint64_t next_ = 0;
};

// Builds the ALSA callback driver over a scripted device.
class ScriptedFactory final : public DriverFactory {
public:
    explicit ScriptedFactory(fixtures::PcmScript script, fixtures::PcmRecord& record)
        : opener_(std::move(script), record) {}
    DriverError create(const std::string&, const std::string&, std::unique_ptr<AudioDriver>& out) override {
        out = std::make_unique<AlsaCallbackDriver>(AlsaDriverConfig{"scripted", PcmSampleFormat::S16LE, 64, &opener_});
        return kDriverOk;
    }

private:
    fixtures::ScriptedPcmOpener opener_;
};

// An underrun episode on the device: three writes refused with -EPIPE (two in a row, one later).
// Each is counted, the device is recovered and the refused period written again, so nothing is
// lost or repeated; the callback goes on. A block whose source throws plays silence and is counted
// failed, and the blocks after it play again.
TEST(AlsaCallbackDriver, UnderrunsAreCountedAndRecoveredAndAFailedBlockIsSilent) {
    fixtures::PcmScript script;
    script.underrunAtWrite = {5, 6, 20};
    fixtures::PcmRecord record;
    testing::FakeEnumeration enumeration({testing::entry("ALSA:scripted")});
    ScriptedFactory factory(script, record);
    DriverHost host(enumeration, factory);
    AsioBackend backend(AsioBackendSetup{&host, {}});
    constexpr std::uint64_t kFailedBlock = 12;
    FailingRamp source(kFailedBlock);
    ASSERT_EQ(backend.open(0, 48000, source, nullptr, 64, {0, 1}, ""), "ALSA:scripted / 48000 Hz / 64 frames");
    for (std::uint64_t seen = source.blocks.load(); seen < 40; seen = source.blocks.load()) source.blocks.wait(seen);
    EXPECT_EQ(backend.xruns(), 3u);
    backend.close();

    EXPECT_EQ(record.underruns.load(), 3u);
    EXPECT_EQ(record.recoveries.load(), 3u);
    EXPECT_EQ(record.failedRecoveries.load(), 0u);
    EXPECT_EQ(backend.counters().failedCallbacks.load(), 1u);
    EXPECT_GE(backend.counters().callbacks.load(), 40u);
    const std::size_t frames = record.kept.load() / 4;
    ASSERT_GE(frames, 64u * 36);
    std::size_t wrong = 0;
    for (std::size_t n = 0; n < frames; ++n) {
        const bool silent = n / 64 == kFailedBlock;
        const std::int64_t left = readSample(record.bytes.data() + 4 * n, 2);
        const std::int64_t right = readSample(record.bytes.data() + 4 * n + 2, 2);
        if (left != (silent ? 0 : expectedSample(rampValue(n), kSampleInt16))) ++wrong;
        if (right != (silent ? 0 : expectedSample(-0.5f * rampValue(n), kSampleInt16))) ++wrong;
    }
    EXPECT_EQ(wrong, 0u) << "over " << frames << " frames";
}

// A device that goes away for good (recovery fails): the callbacks end, the failure is not an
// underrun, and close returns.
TEST(AlsaCallbackDriver, ADeviceThatGoesAwayEndsTheCallbacks) {
    fixtures::PcmScript script;
    script.goneAtWrite = 10;
    fixtures::PcmRecord record;
    testing::FakeEnumeration enumeration({testing::entry("ALSA:scripted")});
    ScriptedFactory factory(script, record);
    DriverHost host(enumeration, factory);
    AsioBackend backend(AsioBackendSetup{&host, {}});
    FailingRamp source(UINT64_MAX);
    ASSERT_EQ(backend.open(0, 48000, source, nullptr, 64, {0, 1}, ""), "ALSA:scripted / 48000 Hz / 64 frames");
    for (std::uint64_t seen = record.failedRecoveries.load(); seen == 0; seen = record.failedRecoveries.load())
        record.failedRecoveries.wait(seen);
    EXPECT_EQ(backend.xruns(), 0u);
    backend.close();
    EXPECT_EQ(record.failedRecoveries.load(), 1u);
    EXPECT_EQ(source.blocks.load(), 11u);
    EXPECT_EQ(record.framesTaken.load(), 10u * 64);
}

}  // namespace
}  // namespace sonnarius::audio
