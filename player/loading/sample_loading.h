#pragma once
#include "player/loading/load_config.h"
#include "player/loading/sample_source_provider.h"

// The state of sample loading for one run of the player: the loading-mode decision and the
// loading layer's implementation of the Source data provider. The program's entry constructs one
// after the PageCache and installs it (Installed<SampleLoading>); loadConfig() reaches the
// installed one.
namespace sonnarius::loading {

class SampleLoading {
public:
    SampleLoading() = default;
    // Unwires its provider from the PageCache it was wired into, which outlives it.
    ~SampleLoading();
    SampleLoading(const SampleLoading&) = delete;
    SampleLoading& operator=(const SampleLoading&) = delete;

    LoadConfig config;
    SampleSourceProvider sources;
};

// The installed owner (a wiring fault when none is installed).
SampleLoading& sampleLoading();

}  // namespace sonnarius::loading
