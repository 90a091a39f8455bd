#pragma once

namespace sonnarius::engine::kernels {

// Whether the processor and the operating system support the AVX2/FMA kernels: CPUID leaf 1
// (FMA, OSXSAVE, AVX), XGETBV(0) (SSE and AVX state saved by the OS) and CPUID leaf 7 (AVX2).
// Reads the processor each time; callers ask once at set-up.
bool processorHasAvx2Fma();
// Whether the AVX-512 kernels run: AVX-512 F, DQ and VL (CPUID leaf 7) and the opmask and upper
// ZMM state saved by the OS (XGETBV(0) bits 5–7), besides AVX2/FMA.
bool processorHasAvx512();

}  // namespace sonnarius::engine::kernels
