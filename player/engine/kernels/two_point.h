#pragma once
// The two-point read of one channel. Every path (block and frame reads, main and release layers)
// uses this one expression, so that they agree bit for bit. Any thread.

namespace sonnarius::engine::kernels {

inline float twoPointValue(float a, float b, double t) { return a + (b - a) * static_cast<float>(t); }

}  // namespace sonnarius::engine::kernels
