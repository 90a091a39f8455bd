#pragma once
#include "platform/cpu_topology.h"

#include <filesystem>
#include <vector>

// Audio threads pin themselves to processor cores in a fixed order: first one logical processor
// per core (its lowest), so that the first threads never share a core, then the remaining
// siblings of every core that has more than one. Any thread.
namespace sonnarius::base {

using CpuList = platform::CpuList;

// The order above for cores as the system lists them, each core cut down to the processors the
// process may use (cores left with none are dropped).
std::vector<CpuList> orderCoreAffinity(const std::vector<CpuList>& cores, const CpuList& allowed);

// The list for this machine: the topology below `root` restricted to the process's processors.
// Empty when the topology cannot be read.
std::vector<CpuList> buildCoreAffinityList(const std::filesystem::path& root = "/");

}  // namespace sonnarius::base
