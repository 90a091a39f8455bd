/*
 * Hands a platform reading to the installed ProcessServices' figures; when there is none, recorded
 * values and peaks stay as they were.
 */
#include "player/base/process_memory_sampling.h"

#include "common/installed.h"
#include "player/base/process_services.h"

namespace sonnarius::base {

ProcessMemoryFigures& processMemoryFigures() { return Installed<ProcessServices>::get().memoryFigures; }

void sampleProcessMemory(bool record) {
    if (const auto reading = platform::readProcessMemory()) processMemoryFigures().apply(*reading, record);
}

}  // namespace sonnarius::base
