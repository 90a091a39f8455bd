/*
 * Asks the processor through CPUID, and the operating system's saved register state through XCR0,
 * which vector kernels can run; the AVX-512 answer builds on the AVX2 one.
 */
#include "player/engine/kernels/cpu_features.h"

#include <cpuid.h>

#include <cstdint>

namespace sonnarius::engine::kernels {

namespace {

std::uint64_t readXcr0() {
    std::uint32_t eax = 0, edx = 0;
    // ECX 0 selects XCR0, whose halves come back in EDX and EAX.
    __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
    return (static_cast<std::uint64_t>(edx) << 32) | eax;
}

}  // namespace

bool processorHasAvx2Fma() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid_max(0, nullptr) < 7) return false;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    const bool fma = (ecx >> 12) & 1, osxsave = (ecx >> 27) & 1, avx = (ecx >> 28) & 1;
    if (!fma || !osxsave || !avx) return false;
    // XGETBV is only defined once OSXSAVE is reported.
    if ((readXcr0() & 0x6) != 0x6) return false;
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
    return (ebx >> 5) & 1;
}

bool processorHasAvx512() {
    if (!processorHasAvx2Fma()) return false;
    // The AVX2 test has already established OSXSAVE and leaf 7. An XCR0 of 0x07 passes its mask
    // but gives 0x06 here, not 0xE6.
    if ((readXcr0() & 0xE6) != 0xE6) return false;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
    const bool f = (ebx >> 16) & 1, dq = (ebx >> 17) & 1, vl = (ebx >> 31) & 1;
    return f && dq && vl;
}

}  // namespace sonnarius::engine::kernels
