// The wide form of the biquad lanes: two lanes per 256-bit vector of doubles (left and right of
// each), four frames at a time transposed so that one vector holds one frame of a lane pair.
// Compiled for AVX through per-function target attributes only; multiplies and adds stay
// separate, so each lane's result equals the narrow form's bit for bit.
#include <immintrin.h>

#include <algorithm>

#include "common/realtime.h"
#include "player/engine/kernels/filter_lanes.h"

// Needed on each function that uses 256-bit intrinsics, the inline helpers included. It names avx2
// without fma, in keeping with the separate multiplies and adds. Callers must check the processor
// before they enter a function marked with it.
#define SN_WIDE __attribute__((target("avx2")))

namespace sonnarius::engine::kernels {

namespace {

// The sample buffers of one lane pair. Their order is also the element order of the transposed
// vectors, and so of the coefficients and states in biquadPairs.
struct PairLanes {
    float* rows[4];  // left j, right j, left j+1, right j+1 (the second pair repeats the first for an odd lane)
};

// Transposes a 4×4 block in place. The unpacks only mix within 128-bit halves, so the permutes
// then join the halves: 0x20 takes the low ones (columns 0 and 1), 0x31 the high ones (columns 2
// and 3). Applying it twice restores the input, so it serves both before and after the filter.
SN_WIDE inline void transpose(__m256d& a, __m256d& b, __m256d& c, __m256d& d) {
    const __m256d t0 = _mm256_unpacklo_pd(a, b), t1 = _mm256_unpackhi_pd(a, b);
    const __m256d t2 = _mm256_unpacklo_pd(c, d), t3 = _mm256_unpackhi_pd(c, d);
    a = _mm256_permute2f128_pd(t0, t2, 0x20);
    b = _mm256_permute2f128_pd(t1, t3, 0x20);
    c = _mm256_permute2f128_pd(t0, t2, 0x31);
    d = _mm256_permute2f128_pd(t1, t3, 0x31);
}

// Pairs must be laneCount / 2 rounded up; biquadLanesWide chooses it so. The compile-time count
// lets the inner loops over pairs have a fixed length.
template <int Pairs>
SN_WIDE void biquadPairs(std::array<double, 4>* const* states, const BiquadSet* const* sets, float* const* left,
                         float* const* right, int laneCount, int frames) {
    __m256d b0[Pairs], b1[Pairs], b2[Pairs], a1[Pairs], a2[Pairs], s1[Pairs], s2[Pairs];
    PairLanes lanes[Pairs];
    for (int k = 0; k < Pairs; ++k) {
        // With three lanes the second pair has j0 = 2 and j1 = min(3, 2) = 2, so the last lane
        // fills both halves and nothing beyond the arrays is read.
        const int j0 = 2 * k, j1 = std::min(2 * k + 1, laneCount - 1);
        const BiquadSet& p = *sets[j0];
        const BiquadSet& q = *sets[j1];
        // A lane's coefficient stands twice, once for left and once for right; setr takes the
        // lowest element first.
        b0[k] = _mm256_setr_pd(p[0], p[0], q[0], q[0]);
        b1[k] = _mm256_setr_pd(p[1], p[1], q[1], q[1]);
        b2[k] = _mm256_setr_pd(p[2], p[2], q[2], q[2]);
        a1[k] = _mm256_setr_pd(p[3], p[3], q[3], q[3]);
        a2[k] = _mm256_setr_pd(p[4], p[4], q[4], q[4]);
        const std::array<double, 4>& s = *states[j0];
        const std::array<double, 4>& t = *states[j1];
        // States are stored as s1 left, s1 right, s2 left, s2 right, so each vector takes one half
        // of both lanes' arrays.
        s1[k] = _mm256_setr_pd(s[0], s[1], t[0], t[1]);
        s2[k] = _mm256_setr_pd(s[2], s[3], t[2], t[3]);
        lanes[k] = {{left[j0], right[j0], left[j1], right[j1]}};
    }
    const bool odd = laneCount % 2 == 1;
    int i = 0;
    for (; i + 4 <= frames; i += 4) {
        __m256d x[Pairs][4];
        for (int k = 0; k < Pairs; ++k) {
            // Four floats of one channel widen to four doubles; the transpose then turns channels
            // by frames into frames by channels.
            for (int r = 0; r < 4; ++r) x[k][r] = _mm256_cvtps_pd(_mm_loadu_ps(lanes[k].rows[r] + i));
            transpose(x[k][0], x[k][1], x[k][2], x[k][3]);
        }
        for (int t = 0; t < 4; ++t) {
            // Pairs are the inner loop, so that one pair's wait for its previous frame is filled
            // with the others' work.
            for (int k = 0; k < Pairs; ++k) {
                const __m256d in = x[k][t];
                const __m256d y = _mm256_add_pd(_mm256_mul_pd(b0[k], in), s1[k]);
                // Uses the old s2, so the two state updates cannot change places.
                s1[k] = _mm256_add_pd(_mm256_sub_pd(_mm256_mul_pd(b1[k], in), _mm256_mul_pd(a1[k], y)), s2[k]);
                s2[k] = _mm256_sub_pd(_mm256_mul_pd(b2[k], in), _mm256_mul_pd(a2[k], y));
                x[k][t] = y;
            }
        }
        for (int k = 0; k < Pairs; ++k) {
            transpose(x[k][0], x[k][1], x[k][2], x[k][3]);
            // The last pair of an odd count carries its lane twice: store it once.
            const int rows = (odd && k == Pairs - 1) ? 2 : 4;
            for (int r = 0; r < rows; ++r) _mm_storeu_ps(lanes[k].rows[r] + i, _mm256_cvtpd_ps(x[k][r]));
        }
    }
    // The last 0 to 3 frames, one at a time from the same state vectors. All four inputs are read
    // before any output is stored, because in a repeated pair rows 2 and 3 are the same buffers as
    // rows 0 and 1.
    for (; i < frames; ++i) {
        for (int k = 0; k < Pairs; ++k) {
            const __m256d in =
                _mm256_setr_pd(lanes[k].rows[0][i], lanes[k].rows[1][i], lanes[k].rows[2][i], lanes[k].rows[3][i]);
            const __m256d y = _mm256_add_pd(_mm256_mul_pd(b0[k], in), s1[k]);
            s1[k] = _mm256_add_pd(_mm256_sub_pd(_mm256_mul_pd(b1[k], in), _mm256_mul_pd(a1[k], y)), s2[k]);
            s2[k] = _mm256_sub_pd(_mm256_mul_pd(b2[k], in), _mm256_mul_pd(a2[k], y));
            alignas(16) float out[4];
            _mm_store_ps(out, _mm256_cvtpd_ps(y));
            const int rows = (odd && k == Pairs - 1) ? 2 : 4;
            for (int r = 0; r < rows; ++r) lanes[k].rows[r][i] = out[r];
        }
    }
    for (int k = 0; k < Pairs; ++k) {
        alignas(32) double a[4], b[4];
        _mm256_store_pd(a, s1[k]);
        _mm256_store_pd(b, s2[k]);
        std::array<double, 4>& s = *states[2 * k];
        s = {a[0], a[1], b[0], b[1]};
        // For an odd count the index 2k + 1 equals laneCount, one past the last lane, so the
        // repeated half is dropped. With three lanes, states[3] must not be touched.
        if (!(odd && k == Pairs - 1)) *states[2 * k + 1] = {a[2], a[3], b[2], b[3]};
    }
}

// Transposes an 8×8 block in place in three stages: pairs of rows, fours of rows, then the 128-bit
// halves. It is its own inverse, so the same call brings frames back to lanes.
SN_WIDE inline void transpose8(__m256 r[8]) {
    const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
    const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
    const __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
    const __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
    // After this stage u0 holds column 0 of rows 0 to 3 in its low half and column 4 in its high
    // half; u4 holds the same for rows 4 to 7.
    const __m256 u0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 u1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 u2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 u3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 u4 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 u5 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 u6 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 u7 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(3, 2, 3, 2));
    // Low halves give columns 0 to 3, high halves columns 4 to 7.
    r[0] = _mm256_permute2f128_ps(u0, u4, 0x20);
    r[1] = _mm256_permute2f128_ps(u1, u5, 0x20);
    r[2] = _mm256_permute2f128_ps(u2, u6, 0x20);
    r[3] = _mm256_permute2f128_ps(u3, u7, 0x20);
    r[4] = _mm256_permute2f128_ps(u0, u4, 0x31);
    r[5] = _mm256_permute2f128_ps(u1, u5, 0x31);
    r[6] = _mm256_permute2f128_ps(u2, u6, 0x31);
    r[7] = _mm256_permute2f128_ps(u3, u7, 0x31);
}

}  // namespace

