#pragma once
#include <memory>
#include <string>

#include "player/engine/render_job.h"

namespace sonnarius::tool {

// The render job `sntool render` plays with: "tone" (--fake-job tone) is the stand-in that sounds
// a test tone per active slot; the empty name asks for the sample players. Throws with a message
// when the named job is not available.
std::unique_ptr<engine::RenderJobFactory> makeRenderJobFactory(const std::string& fakeJob);

}  // namespace sonnarius::tool
