// The tremulant layer switch of held players, and players that start on a rank's variant.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "common/realtime.h"
#include "player/engine/render/sample_render_job.h"
#include "player/pages/page_state.h"
#include "tests/player/engine/render/sample_voice_fixture.h"
#include "tests/support/pages/stream_test_env.h"
#include "tests/support/realtime/realtime_guard.h"

namespace sonnarius::engine::voice {
namespace {

using testing::GeneratedPipes;
using testing::PlayerRig;

using testing::fromSource;
using testing::kRate;
using testing::ms;

constexpr std::uint64_t kSwitchCrossfade = 2160;  // 45 ms at 48 kHz

// A tremulant pair for the pipe: a looped main (resident, or `streamed` from a page Source) and
// its release.
void addTremulant(loading::PipeSampleSet& set, int variant, SampleData main) {
    auto pair = std::make_unique<loading::TremulantSamplePair>();
    pair->main = std::move(main);
    pair->release = testing::sineLayer(kRate, 20000, 220.0, 0.2, 8.0);
    set.tremulant[static_cast<std::size_t>(variant - 1)] = std::move(pair);
}

SampleData residentTremulantMain() {
    SampleData main = testing::sineLayer(kRate, 120000, testing::wholePeriodHz(220.0), 0.2);
    main.loops = {{90000, 109999}};
    return main;
}

Voice& playerOf(PlayerRig& rig, std::int32_t pipe) {
    Voice* v = rig.players().player(rig.slotOf(0, pipe), 0);
    EXPECT_NE(v, nullptr);
    return *v;
}

// Renders one frame at a time into `out` until `done` holds (at most `limit` frames); the frames
// rendered.
template <class Done>
std::uint64_t framesUntil(PlayerRig& rig, std::vector<float>& out, Done done, std::uint64_t limit) {
    std::uint64_t frames = 0;
    while (!done() && frames < limit) {
        rig.render(1, out);
        ++frames;
    }
    return frames;
}

TEST(LayerSwitch, WaitsForTheNewLayersPagesThenCrossfadesOver45Ms) {
    snstream::testing::StreamTestEnv env;
    fixtures::WavSpec spec;
    spec.frames = 120000;  // pages 0..7; the entry point (96000, two seconds in) lies in page 5
    spec.loops = {{90000, 109999}};
    auto source = env.make(env.wav("Tr/57.wav", spec), true);
    ASSERT_NE(source->state(5), snstream::PageState::Resident);

    GeneratedPipes pipes;
    pipes.addPipe(0, 9, 220.0);
    addTremulant(*pipes.note(0, 9).sets[0], 1, fromSource(source));
    PlayerRig rig(pipes);
    std::vector<float> out;
    rig.pool().startPipeVoice(0, 9);
    const std::uint16_t slot = rig.slotOf(0, 9);
    rig.render(ms(200), out);
    Voice& voice = playerOf(rig, 9);
    ASSERT_EQ(voice.variant, 0);

    EXPECT_FALSE(rig.players().switchVariant(slot, 1));
    EXPECT_TRUE(voice.switchWaiting != 0);
    EXPECT_EQ(voice.pendingReader.position, 96000u);
    EXPECT_EQ(source->users(), 1);  // the waiting switch holds a use of the new main
    // Without the page the player stays on its layer, checking every 10 ms.
    rig.render(ms(300), out);
    EXPECT_TRUE(voice.switchWaiting != 0);
    EXPECT_EQ(voice.variant, 0);
    EXPECT_FALSE(rig.players().switchVariant(slot, 1));  // the same request again changes nothing
    EXPECT_EQ(voice.pendingReader.position, 96000u);

    ASSERT_EQ(source->loadPages(5, 1), 1u);
    const std::uint64_t waited = framesUntil(
        rig, out, [&] { return voice.switchCrossfading != 0; }, ms(20));
    EXPECT_LE(waited, ms(10) + 1);
    const std::uint64_t crossfade = framesUntil(
        rig, out, [&] { return voice.switchCrossfading == 0; }, ms(100));
    EXPECT_EQ(crossfade, kSwitchCrossfade - 1);  // the frame that started it was the first of the crossfade
    EXPECT_EQ(voice.variant, 1);
    EXPECT_EQ(voice.main, &pipes.note(0, 9).sets[0]->tremulant[0]->main);
    EXPECT_EQ(voice.releases[0], &pipes.note(0, 9).sets[0]->tremulant[0]->release);
    EXPECT_TRUE(rig.players().switchVariant(slot, 1));
    EXPECT_EQ(rig.pool().slot(slot).sources[0].main, source.get());

    rig.pool().releasePipeVoice(0, 9);
    rig.render(ms(1500), out);
    EXPECT_EQ(source->users(), 1);
    // The use the switch took is now the player's main use: given back once, with the slot.
    rig.pool().reapVoiceSlots();
    EXPECT_EQ(source->users(), 0);
    rig.pool().slot(slot).resetToEmpty();
    EXPECT_EQ(source->users(), 0);
}

TEST(LayerSwitch, ANoteOffWhileWaitingCancelsTheSwitchAndReleasesTheOldLayers) {
    snstream::testing::StreamTestEnv env;
    fixtures::WavSpec spec;
    spec.frames = 120000;
    spec.loops = {{90000, 109999}};
    auto source = env.make(env.wav("Tr/57.wav", spec), true);
    GeneratedPipes pipes;
    pipes.addPipe(0, 9, 220.0);
    addTremulant(*pipes.note(0, 9).sets[0], 1, fromSource(source));
    PlayerRig rig(pipes);
    std::vector<float> out;
    rig.pool().startPipeVoice(0, 9);
    rig.render(ms(400), out);
    Voice& voice = playerOf(rig, 9);
    rig.players().switchVariant(rig.slotOf(0, 9), 1);
    ASSERT_TRUE(voice.switchWaiting != 0);
    rig.pool().releasePipeVoice(0, 9);
    rig.render(256, out);
    EXPECT_FALSE(voice.switchActive());
    EXPECT_EQ(source->users(), 0);
    EXPECT_EQ(voice.releaseLayer, &pipes.note(0, 9).sets[0]->r0);  // held 400 ms: R0 of the base layers
}

TEST(LayerSwitch, ANoteOffDuringTheCrossfadeReleasesAtItsEndOnTheLayerChosenAtTheNoteOff) {
    GeneratedPipes pipes;
    pipes.addPipe(0, 9, 220.0);
    addTremulant(*pipes.note(0, 9).sets[0], 2, residentTremulantMain());
    PlayerRig rig(pipes);
    std::vector<float> out;
    rig.pool().startPipeVoice(0, 9);
    rig.render(ms(400), out);
    Voice& voice = playerOf(rig, 9);
    rig.players().switchVariant(rig.slotOf(0, 9), 2);
    framesUntil(
        rig, out, [&] { return voice.switchCrossfading != 0; }, ms(100));
    ASSERT_TRUE(voice.switchCrossfading != 0);
    rig.render(100, out);
    rig.pool().releasePipeVoice(0, 9);
    rig.render(100, out);  // the worker releases the slot in this pass
    EXPECT_EQ(voice.state, kHeld);
    EXPECT_TRUE(voice.deferredRelease != 0);
    EXPECT_EQ(voice.deferredLayer, 0);
    framesUntil(
        rig, out, [&] { return voice.switchCrossfading == 0; }, ms(100));
    EXPECT_NE(voice.state, kHeld);
    EXPECT_EQ(voice.variant, 2);
    EXPECT_EQ(voice.releaseIndex, 0);
    EXPECT_EQ(voice.releaseLayer, &pipes.note(0, 9).sets[0]->tremulant[1]->release);
    rig.render(ms(100), out);
    // The crossfade into the new layer and the release after it do not click (the note's onset
    // is left out).
    double jump = 0;
    for (std::size_t i = 2 * ms(400) + 2; i < out.size(); i += 2)
        jump = std::max(jump, static_cast<double>(std::fabs(out[i] - out[i - 2])));
    EXPECT_LT(jump, 0.05);
}

TEST(LayerSwitch, PlayersStartOnTheRanksVariantWhereTheSetHasIt) {
    struct Case {
        int rankVariant;
        bool hasVariant1, hasVariant2;
        int expected;
    };
    const Case cases[] = {
        {0, true, true, 0}, {1, true, false, 1}, {2, true, false, 0}, {2, false, true, 2}, {1, false, true, 0},
    };
    for (const Case& c : cases) {
        GeneratedPipes pipes;
        pipes.addPipe(0, 9, 220.0);
        loading::PipeSampleSet& set = *pipes.note(0, 9).sets[0];
        if (c.hasVariant1) addTremulant(set, 1, residentTremulantMain());
        if (c.hasVariant2) addTremulant(set, 2, residentTremulantMain());
        std::vector<std::atomic<std::int32_t>> variants(4);
        variants[0] = c.rankVariant;
        render::SlotPlayersSetup setup;
        setup.rankVariants = variants.data();
        setup.rankVariantCount = variants.size();
        PlayerRig rig(pipes, {}, setup);
        std::vector<float> out;
        rig.pool().startPipeVoice(0, 9);
        rig.render(256, out);
        const Voice& voice = playerOf(rig, 9);
        EXPECT_EQ(voice.variant, c.expected) << c.rankVariant;
        const SampleData* main = c.expected == 0 ? &set.main : &set.tremulant[c.expected - 1]->main;
        EXPECT_EQ(voice.main, main) << c.rankVariant;
        EXPECT_TRUE(rig.players().switchVariant(rig.slotOf(0, 9), c.rankVariant));
    }
}

TEST(LayerSwitch, HeldPlayersFollowTheirRanksVariantBetweenPasses) {
    GeneratedPipes pipes;
    pipes.addPipe(0, 9, 220.0, 2);
    for (auto& set : pipes.note(0, 9).sets)
        if (set) addTremulant(*set, 1, residentTremulantMain());
    std::vector<std::atomic<std::int32_t>> variants(4);
    render::SlotPlayersSetup setup;
    setup.rankVariants = variants.data();
    setup.rankVariantCount = variants.size();
    PlayerRig rig(pipes, {}, setup);
    std::vector<float> out;
    rig.pool().startPipeVoice(0, 9);
    rig.render(ms(300), out);
    const std::uint16_t slot = rig.slotOf(0, 9);
    // Each block, as the engine does before its pass; 25 ms to the switch point, 45 ms crossfade.
    // The switch and its passes allocate and lock nothing.
    fixtures::RealtimeViolationCounter violations;
    auto follow = [&](std::uint64_t blocks) {
        for (std::uint64_t b = 0; b < blocks; ++b) {
            const RealtimeSection section;
            rig.players().followRankVariants();
            rig.job().render(0, 1, 256);
        }
    };
    variants[0] = 1;
    follow(ms(60) / 256);
    EXPECT_FALSE(rig.players().switchVariant(slot, 1));  // still crossfading
    follow(ms(30) / 256);
    for (std::size_t p = 0; p < 2; ++p) {
        const Voice& voice = *rig.players().player(slot, p);
        EXPECT_EQ(voice.variant, 1) << p;
        EXPECT_EQ(voice.main, &pipes.note(0, 9).sets[p]->tremulant[0]->main) << p;
    }
    variants[0] = 0;
    follow(ms(100) / 256);
    for (std::size_t p = 0; p < 2; ++p) {
        const Voice& voice = *rig.players().player(slot, p);
        EXPECT_EQ(voice.variant, 0) << p;
        EXPECT_EQ(voice.main, &pipes.note(0, 9).sets[p]->main) << p;
    }
    EXPECT_TRUE(rig.players().switchVariant(slot, 0));
    EXPECT_EQ(violations.counts().total(), 0u);
}

}  // namespace
}  // namespace sonnarius::engine::voice
