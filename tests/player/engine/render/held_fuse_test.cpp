// heldfuse=1: held blocks that run their lane inside sound as the frame path does.
#include <gtest/gtest.h>

#include <vector>

#include "player/engine/kernels/pipe_design.h"
#include "player/engine/render/sample_render_job.h"
#include "tests/player/engine/render/sample_voice_fixture.h"

namespace sonnarius::engine::render {
namespace {

using testing::GeneratedPipes;
using testing::PlayerRig;

using testing::ms;

TEST(HeldFuse, FusedHeldBlocksEqualTheFramePathWithRepitchRampsAndToneStages) {
    GeneratedPipes pipes;
    pipes.addPipe(0, 9, 440.0, 3);
    pipes.addPipe(0, 14, 660.0, 2);
    pipes.addPipe(0, 20, 330.0, 1);
    kernels::PipeParamTables params(1);
    SlotPlayersSetup setup;
    setup.params = &params;
    SampleJobOptions options;
    // The job compares the two paths itself; the test reads its verify counters, never the samples
    // in out.
    options.heldBlockVerify = true;
    options.heldFuse = true;
    for (bool twoPoint : {false, true}) {
        // Whole records are replaced, so the raised generation and the 1.03 pitch ratio left by
        // the sinc round do not carry into the two-point round.
        for (auto& record : params.live) record = voice::neutralPipeParams();
        params.live[9].values[kernels::pipe_index::kPitchRatio] = 1.013f;
        params.live[14].values[kernels::pipe_index::kPitchRatio] = 0.97f;
        params.live[14].values[kernels::pipe_index::kToneMix] = 0.3f;
        params.live[14].values[kernels::pipe_index::kToneCoefficient] = 0.2f;
        // Pipe 20 stays at pitch 1: its blocks are copies, which are never fused.
        setup.settings.twoPoint = twoPoint;
        PlayerRig rig(pipes, options, setup);
        std::vector<float> out;
        for (std::int32_t pipe : {9, 14, 20}) rig.pool().startPipeVoice(0, pipe);
        rig.render(ms(300), out, 200);
        params.live[9].values[kernels::pipe_index::kPitchRatio] = 1.03f;  // a ramp inside the fused loop
        // Pipe 9 is already sounding, so its new ratio goes with a higher generation and a refresh
        // of its slot.
        params.live[9].generation += 1;
        rig.players().refreshFilters(rig.slotOf(0, 9), 1000);
        rig.render(ms(300), out, 200);
        // The ramp ran to its end inside the fused blocks.
        for (std::size_t p = 0; p < 3; ++p) {
            // Pipe 9 was added with three perspectives, so players 0 to 2 exist; a higher bound
            // would dereference null.
            const voice::Voice& voice = *rig.players().player(rig.slotOf(0, 9), p);
            EXPECT_EQ(voice.lane.rampFrames, 0) << p;
            // Zero ramp frames would also fit a ramp that never started; the pitch shows it went
            // from 1.013 to 1.03.
            EXPECT_FLOAT_EQ(static_cast<float>(voice.pitch), 1.03f) << p;
        }
        for (std::int32_t pipe : {9, 14, 20}) rig.pool().releasePipeVoice(0, pipe);
        rig.render(ms(500), out, 256);
        const SampleJobCounters& c = rig.job().counters();
        // Zero mismatches prove nothing unless blocks were fused and frames compared, so both
        // counts must be above zero.
        EXPECT_GT(c.fusedPlayers.load(), 0u);
        EXPECT_GT(c.verifyFrames.load(), 0u);
        EXPECT_EQ(c.verifyMismatches.load(), 0u) << (twoPoint ? "two-point" : "sinc");
    }
}

}  // namespace
}  // namespace sonnarius::engine::render
