#pragma once
#include <compare>
#include <map>

#include "common/mutex.h"
#include "player/pages/chunk_io_service.h"
#include "player/pages/stream_options.h"
#include "player/samples/chunk_region_factory.h"
#include "player/samples/sample_reading.h"

// The chunk regions of streamed container entries, made and registered with one chunk I/O
// service; the pin rules come from the loading flags the entry parsed. The PageCache holds one
// and the entry installs it in the SampleReading owner.
//
// With containershare=1, directory entries that refer to the same stored data share one region,
// as the resident loader shares their payload: a container whose many samples use a few stored
// entries is held (and pinned) once, not once per name.
namespace sonnarius::snstream {

class ContainerChunkRegions final : public samples::ChunkRegionFactory {
public:
    ContainerChunkRegions(ChunkIoService& service, const LoadOptionFlags& flags) : service_(service), flags_(flags) {}

    // Any thread that loads samples.
    samples::ChunkRegionHandle* createRegion(const samples::ContainerFile& file, const ContainerEntry& entry,
                                             std::uint64_t dataOffset, std::uint64_t size, bool isMain) override;
    samples::StreamPinRules pinRules() const override;

private:
    struct StoredData {
        const samples::ContainerFile* file;
        std::uint64_t entryOffset, dataOffset, size;
        bool isMain;
        auto operator<=>(const StoredData&) const = default;
    };

    ChunkIoService& service_;
    const LoadOptionFlags& flags_;
    Mutex sharedMutex_;
    std::map<StoredData, ChunkRegion*> shared_;  // the service owns the regions for its whole life
};

// Wires a factory into a SampleReading for a scope (the entry after both owners are made); its end
// takes it out again if it is still the one wired.
class ChunkRegionsInstallation {
public:
    ChunkRegionsInstallation(samples::SampleReading& reading, samples::ChunkRegionFactory& factory)
        : reading_(reading), factory_(&factory) {
        reading_.chunkRegions.store(factory_);
    }
    ~ChunkRegionsInstallation() {
        samples::ChunkRegionFactory* expected = factory_;
        reading_.chunkRegions.compare_exchange_strong(expected, nullptr);
    }
    ChunkRegionsInstallation(const ChunkRegionsInstallation&) = delete;
    ChunkRegionsInstallation& operator=(const ChunkRegionsInstallation&) = delete;

private:
    samples::SampleReading& reading_;
    samples::ChunkRegionFactory* factory_;
};

// StreamPinRules from the parsed loading flags.
samples::StreamPinRules streamPinRules(const LoadOptionFlags& flags);

}  // namespace sonnarius::snstream
