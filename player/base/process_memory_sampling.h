#pragma once
#include "player/base/process_memory_figures.h"

// Sampling the process's memory into the figures the installed ProcessServices hold.
namespace sonnarius::base {

// The figures of the installed ProcessServices.
ProcessMemoryFigures& processMemoryFigures();

// Samples the process's memory into processMemoryFigures(); does nothing when the system cannot
// say. Reads /proc files: not for the audio path.
void sampleProcessMemory(bool record);

}  // namespace sonnarius::base
