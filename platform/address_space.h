#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>

// The process's virtual address space: what it maps and the most it may map. A limit set with
// `ulimit -v` (RLIMIT_AS) counts every mapping, reserved or used, so a program that reserves
// far ahead of its use can run out of it long before the machine runs out of memory.
namespace sonnarius::platform {

struct AddressSpace {
    std::uint64_t mappedBytes = 0;            // VmSize of "<procSelf>/status"; 0 when unreadable
    std::optional<std::uint64_t> limitBytes;  // RLIMIT_AS; none when unlimited
};

AddressSpace readAddressSpace(const std::filesystem::path& procSelf = "/proc/self");

// Lets the allocator keep at most `arenas` heaps for all the process's threads. Without it each
// thread that allocates gets a heap of its own, up to eight per processor, and each heap reserves
// 64 MiB of address space: 20 threads reserve over a GiB they barely use. Call before the
// threads start.
void limitAllocatorArenas(int arenas);

// The stack a new thread reserves unless told otherwise (the stack limit, `ulimit -s`).
std::uint64_t defaultThreadStackBytes();

}  // namespace sonnarius::platform
