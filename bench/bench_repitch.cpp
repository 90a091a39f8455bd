// The repitch kernels per stereo output frame: the sinc block kernel in its wide (AVX2/FMA) and
// narrow (SSE) forms, the held blocks' stepped sinc form in its AVX2 and AVX-512 members, and the two-point kernel with
// its vector and scalar position split. Two access patterns: one voice re-reading a block that stays in the first-level
// cache (the best case), and 512 voices with their own 256 KiB of samples each read in turn, 256 frames per block at
// their own pitch step (the player's pattern: every block of a voice meets cold caches). A pure multiply-add loop gives
// the machine's arithmetic limit beside them.
#include <immintrin.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "bench/median_summary.h"
#include "player/engine/kernels/repitch_kernels.h"
#include "player/engine/kernels/repitch_tables.h"

using namespace sonnarius;
using namespace sonnarius::engine::kernels;

namespace {

constexpr int kBlock = 256;
constexpr int kVoices = 512;
constexpr std::uint64_t kVoiceFrames = 32768;

struct Voice {
    double step = 1;
    double fraction = 0;
    std::uint64_t position = 16;
    RepitchKernelCache cache;
    std::vector<double> offsets = std::vector<double>(kBlock);
};

// The samples of all voices (interleaved for sinc, planar for two-point) and their read state.
struct Bank {
    RepitchTables wide{KernelChoice::Detect};
    RepitchTables narrow{KernelChoice::Narrow};
    std::vector<float> interleaved;
    std::vector<float> left, right;
    std::vector<Voice> voices;
    std::vector<float> outLeft = std::vector<float>(kBlock), outRight = std::vector<float>(kBlock);

    Bank() : interleaved(2 * kVoices * kVoiceFrames), left(kVoices * kVoiceFrames), right(kVoices * kVoiceFrames) {
        std::mt19937 rng(1);
        std::uniform_real_distribution<float> u(-1, 1);
        for (std::size_t i = 0; i < left.size(); ++i) {
            left[i] = interleaved[2 * i] = u(rng);
            right[i] = interleaved[2 * i + 1] = u(rng);
        }
        std::uniform_real_distribution<double> steps(0.5, 2.0), fractions(0, 1);
        voices.resize(kVoices);
        for (std::size_t v = 0; v < voices.size(); ++v) {
            Voice& voice = voices[v];
            // Voice 0 is the best case's: a semitone up.
            voice.step = v == 0 ? 1.0594630943592953 : steps(rng);
            voice.fraction = fractions(rng);
            for (int i = 0; i < kBlock; ++i) voice.offsets[i] = voice.fraction + i * voice.step;
        }
    }

    // The next voice's block: its first frame in the bank and its position, advanced afterwards.
    Voice& next(std::size_t& turn, std::uint64_t& first) {
        Voice& voice = voices[turn];
        first = turn * kVoiceFrames;
        turn = (turn + 1) % voices.size();
        voice.position += static_cast<std::uint64_t>(kBlock * voice.step);
        if (voice.position + kBlock * voice.step + 16 >= kVoiceFrames) voice.position = 16;
        return voice;
    }
};

Bank& bank() {
    static const std::unique_ptr<Bank> b = std::make_unique<Bank>();
    return *b;
}

enum class Pattern { Hot, Voices };

enum class Form { Sse, Avx2, Avx512 };

// The block form (the release tails' kernel) in its three members.
template <Form Member>
void sincBlock(benchmark::State& state, Pattern pattern) {
    Bank& b = bank();
    if ((Member == Form::Avx2 && !b.wide.avx2()) || (Member == Form::Avx512 && !b.wide.avx512())) {
        state.SkipWithError(Member == Form::Avx512 ? "no AVX-512 on this processor" : "no AVX2/FMA on this processor");
        return;
    }
    std::size_t turn = 0;
    for (auto _ : state) {
        std::uint64_t first = 0;
        Voice& voice = pattern == Pattern::Hot ? b.voices[0] : b.next(turn, first);
        const SincTable& table = selectRepitchKernel(voice.cache, b.wide, voice.step);
        const float* frames = b.interleaved.data() + 2 * first;
        const std::uint64_t base = pattern == Pattern::Hot ? 16 : voice.position;
        if (Member == Form::Avx512) {
            sincInterpolateBlockAvx512(table, frames, 0, base, voice.offsets.data(), kBlock, b.outLeft.data(),
                                       b.outRight.data());
        } else if (Member == Form::Avx2) {
            sincInterpolateBlockAvx2(table, frames, 0, base, voice.offsets.data(), kBlock, b.outLeft.data(),
                                     b.outRight.data());
        } else {
            sincInterpolateBlockSse(table, frames, 0, base, voice.offsets.data(), kBlock, b.outLeft.data(),
                                    b.outRight.data());
        }
        benchmark::DoNotOptimize(b.outLeft.data());
        benchmark::ClobberMemory();
    }
    sonnarius::bench::countFrames(state, kBlock);
}

// The stepped sinc form of the held blocks (positions on the 2^-52 grid) in its AVX2 and AVX-512
// members, on the same voices and pitches.
template <bool Widest>
void sincSteps(benchmark::State& state, Pattern pattern) {
    Bank& b = bank();
    if (!b.wide.avx2() || (Widest && !b.wide.avx512())) {
        state.SkipWithError(Widest ? "no AVX-512 on this processor" : "no AVX2/FMA on this processor");
        return;
    }
    std::size_t turn = 0;
    for (auto _ : state) {
        std::uint64_t first = 0;
        Voice& voice = pattern == Pattern::Hot ? b.voices[0] : b.next(turn, first);
        const SincTable& table = selectRepitchKernel(voice.cache, b.wide, voice.step);
        // The block's frames from 16 frames before its position: the positions stay small.
        const std::uint64_t base = pattern == Pattern::Hot ? 16 : voice.position;
        const float* frames = b.interleaved.data() + 2 * (first + base - 16);
        const auto step = static_cast<std::uint64_t>(std::ldexp(voice.step, kStepFractionBits));
        const std::uint64_t start = (std::uint64_t{16} << kStepFractionBits) +
                                    static_cast<std::uint64_t>(std::ldexp(voice.fraction, kStepFractionBits));
        if (Widest) {
            sincInterpolateStepsAvx512(table, frames, start, step, kBlock, b.outLeft.data(), b.outRight.data());
        } else {
            sincInterpolateStepsAvx2(table, frames, start, step, kBlock, b.outLeft.data(), b.outRight.data());
        }
        benchmark::DoNotOptimize(b.outLeft.data());
        benchmark::ClobberMemory();
    }
    sonnarius::bench::countFrames(state, kBlock);
}

template <bool Vector>
void twoPointBlock(benchmark::State& state, Pattern pattern) {
    Bank& b = bank();
    if (Vector && !b.wide.avx2()) {
        state.SkipWithError("no AVX2 on this processor");
        return;
    }
    std::size_t turn = 0;
    for (auto _ : state) {
        std::uint64_t first = 0;
        Voice& voice = pattern == Pattern::Hot ? b.voices[0] : b.next(turn, first);
        const std::uint64_t base = pattern == Pattern::Hot ? 16 : voice.position;
        if (Vector) {
            linearInterpolateBlockVector(b.left.data() + first, b.right.data() + first, 0, base, voice.offsets.data(),
                                         kBlock, b.outLeft.data(), b.outRight.data());
        } else {
            linearInterpolateBlockScalar(b.left.data() + first, b.right.data() + first, 0, base, voice.offsets.data(),
                                         kBlock, b.outLeft.data(), b.outRight.data());
        }
        benchmark::DoNotOptimize(b.outLeft.data());
        benchmark::ClobberMemory();
    }
    sonnarius::bench::countFrames(state, kBlock);
}

// Eight independent multiply-add chains of 256 bits: the time of one such instruction at full
// throughput. The sinc kernel needs six per stereo frame (three blends, three products).
__attribute__((target("avx2,fma"))) void fmaPeak(benchmark::State& state) {
    __m256 acc[8];
    for (int k = 0; k < 8; ++k) acc[k] = _mm256_set1_ps(static_cast<float>(k) * 1e-3f);
    const __m256 m = _mm256_set1_ps(0.999f), a = _mm256_set1_ps(1e-4f);
    constexpr int kRounds = 256;
    for (auto _ : state) {
        for (int r = 0; r < kRounds; ++r) {
            for (int k = 0; k < 8; ++k) acc[k] = _mm256_fmadd_ps(acc[k], m, a);
        }
        for (int k = 0; k < 8; ++k) benchmark::DoNotOptimize(acc[k]);
    }
    sonnarius::bench::countFrames(state, kRounds * 8);
}

}  // namespace

