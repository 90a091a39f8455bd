#pragma once
#include <atomic>
#include <cstdint>

// The parts of the installed SampleReading (sample_reading.h) that the readers of this library
// reach by process-wide names, so that no reader includes its owner; the counters and tables with
// a header of their own declare their names there (sampleReadOptions(), waxReadStats(), ...).
// Any thread; a SampleReading must be installed (Installed<SampleReading>).
namespace sonnarius::samples {

struct SampleReadingSetup;
struct SharedCodedEntries;
class ChunkRegionFactory;

// The owner's set-up.
const SampleReadingSetup& sampleReadingSetup();
// The owner's number, unique in the process (the per-thread block caches start empty under another).
std::uint64_t sampleReadingGeneration();
// The coded container entries shared by every reader of the same stored bytes.
SharedCodedEntries& sharedCodedEntries();
// Where streamed coded entries get their memory; null holds every entry whole.
ChunkRegionFactory* installedChunkRegions();
// Reads of streamed entries traced so far.
std::atomic<std::uint32_t>& streamTraceLines();

}  // namespace sonnarius::samples
