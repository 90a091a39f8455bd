#include "platform/page_memory.h"

#include <sys/mman.h>

namespace sonnarius::platform {

void* allocateBackedMemory(std::size_t bytes) {
    if (bytes == 0) return nullptr;
    void* memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    return memory == MAP_FAILED ? nullptr : memory;
}

void freeBackedMemory(void* memory, std::size_t bytes) {
    if (memory != nullptr) ::munmap(memory, bytes);
}

}  // namespace sonnarius::platform
