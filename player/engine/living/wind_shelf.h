#pragma once
#include <cstddef>

#include "player/engine/kernels/pipe_design.h"

// The wind moves the brightness of a sounding pipe through its shelf filters: the live record's
// shelf gain is the designed gain plus the wind's. The live writer has only the designed record,
// so the shelf's corner and wind-free gain are read back from it (its neutral set carries the
// corner's poles, its gain at Nyquist the shelf's gain), and the shelf is designed again in the
// form it was designed in.
namespace sonnarius::engine::living {

// One perspective's designed shelf as the wind sees it.
struct ShelfCorner {
    float hz = 3000;      // corner frequency
    float gainDb = 0;     // designed (wind-free) gain, −36..36
    bool matched = true;  // the magnitude-matched form (corners from 500 Hz), else the bilinear one
};

// Reads perspective `perspective`'s shelf of a designed record. A record whose neutral set has no
// poles (the neutral record) gives a 3000 Hz corner. Pure, allocation-free.
ShelfCorner readShelfCorner(const settings::PipeParams& record, std::size_t perspective, double sampleRate) noexcept;

// The shelf of `gainDb` (limited to −36..36) at the corner, in the corner's form; the identity
// below 1e-5 dB. Pure, allocation-free.
kernels::Biquad designWindShelf(const ShelfCorner& corner, double gainDb, double sampleRate) noexcept;

}  // namespace sonnarius::engine::living
