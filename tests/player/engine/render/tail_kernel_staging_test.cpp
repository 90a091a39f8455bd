// The batched release-tail kernel on release layers held counter-mode encrypted or coded (snc2) in
// memory: the frames are decrypted or decoded into the worker's staging and the output equals the
// frame path's; the verification compares the staged frames with a second read and counts a
// planted difference; and the table of the kernel's refusals, in memory and staged.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "common/realtime.h"
#include "player/engine/kernels/pipe_design.h"
#include "player/loading/sample_source_hooks.h"
#include "player/pages/source.h"
#include "player/samples/sample_read_options.h"
#include "player/samples/sample_reader.h"
#include "tests/player/engine/render/sample_voice_fixture.h"
#include "tests/support/common/wax_writer.h"
#include "tests/support/pages/stream_test_env.h"
#include "tests/support/realtime/realtime_guard.h"
#include "tests/support/samples/scoped_sample_reading.h"

namespace sonnarius::engine::render {
namespace {

using testing::GeneratedPipes;
using testing::PlayerRig;

using testing::bitEqual;
using testing::kRate;
using testing::ms;
using testing::strike;

// Fresh sample and page owners with the WAX reader wired in and the resident counter-mode form on:
// a release written as a WAX file is held encrypted in memory and read through pages; `coded`:
// coded with our encoder when its Source is made, and read through the thread's decoded blocks.
struct EncryptedReleases : fixtures::PlentyOfMemory, snstream::testing::StreamTestEnv {
    explicit EncryptedReleases(bool coded = false) {
        pages.owner.loadFlags.residentSnc2 = coded;
        loading::SampleSourceSetup setup;
        setup.waxKey = key;
        setup.sampleFormatWax = true;
        loading::installSampleSourceHooks(setup);
        samples::sampleReadOptions().residentWax = true;
        samples::sampleReadOptions().residentCtr = true;
    }

    // The resident release `layer` (24-bit values) as an encrypted WAX release in folder `name`,
    // with its pages loaded when `loadPages`.
    loading::SampleData encrypt(const loading::SampleData& layer, const std::string& name, bool loadPages) {
        fixtures::WaxSpec spec;
        spec.key = key;
        spec.rate = layer.rate;
        spec.pcm.reserve(layer.frames.size() * 3);
        for (float x : layer.frames) {
            auto v = static_cast<std::int32_t>(std::lround(static_cast<double>(x) * 8388608.0));
            v = std::clamp(v, -8388608, 8388607);
            const auto u = static_cast<std::uint32_t>(v);
            spec.pcm.push_back(static_cast<std::uint8_t>(u));
            spec.pcm.push_back(static_cast<std::uint8_t>(u >> 8));
            spec.pcm.push_back(static_cast<std::uint8_t>(u >> 16));
        }
        const auto file = folder.path() / name / "pipe.wax";
        std::filesystem::create_directories(file.parent_path());
        fixtures::writeWax(file, spec);
        auto source = make(file, false);
        if (loadPages) loadAllPages(*source);
        loading::SampleData d;
        d.rate = source->rate();
        d.channels = source->channels();
        d.bits = source->bits();
        d.pitch = layer.pitch;
        d.cue = source->cue();
        d.source = std::move(source);
        return d;
    }
    // Pipe (0, 9) with all three releases encrypted.
    void encryptReleases(GeneratedPipes& pipes, bool loadPages = true) {
        auto& set = *pipes.note(0, 9).sets[0];
        set.r0 = encrypt(set.r0, "R0", loadPages);
        set.r1 = encrypt(set.r1, "R1", loadPages);
        set.r2 = encrypt(set.r2, "R2", loadPages);
    }

    static void loadAllPages(snstream::Source& s) {
        using snstream::PageState;
        for (std::uint64_t p = 0; p < s.pageCount(); ++p)
            if (s.state(p) == PageState::Absent) {
                ASSERT_TRUE(s.casState(p, PageState::Absent, PageState::Queued));
            }
        for (std::uint64_t p = 0; p < s.pageCount(); ++p)
            if (s.state(p) == PageState::Queued) {
                ASSERT_TRUE(s.loadPage(p, nullptr)) << p;
            }
    }

