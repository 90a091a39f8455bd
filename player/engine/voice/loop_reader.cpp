/*
 * Plays a recording as an endless stereo stream: plain frames up to crossfadeStart, then a blend
 * of the loop's tail with the frames before its start, then a jump to the loop start. readFrame
 * and readBlock work on the same position, loop and crossfade fields, so calls to them may
 * alternate. A crossfadeLength of zero outside a crossfade makes the next read call chooseLoop.
 * start has to come before any read, since it sets the recording; an error stays until the next
 * start.
 */
#include "player/engine/voice/loop_reader.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/realtime.h"

namespace sonnarius::engine::voice {

namespace {

// Frames `count` .. `count` + m − 1 of a crossfade of `length`: each channel out × (1 − e) +
// partner × e in double at e = (frame + 0.5) / length, rounded to float, as readFrame blends
// them; two frames per step with the same operations, so bit for bit the same.
void blendCrossfade(float* out, const float* partner, std::uint64_t count, std::uint64_t length, std::uint64_t m) {
    const double total = static_cast<double>(length);
    const __m128d divisor = _mm_set1_pd(total), one = _mm_set1_pd(1.0), two = _mm_set1_pd(2.0);
    __m128d frame = _mm_set_pd(static_cast<double>(count + 1) + 0.5, static_cast<double>(count) + 0.5);
    auto blendOne = [&](float* at, const float* with, __m128d e) {
        const __m128d a = _mm_cvtps_pd(_mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(at))));
        const __m128d b = _mm_cvtps_pd(_mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(with))));
        const __m128d mixed = _mm_add_pd(_mm_mul_pd(a, _mm_sub_pd(one, e)), _mm_mul_pd(b, e));
        _mm_store_sd(reinterpret_cast<double*>(at), _mm_castps_pd(_mm_cvtpd_ps(mixed)));
    };
    std::uint64_t k = 0;
    for (; k + 2 <= m; k += 2) {
        const __m128d e = _mm_div_pd(frame, divisor);
        blendOne(out + 2 * k, partner + 2 * k, _mm_unpacklo_pd(e, e));
        blendOne(out + 2 * k + 2, partner + 2 * k + 2, _mm_unpackhi_pd(e, e));
        // A frame number plus one half is exact in double below 2 to the power of 52, so stepping
        // by two gives the same values as converting each index anew.
        frame = _mm_add_pd(frame, two);
    }
    for (; k < m; ++k) {
        const double e = (static_cast<double>(count + k) + 0.5) / total;
        for (int c = 0; c < 2; ++c)
            out[2 * k + c] = static_cast<float>(out[2 * k + c] * (1.0 - e) + partner[2 * k + c] * e);
    }
}

}  // namespace

std::uint64_t nearestFrames(double value) { return static_cast<std::uint64_t>(std::llround(value)); }

// Keeps a pointer to main, which must outlive the reading. The window is emptied because it may
// still cover frames of an earlier recording; a caller that wants a mode other than Direct sets it
// afterwards.
void LoopReader::start(const SampleData& main, const VoiceRng& randomSource) {
    reader.data = &main;
    reader.window.clear();
    reader.mode = RenderPath::Direct;
    rng = randomSource;
    position = 0;
    loopIndex = 0;
    crossfadeLength = crossfadeCount = crossfadeStart = 0;
    inCrossfade = 0;
    firstChoice = 1;
    error = main.loops.empty() ? LoopError::NoLoops : LoopError::None;
}

// At 48000 frames per second this gives 2160; the lower bound of 1 keeps a tiny rate from yielding
// an empty crossfade.
std::uint64_t LoopReader::crossfadeFrames() const {
    return std::max<std::uint64_t>(nearestFrames(0.045 * reader.data->rate), 1);
}

std::uint64_t LoopReader::leadIn(std::uint64_t loop) const {
    const auto& leadIns = reader.data->loopLeadIn;
    return loop < leadIns.size() ? leadIns[loop] : ~std::uint64_t{0};
}

void LoopReader::chooseLoop() {
    SONNARIUS_REALTIME_FUNCTION();
    if (error != LoopError::None) return;
    const auto& loops = reader.data->loops;
    const std::uint64_t x = crossfadeFrames();
    if (firstChoice != 0) {
        std::uint64_t best = 0;
        for (std::uint64_t i = 1; i < loops.size(); ++i)
            if (loops[i].end > loops[best].end) best = i;
        loopIndex = best;
        firstChoice = 0;
    } else {
        bool found = false;
        std::uint32_t k = 0;
        for (std::uint64_t i = 0; i < loops.size(); ++i) {
            const std::uint64_t start = loops[i].start, end = loops[i].end;
            if (end < start) continue;
            // The frame at end belongs to the loop, hence the + 1. A loop 1000..5000 with x = 2160
            // and no tighter lead-in gives d = 1000, so its crossfade begins at 4001 and the loop
            // qualifies while position is at most 4001.
            const std::uint64_t d = std::min({x, start, end - start + 1, leadIn(i)});
            if (d > 0 && end + 1 >= d && end - d + 1 >= position) {
                ++k;
                // The k-th candidate replaces the choice with probability 1/k, which makes all
                // candidates equally likely in one pass without a list: of three, the first
                // survives with 1/2 × 2/3 = 1/3.
                if (uniformBelow(rng, k) == 0) loopIndex = i;
                found = true;
            }
        }
        // No loop has room for its full crossfade, so one whose end is still ahead will do, with
        // the crossfade shortened below. k is still zero here, because it rises only together with
        // found.
        if (!found) {
            for (std::uint64_t i = 0; i < loops.size(); ++i) {
                if (loops[i].end >= position && loops[i].start != 0 && loops[i].end >= loops[i].start) {
                    ++k;
                    if (uniformBelow(rng, k) == 0) loopIndex = i;
                    found = true;
                }
            }
        }
        if (!found) {
            error = LoopError::NoReachableLoop;
            return;
        }
    }
    // Limiting the length to start keeps the partner frames from going below frame 0, and limiting
    // it to end - position + 1 keeps crossfadeStart from falling behind position. At position 4500
    // the loop 1000..5000 gets 501 frames and its crossfade starts at once.
    const std::uint64_t start = loops[loopIndex].start, end = loops[loopIndex].end;
    // The crossfade keeps to the steady material before the loop start (the onset of a recording
    // whose loop starts early is none of it).
    const std::uint64_t length = (end < start || end < position)
                                     ? 0
                                     : std::min({x, start, end - start + 1, end - position + 1, leadIn(loopIndex)});
    if (length == 0) {
        error = LoopError::CannotCrossfade;
        return;
    }
    crossfadeLength = length;
    crossfadeCount = 0;
    inCrossfade = 0;
    crossfadeStart = end - length + 1;
}

