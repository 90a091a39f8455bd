#pragma once
#include <cstddef>

// Large buffers whose memory is backed when they are allocated: one system call maps and fills
// the whole range instead of one page fault per 4 KiB page at the first write. Page caches that
// fill buffers right after allocating them use it.
namespace sonnarius::platform {

// Zero-filled, page-aligned memory of `bytes`; nullptr when it cannot be had.
void* allocateBackedMemory(std::size_t bytes);
// Returns memory of allocateBackedMemory (with the same size); null is ignored.
void freeBackedMemory(void* memory, std::size_t bytes);

}  // namespace sonnarius::platform
