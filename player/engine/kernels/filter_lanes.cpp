/*
 * Filters a batch of up to eight stereo lanes in place, over one block of frames. The two entry
 * points differ in where they read a lane's values: the A form takes the fixed lane fields, the B
 * form the current params. Both send a lane with a band stage through its own frame-by-frame chain
 * at once and collect the others in SimpleLanes, whose run then applies tone, shelf, presence and
 * gain to all of them, stage by stage. Lanes share no data, so this gives each one the same order
 * of work as a chain of its own. Filter state lives in the lanes and is written back before a
 * block ends.
 */
#include "player/engine/kernels/filter_lanes.h"

#include <emmintrin.h>
#include <xmmintrin.h>

#include <algorithm>

#include "common/realtime.h"

namespace sonnarius::engine::kernels {

namespace {

// Both channels of one lane in one loop, so that the two recurrences overlap.
void onePoleScalarStereo(float* state, float c, float m, float* left, float* right, int first, int frames) {
    // The states are kept in locals during the loop: state and sample buffers are all floats, so
    // writing through them would force a reload on every frame.
    float sl = state[0], sr = state[1];
    // Frames before `first` were already done by the vector loop, which must have written its
    // states back by now.
    for (int i = first; i < frames; ++i) {
        float l = left[i], r = right[i];
        // The state moves first and the output then uses the new state. With s = 0, c = 0.25, m =
        // 0.5 and an input of 1, s becomes 0.25 and the output is 1 + (0.25 − 1)·0.5 = 0.625.
        sl = sl + (l - sl) * c;
        sr = sr + (r - sr) * c;
        l = l + (sl - l) * m;
        r = r + (sr - r) * m;
        left[i] = l;
        right[i] = r;
    }
    state[0] = sl;
    state[1] = sr;
}

// One channel of up to four lanes (`count` real ones), in four-frame steps: the frames are
// transposed so that one vector holds the same frame of every lane.
struct OnePoleGroup {
    float* const* buffers;
    const float* coefficients;
    const float* mixes;
    // Each entry points at both channels' states of a lane; `channel` picks the one this group
    // owns.
    float* const* states;
    int channel;
    // From 2 to 4, because onePoleAll leaves a single lane to the scalar loop.
    int count;
};

// The arrays are read only below `count`, since they may end there; an absent lane is fed zeros.
inline __m128 loadLane(const OnePoleGroup& g, int lane, int i) {
    return lane < g.count ? _mm_loadu_ps(g.buffers[lane] + i) : _mm_setzero_ps();
}

inline void storeLane(const OnePoleGroup& g, int lane, int i, __m128 v) {
    if (lane < g.count) _mm_storeu_ps(g.buffers[lane] + i, v);
}

inline __m128 gatherLanes(const OnePoleGroup& g, const float* values) {
    // Absent lanes get state, coefficient and mix 0, so their slots stay at zero through the
    // recurrence.
    alignas(16) float v[4] = {0, 0, 0, 0};
    for (int j = 0; j < g.count; ++j) v[j] = values[j];
    return _mm_load_ps(v);
}

inline __m128 gatherStates(const OnePoleGroup& g) {
    alignas(16) float v[4] = {0, 0, 0, 0};
    for (int j = 0; j < g.count; ++j) v[j] = g.states[j][g.channel];
    return _mm_load_ps(v);
}

inline void scatterStates(const OnePoleGroup& g, __m128 s) {
    alignas(16) float v[4];
    _mm_store_ps(v, s);
    for (int j = 0; j < g.count; ++j) g.states[j][g.channel] = v[j];
}

// Runs the groups interleaved; returns the frames done (a multiple of 4).
template <int Groups>
int onePoleVector(const OnePoleGroup* groups, int frames) {
    __m128 s[Groups], c[Groups], m[Groups];
    for (int k = 0; k < Groups; ++k) {
        s[k] = gatherStates(groups[k]);
        c[k] = gatherLanes(groups[k], groups[k].coefficients);
        m[k] = gatherLanes(groups[k], groups[k].mixes);
    }
    // Declared outside the loop because the caller needs to know where the scalar tail begins.
    int i = 0;
    for (; i + 4 <= frames; i += 4) {
        __m128 r[Groups][4];
        for (int k = 0; k < Groups; ++k) {
            // Before the transpose r[k][j] holds four frames of lane j; after it, r[k][t] holds
            // frame t of all four lanes.
            for (int j = 0; j < 4; ++j) r[k][j] = loadLane(groups[k], j, i);
            _MM_TRANSPOSE4_PS(r[k][0], r[k][1], r[k][2], r[k][3]);
        }
        for (int t = 0; t < 4; ++t) {
            // Groups are the inner loop because a group's next frame has to wait for its previous
            // one, while the other groups' work can fill that wait.
            for (int k = 0; k < Groups; ++k) {
                const __m128 x = r[k][t];
                // The same operations in the same order as onePoleScalarStereo, which carries on
                // from these states for the last frames.
                s[k] = _mm_add_ps(s[k], _mm_mul_ps(_mm_sub_ps(x, s[k]), c[k]));
                r[k][t] = _mm_add_ps(x, _mm_mul_ps(_mm_sub_ps(s[k], x), m[k]));
            }
        }
        for (int k = 0; k < Groups; ++k) {
            _MM_TRANSPOSE4_PS(r[k][0], r[k][1], r[k][2], r[k][3]);
            for (int j = 0; j < 4; ++j) storeLane(groups[k], j, i, r[k][j]);
        }
    }
    // The states must be back in the lanes before the scalar tail reads them.
    for (int k = 0; k < Groups; ++k) scatterStates(groups[k], s[k]);
    return i;
}

// Both channels of up to eight lanes: groups of 4, then the rest (3, 2 or 1; a single lane runs
// scalar). All groups of a call run in one loop, so that their recurrences overlap.
void onePoleAll(float* const* states, const float* coefficients, const float* mixes, float* const* left,
                float* const* right, int laneCount, int frames) {
    // Four is enough for eight lanes: two groups of lanes times two channels. The callers keep
    // laneCount within that.
    OnePoleGroup groups[4];
    int groupCount = 0;
    int vectorLanes = 0;
    for (int first = 0; first < laneCount;) {
        const int count = std::min(4, laneCount - first);
        // A remainder of 2 or 3 still fills a group, padded with zeros. Seven lanes give 4 + 3, so
        // four groups; five give 4 and one scalar lane, so two groups.
        if (count == 1) break;
        for (int channel = 0; channel < 2; ++channel) {
            float* const* buffers = channel == 0 ? left : right;
            groups[groupCount++] = {
                buffers + first, coefficients + first, mixes + first, states + first, channel, count};
        }
        first += count;
        vectorLanes = first;
    }
    int done = 0;
    // Groups are added in channel pairs, so the count is 0, 2 or 4; at 0 `done` stays 0 and the
    // scalar loop does everything.
    if (groupCount == 4) done = onePoleVector<4>(groups, frames);
    if (groupCount == 2) done = onePoleVector<2>(groups, frames);
    // Finishes the grouped lanes and runs an ungrouped one in full. With 5 lanes and 10 frames,
    // `done` is 8: lanes 0 to 3 run frames 8 and 9 here, lane 4 runs all ten.
    for (int j = 0; j < laneCount; ++j) {
        onePoleScalarStereo(states[j], coefficients[j], mixes[j], left[j], right[j], j < vectorLanes ? done : 0,
                            frames);
    }
}

// Runs N lanes side by side, one vector per lane with left in the low half and right in the high
// half. Interleaving the lanes inside each frame lets their recurrences overlap.
template <int N>
void biquadGroup(std::array<double, 4>* const* states, const BiquadSet* const* coefficients, float* const* left,
                 float* const* right, int frames) {
    __m128d b0[N], b1[N], b2[N], a1[N], a2[N], s1[N], s2[N];
    for (int k = 0; k < N; ++k) {
        const BiquadSet& q = *coefficients[k];
        b0[k] = _mm_set1_pd(q[0]);
        b1[k] = _mm_set1_pd(q[1]);
        b2[k] = _mm_set1_pd(q[2]);
        a1[k] = _mm_set1_pd(q[3]);
        a2[k] = _mm_set1_pd(q[4]);
        const std::array<double, 4>& s = *states[k];
        // _mm_set_pd takes the high element first, hence right before left.
        s1[k] = _mm_set_pd(s[1], s[0]);
        s2[k] = _mm_set_pd(s[3], s[2]);
    }
    for (int i = 0; i < frames; ++i) {
        for (int k = 0; k < N; ++k) {
            const __m128d x = _mm_set_pd(right[k][i], left[k][i]);
            const __m128d y = _mm_add_pd(_mm_mul_pd(b0[k], x), s1[k]);
            // s1 takes the old s2, so it has to be updated before s2 is.
            s1[k] = _mm_add_pd(_mm_sub_pd(_mm_mul_pd(b1[k], x), _mm_mul_pd(a1[k], y)), s2[k]);
            s2[k] = _mm_sub_pd(_mm_mul_pd(b2[k], x), _mm_mul_pd(a2[k], y));
            // Only the output is rounded to float; the recurrence goes on with the double y.
            const __m128 yf = _mm_cvtpd_ps(y);
            left[k][i] = _mm_cvtss_f32(yf);
            right[k][i] = _mm_cvtss_f32(_mm_shuffle_ps(yf, yf, 1));
        }
    }
    for (int k = 0; k < N; ++k) {
        std::array<double, 4>& s = *states[k];
        _mm_storel_pd(&s[0], s1[k]);
        _mm_storeh_pd(&s[1], s1[k]);
        _mm_storel_pd(&s[2], s2[k]);
        _mm_storeh_pd(&s[3], s2[k]);
    }
}

// The shelf or the presence pass over the simple lanes: settling biquads frame by frame (they may
// switch off within the block), the others gathered.
void biquadPass(FilterLane* const* simple, int count, int frames, bool presence, float* const* left,
                float* const* right, bool wide) {
    // Filled with the gathered lanes alone, so an index here is not an index into `simple`.
    std::array<double, 4>* states[kMaxFilterLanes];
    const BiquadSet* sets[kMaxFilterLanes];
    float* ls[kMaxFilterLanes];
    float* rs[kMaxFilterLanes];
    int gathered = 0;
    for (int j = 0; j < count; ++j) {
        FilterLane& lane = *simple[j];
        BiquadRef b = presence ? lane.presence() : lane.shelf();
        if (!b.on) continue;
        if (b.settling) {
            for (int i = 0; i < frames; ++i) {
                // Once the biquad has switched off, the rest of the block passes unchanged.
                if (!runBiquadFrame(b, left[j][i], right[j][i])) break;
            }
            continue;
        }
        states[gathered] = &b.state;
        // The current coefficients hold for the whole block; no ramp is advanced on this path.
        sets[gathered] = &b.current;
        ls[gathered] = left[j];
        rs[gathered] = right[j];
        ++gathered;
    }
    if (wide) {
        biquadLanesWide(states, sets, ls, rs, gathered, frames);
    } else {
        biquadLanes(states, sets, ls, rs, gathered, frames);
    }
}

void multiply(float* x, int frames, float gain) {
    for (int i = 0; i < frames; ++i) x[i] *= gain;
}

void processByFrame(FilterLane& lane, float* left, float* right, int frames) {
    for (int i = 0; i < frames; ++i) {
        float frame[2] = {left[i], right[i]};
        lane.processFrame(frame);
        left[i] = frame[0];
        right[i] = frame[1];
    }
}

// The simple lanes of either block form: tone stage, biquad passes, gain.
struct SimpleLanes {
    // The tone arrays hold a subset of the lanes under their own count, so entry j there need not
    // be lane j here.
    FilterLane* lanes[kMaxFilterLanes];
    float* left[kMaxFilterLanes];
    float* right[kMaxFilterLanes];
    float gain[kMaxFilterLanes];
    int count = 0;
    float* toneStates[kMaxFilterLanes];
    float toneCoefficients[kMaxFilterLanes];
    float toneMixes[kMaxFilterLanes];
    float* toneLeft[kMaxFilterLanes];
    float* toneRight[kMaxFilterLanes];
    int toneCount = 0;

