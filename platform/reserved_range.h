#pragma once
#include <cstddef>

// Address space reserved once and backed piece by piece: a chunk-streamed entry reserves a range
// as large as its data and commits only the chunks it holds. A reserved page is inaccessible;
// committing makes it readable and writable (zero-filled on first touch); decommitting returns
// its memory to the system and makes it inaccessible again.
namespace sonnarius::platform {

inline constexpr std::size_t kCommitGranule = 4096;

// Reserves `bytes` (raised to whole pages) without backing; nullptr when it cannot be had.
void* reserveAddressRange(std::size_t bytes);
// Releases a range of reserveAddressRange with the same size; null is ignored.
void releaseAddressRange(void* base, std::size_t bytes);
// Makes [address, address + bytes) readable and writable; address is page-aligned and bytes is
// raised to whole pages. False when the system refuses.
bool commitRange(void* address, std::size_t bytes);
// Returns the memory of [address, address + bytes) and makes it inaccessible again.
bool decommitRange(void* address, std::size_t bytes);
// Bytes of [address, address + bytes) that are backed by memory now (whole pages).
std::size_t residentBytes(const void* address, std::size_t bytes);

}  // namespace sonnarius::platform