    std::array<std::uint8_t, 32> key = [] {
        std::array<std::uint8_t, 32> k{};
        for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(7 * i + 3);
        return k;
    }();
};

SlotPlayersSetup pitched(kernels::PipeParamTables& params, float pitch, bool twoPoint) {
    for (auto& record : params.live) record = voice::neutralPipeParams();
    params.live[9].values[kernels::pipe_index::kPitchRatio] = pitch;
    SlotPlayersSetup setup;
    setup.params = &params;
    setup.settings.twoPoint = twoPoint;
    return setup;
}

// The kernel's count of players staged in the form of the environment.
std::uint64_t stagedPlayers(const SampleJobCounters& c, bool coded) {
    return coded ? c.kernelSnc2Players.load() : c.kernelCtrPlayers.load();
}

TEST(TailKernelStaging, EncryptedAndCodedReleasesAreStagedAndSoundAsTheFramePathDoes) {
    for (bool coded : {false, true})
        for (float pitch : {1.0f, 1.02f, 0.9f}) {
            for (bool twoPoint : {false, true}) {
                EncryptedReleases env(coded);
                GeneratedPipes pipes;
                pipes.addPipe(0, 9, 440.0, 1);
                env.encryptReleases(pipes);
                ASSERT_TRUE(pipes.note(0, 9).sets[0]->r0.source->hasReader());
                ASSERT_EQ(pipes.note(0, 9).sets[0]->r0.source->snc2(), coded);
                kernels::PipeParamTables params(1);
                const SlotPlayersSetup setup = pitched(params, pitch, twoPoint);
                SampleJobOptions kernel;
                kernel.releaseLinear = 0;
                kernel.heldBlockVerify = true;  // staged frames are checked against the frame path's reads
                SampleJobOptions frames = kernel;
                frames.dspFlags &= ~dsp_bit::kTailKernel;
                PlayerRig a(pipes, kernel, setup), b(pipes, frames, setup);
                const auto withKernel = strike(a, 400, 800);
                const auto without = strike(b, 400, 800);
                const std::string what = std::string(coded ? "coded" : "encrypted") + ", pitch " +
                                         std::to_string(pitch) + (twoPoint ? " two-point" : " sinc");
                const SampleJobCounters& c = a.job().counters();
                EXPECT_GT(c.kernelSlots.load(), 0u) << what;
                EXPECT_EQ(stagedPlayers(c, coded), c.kernelPlayers.load()) << what << ": every player staged";
                EXPECT_GT(c.decodeVerifyFrames.load(), 0u) << what;
                EXPECT_EQ(c.decodeVerifyMismatches.load(), 0u) << what;
                EXPECT_TRUE(bitEqual(withKernel, without)) << what;
                double energy = 0;
                for (std::size_t i = withKernel.size() / 2; i < withKernel.size(); ++i)
                    energy += withKernel[i] * withKernel[i];
                EXPECT_GT(energy, 0.0) << what << ": the tail sounds";
            }
        }
}

// One block of a released slot past its crossfade, after `change` has set up the case: which
// refusal moved, or that the kernel ran.
TEST(TailKernelStaging, RefusalsFollowThePlayersAndWhereTheirFramesAre) {
    enum class Form { Resident, Encrypted, Coded };
    constexpr Form resident = Form::Resident, encrypted = Form::Encrypted, coded = Form::Coded;
    struct Case {
        const char* name;
        Form form;
        bool pagesLoaded;
        std::uint32_t bits;
        std::function<void(voice::Voice&)> change;
        int perspectives;
        TailRefusal refusal;  // None: the kernel renders the slot
        bool sincSkip;        // refused without a counted reason
    };
    const std::uint32_t noStaging = kDefaultDspFlags & ~dsp_bit::kTailKernelStaging;
    const auto nothing = [](voice::Voice&) {};
    const Case cases[] = {
        {"resident tail", resident, true, kDefaultDspFlags, nothing, 1, TailRefusal::None, false},
        {"encrypted tail, pages loaded", encrypted, true, kDefaultDspFlags, nothing, 1, TailRefusal::None, false},
        {"encrypted tail, no pages, staged", encrypted, false, kDefaultDspFlags, nothing, 1, TailRefusal::None, false},
        // Staging reads the encrypted bytes, not the pages: without it such a tail is refused.
        {"encrypted tail, staging off", encrypted, true, noStaging, nothing, 1, TailRefusal::RangeCompact, false},
        {"pitch 2 needs 526 frames", encrypted, false, kDefaultDspFlags, [](voice::Voice& v) { v.pitch = 2.0; }, 1,
         TailRefusal::None, false},
        {"pitch above 2", encrypted, false, kDefaultDspFlags, [](voice::Voice& v) { v.pitch = 2.0001; }, 1,
         TailRefusal::NotReady, false},
        {"sinc start below 5", resident, true, kDefaultDspFlags,
         [](voice::Voice& v) {
             v.pitch = 1.01;
             v.releasePosition = 2.0 - static_cast<double>(v.releaseLayer->cue);
         },
         1, TailRefusal::None, true},
        {"too few frames left, resident", resident, true, kDefaultDspFlags,
         [](voice::Voice& v) {
             v.releasePosition = static_cast<double>(loading::frameCount(*v.releaseLayer) - v.releaseLayer->cue) - 200;
         },
         1, TailRefusal::Remaining, false},
        {"too few frames left, encrypted", encrypted, false, kDefaultDspFlags,
         [](voice::Voice& v) {
             v.releasePosition = static_cast<double>(loading::frameCount(*v.releaseLayer) - v.releaseLayer->cue) - 200;
         },
         1, TailRefusal::Remaining, false},
        {"a present player has ended", resident, true, kDefaultDspFlags, [](voice::Voice& v) { v.end(); }, 2,
         TailRefusal::NotReady, false},
        {"coded tail, staged", coded, false, kDefaultDspFlags, nothing, 1, TailRefusal::None, false},
        {"coded tails of two perspectives", coded, false, kDefaultDspFlags, nothing, 2, TailRefusal::None, false},
        // A coded Source has no pages: without staging its tail cannot be read in place.
        {"coded tail, staging off", coded, false, noStaging, nothing, 1, TailRefusal::RangeCompact, false},
        {"coded tail at pitch 2", coded, false, kDefaultDspFlags, [](voice::Voice& v) { v.pitch = 2.0; }, 1,
         TailRefusal::None, false},
        {"too few frames left, coded", coded, false, kDefaultDspFlags,
         [](voice::Voice& v) {
             v.releasePosition = static_cast<double>(loading::frameCount(*v.releaseLayer) - v.releaseLayer->cue) - 200;
         },
         1, TailRefusal::Remaining, false},
    };
    for (const Case& c : cases) {
        EncryptedReleases env(c.form == coded);
        GeneratedPipes pipes;
        pipes.addPipe(0, 9, 440.0, c.perspectives);
        if (c.form != resident)
            for (auto& set : pipes.note(0, 9).sets)
                if (set) {
                    // Each perspective's releases in folders of their own.
                    const std::string at = set.get() == pipes.note(0, 9).sets[0].get() ? "" : "p2/";
                    set->r0 = env.encrypt(set->r0, at + "R0", c.pagesLoaded);
                    set->r1 = env.encrypt(set->r1, at + "R1", c.pagesLoaded);
                    set->r2 = env.encrypt(set->r2, at + "R2", c.pagesLoaded);
                }
        SampleJobOptions options;
        options.releaseLinear = 0;
        options.dspFlags = c.bits;
        PlayerRig rig(pipes, options);
        std::vector<float> out;
        rig.pool().startPipeVoice(0, 9);
        rig.render(ms(400), out);
        const std::uint16_t slot = rig.slotOf(0, 9);
        rig.pool().releasePipeVoice(0, 9);
        rig.render(ms(100), out);  // past the crossfade
        voice::Voice* v = rig.players().player(slot, 0);
        ASSERT_NE(v, nullptr) << c.name;
        ASSERT_TRUE(v->pastReleaseCrossfade()) << c.name;
        c.change(*v);
        const SampleJobCounters& k = rig.job().counters();
        std::array<std::uint64_t, static_cast<std::size_t>(TailRefusal::Count)> before{};
        for (std::size_t r = 0; r < before.size(); ++r) before[r] = k.kernelRefusals[r].load();
        const std::uint64_t ranBefore = k.kernelSlots.load();
        rig.pass(256);
        std::uint64_t refused = 0;
        for (std::size_t r = 1; r < before.size(); ++r) {
            const std::uint64_t moved = k.kernelRefusals[r].load() - before[r];
            refused += moved;
            EXPECT_EQ(moved, r == static_cast<std::size_t>(c.refusal) ? 1u : 0u) << c.name << ", reason " << r;
        }
        const bool ran = k.kernelSlots.load() > ranBefore;
        EXPECT_EQ(ran, c.refusal == TailRefusal::None && !c.sincSkip) << c.name;
        if (c.sincSkip) {
            EXPECT_EQ(refused, 0u) << c.name;
        }
        EXPECT_EQ(rig.job().lastPath(slot) == RenderPathTaken::TailKernel, ran) << c.name;
    }
}

TEST(TailKernelStaging, StagedTailsAllocateAndLockNothing) {
    for (bool coded : {false, true}) {
        for (bool verify : {false, true}) {
            EncryptedReleases env(coded);
            GeneratedPipes pipes;
            pipes.addPipe(0, 9, 440.0, 2);
            env.encryptReleases(pipes);
            SampleJobOptions options;
            options.releaseLinear = 0;
            options.heldBlockVerify = verify;  // the second decode or read runs in the pass too
            PlayerRig rig(pipes, options);
            std::vector<float> out;
            rig.pool().startPipeVoice(0, 9);
            rig.render(ms(400), out);
            rig.pool().releasePipeVoice(0, 9);
            fixtures::RealtimeViolationCounter counter;
            {
                const RealtimeSection section;
                for (int i = 0; i < 60; ++i) rig.job().render(0, 1, 256);
            }
            const std::string what = std::string(coded ? "coded" : "encrypted") + (verify ? ", verified" : "");
            EXPECT_GT(stagedPlayers(rig.job().counters(), coded), 0u) << what;
            EXPECT_EQ(rig.job().counters().decodeVerifyFrames.load() > 0, verify) << what;
            EXPECT_EQ(counter.counts().total(), 0u) << what;
        }
    }
}

// A staged range that differs from the second read is counted once per player: for a coded tail
// the coded bytes change after the thread decoded the block the next range starts in (what a
// stale decoded block would give); for an encrypted tail the bytes in memory change after the
// pages were loaded from them.
TEST(TailKernelStaging, AStagedRangeThatDiffersFromTheSecondReadIsCounted) {
    for (bool coded : {false, true}) {
        EncryptedReleases env(coded);
        GeneratedPipes pipes;
        pipes.addPipe(0, 9, 440.0, 1);
        env.encryptReleases(pipes);
        kernels::PipeParamTables params(1);
        const SlotPlayersSetup setup = pitched(params, 1.02f, false);  // sinc: ranges overlap
        SampleJobOptions options;
        options.releaseLinear = 0;
        options.heldBlockVerify = true;
        PlayerRig rig(pipes, options, setup);
        std::vector<float> out;
        rig.pool().startPipeVoice(0, 9);
        rig.render(ms(400), out);
        const std::uint16_t slot = rig.slotOf(0, 9);
        rig.pool().releasePipeVoice(0, 9);
        rig.render(ms(200), out);
        const SampleJobCounters& c = rig.job().counters();
        const char* what = coded ? "coded" : "encrypted";
        ASSERT_GT(stagedPlayers(c, coded), 0u) << what;
        const std::uint64_t framesBefore = c.decodeVerifyFrames.load();
        ASSERT_GT(framesBefore, 0u) << what;
        ASSERT_EQ(c.decodeVerifyMismatches.load(), 0u) << what;
        ASSERT_EQ(rig.job().lastPath(slot), RenderPathTaken::TailKernel) << what;

        // Nothing writes these bytes after loading; the test plants the fault there.
        const snstream::Source& source = *rig.players().player(slot, 0)->releaseLayer->source;
        auto& reader = const_cast<samples::SampleReader&>(*source.sampleReader());
        if (coded) {
            for (std::uint64_t i = 0; i < reader.tables.payloadSize; ++i) reader.tables.payload[i] ^= 0x5A;
        } else {
            for (std::uint8_t& byte : reader.residentBuffer) byte ^= 0x5A;
            for (std::uint8_t& byte : reader.encryptedStream) byte ^= 0x5A;
        }
        rig.pass(256);
        EXPECT_EQ(rig.job().lastPath(slot), RenderPathTaken::TailKernel) << what;
        EXPECT_GT(c.decodeVerifyFrames.load(), framesBefore) << what;
        EXPECT_EQ(c.decodeVerifyMismatches.load(), 1u) << what;
    }
}

}  // namespace
}  // namespace sonnarius::engine::render
