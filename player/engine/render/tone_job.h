#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "player/engine/render/render_job.h"
#include "player/engine/voice/voice_pool.h"

namespace sonnarius::engine::render {

// The render job of an engine without samples (sntool render's test tone, the engine's own tests,
// VoiceEngine's constructor without a job factory): every active slot sounds a quiet sine
// at its pipe's equal-tempered pitch in each started perspective, its release dies away in
// `releaseMs`, and a tail fade ends it early. It keeps the pass contract of the real job: the
// worker builds pending starts, begins pending releases, and touches only its own slots and bus.
class ToneJob final : public BusRenderJob {
public:
    // The tones play at the pool's rate.
    ToneJob(voice::VoicePool& pool, std::uint32_t workers, std::uint32_t releaseMs = 100);

    void render(std::uint32_t worker, std::uint32_t workers, std::uint64_t frames) noexcept override;
    // The bus of each worker: frames × (3 perspectives × left/right), for the mix.
    std::span<const float* const> buses(std::uint32_t workers) const override { return {busPointers_.data(), workers}; }

private:
    voice::VoicePool& pool_;
    std::uint64_t releaseFrames_;
    std::vector<std::vector<float>> buses_;
    std::vector<const float*> busPointers_;
};

// The tone job for every engine that has no sample players (sntool render --fake-job tone).
class ToneJobFactory final : public RenderJobFactory {
public:
    std::unique_ptr<BusRenderJob> make(voice::VoicePool& pool, const RenderJobSetup& setup) const override {
        return std::make_unique<ToneJob>(pool, setup.workers);
    }
};

}  // namespace sonnarius::engine::render
