/*
 * Connects the free accessor functions of the sample readers to the one installed SampleReading.
 * Each accessor looks the owner up again on its call instead of keeping it, so an owner must be
 * installed before the first call. The references they return point into that owner and last no
 * longer than it does.
 */
#include "player/samples/sample_reading.h"

#include <atomic>

#include "common/installed.h"
#include "player/samples/installed_reading.h"

namespace sonnarius::samples {

namespace {
// fetch_add returns the old value, hence the + 1 in the constructor: the first owner gets 1, the
// second 2. Relaxed order is enough because only uniqueness matters.
std::atomic<std::uint64_t> lastGeneration{0};
}

SampleReading::SampleReading(const SampleReadingSetup& setup)
    : setup(setup), generation(lastGeneration.fetch_add(1, std::memory_order_relaxed) + 1) {}

SampleReading& sampleReading() { return Installed<SampleReading>::get(); }

const SampleReadingSetup& sampleReadingSetup() { return sampleReading().setup; }
std::uint64_t sampleReadingGeneration() { return sampleReading().generation; }
SharedCodedEntries& sharedCodedEntries() { return sampleReading().sharedEntries; }
ChunkRegionFactory* installedChunkRegions() { return sampleReading().chunkRegions.load(); }
std::atomic<std::uint32_t>& streamTraceLines() { return sampleReading().streamTraceLines; }

SampleReadOptions& sampleReadOptions() { return sampleReading().readOptions; }
WaxReadStats& waxReadStats() { return sampleReading().waxStats; }
Snc2RamStats& snc2RamStats() { return sampleReading().snc2Ram; }
ContainerReadCounters& containerReadCounters() { return sampleReading().containerReads; }
ContainerRegistry& containerRegistry() { return sampleReading().containers; }

std::uint64_t residentSampleBytes() { return sampleReading().residentBytes.load(std::memory_order_relaxed); }

void addResidentSampleBytes(std::int64_t delta) {
    // A negative delta becomes a huge unsigned value and the addition wraps, which subtracts: 1000
    // with a delta of -400 gives 600.
    sampleReading().residentBytes.fetch_add(static_cast<std::uint64_t>(delta), std::memory_order_relaxed);
}

void installContainerFileHook() {
    SampleReading& reading = sampleReading();
    // A repeated call finds the installation in place and leaves it alone.
    if (!reading.containerFilesInstalled) reading.containerFilesInstalled.emplace(reading.containerFiles);
}

}  // namespace sonnarius::samples
