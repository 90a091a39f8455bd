// sntool repitch: how well and how fast the sinc kernels resample a sine at one pitch step.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <numbers>
#include <vector>

#include "platform/thread_cpu_time.h"
#include "player/engine/kernels/repitch_kernels.h"
#include "player/engine/kernels/repitch_tables.h"
#include "tools/command_registry.h"

namespace {

using namespace sonnarius;
using namespace sonnarius::engine::kernels;

// Measures how closely a stereo sinc kernel reproduces a known sine at one pitch step, and how
// much CPU time it takes. The options are checked, the step picks a table, and one interleaved
// source is filled with sine and cosine. That source goes through the SSE form and, where the
// processor has it, the AVX2 form, with the same table and positions, so the two results compare
// directly. Errors are taken against the sine computed at each exact position, not against the
// other form.
const char* const kRepitchUsage = "repitch --step S --tone HZ";
const char* const kRepitchHelp =
    "Resamples a stereo sine of HZ (sine left, cosine right, at 48000 Hz) at the pitch step S (source\n"
    "frames per output frame, 0.0625..16) with the sinc kernel that the step selects, in the AVX2/FMA\n"
    "and the SSE form, and prints per form the largest and the RMS error against the analytic sine\n"
    "and the median CPU time per stereo output frame (256-frame blocks from one cached buffer). A tone\n"
    "above the kernel's cutoff is suppressed, so its error is about the tone itself.\n";

constexpr double kRate = 48000.0;
constexpr int kBlock = 256;
constexpr int kBlocks = 64;

struct Result {
    double maxError = 0;
    double rmsError = 0;
    double nsPerFrame = 0;
};

using BlockKernel = void (*)(const SincTable&, const float*, std::uint64_t, std::uint64_t, const double*, int, float*,
                             float*);

// Takes the error over 64 consecutive blocks, then the time on the first block alone. The source
// must hold the tone made with the same cycles (periods per source frame), or the reference phase
// does not match it.
Result measureKernel(BlockKernel kernel, const SincTable& table, const std::vector<float>& source, double step,
               double cycles) {
    Result result;
    std::vector<double> offsets(kBlock);
    std::vector<float> left(kBlock), right(kBlock);
    double sum = 0;
    std::uint64_t count = 0;
    for (int block = 0; block < kBlocks; ++block) {
        // Positions run on across blocks: at step 2, block 1 starts at 512.3183. The fraction
        // keeps whole steps from landing exactly on source frames, where nothing is left to
        // interpolate.
        for (int i = 0; i < kBlock; ++i) offsets[i] = (block * kBlock + i) * step + 0.3183;
        kernel(table, source.data(), 0, 8, offsets.data(), kBlock, left.data(), right.data());
        for (int i = 0; i < kBlock; ++i) {
            // The 8 repeats the start frame handed to the kernel, so both must change together:
            // offset 0.3183 means source position 8.3183.
            const double phase = 2 * std::numbers::pi * cycles * (8 + offsets[i]);
            const double el = left[i] - std::sin(phase), er = right[i] - std::cos(phase);
            result.maxError = std::max({result.maxError, std::fabs(el), std::fabs(er)});
            sum += el * el + er * er;
            count += 2;
        }
    }
    result.rmsError = std::sqrt(sum / static_cast<double>(count));
    // Time: the first block again and again, median of 9 runs of about 20 ms.
    for (int i = 0; i < kBlock; ++i) offsets[i] = i * step + 0.3183;
    std::vector<double> runs;
    for (int run = 0; run < 9; ++run) {
        constexpr int kRepeats = 4000;
        // Thread CPU time: on a shared machine the wall clock also counts the time other work ran.
        const std::uint64_t start = platform::threadCpuTimeNs();
        for (int r = 0; r < kRepeats; ++r) {
            kernel(table, source.data(), 0, 8, offsets.data(), kBlock, left.data(), right.data());
            asm volatile("" : : "r"(left.data()) : "memory");
        }
        const double elapsed = static_cast<double>(platform::threadCpuTimeNs() - start);
        // 4000 repeats of 256 frames are 1,024,000 frames, so 20 ms comes to about 19.5 ns per
        // frame.
        runs.push_back(elapsed / (static_cast<double>(kRepeats) * kBlock));
    }
    // Index 4 is the middle of nine; nth_element puts the right value there without sorting the
    // rest.
    std::nth_element(runs.begin(), runs.begin() + 4, runs.end());
    result.nsPerFrame = runs[4];
    return result;
}

// An error of exactly zero has no finite logarithm, so it shows as -999 dB.
double toDb(double x) { return x > 0 ? 20 * std::log10(x) : -999.0; }

int runRepitch(const tool::Args& given) {
    tool::Args args = given;
    std::string stepText, toneText;
    if (!tool::takeOption(args, "--step", stepText)) throw tool::UsageError{"--step is required"};
    if (!tool::takeOption(args, "--tone", toneText)) throw tool::UsageError{"--tone is required"};
    if (!args.empty()) throw tool::UsageError{"unexpected argument \"" + args.front() + "\""};
    double step = 0, tone = 0;
    // The negated range also refuses a NaN, which fails both comparisons.
    if (!tool::parseWholeNumber(stepText, step) || !(step >= 0.0625 && step <= 16)) {
        throw tool::UsageError{"--step needs a number from 0.0625 to 16, not \"" + stepText + "\""};
    }
    if (!tool::parseWholeNumber(toneText, tone) || !(tone > 0 && tone < kRate / 2)) {
        throw tool::UsageError{"--tone needs a frequency in Hz above 0 and below 24000, not \"" + toneText + "\""};
    }

    const RepitchTables tables;
    RepitchKernelCache cache;
    const SincTable& table = selectRepitchKernel(cache, tables, step);
    const int index = tables.indexOf(table);
    // The cents lower the cutoff by octaves: 0 cents gives 0.9 of the source Nyquist frequency
    // (21600 Hz), 1200 cents gives 0.45 (10800 Hz).
    const double cutoff = 0.9 * std::exp2(-sincTableCents(index) / 1200.0);
    const double cycles = tone / kRate;
    // The last output lies at 16383 * step + 8.3183, and the 64 extra frames leave the kernel
    // source to read beyond it: at step 1, 16448 frames against position 16391.3.
    const std::size_t frames = static_cast<std::size_t>(kBlocks * kBlock * step) + 64;
    std::vector<float> source(2 * frames);
    for (std::size_t n = 0; n < frames; ++n) {
        source[2 * n] = static_cast<float>(std::sin(2 * std::numbers::pi * cycles * static_cast<double>(n)));
        source[2 * n + 1] = static_cast<float>(std::cos(2 * std::numbers::pi * cycles * static_cast<double>(n)));
    }
    const Result narrow = measureKernel(sincInterpolateBlockSse, table, source, step, cycles);
    Result wide;
    // Without AVX2 support this form must not run; wide then keeps its zeros and is not printed.
    if (tables.avx2()) wide = measureKernel(sincInterpolateBlockAvx2, table, source, step, cycles);

    std::printf("step %.9g: table %d (%g cents), cutoff %.4g of the source Nyquist frequency (%.0f Hz at %.0f Hz)\n",
                step, index, sincTableCents(index), cutoff, cutoff * kRate / 2, kRate);
    std::printf("tone %.6g Hz%s\n", tone,
                tone > cutoff * kRate / 2 ? ": above the cutoff, the error shows its suppression" : "");
    const auto line = [](const char* name, const Result& r) {
        std::printf("%-5s max error %.3g (%.1f dB), rms error %.3g (%.1f dB), %.3f ns per stereo frame\n", name,
                    r.maxError, toDb(r.maxError), r.rmsError, toDb(r.rmsError), r.nsPerFrame);
    };
    if (tables.avx2()) {
        line("avx2", wide);
    } else {
        std::printf("avx2  not supported by this processor\n");
    }
    line("sse", narrow);
    return 0;
}

const tool::Registration repitchRegistration{"repitch", kRepitchUsage, runRepitch,
                             "resample a test tone with the repitch kernels: error and CPU time per form", kRepitchHelp};

}  // namespace
