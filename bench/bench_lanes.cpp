// The filter lanes per lane and frame: the block form over 1, 4 and 8 frozen lanes (tone stage
// and a shelf, the common voiced pipe) against the same lanes filtered one at a time and against
// the per-frame chain; and the vector one-pole and biquad routines (narrow and wide) against single
// lanes. The block form uses the wide biquads where the processor has them. The
// "voices" pattern cycles through 64 groups of 8 lanes so that the lanes' state comes from memory
// as in a render pass over many voices; the sample buffers are the worker's scratch (cached).
// Each block refills the buffers first (timed, as the copy of the interpolated frames).
#include <benchmark/benchmark.h>

#include <xmmintrin.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/median_summary.h"
#include "player/engine/kernels/cpu_features.h"
#include "player/engine/kernels/filter_lanes.h"
#include "player/engine/kernels/pipe_design.h"

using namespace sonnarius;
using namespace sonnarius::engine::kernels;

namespace {

constexpr int kFrames = 256;
constexpr int kGroups = 64;

struct Rig {
    std::vector<FilterLane> lanes;  // kGroups × 8
    std::vector<std::vector<float>> left, right;
    std::vector<float> source;

    Rig() : lanes(kGroups * kMaxFilterLanes), left(kMaxFilterLanes), right(kMaxFilterLanes), source(2 * kFrames) {
        std::mt19937 rng(2);
        std::uniform_real_distribution<float> u(-1, 1);
        for (float& x : source) x = u(rng);
        for (int j = 0; j < kMaxFilterLanes; ++j) {
            left[j].resize(kFrames);
            right[j].resize(kFrames);
        }
        for (std::size_t i = 0; i < lanes.size(); ++i) {
            PipeVoicingInput v;
            v.lowpassMix = 0.3f + 0.05f * static_cast<float>(i % 7);
            v.toneGainDb = {3.0f + static_cast<float>(i % 5), 2, 1};
            settings::PipeParams p;
            designPipeParams(p, v, 48000.0f);
            lanes[i].load(p, 0);
            lanes[i].freeze();
        }
    }
    // Fresh input each block, as a voice's interpolated frames (timed: about 0.1 ns per frame).
    void refill(int count) {
        for (int j = 0; j < count; ++j) {
            std::memcpy(left[j].data(), source.data(), kFrames * sizeof(float));
            std::memcpy(right[j].data(), source.data() + kFrames, kFrames * sizeof(float));
        }
    }
};

Rig& rig() {
    static const std::unique_ptr<Rig> r = std::make_unique<Rig>();
    return *r;
}

enum class Form { Block, LaneByLane, PerFrame };

// The wide biquad lanes where the processor has them, as the render kernel chooses.
bool wide = false;

void lanesBench(benchmark::State& state, Form form, bool voices) {
    Rig& r = rig();
    const int count = static_cast<int>(state.range(0));
    int group = 0;
    for (auto _ : state) {
        r.refill(count);
        FilterLane* lanes[kMaxFilterLanes];
        float* l[kMaxFilterLanes];
        float* rr[kMaxFilterLanes];
        for (int j = 0; j < count; ++j) {
            lanes[j] = &r.lanes[group * kMaxFilterLanes + j];
            l[j] = r.left[j].data();
            rr[j] = r.right[j].data();
        }
        if (voices) group = (group + 1) % kGroups;
        switch (form) {
            case Form::Block: processFilterLanesA(lanes, l, rr, count, kFrames, true, wide); break;
            case Form::LaneByLane:
                for (int j = 0; j < count; ++j) processFilterLanesA(lanes + j, l + j, rr + j, 1, kFrames, false);
                break;
            case Form::PerFrame:
                for (int j = 0; j < count; ++j) {
                    FilterLane& lane = *lanes[j];
                    for (int i = 0; i < kFrames; ++i) {
                        float f[2] = {l[j][i], rr[j][i]};
                        lane.processFrame(f);
                        l[j][i] = f[0];
                        rr[j][i] = f[1];
                    }
                }
                break;
        }
        benchmark::ClobberMemory();
    }
    sonnarius::bench::countFrames(state, static_cast<double>(kFrames) * count);
}

enum class Routine { OnePole, OnePoleWide, Biquad, BiquadWide };

void routineBench(benchmark::State& state, Routine routine, bool together) {
    const bool biquad = routine == Routine::Biquad || routine == Routine::BiquadWide;
    Rig& r = rig();
    const int count = static_cast<int>(state.range(0));
    float* states[kMaxFilterLanes];
    float coefficients[kMaxFilterLanes], mixes[kMaxFilterLanes];
    std::array<double, 4>* biquadStates[kMaxFilterLanes];
    const BiquadSet* sets[kMaxFilterLanes];
    float* l[kMaxFilterLanes];
    float* rr[kMaxFilterLanes];
    for (int j = 0; j < count; ++j) {
        FilterLane& lane = r.lanes[j];
        states[j] = lane.toneState.data();
        coefficients[j] = lane.laneToneCoefficient;
        mixes[j] = lane.laneToneMix;
        biquadStates[j] = &lane.shelfState;
        sets[j] = &lane.shelfCurrent;
        l[j] = r.left[j].data();
        rr[j] = r.right[j].data();
    }
    for (auto _ : state) {
        r.refill(count);
        if (together) {
            if (routine == Routine::BiquadWide) {
                biquadLanesWide(biquadStates, sets, l, rr, count, kFrames);
            } else if (biquad) {
                biquadLanes(biquadStates, sets, l, rr, count, kFrames);
            } else if (routine == Routine::OnePoleWide) {
                onePoleLanesWide(states, coefficients, mixes, l, rr, count, kFrames);
            } else {
                onePoleLanes(states, coefficients, mixes, l, rr, count, kFrames);
            }
        } else {
            for (int j = 0; j < count; ++j) {
                if (biquad) {
                    biquadLanes(biquadStates + j, sets + j, l + j, rr + j, 1, kFrames);
                } else {
                    onePoleLanes(states + j, coefficients + j, mixes + j, l + j, rr + j, 1, kFrames);
                }
            }
        }
        benchmark::ClobberMemory();
    }
    sonnarius::bench::countFrames(state, static_cast<double>(kFrames) * count);
}

}  // namespace

