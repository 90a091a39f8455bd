#pragma once
#include <memory>
#include <string>

#include "player/engine/pipe_design.h"
#include "player/engine/render_job.h"

namespace sonnarius::tool {

// The render job `sntool render` plays with: "tone" (--fake-job tone) is the stand-in that sounds
// a test tone per active slot; the empty name gives the sample players, whose pool must find the
// pipes' `loading::NoteSampleSets` (tool::OrganPipeSamples). The sample players read their pipes'
// live records from `params` (null: neutral records). Throws on an unknown name.
std::unique_ptr<engine::RenderJobFactory> makeRenderJobFactory(const std::string& fakeJob,
                                                               const engine::PipeParamTables* params = nullptr);

}  // namespace sonnarius::tool
