#pragma once
#include <vector>

#include "player/base/core_order.h"

// Pinning audio threads to processor cores in the order of core_order.h, as the installed
// ProcessServices read it for this machine. Any thread (each pins itself).
namespace sonnarius::base {

// Sets the calling thread's affinity to entry (index modulo the list length) of
// coreAffinityList(); does nothing when the list is empty. Failures are ignored.
void pinThreadToProcessor(unsigned index);

// The list pinThreadToProcessor uses: the one the installed ProcessServices built for this machine.
const std::vector<CpuList>& coreAffinityList();

}  // namespace sonnarius::base
