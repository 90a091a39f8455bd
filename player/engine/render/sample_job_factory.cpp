#include "player/engine/render/sample_job_factory.h"

namespace sonnarius::engine::render {

namespace {

SlotPlayersSetup withWorkers(SlotPlayersSetup setup, std::uint32_t workers) {
    setup.workers = workers;
    return setup;
}

}  // namespace

SampleBusJob::SampleBusJob(voice::VoicePool& pool, const SlotPlayersSetup& players, const SampleJobOptions& options,
                           std::uint32_t workers)
    : players_(pool, tables_, withWorkers(players, workers)), job_(players_, options, workers) {}

std::unique_ptr<BusRenderJob> SampleJobFactory::make(voice::VoicePool& pool, const RenderJobSetup& setup) const {
    return std::make_unique<SampleBusJob>(pool, players_, options_, setup.workers);
}

}  // namespace sonnarius::engine::render