    // There is no bounds check: callers clamp to kMaxFilterLanes and add a lane at most once.
    void add(FilterLane& lane, float* l, float* r, float g) {
        lanes[count] = &lane;
        left[count] = l;
        right[count] = r;
        gain[count] = g;
        ++count;
    }
    void addTone(FilterLane& lane, float* l, float* r, float c, float m) {
        toneStates[toneCount] = lane.toneState.data();
        toneCoefficients[toneCount] = c;
        toneMixes[toneCount] = m;
        toneLeft[toneCount] = l;
        toneRight[toneCount] = r;
        ++toneCount;
    }
    void run(int frames, bool lowpassLanes, bool wide) {
        if (lowpassLanes && wide) {
            onePoleLanesWide(toneStates, toneCoefficients, toneMixes, toneLeft, toneRight, toneCount, frames);
        } else if (lowpassLanes) {
            onePoleLanes(toneStates, toneCoefficients, toneMixes, toneLeft, toneRight, toneCount, frames);
        } else {
            // One lane per call ends in the scalar loop, whatever `wide` says; `wide` still
            // applies to the biquads below.
            for (int j = 0; j < toneCount; ++j) {
                onePoleLanes(toneStates + j, toneCoefficients + j, toneMixes + j, toneLeft + j, toneRight + j, 1,
                             frames);
            }
        }
        // Shelf first, then presence, as in FilterLane::processBiquads.
        biquadPass(lanes, count, frames, false, left, right, wide);
        biquadPass(lanes, count, frames, true, left, right, wide);
        for (int j = 0; j < count; ++j) {
            // x·1 is x: a lane at unit gain (every neutral one) passes its frames as they are.
            if (gain[j] == 1.0f) continue;
            multiply(left[j], frames, gain[j]);
            multiply(right[j], frames, gain[j]);
        }
    }
};

}  // namespace

void onePoleLanes(float* const* states, const float* coefficients, const float* mixes, float* const* left,
                  float* const* right, int laneCount, int frames) {
    SONNARIUS_REALTIME_FUNCTION();
    if (laneCount <= 0 || frames <= 0) return;
    onePoleAll(states, coefficients, mixes, left, right, std::min(laneCount, kMaxFilterLanes), frames);
}

void biquadLanes(std::array<double, 4>* const* states, const BiquadSet* const* coefficients, float* const* left,
                 float* const* right, int laneCount, int frames) {
    SONNARIUS_REALTIME_FUNCTION();
    if (frames <= 0) return;
    int first = 0;
    // Eight lanes run as 3 + 3 + 2 and seven as 3 + 3 + 1; a count of zero or less runs nothing.
    while (laneCount - first >= 3) {
        biquadGroup<3>(states + first, coefficients + first, left + first, right + first, frames);
        first += 3;
    }
    if (laneCount - first == 2)
        biquadGroup<2>(states + first, coefficients + first, left + first, right + first, frames);
    if (laneCount - first == 1)
        biquadGroup<1>(states + first, coefficients + first, left + first, right + first, frames);
}

void processFilterLanesA(FilterLane* const* lanes, float* const* left, float* const* right, int laneCount, int frames,
                         bool lowpassLanes, bool wide) {
    SONNARIUS_REALTIME_FUNCTION();
    SimpleLanes simple;
    const int count = std::min(laneCount, kMaxFilterLanes);
    for (int j = 0; j < count; ++j) {
        FilterLane& lane = *lanes[j];
        // Tested before the tone bit: such a lane has its tone stage, biquads and gain run by
        // processFrame, so it must not join the simple lanes as well.
        if (lane.laneMode & FilterLane::kBandActive) {
            processByFrame(lane, left[j], right[j], frames);
            continue;
        }
        if (lane.laneMode & FilterLane::kToneActive) {
            simple.addTone(lane, left[j], right[j], lane.laneToneCoefficient, lane.laneToneMix);
        }
        // Added even without a tone stage, since its biquads and gain may still have work to do.
        simple.add(lane, left[j], right[j], lane.laneGain);
    }
    simple.run(frames, lowpassLanes, wide);
}

void processFilterLanesB(FilterLane* const* lanes, float* const* left, float* const* right, int laneCount, int frames,
                         bool lowpassLanes, bool wide) {
    SONNARIUS_REALTIME_FUNCTION();
    SimpleLanes simple;
    const int count = std::min(laneCount, kMaxFilterLanes);
    for (int j = 0; j < count; ++j) {
        FilterLane& lane = *lanes[j];
        if (lane.params[FilterLane::kBandBlend] > 0.0f) {
            processByFrame(lane, left[j], right[j], frames);
            continue;
        }
        const float mix = lane.params[FilterLane::kToneMix];
        // Only an exact zero skips the stage, because x + (s − x)·0 is x. Negative mixes, which
        // applyBrightness can produce, have to run.
        if (!(mix == 0.0f)) simple.addTone(lane, left[j], right[j], lane.params[FilterLane::kToneCoefficient], mix);
        simple.add(lane, left[j], right[j], lane.params[FilterLane::kGain]);
    }
    simple.run(frames, lowpassLanes, wide);
}

}  // namespace sonnarius::engine::kernels