int main(int argc, char** argv) {
    // Render threads flush denormals to zero.
    _mm_setcsr(_mm_getcsr() | 0x8040);
    wide = processorHasAvx2Fma();
    rig();
    for (const int n : {1, 4, 8}) {
        benchmark::RegisterBenchmark("lanes_block", lanesBench, Form::Block, false)->Arg(n);
        benchmark::RegisterBenchmark("lanes_bylane", lanesBench, Form::LaneByLane, false)->Arg(n);
        benchmark::RegisterBenchmark("lanes_perframe", lanesBench, Form::PerFrame, false)->Arg(n);
        benchmark::RegisterBenchmark("onepole_lanes", routineBench, Routine::OnePole, true)->Arg(n);
        benchmark::RegisterBenchmark("onepole_single", routineBench, Routine::OnePole, false)->Arg(n);
        benchmark::RegisterBenchmark("biquad_lanes", routineBench, Routine::Biquad, true)->Arg(n);
        benchmark::RegisterBenchmark("biquad_single", routineBench, Routine::Biquad, false)->Arg(n);
        if (wide) benchmark::RegisterBenchmark("biquad_lanes_wide", routineBench, Routine::BiquadWide, true)->Arg(n);
        if (wide) benchmark::RegisterBenchmark("onepole_lanes_wide", routineBench, Routine::OnePoleWide, true)->Arg(n);
    }
    benchmark::RegisterBenchmark("lanes_block_voices", lanesBench, Form::Block, true)->Arg(8);
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const std::string n : {"1", "4", "8"}) {
        pairs.push_back({"lanes_bylane/" + n, "lanes_block/" + n});
        pairs.push_back({"lanes_perframe/" + n, "lanes_block/" + n});
        pairs.push_back({"onepole_single/" + n, "onepole_lanes/" + n});
        pairs.push_back({"biquad_single/" + n, "biquad_lanes/" + n});
        pairs.push_back({"biquad_lanes/" + n, "biquad_lanes_wide/" + n});
        pairs.push_back({"onepole_lanes/" + n, "onepole_lanes_wide/" + n});
    }
    pairs.push_back({"lanes_block_voices/8", "lanes_block/8"});
    return sonnarius::bench::runWithSummary(argc, argv, pairs);
}
