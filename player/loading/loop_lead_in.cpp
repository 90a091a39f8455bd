#include "player/loading/loop_lead_in.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "player/loading/release_analysis.h"

namespace sonnarius::loading {

namespace {

// Sum of squares of interleaved frames [first, first + count).
double windowEnergy(const std::vector<float>& frames, std::uint32_t channels, std::size_t first, std::size_t count) {
    double sum = 0;
    for (std::size_t i = first * channels; i < (first + count) * channels; ++i) sum += double(frames[i]) * frames[i];
    return sum;
}

// Sum of squares of the difference of two interleaved runs over [first, first + count).
double differenceEnergy(const std::vector<float>& a, const std::vector<float>& b, std::uint32_t channels,
                        std::size_t first, std::size_t count) {
    double sum = 0;
    for (std::size_t i = first * channels; i < (first + count) * channels; ++i) {
        const double d = double(a[i]) - b[i];
        sum += d * d;
    }
    return sum;
}

// The frames right before `start` (the last `n` of `before`) that sound like the frames right
// before the loop end (`atEnd`, one loop later, so in phase), counted from the loop start
// backwards in whole windows.
std::uint32_t matchingLeadIn(const std::vector<float>& before, const std::vector<float>& atEnd, std::uint32_t channels,
                             std::size_t n, std::size_t window) {
    const double total = windowEnergy(atEnd, channels, 0, n);
    // A window on a quiet stretch of the waveform is judged against the average window.
    const double floor = 1e-3 * total * static_cast<double>(window) / static_cast<double>(n);
    const double limit = std::pow(10.0, kLeadInMismatchDb / 10.0);
    std::size_t matched = 0;
    while (matched + window <= n) {
        const std::size_t first = n - matched - window;
        if (differenceEnergy(before, atEnd, channels, first, window) >
            limit * (windowEnergy(atEnd, channels, first, window) + floor))
            break;
        matched += window;
    }
    if (matched + window > n && matched < n) matched = n;  // every whole window matched: all of it
    return static_cast<std::uint32_t>(std::max<std::size_t>(matched, 1));
}

}  // namespace

std::vector<std::uint32_t> loopLeadIns(const SampleData& main) {
    std::vector<std::uint32_t> leadIns;
    if (main.loops.empty() || main.channels == 0 || main.rate == 0) return leadIns;
    const std::uint64_t x = std::max<std::uint64_t>(static_cast<std::uint64_t>(std::llround(0.045 * main.rate)), 1);
    const auto onset = static_cast<std::uint64_t>(std::llround(kOnsetSeconds * main.rate));
    const std::size_t window = std::max<std::size_t>(static_cast<std::size_t>(std::llround(0.001 * main.rate)), 1);
    const std::uint64_t frames = frameCount(main);
    bool limited = false;
    leadIns.assign(main.loops.size(), std::numeric_limits<std::uint32_t>::max());
    for (std::size_t i = 0; i < main.loops.size(); ++i) {
        const std::uint64_t start = main.loops[i].start, end = main.loops[i].end;
        if (end < start || start == 0 || end >= frames) continue;
        const std::uint64_t n = std::min({x, start, end - start + 1});
        if (start - n >= onset) continue;
        try {
            const std::vector<float> before = readSampleFrames(main, start - n, n);
            const std::vector<float> atEnd = readSampleFrames(main, end + 1 - n, n);
            if (before.size() != n * main.channels || atEnd.size() != before.size()) continue;
            leadIns[i] = matchingLeadIn(before, atEnd, main.channels, static_cast<std::size_t>(n), window);
            limited = limited || leadIns[i] < n;
        } catch (const std::exception&) {
            // Unreadable here: the player reads it as it can, with the whole crossfade.
        }
    }
    if (!limited) leadIns.clear();
    return leadIns;
}

}  // namespace sonnarius::loading
