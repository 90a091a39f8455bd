#pragma once
#include <cstdint>

#include "common/container_format.h"
#include "player/samples/sample_reader.h"

// How the streamed loader of coded container entries gets the memory of an entry: the page layer
// above implements this with its chunk I/O service, and the program's entry installs it in the
// SampleReading owner. Without one, entries are held whole.
namespace sonnarius::samples {

class ContainerFile;

// The ranges a streamed entry keeps loaded from the start, and its read-ahead.
struct StreamPinRules {
    std::uint64_t headMainMs = 80;  // headmain=
    std::uint64_t headRelMs = 60;   // headrel=
    std::uint64_t pinMs = 0;        // streampinms= (0: off)
    bool pinLoops = true;           // streampinloops=
    std::uint32_t aheadChunks = 2;  // streamahead=
};

class ChunkRegionFactory {
public:
    virtual ~ChunkRegionFactory() = default;
    // A region for the `size` payload bytes stored at `dataOffset` inside `entry` of `file`
    // (both outlive it), registered with the service; null when its range cannot be reserved.
    virtual ChunkRegionHandle* createRegion(const ContainerFile& file, const ContainerEntry& entry,
                                            std::uint64_t dataOffset, std::uint64_t size, bool isMain) = 0;
    virtual StreamPinRules pinRules() const = 0;
};

}  // namespace sonnarius::samples
