#pragma once
#include <cstdint>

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

// A sample reading setup whose memory query reports far more than any fixture needs, so the
// resident forms always load.
inline samples::SampleReadingSetup plentyOfMemorySetup() {
    samples::SampleReadingSetup s;
    s.availableMemory = [] { return platform::MemoryStatus{true, std::uint64_t{1} << 50, std::uint64_t{1} << 50}; };
    return s;
}

// A fresh SampleReading with plenty of memory, installed for a scope; made before the page cache.
struct PlentyOfMemory {
    ScopedSampleReading samples{plentyOfMemorySetup()};
};

}  // namespace sonnarius::fixtures
