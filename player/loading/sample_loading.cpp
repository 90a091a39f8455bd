/*
 * Reaches the installed loading state and its config, and unwires the sample provider on
 * destruction.
 */
#include "player/loading/sample_loading.h"

#include "common/installed.h"

namespace sonnarius::loading {

SampleLoading::~SampleLoading() { sources.unwire(); }

SampleLoading& sampleLoading() { return Installed<SampleLoading>::get(); }

LoadConfig& loadConfig() { return sampleLoading().config; }

}  // namespace sonnarius::loading
