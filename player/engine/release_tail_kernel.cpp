// The batched release-tail kernel: a released slot whose players all play nothing but their
// release layer, with frozen lanes, is rendered a block at a time straight from the layer's
// frames in memory (a copy, a sinc block or a two-point block per player, then one lane call for
// all of them). A slot with any player that does not fit is refused before anything is written,
// and the render job's other paths render it.
#include <algorithm>
#include <cmath>

#include "common/realtime.h"
#include "player/engine/filter_lanes.h"
#include "player/engine/repitch_kernels.h"
#include "player/engine/sample_render_job.h"
#include "player/engine/sample_render_worker.h"

namespace sonnarius::engine {

namespace {

enum class Kernel : std::uint8_t { Copy, Sinc, TwoPoint };

struct Accepted {
    Voice* voice = nullptr;
    std::size_t perspective = 0;
    Kernel kernel = Kernel::Copy;
    const float* frames = nullptr;  // interleaved stereo, frame `first` of the layer
    std::uint64_t first = 0;
};

}  // namespace

bool SampleRenderJob::tryTailKernel(Worker& w, std::uint16_t index, std::uint64_t n, bool fadingForm) noexcept {
    VoiceSlot& slot = players_.pool().slot(index);
    // A fading slot is the frame path's; that path borrows this block form for it (fadingForm)
    // while the whole block lies inside the fade, and renders the fade's last block frame by frame.
    if ((options_.dspFlags & dsp_bit::kTailKernel) == 0 || slot.held != 0 || (slot.fading != 0) != fadingForm ||
        slot.alternativeKind != 0 || (fadingForm && slot.fadeFramesLeft < static_cast<std::int64_t>(n)))
        return false;
    auto refuse = [&](TailRefusal reason) {
        if (!fadingForm)
            counters_.kernelRefusals[static_cast<std::size_t>(reason)].fetch_add(1, std::memory_order_relaxed);
        return false;
    };
    std::array<Accepted, kPerspectives> accepted{};
    int count = 0;
    for (std::size_t p = 0; p < kPerspectives; ++p) {
        Voice* v = players_.player(index, p);
        if (v == nullptr) continue;
        if (v->state != kReleasing || v->oneShot != 0 || !v->pastReleaseCrossfade() || !(v->pitch > 0.0) ||
            v->pitch > 2.0 || v->modulation == 0 || v->lane.frozen == 0 || v->releaseLayer == nullptr ||
            v->releaseLayer->channels != 2)
            return refuse(TailRefusal::NotReady);
        const SampleData& rel = *v->releaseLayer;
        const std::uint64_t cue = rel.cue;
        const auto s = static_cast<std::uint64_t>(v->releasePosition) + cue;
        Accepted a;
        a.voice = v;
        a.perspective = p;
        std::uint64_t need = 0;
        if (v->pitch == 1.0) {
            a.kernel = Kernel::Copy;
            need = n;
            a.first = s;
        } else if (v->twoPoint == 0 && v->releaseLinear == 0) {
            a.kernel = Kernel::Sinc;
            need = static_cast<std::uint64_t>(std::ceil(static_cast<double>(n) * v->pitch)) + 14;
            if (s < 5 || need > 544) return false;
            a.first = s - 5;
        } else {
            a.kernel = Kernel::TwoPoint;
            need = static_cast<std::uint64_t>(std::ceil(static_cast<double>(n) * v->pitch)) + 3;
            if (need > 544) return refuse(TailRefusal::NotReady);
            a.first = s;
        }
        const std::uint64_t frames = loading::frameCount(rel);
        if (frames < cue || static_cast<double>(frames - cue) < v->releasePosition + static_cast<double>(need) + 1.0)
            return refuse(TailRefusal::Remaining);
        // In place: resident frames, or one page of float frames that this pass may read.
        const auto [range, available] = loading::frameRange(rel, a.first, need);
        if (range == nullptr || available < need) return refuse(TailRefusal::RangeCompact);
        a.frames = range;
        accepted[static_cast<std::size_t>(count++)] = a;
    }
    if (count == 0) return false;

    FilterLane* lanes[kPerspectives];
    float* lefts[kPerspectives];
    float* rights[kPerspectives];
    std::uint64_t sinc = 0;
    for (int i = 0; i < count; ++i) {
        Accepted& a = accepted[static_cast<std::size_t>(i)];
        Voice& v = *a.voice;
        float* left = w.left(a.perspective);
        float* right = w.right(a.perspective);
        const double gain = v.releaseGain;
        const std::uint64_t cue = v.releaseLayer->cue;
        if (a.kernel == Kernel::Copy) {
            for (std::uint64_t f = 0; f < n; ++f) {
                left[f] = static_cast<float>(a.frames[2 * f] * gain);
                right[f] = static_cast<float>(a.frames[2 * f + 1] * gain);
            }
            v.releasePosition += static_cast<double>(n);
        } else {
            // Positions accumulate as the frame path's reads do, relative to the staged frames, so
            // that each frame splits into the same integer and fraction.
            double offsets[kBlock];
            double position = v.releasePosition;
            for (std::uint64_t f = 0; f < n; ++f) {
                offsets[f] = (static_cast<double>(cue) + position) - static_cast<double>(a.first);
                position += v.pitch;
            }
            if (a.kernel == Kernel::Sinc) {
                const SincTable& table = selectRepitchKernel(v.releaseRing.cache, players_.tables(), v.pitch);
                sincInterpolateBlock(players_.tables(), table, a.frames, 0, 0, offsets, static_cast<int>(n), left,
                                     right);
                ++sinc;
            } else {
                float* planar = w.context.scratch.stage.data();
                const std::uint64_t need = static_cast<std::uint64_t>(std::ceil(static_cast<double>(n) * v.pitch)) + 3;
                for (std::uint64_t f = 0; f < need; ++f) {
                    planar[f] = a.frames[2 * f];
                    planar[need + f] = a.frames[2 * f + 1];
                }
                linearInterpolateBlock(players_.tables(), planar, planar + need, 0, 0, offsets, static_cast<int>(n),
                                       left, right);
            }
            for (std::uint64_t f = 0; f < n; ++f) {
                left[f] = static_cast<float>(left[f] * gain);
                right[f] = static_cast<float>(right[f] * gain);
            }
            v.releasePosition = position;
        }
        v.releaseFramesPlayed += n;
        v.releaseRing.count = 0;  // the frame path refills its window from the new position
        lanes[i] = &v.lane;
        lefts[i] = left;
        rights[i] = right;
    }
    processFilterLanesA(lanes, lefts, rights, count, static_cast<int>(n), true, players_.tables().avx2());
    std::array<bool, kPerspectives> used{};
    for (int i = 0; i < count; ++i) used[accepted[static_cast<std::size_t>(i)].perspective] = true;
    if (fadingForm) {
        finishFadingBlock(w, slot, used, n);
    } else {
        finishBlock(w, slot, used, n);
    }
    for (int i = 0; i < count; ++i) {
        Voice& v = *accepted[static_cast<std::size_t>(i)].voice;
        const std::uint64_t frames = loading::frameCount(*v.releaseLayer);
        if (v.releasePosition >= static_cast<double>(frames - v.releaseLayer->cue)) v.end();
    }
    if (fadingForm) {
        endFadeIfDone(index);
        counters_.fadingBlockSlots.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    counters_.kernelSlots.fetch_add(1, std::memory_order_relaxed);
    counters_.kernelPlayers.fetch_add(static_cast<std::uint64_t>(count), std::memory_order_relaxed);
    counters_.kernelSincPlayers.fetch_add(sinc, std::memory_order_relaxed);
    return true;
}

}  // namespace sonnarius::engine