int main(int argc, char** argv) {
    bank();  // built before the clock starts
    benchmark::RegisterBenchmark("sinc_avx2/hot", sincBlock<Form::Avx2>, Pattern::Hot);
    benchmark::RegisterBenchmark("sinc_sse/hot", sincBlock<Form::Sse>, Pattern::Hot);
    benchmark::RegisterBenchmark("sinc_avx512/hot", sincBlock<Form::Avx512>, Pattern::Hot);
    benchmark::RegisterBenchmark("sinc_avx2/voices", sincBlock<Form::Avx2>, Pattern::Voices);
    benchmark::RegisterBenchmark("sinc_sse/voices", sincBlock<Form::Sse>, Pattern::Voices);
    benchmark::RegisterBenchmark("sinc_avx512/voices", sincBlock<Form::Avx512>, Pattern::Voices);
    benchmark::RegisterBenchmark("steps_avx2/hot", sincSteps<false>, Pattern::Hot);
    benchmark::RegisterBenchmark("steps_avx512/hot", sincSteps<true>, Pattern::Hot);
    benchmark::RegisterBenchmark("steps_avx2/voices", sincSteps<false>, Pattern::Voices);
    benchmark::RegisterBenchmark("steps_avx512/voices", sincSteps<true>, Pattern::Voices);
    benchmark::RegisterBenchmark("twopoint_vector/hot", twoPointBlock<true>, Pattern::Hot);
    benchmark::RegisterBenchmark("twopoint_scalar/hot", twoPointBlock<false>, Pattern::Hot);
    benchmark::RegisterBenchmark("twopoint_vector/voices", twoPointBlock<true>, Pattern::Voices);
    benchmark::RegisterBenchmark("twopoint_scalar/voices", twoPointBlock<false>, Pattern::Voices);
    if (bank().wide.avx2()) benchmark::RegisterBenchmark("fma_256bit_instruction", fmaPeak);
    return sonnarius::bench::runWithSummary(argc, argv,
                                            {{"sinc_sse/hot", "sinc_avx2/hot"},
                                             {"sinc_avx2/hot", "sinc_avx512/hot"},
                                             {"sinc_avx2/voices", "sinc_avx512/voices"},
                                             {"sinc_sse/voices", "sinc_avx2/voices"},
                                             {"sinc_avx2/voices", "sinc_avx2/hot"},
                                             {"steps_avx2/hot", "steps_avx512/hot"},
                                             {"steps_avx2/voices", "steps_avx512/voices"},
                                             {"twopoint_scalar/hot", "twopoint_vector/hot"},
                                             {"twopoint_scalar/voices", "twopoint_vector/voices"},
                                             {"sinc_avx2/hot", "fma_256bit_instruction"}});
}
