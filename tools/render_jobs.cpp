/*
 * Picks the factory behind a render's voices by name: "tone" gives the test tone, an empty name
 * gives the sample players with the pipes' parameter tables, and anything else throws.
 */
#include "tools/render_jobs.h"

#include <stdexcept>

#include "player/engine/sample_job_factory.h"
#include "player/engine/tone_job.h"

namespace sonnarius::tool {

std::unique_ptr<engine::RenderJobFactory> makeRenderJobFactory(const std::string& fakeJob,
                                                               const engine::PipeParamTables* params) {
    if (fakeJob == "tone") return std::make_unique<engine::ToneJobFactory>();
    if (fakeJob.empty()) {
        engine::SlotPlayersSetup players;
        // The tables are passed on as a plain pointer, so they stay the caller's to keep alive.
        players.params = params;
        return std::make_unique<engine::SampleJobFactory>(std::move(players));
    }
    throw std::runtime_error("unknown render job \"" + fakeJob + "\" (known: tone)");
}

}  // namespace sonnarius::tool
