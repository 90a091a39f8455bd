/*
 * Drives AsioBackend against a scripted fake driver, without sound hardware. A Rig supplies the
 * driver list, the factory and the host; a test scripts the "Card" driver, opens a backend on it
 * and then calls bufferSwitch itself, as the driver would. The results are read from the fake's
 * buffer halves, the backend's counters, the factory's log and the texts of the exceptions. The
 * scripts have to be set before open, since the driver is created and questioned there.
 */
#include "player/audio/asio_backend.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "fake_driver.h"
#include "tests/support/realtime/realtime_guard.h"

namespace sonnarius::audio {
namespace {

using testing::entry;
using testing::FakeEnumeration;
using testing::FakeFactory;

struct BackendFault {};

// Plays a constant per channel (channel c gets values[c]), or throws when told to.
class ConstantSource final : public BlockSource {
public:
    // Fills exactly two channels, so the tests that play it open two outputs.
    void render(std::uint64_t frames, float* const* outs) override {
        // An exception type without a message: building a text would allocate on the audio thread.
        if (fail) throw BackendFault{};
        for (std::size_t c = 0; c < 2; ++c) {
            for (std::uint64_t i = 0; i < frames; ++i) outs[c][i] = values[c];
        }
    }
    // Both values are exact binary fractions, which keeps the expected bytes free of rounding
    // doubts.
    float values[2] = {0.5f, -0.25f};
    bool fail = false;
};

// Everything a backend needs around it. Declare the Rig before its backends, so that they are
// destroyed while the host and the source still exist.
struct Rig {
    explicit Rig(std::vector<EnumeratedDriver> entries = {entry("Card"), entry("Other")})
        : enumeration(std::move(entries)), host(enumeration, factory) {}
    AsioBackend backend(int* pauses = nullptr) {
        AsioBackendSetup setup;
        setup.host = &host;
        // Counts the waits instead of sleeping, so rate polling takes no real time. The pointer is
        // captured by value, and the counter behind it has to outlive the backend.
        setup.pause = [pauses](std::chrono::milliseconds) {
            if (pauses != nullptr) ++*pauses;
        };
        return AsioBackend(std::move(setup));
    }
    FakeEnumeration enumeration;
    FakeFactory factory;
    // Members are initialised in the order of declaration, so the host has to follow the
    // enumeration and the factory it is built from.
    DriverHost host;
    ConstantSource source;
};

// Tries one open on a fresh backend and returns the text of the refusal, or "opened". The backend
// is local and gone on return, so one Rig can serve several attempts in a row. An exception that
// is not a runtime_error passes through and fails the test.
std::string openError(Rig& rig, std::int32_t rate, std::int32_t frames, std::vector<std::int32_t> channels,
                      const std::string& name, std::int32_t index = 0) {
    AsioBackendSetup setup;
    setup.host = &rig.host;
    setup.pause = [](std::chrono::milliseconds) {};
    AsioBackend backend(std::move(setup));
    try {
        backend.open(index, rate, rig.source, nullptr, frames, channels, name);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "opened";
}

TEST(AsioBackend, BufferSizeAcceptanceFollowsGranularity) {
    struct Case {
        std::int32_t n, minimum, maximum, granularity;
        bool accepted;
    };
    // Granularity -1 allows doublings: 64 doubled twice is 256, while 192 lies between two steps.
    // The maximum need not be a step itself, as 1024 under 2047 shows, but a minimum of 0 is
    // refused. Granularity 32 allows 256 and refuses 100, granularity 0 allows any size within the
    // limits, and -2 allows none of the sizes tried here.
    const Case cases[] = {
        {256, 64, 2048, -1, true},   {192, 64, 2048, -1, false}, {64, 64, 2048, -1, true},  {2048, 64, 2048, -1, true},
        {4096, 64, 2048, -1, false}, {64, 0, 2048, -1, false},   {256, 64, 2047, -1, true}, {1024, 64, 2047, -1, true},
        {256, 32, 1024, 32, true},   {100, 32, 1024, 32, false}, {100, 32, 1024, 0, true},  {16, 32, 1024, 0, false},
        {256, 32, 1024, -2, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bufferSizeAccepted(c.n, c.minimum, c.maximum, c.granularity), c.accepted)
            << c.n << " in " << c.minimum << ".." << c.maximum << " granularity " << c.granularity;
    }
}

TEST(AsioBackend, OpenRefusalsCarryTheirTexts) {
    struct Case {
        std::vector<std::int32_t> channels;
        std::string name;
        std::int32_t frames;
        std::string text;
    };
    const std::string tooLarge = "ASIO output channel selection is empty or too large";
    // The 65 zeros are both too many and repeated, and the size text wins, so the count is checked
    // before uniqueness. Only the lower-case "asio:" is cut from a name: "ASIO:Card" is looked up
    // whole and not found, while "asio:Nobody" is reported as Nobody. 192 frames lie within
    // 64..2048 but are no doubling of 64.
    const Case cases[] = {
        {{0, 1, 0}, "", 256, "ASIO output channels must be unique"},
        {std::vector<std::int32_t>(65, 0), "", 256, tooLarge},
        {{}, "", 256, tooLarge},
        {{0, 2}, "", 256, "Requested physical ASIO output channel is unavailable"},
        {{0, 1}, "ASIO:Card", 256, "Configured ASIO driver is not available: ASIO:Card"},
        {{0, 1}, "asio:Nobody", 256, "Configured ASIO driver is not available: Nobody"},
        {{0, 1},
         "",
         192,
         "ASIO: requested 192 frames are not supported by driver (min=64, max=2048, preferred=256, granularity=-1). "
         "Configure 256 frames in the audio interface's control panel and restart the player, or use asioframes=auto "
         "explicitly for a non-comparable test."},
    };
    for (const Case& c : cases) {
        Rig rig;
        EXPECT_EQ(openError(rig, 48000, c.frames, c.channels, c.name), c.text);
    }
    Rig rig;
    // Two drivers are listed, so 2 is the first index past the end.
    EXPECT_EQ(openError(rig, 48000, 256, {0, 1}, "", 2), "ASIO device index outside available range");
    rig.factory.scripts["Card"].initOk = false;
    EXPECT_EQ(openError(rig, 48000, 256, {0, 1}, ""), "ASIOInit: device unplugged");
    // The Rig is shared by the following attempts; resetting the script makes each refusal come
    // from the one setting changed after it.
    rig.factory.scripts["Card"] = {};
    rig.factory.scripts["Card"].outputs = 1;
    // The request names a single existing channel, so it is the driver's output count that is
    // refused.
    EXPECT_EQ(openError(rig, 48000, 256, {0}, ""), "ASIO requires at least two output channels");
    rig.factory.scripts["Card"] = {};
    rig.factory.scripts["Card"].sampleType = 20;
    EXPECT_EQ(openError(rig, 48000, 256, {0, 1}, ""), "Unsupported ASIO sample format on output channel");
    rig.factory.scripts["Card"] = {};
    rig.factory.scripts["Card"].createResult = kDriverInvalidMode;
    EXPECT_EQ(openError(rig, 48000, 256, {0, 1}, ""),
              "ASIO driver rejected 256-frame buffers at ASIOCreateBuffers. Set buffer size in the audio interface's "
              "control panel and restart; never silently fall back to 16 frames.");
    rig.factory.scripts["Card"] = {};
    // The latest failure tried here: the buffers have been created by now and have to be given up
    // again.
    rig.factory.scripts["Card"].startResult = kDriverHardwareMalfunction;
    EXPECT_EQ(openError(rig, 48000, 256, {0, 1}, ""), "ASIOStart failed");
    // Every failed open left the driver unloaded and the host free for the next output.
    EXPECT_EQ(rig.host.currentDriver(), nullptr);
    EXPECT_EQ(rig.host.drivers().currentIndex(), -1);
    // The claim succeeds only if no failed open kept its own. It also takes the host, which is why
    // the last check uses another Rig.
    EXPECT_TRUE(rig.host.claimOutput());

    Rig empty(std::vector<EnumeratedDriver>{});
    EXPECT_EQ(openError(empty, 48000, 256, {0, 1}, ""),
              "No ASIO driver found. Start a JACK server or connect an ALSA playback device.");
}

TEST(AsioBackend, RateSettlesWithinThePollsOrIsRefused) {
    {
        Rig rig;
        // The new rate shows only after 15 reads, and each read that still gives the old one costs
        // a pause.
        rig.factory.scripts["Card"].settleAfterReads = 15;
        int pauses = 0;
        AsioBackend backend = rig.backend(&pauses);
        EXPECT_EQ(backend.open(0, 44100, rig.source, nullptr, 256, {0, 1}, ""), "Card / 44100 Hz / 256 frames");
        EXPECT_EQ(pauses, 15);
    }
    {
        Rig rig;
        // More reads than the backend is willing to wait for, so it refuses rather than play at
        // the wrong rate.
        rig.factory.scripts["Card"].settleAfterReads = 1000;
        EXPECT_EQ(openError(rig, 44100, 256, {0, 1}, ""), "ASIO sample rate rejected: organ=44100 device=48000");
    }
    {
        Rig rig;
        // A driver that denies the rate when asked gives "unavailable"; one that agrees and then
        // fails to set it gives "rejected". The first answer has to be put back to success for the
        // second step to be reached.
        rig.factory.scripts["Card"].canRate = kDriverNoClock;
        EXPECT_EQ(openError(rig, 44100, 256, {0, 1}, ""), "ASIO sample rate unavailable: organ=44100 device=48000");
        rig.factory.scripts["Card"].canRate = kDriverSuccess;
        rig.factory.scripts["Card"].setRate = kDriverNoClock;
        EXPECT_EQ(openError(rig, 44100, 256, {0, 1}, ""), "ASIO sample rate rejected: organ=44100 device=48000");
    }
}

TEST(AsioBackend, OpensByPrefixedNameOrPreferredSizeAndOnlyOnce) {
    Rig rig;
    AsioBackend backend = rig.backend();
    // The name wins over index 0, which is Card, and a request of 0 frames takes the driver's
    // preferred 256.
    EXPECT_EQ(backend.open(0, 48000, rig.source, nullptr, 0, {0, 1}, "asio:Other"), "Other / 48000 Hz / 256 frames");
    EXPECT_EQ(backend.sampleTypes(), (std::vector<std::int32_t>{19, 19}));
    AsioBackend second = rig.backend();
    // The inner catch checks the text and throws again, because EXPECT_THROW sees only the type.
    EXPECT_THROW(
        try {
            second.open(0, 48000, rig.source, nullptr, 256, {0, 1}, "");
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Only one ASIO backend at a time");
            throw;
        },
        std::runtime_error);
    // The refused second output did not disturb the open one.
    EXPECT_NE(rig.host.currentDriver(), nullptr);
    backend.close();
    EXPECT_EQ(rig.factory.log.back(), "Other destroyed");
    // The backend refused above can be used once the first has closed: a refusal leaves it fit for
    // another open.
    EXPECT_EQ(second.open(0, 48000, rig.source, nullptr, 256, {0, 1}, ""), "Card / 48000 Hz / 256 frames");
}

TEST(AsioBackend, EachHalfGetsTheBlockInTheDriverType) {
    struct Case {
        std::int32_t type;
        std::vector<std::uint8_t> left, right;  // first sample's bytes: 0.5 and −0.25
    };
    // Samples are little-endian: in 16 bits 0.5 becomes 16384 = 0x4000, stored as 00 40, and -0.25
    // becomes -8192 = 0xE000, stored as 00 E0.
    const Case cases[] = {
        {kSampleInt16, {0x00, 0x40}, {0x00, 0xE0}},
        {kSampleInt24, {0x00, 0x00, 0x40}, {0x00, 0x00, 0xE0}},
        {kSampleInt32, {0x00, 0x00, 0x00, 0x40}, {0x00, 0x00, 0x00, 0xE0}},
        {kSampleFloat32, {0x00, 0x00, 0x00, 0x3F}, {0x00, 0x00, 0x80, 0xBE}},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.factory.scripts["Card"].sampleType = c.type;
        AsioBackend backend = rig.backend();
        backend.open(0, 48000, rig.source, nullptr, 64, {0, 1}, "");
        testing::FakeDriver& driver = *rig.factory.last;
        // The first argument picks the half to fill. The fake keeps halves at channel * 2 + half,
        // so half 1 is halves[1] on the left and halves[3] on the right.
        driver.callbacks->bufferSwitch(1, false);
        const std::size_t bytes = static_cast<std::size_t>(kSampleTypeBytes(c.type));
        EXPECT_TRUE(std::equal(c.left.begin(), c.left.end(), driver.halves[1].begin())) << c.type;
        // Looks at the last of the 64 frames, which shows that the block was filled to its end;
        // the channel is constant, so the bytes equal those of the first sample.
        EXPECT_TRUE(std::equal(c.right.begin(), c.right.end(), driver.halves[3].begin() + 63 * bytes)) << c.type;
        EXPECT_EQ(driver.halves[0][0], 0xAB) << "the other half stays untouched";
        EXPECT_EQ(backend.counters().callbacks.load(), 1u);
        EXPECT_EQ(backend.counters().audibleCallbacks.load(), 1u);
        // The peak is the largest magnitude over both channels in thousandths: 0.5 gives 500.
        EXPECT_EQ(backend.counters().peakPermille.load(), 500u);
    }
}

TEST(AsioBackend, FailedBlockPlaysSilenceAndClipsAreCountedBeforeMuting) {
    Rig rig;
    rig.factory.scripts["Card"].sampleType = kSampleInt16;
    AsioBackend backend = rig.backend();
    backend.open(0, 48000, rig.source, nullptr, 64, {0, 1}, "");
    testing::FakeDriver& driver = *rig.factory.last;

    rig.source.fail = true;
    driver.callbacks->bufferSwitch(0, false);
    // 64 frames of two bytes make the 128 bytes of one half.
    EXPECT_TRUE(std::all_of(driver.halves[0].begin(), driver.halves[0].begin() + 128, [](auto b) { return b == 0; }));
    EXPECT_EQ(backend.counters().failedCallbacks.load(), 1u);
    EXPECT_EQ(backend.counters().audibleCallbacks.load(), 0u);

    rig.source.fail = false;
    rig.source.values[0] = 1.5f;
    rig.source.values[1] = -1.0f;
    // Muting silences the output only; clips and peak are still measured on what the source
    // rendered, so an overload shows while muted.
    backend.setMuted(true);
    driver.callbacks->bufferSwitch(0, false);
    EXPECT_TRUE(std::all_of(driver.halves[0].begin(), driver.halves[0].begin() + 128, [](auto b) { return b == 0; }));
    // The left channel clips in each of its 64 frames.
    EXPECT_EQ(backend.counters().clippedSamples.load(), 64u);  // 1.5 clips, exactly −1.0 does not
    EXPECT_EQ(backend.counters().peakPermille.load(), 1500u);
    EXPECT_EQ(backend.counters().failedCallbacks.load(), 1u);
    // The failed block counts as a callback too.
    EXPECT_EQ(backend.counters().callbacks.load(), 2u);
}

TEST(AsioBackend, CallbackAllocatesAndLocksNothing) {
    Rig rig;
    AsioBackend backend = rig.backend();
    backend.open(0, 48000, rig.source, nullptr, 256, {0, 1}, "");
    // Created after open, which may allocate; only the callbacks below have to do without.
    fixtures::RealtimeViolationCounter violations;
    for (int i = 0; i < 8; ++i) rig.factory.last->callbacks->bufferSwitch(i & 1, false);
    EXPECT_EQ(violations.counts().total(), 0u);
    EXPECT_EQ(backend.counters().callbacks.load(), 8u);
}

// Holds the block until the test lets it go, and notes whether close had returned by then.
class HeldSource final : public BlockSource {
public:
    void render(std::uint64_t, float* const*) override {
        entered.store(true);
        while (!release.load()) std::this_thread::yield();
        // Read as the last step of the block: true here would mean that close returned while the
        // callback was still running.
        closedBeforeBlockEnded.store(closed.load());
    }
    std::atomic<bool> entered{false}, release{false}, closed{false}, closedBeforeBlockEnded{false};
};

// The order is forced by flags: the block is running before close starts, and close has reached
// the driver's stop before the block is released. Without the second wait the block could end
// before close began, and the test would prove nothing.
TEST(AsioBackend, CloseWaitsForTheRunningCallback) {
    Rig rig;
    HeldSource source;
    AsioBackend backend = rig.backend();
    backend.open(0, 48000, source, nullptr, 256, {0, 1}, "");
    testing::FakeDriver& driver = *rig.factory.last;
    // Fetched before the threads start, because close destroys the driver that holds the pointer.
    DriverCallbacks* callbacks = driver.callbacks;
    std::thread driverThread([&] { callbacks->bufferSwitch(0, false); });
    while (!source.entered.load()) std::this_thread::yield();
    std::thread closer([&] {
        backend.close();
        source.closed.store(true);
    });
    while (!driver.stopped.load()) std::this_thread::yield();
    source.release.store(true);
    driverThread.join();
    closer.join();
    EXPECT_FALSE(source.closedBeforeBlockEnded.load());
    EXPECT_EQ(rig.factory.log.back(), "Card destroyed");
}

// Answers are given without an output being open. Selector 1 asks whether the selector in value is
// supported, and its answers agree with the direct ones: 7 is acknowledged both ways, 5 is not.
TEST(AsioBackend, DriverMessagesAreAcknowledged) {
    Rig rig;
    AsioBackend backend = rig.backend();
    struct Case {
        std::int32_t selector, value, answer;
    };
    const Case cases[] = {{1, 1, 1}, {1, 2, 1}, {1, 3, 1},   {1, 4, 1}, {1, 7, 1}, {1, 5, 0}, {1, 6, 0},
                          {2, 0, 2}, {3, 0, 1}, {4, 128, 1}, {7, 0, 1}, {5, 0, 0}, {99, 1, 0}};
    for (const Case& c : cases) EXPECT_EQ(backend.driverMessage(c.selector, c.value), c.answer) << c.selector;
}

TEST(AsioBackend, ReferenceCheckAndWarmup) {
    const std::string refusal =
        "a reference run (SONNARIUS_REFERENCE_ROOT) plays at 48000 Hz in blocks of 256 frames; "
        "this one would play at ";
    // The last argument lifts the demand on the block size but not the one on the rate.
    EXPECT_EQ(referenceOutputRefusal(48000, 256, false), "");
    EXPECT_EQ(referenceOutputRefusal(44100, 256, false), refusal + "44100 Hz in blocks of 256 frames");
    EXPECT_EQ(referenceOutputRefusal(48000, 512, false), refusal + "48000 Hz in blocks of 512 frames");
    EXPECT_EQ(referenceOutputRefusal(48000, 512, true), "");
    EXPECT_EQ(referenceOutputRefusal(44100, 512, true), refusal + "44100 Hz in blocks of 512 frames");
    EXPECT_EQ(asioWarmupFrames(48000, 500, true, true), 24000u);
    // 1 ms at 44100 Hz is 44.1 frames and is rounded up to 45, so the warm-up is never shorter
    // than asked. Either flag being false gives no warm-up.
    EXPECT_EQ(asioWarmupFrames(44100, 1, true, true), 45u);
    EXPECT_EQ(asioWarmupFrames(48000, 500, false, true), 0u);
    EXPECT_EQ(asioWarmupFrames(48000, 500, true, false), 0u);
}

}  // namespace
}  // namespace sonnarius::audio
