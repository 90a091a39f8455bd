#include "platform/page_memory.h"

#include "platform/memory_lock.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>

namespace sonnarius::platform {

void* allocateBackedMemory(std::size_t bytes) {
    if (bytes == 0) return nullptr;
    void* memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    return memory == MAP_FAILED ? nullptr : memory;
}

namespace {

// `bytes` of anonymous memory aligned to 2 MiB and advised to be of huge pages; nothing backed.
void* mapHugeAligned(std::size_t bytes, int flags) {
    constexpr std::size_t kHuge = std::size_t(2) << 20;
    if (bytes == 0) return nullptr;
    // Room to align the start; the unaligned ends go back at once.
    const std::size_t mapped = bytes + kHuge;
    void* memory = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | flags, -1, 0);
    if (memory == MAP_FAILED) return nullptr;
    const auto base = reinterpret_cast<std::uintptr_t>(memory);
    const std::uintptr_t aligned = (base + kHuge - 1) & ~std::uintptr_t(kHuge - 1);
    if (aligned > base) ::munmap(memory, aligned - base);
    const std::uintptr_t end = base + mapped;
    if (end > aligned + bytes) ::munmap(reinterpret_cast<void*>(aligned + bytes), end - aligned - bytes);
    void* range = reinterpret_cast<void*>(aligned);
    // Only advice: without huge pages the range is still good memory.
    ::madvise(range, bytes, MADV_HUGEPAGE);
    return range;
}

}  // namespace

void* allocateLargeBackedMemory(std::size_t bytes) {
    void* range = mapHugeAligned(bytes, 0);
    // Only advice, as above: before a 5.14 kernel's populate the range is backed on first use.
    if (range != nullptr) ::madvise(range, bytes, MADV_POPULATE_WRITE);
    return range;
}

void* reserveLargeMemory(std::size_t bytes) { return mapHugeAligned(bytes, MAP_NORESERVE); }

void* allocatePartlyBackedMemory(std::size_t bytes, std::size_t backed) {
    constexpr std::size_t kPage = 4096;
    if (bytes == 0) return nullptr;
    void* memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return nullptr;
    // Where the system makes huge pages of every mapping it can, this one stays of small pages.
    ::madvise(memory, bytes, MADV_NOHUGEPAGE);
    const std::size_t populated = std::min(bytes, (backed + kPage - 1) / kPage * kPage);
    // Only advice, as above: a range not populated here is backed by its first write.
    if (populated > 0) ::madvise(memory, populated, MADV_POPULATE_WRITE);
    return memory;
}

void freeBackedMemory(void* memory, std::size_t bytes) {
    if (memory != nullptr) ::munmap(memory, bytes);
}

void discardBackedRange(void* memory, std::size_t offset, std::size_t bytes) {
    constexpr std::size_t kPage = 4096;
    if (memory == nullptr) return;
    const auto begin = reinterpret_cast<std::uintptr_t>(memory) + offset;
    const std::uintptr_t first = (begin + kPage - 1) & ~std::uintptr_t(kPage - 1);
    const std::uintptr_t end = (begin + bytes) & ~std::uintptr_t(kPage - 1);
    // Private anonymous memory: the pages read as zeros afterwards.
    if (end > first) dropPages(reinterpret_cast<void*>(first), end - first);
}

bool populateWritable(void* address, std::size_t bytes) {
    constexpr std::size_t kPage = 4096;
    if (address == nullptr || bytes == 0) return true;
    const auto begin = reinterpret_cast<std::uintptr_t>(address);
    const std::uintptr_t first = begin & ~std::uintptr_t(kPage - 1);
    const std::uintptr_t end = (begin + bytes + kPage - 1) & ~std::uintptr_t(kPage - 1);
    return ::madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE) == 0;
}

}  // namespace sonnarius::platform
