// The voicing ring on the output thread: one block applying the most it may (4096 slots) into
// the designed and live tables of a 140-rank organ, a quarter of the pipes held by active voices.
// Items per second = slots applied per second; the block budget at 48 kHz / 64 frames is 1.33 ms.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "player/settings/voicing_update_ring.h"

using namespace sonnarius::settings;

namespace {

using namespace sonnarius;

class AllActive : public VoiceSlotControl {
public:
    bool isActive(std::int32_t) const override { return true; }
    void refreshFilters(std::int32_t slot, std::uint32_t frames) override {
        last_ = slot + static_cast<std::int32_t>(frames);
    }
    std::int32_t last_ = 0;
};

void applyFullBlock(benchmark::State& state) {
    constexpr std::size_t kRanks = 140;
    auto ring = std::make_unique<VoicingUpdateRing>();
    std::vector<PipeParams> base(kRanks * kKeysPerRank);
    std::vector<PipeParams> live(base.size());
    std::vector<std::int32_t> voiceOf(base.size(), -1);
    for (std::size_t i = 0; i < voiceOf.size(); i += 4) voiceOf[i] = static_cast<std::int32_t>(i / 4);
    AllActive voices;
    LiveVoicingTables tables{live, voiceOf, &voices, 48000};
    PipeParams params;
    params.values.fill(1.0f);
    std::uint32_t next = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (std::uint32_t i = 0; i < 4096; ++i, ++next)
            ring->push((next / kKeysPerRank) % kRanks, next % kKeysPerRank, params);
        state.ResumeTiming();
        benchmark::DoNotOptimize(applyVoicingUpdates(*ring, base, tables, 4096));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 4096);
}
BENCHMARK(applyFullBlock)->Unit(benchmark::kMicrosecond);

}  // namespace
BENCHMARK_MAIN();
