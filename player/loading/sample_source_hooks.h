#pragma once
#include "player/samples/sample_reader.h"

// The Source data of the player (sample_source_provider.h) wired into the installed PageCache:
// the player's entry and sntool do so before samples load. The loading thread, before and after
// the threads that read samples run.
namespace sonnarius::loading {

struct SampleSourceSetup {
    samples::SampleKey waxKey{};   // the process's sample key, for WAX files outside the container
    bool sampleFormatWax = false;  // sampleformat=wax
    bool waxHeader = true;         // waxheader=
    bool waxReader = true;         // waxreader=
};

// Wires the installed SampleLoading's provider, with the setup's key, into the installed
// PageCache and sets its WAX switches; the startup-cache slots are left as they are.
void installSampleSourceHooks(const SampleSourceSetup& setup);
// Takes the provider out again and returns the WAX switches to their defaults.
void clearSampleSourceHooks();

}  // namespace sonnarius::loading
