#pragma once
#include <cstdint>

#include "platform/memory_status.h"
#include "platform/random_access_file.h"

// What the sample readers ask of the machine, fixed for the lifetime of the SampleReading
// (sample_reading.h) that holds it.
namespace sonnarius::samples {

// Available physical memory with where the figure came from (ok false when it cannot be told).
using AvailableMemoryQuery = platform::MemoryStatus (*)();

struct SampleReadingSetup {
    // Available physical memory for the resident forms' "+3 GiB" checks; null asks the system.
    AvailableMemoryQuery availableMemory = nullptr;
    // The sector size that direct WAX reads align to; 0 uses what the volume reports.
    std::uint32_t directSectorSize = 0;
    // Direct (cache-bypassing) opens of containers and WAX files, or buffered reads as on a file
    // system that refuses them.
    platform::DirectIo directIo = platform::DirectIo::allowed;
    // The vector kernels of the snc2 decoder where the processor has them; false keeps it scalar.
    bool snc2VectorPath = true;
};

}  // namespace sonnarius::samples
