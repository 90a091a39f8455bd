/*
 * Manages address space as one private anonymous mapping whose page protection marks what is
 * usable: reserved pages allow no access, committed pages allow reading and writing, and every
 * length is rounded by wholePages so that equal byte counts cover equal pages in each call.
 */
#include "platform/reserved_range.h"

#include "platform/memory_lock.h"

#include <sys/mman.h>

#include <vector>

namespace sonnarius::platform {

namespace {
// Rounds up to a multiple of kCommitGranule: 1 and 4096 give 4096, 4097 gives 8192, and 0 stays 0.
std::size_t wholePages(std::size_t bytes) { return (bytes + kCommitGranule - 1) / kCommitGranule * kCommitGranule; }
}  // namespace

void* reserveAddressRange(std::size_t bytes) {
    if (bytes == 0) return nullptr;
    void* base = ::mmap(nullptr, wholePages(bytes), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return base == MAP_FAILED ? nullptr : base;
}

void releaseAddressRange(void* base, std::size_t bytes) {
    if (base != nullptr) ::munmap(base, wholePages(bytes));
}

bool commitRange(void* address, std::size_t bytes) {
    if (bytes == 0) return true;
    return ::mprotect(address, wholePages(bytes), PROT_READ | PROT_WRITE) == 0;
}

bool decommitRange(void* address, std::size_t bytes) {
    if (bytes == 0) return true;
    const std::size_t length = wholePages(bytes);
    // Dropping the pages first returns the memory even when the protection change fails.
    const bool dropped = dropPages(address, length);
    return ::mprotect(address, length, PROT_NONE) == 0 && dropped;
}

std::size_t residentBytes(const void* address, std::size_t bytes) {
    const std::size_t pages = wholePages(bytes) / kCommitGranule;
    if (pages == 0) return 0;
    std::vector<unsigned char> flags(pages);
    // mincore fills one byte per page, so the flags must number exactly the pages asked about.
    // Only the lowest bit tells residency: three pages with it set count as 12288 bytes.
    if (::mincore(const_cast<void*>(address), pages * kCommitGranule, flags.data()) != 0) return 0;
    std::size_t resident = 0;
    for (unsigned char flag : flags) resident += (flag & 1U) != 0 ? kCommitGranule : 0;
    return resident;
}

}  // namespace sonnarius::platform