SN_WIDE void biquadLanesWide(std::array<double, 4>* const* states, const BiquadSet* const* coefficients,
                             float* const* left, float* const* right, int laneCount, int frames) {
    SONNARIUS_REALTIME_FUNCTION();
    laneCount = std::min(laneCount, kMaxFilterLanes);
    if (frames <= 0 || laneCount <= 0) return;
    // Rounds up to whole pairs: five lanes take three pairs, seven or eight take the default. The
    // clamp above keeps the result at four or less.
    switch ((laneCount + 1) / 2) {
        case 1: biquadPairs<1>(states, coefficients, left, right, laneCount, frames); break;
        case 2: biquadPairs<2>(states, coefficients, left, right, laneCount, frames); break;
        case 3: biquadPairs<3>(states, coefficients, left, right, laneCount, frames); break;
        default: biquadPairs<4>(states, coefficients, left, right, laneCount, frames); break;
    }
}

SN_WIDE void onePoleLanesWide(float* const* states, const float* coefficients, const float* mixes, float* const* left,
                              float* const* right, int laneCount, int frames) {
    SONNARIUS_REALTIME_FUNCTION();
    laneCount = std::min(laneCount, kMaxFilterLanes);
    // Up to four lanes would leave half of each vector empty. Counts of zero or less also go this
    // way and return there.
    if (laneCount <= 4) {
        onePoleLanes(states, coefficients, mixes, left, right, laneCount, frames);
        return;
    }
    if (frames <= 0) return;
    // One vector per channel holds one frame of every lane; lanes beyond the count compute on zeros.
    alignas(32) float c[8] = {}, m[8] = {}, sl[8] = {}, sr[8] = {};
    for (int j = 0; j < laneCount; ++j) {
        c[j] = coefficients[j];
        m[j] = mixes[j];
        sl[j] = states[j][0];
        sr[j] = states[j][1];
    }
    const __m256 cv = _mm256_load_ps(c), mv = _mm256_load_ps(m);
    __m256 s[2] = {_mm256_load_ps(sl), _mm256_load_ps(sr)};
    // Lets the loops below choose the channel by the same index as the state vectors.
    float* const* buffers[2] = {left, right};
    int i = 0;
    for (; i + 8 <= frames; i += 8) {
        __m256 r[2][8];
        for (int ch = 0; ch < 2; ++ch) {
            for (int j = 0; j < 8; ++j)
                r[ch][j] = j < laneCount ? _mm256_loadu_ps(buffers[ch][j] + i) : _mm256_setzero_ps();
            transpose8(r[ch]);
        }
        for (int t = 0; t < 8; ++t) {
            for (int ch = 0; ch < 2; ++ch) {
                const __m256 x = r[ch][t];
                // Operations and order match the narrow form, which the identical results depend
                // on.
                s[ch] = _mm256_add_ps(s[ch], _mm256_mul_ps(_mm256_sub_ps(x, s[ch]), cv));
                r[ch][t] = _mm256_add_ps(x, _mm256_mul_ps(_mm256_sub_ps(s[ch], x), mv));
            }
        }
        for (int ch = 0; ch < 2; ++ch) {
            transpose8(r[ch]);
            // Only real lanes are stored; the rows above laneCount have no buffer.
            for (int j = 0; j < laneCount; ++j) _mm256_storeu_ps(buffers[ch][j] + i, r[ch][j]);
        }
    }
    // Must come before the tail, because onePoleLanes picks up its states through the pointers.
    _mm256_store_ps(sl, s[0]);
    _mm256_store_ps(sr, s[1]);
    for (int j = 0; j < laneCount; ++j) {
        states[j][0] = sl[j];
        states[j][1] = sr[j];
    }
    if (i < frames) {
        // The last frames lane by lane, from the states the vector left.
        float* tailLeft[kMaxFilterLanes];
        float* tailRight[kMaxFilterLanes];
        for (int j = 0; j < laneCount; ++j) {
            tailLeft[j] = left[j] + i;
            tailRight[j] = right[j] + i;
        }
        // One to seven frames remain. With six lanes and 13 frames, eight are done above, and the
        // narrow form does four in vectors and the last one in scalar code.
        onePoleLanes(states, coefficients, mixes, tailLeft, tailRight, laneCount, frames - i);
    }
}

}  // namespace sonnarius::engine::kernels
