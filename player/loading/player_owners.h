#pragma once
#include "common/installed.h"
#include "platform/platform_services.h"
#include "platform/run_files.h"
#include "player/base/io_statistics_hook.h"
#include "player/base/process_services.h"
#include "player/loading/diagnostic_report.h"
#include "player/loading/sample_loading.h"
#include "player/organ/loaded_organ.h"
#include "player/pages/container_chunk_regions.h"
#include "player/pages/page_cache.h"
#include "player/samples/sample_reading.h"
#include "player/settings/player_settings.h"

namespace sonnarius::loading {

// The process-wide state of a program that loads an organ (sntool, SonnariusPerfHost), made by its
// entry before anything runs and installed for its lifetime, lower layers first: platform
// (debugger output, the run's files for the output layer), base (start-up log, memory figures, core order, what the user is told), organ
// (the loaded organ and its perspective folders), settings (preference store, engine rank table,
// voicing ring, organ settings), the sample readers, the page cache (whose service reads samples),
// the chunk regions streamed container entries take from the page cache's chunk I/O service, and
// sample loading (which wires its Source data provider into the page cache), and the I/O
// statistics line of the profile report, which reads all of them. Members are destroyed
// in reverse: the page cache's installation stops its service threads before anything they read is
// gone. The program stops its own threads before this goes.
struct PlayerOwners {
    // Each program says where its start log goes: none has it in the current folder by default.
    // A program whose start log goes elsewhere than the current folder (empty: it stays in memory).
    explicit PlayerOwners(std::filesystem::path startLog) : processServices(nullptr, std::move(startLog)) {}
    // The player: its start log in the current folder; its windows show what the lower layers tell
    // the person (null: standard error).
    explicit PlayerOwners(base::UserReporter* reporter) : processServices(reporter) {}

    platform::PlatformServices platformServices;
    Installed<platform::PlatformServices> installedPlatform{platformServices};
    // The run's inputs and outputs (the output layer): nothing it writes takes the place of what it reads.
    platform::RunFiles runFiles;
    Installed<platform::RunFiles> installedRunFiles{runFiles};
    base::ProcessServices processServices;
    Installed<base::ProcessServices> installedProcess{processServices};
    organ::LoadedOrgan loadedOrgan;
    Installed<organ::LoadedOrgan> installedOrgan{loadedOrgan};
    settings::PlayerSettings playerSettings;
    Installed<settings::PlayerSettings> installedSettings{playerSettings};
    samples::SampleReading sampleReading;
    Installed<samples::SampleReading> installedSampleReading{sampleReading};
    snstream::PageCache pageCache;
    snstream::PageCacheInstallation installedPageCache{pageCache};
    snstream::ChunkRegionsInstallation installedChunkRegions{sampleReading, pageCache.chunkRegions};
    SampleLoading sampleLoading;
    Installed<SampleLoading> installedSampleLoading{sampleLoading};
    IoStatisticsReport ioStatistics;
    Installed<base::IoStatisticsHook> installedIoStatistics{ioStatistics};
};

}  // namespace sonnarius::loading
