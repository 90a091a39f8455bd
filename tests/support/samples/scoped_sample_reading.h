#pragma once
#include "common/installed.h"
#include "player/samples/sample_reading.h"

namespace sonnarius::fixtures {

// A freshly constructed SampleReading installed for a scope (nesting over any installed one).
class ScopedSampleReading {
public:
    explicit ScopedSampleReading(const samples::SampleReadingSetup& setup = {}) : owner(setup), installed_(owner) {}
    ScopedSampleReading(const ScopedSampleReading&) = delete;
    ScopedSampleReading& operator=(const ScopedSampleReading&) = delete;

    samples::SampleReading owner;

private:
    Installed<samples::SampleReading> installed_;
};

}  // namespace sonnarius::fixtures
