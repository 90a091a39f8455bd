#pragma once
#include <cstddef>
#include <string>

// Keeping the player's memory in RAM: once the organ is loaded, every page the process touches
// (its code, the voices, the samples, the buffers of the audio path) stays resident, so the audio
// thread never waits for a page to come back from swap or from the file it was mapped from.
namespace sonnarius::platform {

struct MemoryLockResult {
    bool locked = false;
    std::string text;  // for the start log: what was done, or why not
};

// Locks every mapping, now and later, as its pages are touched (nothing is populated ahead, so
// reserved but untouched memory stays free). Only where the process may lock without a limit
// (CAP_IPC_LOCK, or an unlimited RLIMIT_MEMLOCK): a process whose lock limit runs out can no
// longer map memory. Not on a real-time thread.
MemoryLockResult lockProcessMemory();

// Gives the pages of [address, address + bytes) (page-aligned) back to the system; private
// anonymous memory reads as zeros afterwards. Also where the pages are locked.
bool dropPages(void* address, std::size_t bytes);

}  // namespace sonnarius::platform