void LoopReader::endCrossfadeIfDone() {
    if (crossfadeCount >= crossfadeLength) {
        // The last partner frame was start - 1, so going on at start continues that material
        // without a gap; the zero length makes the next read choose again.
        position = reader.data->loops[loopIndex].start;
        inCrossfade = 0;
        crossfadeLength = 0;
    }
}

void LoopReader::readFrame(float* out) {
    SONNARIUS_REALTIME_FUNCTION();
    if (crossfadeLength == 0 && inCrossfade == 0) chooseLoop();
    if (error != LoopError::None) {
        out[0] = out[1] = 0.0f;
        return;
    }
    if (inCrossfade == 0) {
        if (position != crossfadeStart) {
            reader.fetchFrame(position, out);
            ++position;
            return;
        }
        inCrossfade = 1;
        crossfadeCount = 0;
    }
    const double e = (static_cast<double>(crossfadeCount) + 0.5) / static_cast<double>(crossfadeLength);
    const std::uint64_t partner = reader.data->loops[loopIndex].start - crossfadeLength + crossfadeCount;
    float a[2], b[2];
    reader.fetchFrame(position, a);
    reader.fetchFrame(partner, b);
    for (int c = 0; c < 2; ++c) out[c] = static_cast<float>(a[c] * (1.0 - e) + b[c] * e);
    ++crossfadeCount;
    ++position;
    endCrossfadeIfDone();
}

void LoopReader::fetchBlock(std::uint64_t first, std::uint64_t n, float* out, int /*stream*/) {
    SONNARIUS_REALTIME_FUNCTION();
    // Contiguous resident or borrowed frames are copied in runs; anything else frame by frame
    // through the window (missing pages read as silence).
    std::uint64_t done = 0;
    while (done < n) {
        const auto [frames, count] = loading::frameRange(*reader.data, first + done, n - done);
        if (frames == nullptr || count == 0) break;
        std::memcpy(out + 2 * done, frames, count * 2 * sizeof(float));
        done += count;
    }
    for (; done < n; ++done) reader.fetchFrame(first + done, out + 2 * done);
}

const float* LoopReader::plainRun(std::uint64_t before, std::uint64_t n) const {
    SONNARIUS_REALTIME_FUNCTION();
    // Gives null until a loop has been chosen, as it never chooses one itself. The test against
    // before keeps position - before from wrapping; position + n may equal crossfadeStart, since
    // that frame is not part of the run.
    if (error != LoopError::None || inCrossfade != 0 || crossfadeLength == 0 || position < before ||
        position + n > crossfadeStart)
        return nullptr;
    const auto [frames, count] = loading::frameRange(*reader.data, position - before, before + n);
    return frames != nullptr && count >= before + n ? frames : nullptr;
}

void LoopReader::readBlock(float* out, std::uint64_t n) {
    SONNARIUS_REALTIME_FUNCTION();
    constexpr std::uint64_t kChunk = 1024;
    float partner[2 * kChunk];
    while (n > 0) {
        if (crossfadeLength == 0 && inCrossfade == 0) chooseLoop();
        if (error != LoopError::None) {
            std::fill(out, out + 2 * n, 0.0f);
            return;
        }
        if (inCrossfade == 0 && position == crossfadeStart) {
            inCrossfade = 1;
            crossfadeCount = 0;
        }
        if (inCrossfade == 0) {
            std::uint64_t m = std::min(kChunk, n);
            // Ending the run exactly at crossfadeStart lets the equality test above catch the
            // change to the crossfade; one block may pass through several such stages.
            if (position < crossfadeStart) m = std::min(m, crossfadeStart - position);
            fetchBlock(position, m, out, 0);
            position += m;
            out += 2 * m;
            n -= m;
            continue;
        }
        const std::uint64_t m = std::min({kChunk, n, crossfadeLength - crossfadeCount});
        fetchBlock(position, m, out, 0);
        fetchBlock(reader.data->loops[loopIndex].start - crossfadeLength + crossfadeCount, m, partner, 1);
        blendCrossfade(out, partner, crossfadeCount, crossfadeLength, m);
        crossfadeCount += m;
        position += m;
        out += 2 * m;
        n -= m;
        endCrossfadeIfDone();
    }
}

}  // namespace sonnarius::engine::voice
