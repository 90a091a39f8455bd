#pragma once
#include <cstdint>
#include <memory>
#include <span>

#include "player/engine/kernels/repitch_tables.h"
#include "player/engine/render/render_job.h"
#include "player/engine/render/sample_render_job.h"
#include "player/engine/render/slot_players.h"

namespace sonnarius::engine::render {

// The engine's render job with the sample players: the perspective players of every slot and the
// sample render job over them, owned together so that the players outlive the job that renders
// them. The pool's `PipeSampleLookup` must hand out `loading::NoteSampleSets` (see SlotPlayers).
class SampleBusJob final : public BusRenderJob {
public:
    SampleBusJob(voice::VoicePool& pool, const SlotPlayersSetup& players, const SampleJobOptions& options,
                 std::uint32_t workers);

    void render(std::uint32_t worker, std::uint32_t workers, std::uint64_t frames) noexcept override {
        job_.render(worker, workers, frames);
    }
    bool claimsShares() const noexcept override { return job_.claimsShares(); }
    void renderClaimed(std::uint32_t worker, std::uint64_t frames) noexcept override {
        job_.renderClaimed(worker, frames);
    }
    void finishClaimed(std::uint64_t joined, std::uint64_t frames) noexcept override {
        job_.finishClaimed(joined, frames);
    }
    std::span<const float* const> buses(std::uint32_t workers) const override { return job_.buses(workers); }
    // The page cache's and the chunk I/O service's misses since the job was made.
    std::uint64_t misses() const override;
    void connectLivingOrgan(const living::Enclosures* enclosures, polyphony::PolyGathering* gathering,
                            const polyphony::VoiceBandSource* bands) override {
        players_.setEnclosures(enclosures);
        job_.setGathering(gathering, bands);
    }
    bool gathersBands() const override { return true; }
    void setBandGathering(bool on) override { job_.setBandGatheringPass(on); }
    // The workers list the held slots that still want hints; the players answer them.
    voice::VoicePrefetch* prefetch() override { return &players_; }
    voice::PipeRecordRefresh* recordRefresh() override { return &players_; }
    // Held players follow their rank's tremulant variant.
    void betweenPasses() noexcept override { players_.followRankVariants(); }
    void connectHints(voice::NewSlotLists* lists, const voice::PrefetchSetup* setup,
                      const voice::VoicePrefetch* prefetch) override {
        BusRenderJob::connectHints(lists, setup, prefetch);
        job_.connectHints(lists, setup, prefetch);
        if (setup != nullptr) players_.setR2Prefetch(setup->r2Prefetch);  // the engine's r2prefetch=
    }

    SampleRenderJob& job() { return job_; }
    const SampleRenderJob& job() const { return job_; }
    SlotPlayers& players() { return players_; }
    const SlotPlayers& players() const { return players_; }

private:
    kernels::RepitchTables tables_;
    SlotPlayers players_;
    SampleRenderJob job_;
    std::uint64_t missesBefore_ = 0;
};

// Makes the sample job for an engine; the player settings and job options are the same for
// every engine it makes, the worker count comes from the engine.
class SampleJobFactory final : public RenderJobFactory {
public:
    explicit SampleJobFactory(SlotPlayersSetup players = {}, SampleJobOptions options = {})
        : players_(std::move(players)), options_(options) {}

    std::unique_ptr<BusRenderJob> make(voice::VoicePool& pool, const RenderJobSetup& setup) const override;

private:
    SlotPlayersSetup players_;
    SampleJobOptions options_;
};

}  // namespace sonnarius::engine::render
