#include "tools/render_jobs.h"

#include <stdexcept>

#include "player/engine/tone_job.h"

namespace sonnarius::tool {

std::unique_ptr<engine::RenderJobFactory> makeRenderJobFactory(const std::string& fakeJob) {
    if (fakeJob == "tone") return std::make_unique<engine::ToneJobFactory>();
    if (fakeJob.empty()) {
        throw std::runtime_error("the sample players are not part of this build yet: render with --fake-job tone");
    }
    throw std::runtime_error("unknown render job \"" + fakeJob + "\" (known: tone)");
}

}  // namespace sonnarius::tool
