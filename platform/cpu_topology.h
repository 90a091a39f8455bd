#pragma once
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

// Processor topology and thread affinity. Logical processors are numbered as the kernel numbers
// them; sets of them are kept as ascending lists rather than 64-bit masks, so machines with more
// than 64 logical processors work too.
namespace sonnarius::platform {

using CpuList = std::vector<unsigned>;

// Parses the kernel's list form "0-3,8,10-11" (a trailing line feed allowed). Nothing for
// malformed text; the result is ascending without duplicates.
std::optional<CpuList> parseCpuList(std::string_view text);

// The processor cores below "<root>/sys/devices/system/cpu", each as the list of its logical
// processors (core_cpus_list, else thread_siblings_list), ordered by their lowest processor.
// Processors whose topology cannot be read are left out; empty when nothing can be read.
std::vector<CpuList> readProcessorCores(const std::filesystem::path& root = "/");

// The processors the process may run on (those of its main thread); empty when the system
// query fails.
CpuList allowedProcessors();

// How many processors the process may run on, at least 1: its affinity, as taskset or a
// container's processor set leaves it. What every program, benchmark and test sizes its threads
// by; the standard library's count (hardware_concurrency) is the machine's and ignores the
// affinity, so it is not used anywhere else.
unsigned usableProcessorCount();

// How many processors the machine has online, at least 1, whatever this process may use: for a
// share of the whole machine (a process's processor load as the system counts it).
unsigned onlineProcessorCount();

// Restricts the calling thread to the listed processors; false when the system refuses.
bool pinCurrentThread(const CpuList& cpus);

// The processors the calling thread may run on now; empty when the system query fails.
CpuList currentThreadProcessors();

}  // namespace sonnarius::platform
