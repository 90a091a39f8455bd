#include "player/samples/sample_reading.h"

#include <atomic>

#include "common/installed.h"

namespace sonnarius::samples {

namespace {
std::atomic<std::uint64_t> lastGeneration{0};
}

SampleReading::SampleReading(const SampleReadingSetup& setup)
    : setup(setup), generation(lastGeneration.fetch_add(1, std::memory_order_relaxed) + 1) {}

SampleReading& sampleReading() { return Installed<SampleReading>::get(); }

}  // namespace sonnarius::samples
