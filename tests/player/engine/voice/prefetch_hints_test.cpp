#include "player/engine/voice/prefetch_hints.h"

#include <gtest/gtest.h>

#include <vector>

#include "player/engine/block/voice_engine.h"

namespace sonnarius::engine::voice {
namespace {

class PercussiveAt60 final : public PipeSampleLookup {
public:
    PipeSamples find(std::int32_t, std::int32_t pipe) const override { return {this, 1, pipe == 60}; }
};

// Records each release hint with the block it came in.
class RecordingPrefetch final : public VoicePrefetch {
public:
    RecordingPrefetch() { hints.reserve(256); }  // recorded inside the block: no allocation there
    std::uint32_t prefetchRelease(VoiceSlot& slot, std::uint8_t layer) override {
        hints.push_back({slot.pipe, layer, block});
        return 1;
    }
    struct Hint {
        std::int32_t pipe;
        std::uint8_t layer;
        int block;
    };
    std::vector<Hint> hints;
    int block = 0;
};

struct HintCase {
    bool perWorkerLists;
    std::uint8_t r2Prefetch;
    std::uint32_t workers;
};

// At 48 kHz in 256-frame blocks a held player passes 40 ms (1920 frames) in its 8th pass and
// 50 ms (2400 frames) in its 10th: the R2 hint comes in the block after that, the R0 hint two
// blocks later, each once, for every held pipe but the one-shot kind, whichever slots are visited.
TEST(PrefetchHints, ReleaseHintsComeOncePerSlotAfter40And50Ms) {
    const HintCase cases[] = {{true, 1, 1}, {true, 1, 3}, {false, 1, 1}, {true, 0, 2}, {false, 0, 1}};
    for (const HintCase& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "lists " << c.perWorkerLists << " r2 " << int{c.r2Prefetch} << " workers " << c.workers);
        const PercussiveAt60 samples;
        block::VoiceEngineSetup setup;
        setup.pool.slotCount = 64;
        setup.pool.rankCount = 1;
        setup.workers.workers = c.workers;
        setup.prefetch.perWorkerLists = c.perWorkerLists;
        setup.prefetch.r2Prefetch = c.r2Prefetch;
        block::VoiceEngine engine(48000, setup, samples);
        RecordingPrefetch prefetch;
        engine.setPrefetch(&prefetch);
        for (std::int32_t pipe = 0; pipe < 8; ++pipe) engine.voices().startPipeVoice(0, pipe);
        engine.voices().startPipeVoice(0, 60);  // the alternative kind gets no release hints
        std::vector<float> out(256 * 2);
        for (prefetch.block = 1; prefetch.block <= 20; ++prefetch.block) engine.processAudioBlock(out.data(), 256, 0);
        std::vector<int> r2(8, 0);
        std::vector<int> r0(8, 0);
        for (const auto& hint : prefetch.hints) {
            ASSERT_LT(hint.pipe, 8);
            (hint.layer == 2 ? r2 : r0)[static_cast<std::size_t>(hint.pipe)] += 1;
            EXPECT_EQ(hint.block, hint.layer == 2 ? 9 : 11) << "pipe " << hint.pipe << " layer " << int{hint.layer};
        }
        for (std::size_t pipe = 0; pipe < 8; ++pipe) {
            EXPECT_EQ(r2[pipe], c.r2Prefetch != 0 ? 1 : 0) << pipe;
            EXPECT_EQ(r0[pipe], 1) << pipe;
        }
        EXPECT_EQ(engine.status().releaseHints, prefetch.hints.size());
    }
}

}  // namespace
}  // namespace sonnarius::engine::voice
