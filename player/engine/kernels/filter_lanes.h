#pragma once
#include <array>

#include "player/engine/kernels/filter_lane.h"

// Block forms of the filter lanes: the players of a render batch (at most eight) are filtered
// together, the one-pole and biquad work of the settled lanes in vector code, lanes with a band
// stage or a settling biquad frame by frame. Each lane's result equals its lane-by-lane result.
namespace sonnarius::engine::kernels {

inline constexpr int kMaxFilterLanes = 8;

// The one-pole tone stage on `laneCount` lanes in place: per channel s ← s + (x − s)·c,
// x ← x + (s − x)·m. states[i] points at the lane's two states (left, right).
void onePoleLanes(float* const* states, const float* coefficients, const float* mixes, float* const* left,
                  float* const* right, int laneCount, int frames);
// The wide form (AVX, eight lanes per vector; four lanes or fewer take the narrow form). Identical
// results.
void onePoleLanesWide(float* const* states, const float* coefficients, const float* mixes, float* const* left,
                      float* const* right, int laneCount, int frames);

// One biquad per lane (transposed direct form II in double) in place: the narrow form (SSE, lanes
// in groups of 3) and the wide one (AVX, lane pairs; at most 8 lanes). Identical results.
void biquadLanes(std::array<double, 4>* const* states, const BiquadSet* const* coefficients, float* const* left,
                 float* const* right, int laneCount, int frames);
void biquadLanesWide(std::array<double, 4>* const* states, const BiquadSet* const* coefficients, float* const* left,
                     float* const* right, int laneCount, int frames);

// The frozen lanes' form: laneMode 0/1 lanes take the fast path (tone stage, biquads, laneGain),
// lanes with a band stage run the whole chain frame by frame. Lanes beyond eight are ignored.
// `lowpassLanes` chooses the gathered tone stage (else lane by lane); `wide` the AVX
// one-pole and biquad lanes (only where the processor has them: RepitchTables::avx2()).
void processFilterLanesA(FilterLane* const* lanes, float* const* left, float* const* right, int laneCount, int frames,
                         bool lowpassLanes = true, bool wide = false);
// The same with the lanes' current parameters instead of the frozen ones.
void processFilterLanesB(FilterLane* const* lanes, float* const* left, float* const* right, int laneCount, int frames,
                         bool lowpassLanes = true, bool wide = false);

}  // namespace sonnarius::engine::kernels
