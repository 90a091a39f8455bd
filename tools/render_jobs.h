#pragma once
#include <memory>
#include <string>

#include "player/engine/render_job.h"

namespace sonnarius::tool {

// The render job `sntool render` plays with: "tone" (--fake-job tone) is the stand-in that sounds
// a test tone per active slot; the empty name gives the sample players, whose pool must find the
// pipes' `loading::NoteSampleSets` (tool::OrganPipeSamples). Throws on an unknown name.
std::unique_ptr<engine::RenderJobFactory> makeRenderJobFactory(const std::string& fakeJob);

}  // namespace sonnarius::tool
