#pragma once
#include <atomic>
#include <cstdint>
#include <optional>

#include "common/installed.h"
#include "player/samples/chunk_region_factory.h"
#include "player/samples/container_entry.h"
#include "player/samples/container_file.h"
#include "player/samples/container_registry.h"
#include "player/samples/sample_read_options.h"
#include "player/samples/sample_reader.h"
#include "player/samples/sample_reading_setup.h"
#include "player/samples/snc2_ram_stats.h"
#include "player/samples/wax_read_stats.h"

// The state of the sample readers for one run of the player: the read switches, the counters the
// statistics report, the mounted container and the table of shared coded entries. The program's
// entry constructs one before anything reads samples and installs it (Installed<SampleReading>);
// sampleReadOptions(), waxReadStats(), containerRegistry() and the other names of this library
// (installed_reading.h) reach the installed one; the readers never include this header.
namespace sonnarius::samples {

class SampleReading {
public:
    explicit SampleReading(const SampleReadingSetup& setup = {});
    SampleReading(const SampleReading&) = delete;
    SampleReading& operator=(const SampleReading&) = delete;

    const SampleReadingSetup setup;
    // Unique in the process: the per-thread block caches belong to the owner of this number and
    // start empty when another owner is installed.
    const std::uint64_t generation;
    SampleReadOptions readOptions;
    WaxReadStats waxStats;
    Snc2RamStats snc2Ram;
    ContainerReadCounters containerReads;
    // Payload, table or audio bytes that the loaders keep resident.
    std::atomic<std::uint64_t> residentBytes{0};
    ContainerRegistry containers;
    SharedCodedEntries sharedEntries;
    // Where streamed coded entries get their memory (the page layer's chunk I/O service, wired
    // by the entry); null holds every entry whole.
    std::atomic<ChunkRegionFactory*> chunkRegions{nullptr};
    // Reads of streamed entries traced so far (the first few go to streamtrace.log).
    std::atomic<std::uint32_t> streamTraceLines{0};
    // The mount's plain files for the base layer, installed by installContainerFileHook; declared
    // last, so the installation ends before the mount it reads goes away.
    MountedContainerFiles containerFiles;
    std::optional<Installed<base::ContainerFiles>> containerFilesInstalled;
};

// The installed owner (a wiring fault when none is installed).
SampleReading& sampleReading();

}  // namespace sonnarius::samples
