#pragma once
#include <cstddef>

// Large buffers whose memory is backed when they are allocated: one system call maps and fills
// the whole range instead of one page fault per 4 KiB page at the first write. Page caches that
// fill buffers right after allocating them use it.
namespace sonnarius::platform {

// Zero-filled, page-aligned memory of `bytes`; nullptr when it cannot be had.
void* allocateBackedMemory(std::size_t bytes);
// Zero-filled memory for a large range that is filled soon: aligned to 2 MiB and backed by huge
// pages where the system's transparent huge pages allow it (filling memory of 4 KiB pages costs an
// address translation per 4 KiB, dear on a virtual machine; with 2 MiB pages far fewer), backed at
// once. Any 4 KiB-aligned part of it may be freed on its own with freeBackedMemory; nullptr when
// it cannot be had.
void* allocateLargeBackedMemory(std::size_t bytes);
// Zero-filled, page-aligned memory of `bytes` of small pages, of which only the whole 4 KiB pages
// that hold the first `backed` bytes are backed at once; the rest reads as zeros and takes no
// memory until it is written. For a buffer that only its first part fills (a short page): it keeps
// no more than that part, with no huge page to split for giving the rest back. nullptr when it
// cannot be had; returned with freeBackedMemory.
void* allocatePartlyBackedMemory(std::size_t bytes, std::size_t backed);
// Address space of `bytes` for a large range that is backed bit by bit as it is used (nothing is
// backed here, and nothing is counted against the system's commit limit): zero-filled, aligned to
// 2 MiB and of huge pages where the system's transparent huge pages allow it, so that the parts
// that are used cost a fraction of what 4 KiB pages cost to back and to reach. Whole 4 KiB-aligned
// parts may be freed on their own with freeBackedMemory; nullptr when it cannot be had.
void* reserveLargeMemory(std::size_t bytes);
// Returns memory of allocateBackedMemory or of the other functions here (with the same size);
// null is ignored.
void freeBackedMemory(void* memory, std::size_t bytes);
// Gives the memory behind whole 4 KiB pages of [memory + offset, memory + offset + bytes) back to
// the system (the range is rounded inwards): the range stays mapped and reads as zeros until it
// is written again. For memory of allocateBackedMemory; a buffer that only part of needs keeps
// only that part resident.
void discardBackedRange(void* memory, std::size_t offset, std::size_t bytes);

// Faults in the whole 4 KiB pages that [address, address + bytes) touches, writable, without
// changing a byte: a thread that writes there later takes no page fault. Safe while other threads
// use the memory. False when the system cannot (a kernel before 5.14) or the range is not mapped.
bool populateWritable(void* address, std::size_t bytes);

}  // namespace sonnarius::platform
