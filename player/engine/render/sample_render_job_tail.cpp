// The batched release-tail kernel: a released slot whose players all play nothing but their
// release layer, with frozen lanes, is rendered a block at a time straight from the layer's
// frames in memory (a copy, a sinc block or a two-point block per player, then one lane call for
// all of them). A slot with any player that does not fit is refused before anything is written,
// and the render job's other paths render it.
#include <algorithm>
#include <cmath>
#include <span>

#include "common/aes_ctr.h"
#include "common/pcm24.h"
#include "common/realtime.h"
#include "player/engine/kernels/filter_lanes.h"
#include "player/engine/kernels/repitch_kernels.h"
#include "player/engine/render/sample_render_job.h"
#include "player/engine/render/sample_render_worker.h"
#include "player/pages/page_pool.h"
#include "player/pages/source.h"
#include "player/samples/sample_reader.h"
#include "player/samples/snc2_decoder.h"

namespace sonnarius::engine::render {

namespace {

enum class Kernel : std::uint8_t { Copy, Sinc, TwoPoint };

struct Accepted {
    voice::Voice* voice = nullptr;
    std::size_t perspective = 0;
    Kernel kernel = Kernel::Copy;
    const float* frames = nullptr;  // interleaved stereo, frame `first` of the layer
    std::uint64_t first = 0;
    std::uint64_t need = 0;
    TailStaging staging = TailStaging::InPlace;
    snstream::Source* source = nullptr;
    const samples::SampleReader* reader = nullptr;
    float* staged = nullptr;  // this worker's staging row of the player
};

constexpr std::uint64_t kPcm24FrameBytes = 6;

// The reader of a Source whose audio is held counter-mode encrypted in memory (not coded), or null.
const samples::SampleReader* ctrReader(const snstream::Source& source) {
    const samples::SampleReader* r = source.sampleReader();
    if (r == nullptr || r->coded || r->keySchedule == nullptr) return nullptr;
    if ((r->residentCtr || r->encryptedBlocks) && !r->residentBuffer.empty()) return r;
    if (r->encryptedPlain && !r->encryptedStream.empty()) return r;
    return nullptr;
}

// Decrypts frames [first, first + need) of a counter-mode reader into `out` through `bytes`.
void stageCtr(const samples::SampleReader& r, std::uint64_t first, std::uint64_t need, std::uint8_t* bytes,
              float* out) {
    const std::uint64_t offset = first * kPcm24FrameBytes;
    const std::size_t length = static_cast<std::size_t>(need * kPcm24FrameBytes);
    if (r.encryptedPlain)
        aesCtrXor(*r.keySchedule, r.streamNonce.data(), offset, r.encryptedStream.data() + offset, bytes, length);
    else
        r.decryptCtrRange(offset, bytes, length);
    pcm24ToFloats(bytes, 2 * need, out);  // stereo: two samples a frame, as a page load decodes them
}

// Frames [first, first + need) of a coded Source from the thread's decoded blocks; a block not
// resident reads as silence and is requested and counted by the Source, as the frame path's are.
void stageSnc2(snstream::Source& source, std::uint64_t first, std::uint64_t need, float* out) {
    std::uint64_t f = first;
    const std::uint64_t end = first + need;
    while (f < end) {
        const snstream::DecodedBlockEntry& block = source.decodedBlock(f);
        const std::uint64_t at = f % kSnc2BlockSamples;
        const std::uint64_t take = std::min<std::uint64_t>(kSnc2BlockSamples - at, end - f);
        for (std::uint64_t i = 0; i < take; ++i) {
            out[2 * (f - first + i)] = block.left[at + i];
            out[2 * (f - first + i) + 1] = block.right[at + i];
        }
        f += take;
    }
}

// A coded layer is decoded again from its tables, past the thread's decoded blocks that staged it
// (a chunk-streamed one is left out: its chunks may not be resident). A counter-mode layer is
// compared with the frame path's reads of its pages where they are resident; an absent page
// would read as silence and be requested, so its frames are not compared.
void verifyStaged(const Accepted& a, float* scratch, std::size_t scratchValues, SampleJobCounters& counters) {
    const float* staged = a.staged;
    std::uint64_t compared = 0;
    bool differs = false;
    if (a.staging == TailStaging::Snc2) {
        const samples::SampleReader* r = a.source->sampleReader();
        if (r == nullptr || !r->coded || a.source->streamedInChunks()) return;
        if (a.need + samples::kSnc2FramesSlack > scratchValues) return;
        float* left = scratch;
        float* right = scratch + scratchValues;
        const std::size_t at = samples::decodeSnc2Frames(
            r->tables, r->snc2Cipher(), a.first, static_cast<std::size_t>(a.need), left, right, nullptr, nullptr);
        for (std::uint64_t f = 0; f < a.need && !differs; ++f)
            differs = left[at + f] != staged[2 * f] || right[at + f] != staged[2 * f + 1];
        compared = a.need;
    } else {
        const std::uint64_t firstPage = a.first / snstream::kPageFrames;
        const std::uint64_t lastPage = (a.first + a.need - 1) / snstream::kPageFrames;
        for (std::uint64_t p = firstPage; p <= lastPage; ++p)
            if (p >= a.source->pageCount() || a.source->state(p) != snstream::PageState::Resident) return;
        for (std::uint64_t f = 0; f < a.need && !differs; ++f) {
            float left = 0.0f, right = 0.0f;
            a.source->readFrame(a.first + f, left, right);
            differs = left != staged[2 * f] || right != staged[2 * f + 1];
        }
        compared = a.need;
    }
    counters.decodeVerifyFrames.fetch_add(compared, std::memory_order_relaxed);
    if (differs) counters.decodeVerifyMismatches.fetch_add(1, std::memory_order_relaxed);
}

// A player's fit for the kernel: accepted, refused for a reason the counters keep, or declined
// without counting (a sinc read that would start before the layer or reach past a page).
struct Fit {
    bool accepted = false;
    bool counted = true;
    TailRefusal reason = TailRefusal::NotReady;
};

Fit refusedFor(TailRefusal reason) { return Fit{false, true, reason}; }

// Whether player `p` (voice `v`) can render its next `n` frames through the kernel and, when it
// can, where its frames come from. A layer held counter-mode encrypted or coded is staged into
// `stageRow` after every player is accepted (nothing is written before that).
Fit fitPlayer(voice::Voice& v, std::size_t p, std::uint64_t n, std::uint32_t dspFlags, float* stageRow, Accepted& a) {
    if (v.state != voice::kReleasing || v.oneShot != 0 || !v.pastReleaseCrossfade() || !(v.pitch > 0.0) ||
        v.pitch > voice::kMaxReleaseBlockPitch || v.modulation == 0 || v.lane.frozen == 0 ||
        v.releaseLayer == nullptr || v.releaseLayer->channels != 2)
        return refusedFor(TailRefusal::NotReady);
    const loading::SampleData& rel = *v.releaseLayer;
    const std::uint64_t cue = rel.cue;
    const auto s = static_cast<std::uint64_t>(v.releasePosition) + cue;
    a.voice = &v;
    a.perspective = p;
    std::uint64_t need = 0;
    if (v.pitch == 1.0) {
        a.kernel = Kernel::Copy;
        need = n;
        a.first = s;
    } else if (v.releaseTwoPoint == 0 && v.releaseLinear == 0) {
        a.kernel = Kernel::Sinc;
        need = static_cast<std::uint64_t>(std::ceil(static_cast<double>(n) * v.pitch)) + 14;
        if (s < 5 || need > SampleRenderWorker::kTailStageFrames) return Fit{false, false, TailRefusal::None};
        a.first = s - 5;
    } else {
        a.kernel = Kernel::TwoPoint;
        need = static_cast<std::uint64_t>(std::ceil(static_cast<double>(n) * v.pitch)) + 3;
        if (need > SampleRenderWorker::kTailStageFrames) return refusedFor(TailRefusal::NotReady);
        a.first = s;
    }
    const std::uint64_t frames = loading::frameCount(rel);
    if (frames < cue || static_cast<double>(frames - cue) < v.releasePosition + static_cast<double>(need) + 1.0)
        return refusedFor(TailRefusal::Remaining);
    a.need = need;
    snstream::Source* source = rel.source.get();
    if ((dspFlags & dsp_bit::kTailKernelStaging) != 0 && source != nullptr && source->channels() == 2 &&
        source->bits() == 24 && 2 * 3 * (need + 16) <= SampleRenderWorker::kTailStageBytes) {
        if (source->snc2()) {
            a.staging = TailStaging::Snc2;
        } else if (const samples::SampleReader* r = ctrReader(*source)) {
            a.staging = TailStaging::Ctr;
            a.reader = r;
        }
        if (a.staging != TailStaging::InPlace) {
            if (source->frames() < a.first + need) return refusedFor(TailRefusal::RangeCompact);
            a.source = source;
            a.staged = stageRow;
            a.frames = a.staged;
            return Fit{true, false, TailRefusal::None};
        }
    }
    // In place: resident frames, or one page of float frames that this pass may read.
    const auto [range, available] = loading::frameRange(rel, a.first, need);
    if (range == nullptr || available < need) return refusedFor(TailRefusal::RangeCompact);
    a.frames = range;
    return Fit{true, false, TailRefusal::None};
}

// Staging, then (`verify`) the staged frames against a second read of the same frames that does
// not come the staging's way: one mismatch per player at its first difference.
void stageAccepted(std::span<Accepted> accepted, SampleRenderWorker& w, bool verify, SampleJobCounters& counters) {
    for (Accepted& a : accepted) {
        if (a.staging == TailStaging::InPlace) continue;
        if (a.staging == TailStaging::Ctr) {
            stageCtr(*a.reader, a.first, a.need, w.tailBytes.data(), a.staged);
            counters.kernelCtrPlayers.fetch_add(1, std::memory_order_relaxed);
        } else {
            stageSnc2(*a.source, a.first, a.need, a.staged);
            counters.kernelSnc2Players.fetch_add(1, std::memory_order_relaxed);
        }
        if (verify) verifyStaged(a, w.tailVerify.data(), SampleRenderWorker::kTailVerifyValues, counters);
    }
}

// One accepted player's block into `left` and `right`, at its release gain, and its position moved
// on; the lanes come after. True when it took the sinc kernel.
bool renderTailPlayer(const Accepted& a, SampleRenderWorker& w, const kernels::RepitchTables& tables, std::uint64_t n,
                      float* left, float* right) {
    voice::Voice& v = *a.voice;
    const double gain = v.releaseGain;
    const std::uint64_t cue = v.releaseLayer->cue;
    bool sinc = false;
    if (a.kernel == Kernel::Copy) {
        for (std::uint64_t f = 0; f < n; ++f) {
            left[f] = static_cast<float>(a.frames[2 * f] * gain);
            right[f] = static_cast<float>(a.frames[2 * f + 1] * gain);
        }
        v.releasePosition += static_cast<double>(n);
    } else {
        // Positions accumulate as the frame path's reads do, relative to the staged frames, so
        // that each frame splits into the same integer and fraction.
        double offsets[kernels::kMaxSubBlockFrames];
        double position = v.releasePosition;
        for (std::uint64_t f = 0; f < n; ++f) {
            offsets[f] = (static_cast<double>(cue) + position) - static_cast<double>(a.first);
            position += v.pitch;
        }
        if (a.kernel == Kernel::Sinc) {
            const kernels::SincTable& table = kernels::selectRepitchKernel(v.releaseRing.cache, tables, v.pitch);
            kernels::sincInterpolateBlock(tables, table, a.frames, 0, 0, offsets, static_cast<int>(n), left, right);
            sinc = true;
        } else {
            float* planar = w.context.scratch.stage.data();
            const std::uint64_t need = static_cast<std::uint64_t>(std::ceil(static_cast<double>(n) * v.pitch)) + 3;
            for (std::uint64_t f = 0; f < need; ++f) {
                planar[f] = a.frames[2 * f];
                planar[need + f] = a.frames[2 * f + 1];
            }
            kernels::linearInterpolateBlock(tables, planar, planar + need, 0, 0, offsets, static_cast<int>(n), left,
                                            right);
        }
        for (std::uint64_t f = 0; f < n; ++f) {
            left[f] = static_cast<float>(left[f] * gain);
            right[f] = static_cast<float>(right[f] * gain);
        }
        v.releasePosition = position;
    }
    v.releaseFramesPlayed += n;
    v.releaseRing.count = 0;  // the frame path refills its window from the new position
    return sinc;
}

}  // namespace

bool SampleRenderJob::tryTailKernel(Worker& w, std::uint16_t index, std::uint64_t n, bool fadingForm) noexcept {
    voice::VoiceSlot& slot = players_.pool().slot(index);
    // A fading slot is the frame path's; that path borrows this block form for it (fadingForm)
    // while the whole block lies inside the fade, and renders the fade's last block frame by frame.
    // Miss-level accounting does not keep a slot from the kernel: the kernel's block peaks feed it
    // as the other paths' do, and a coded block that was not ready counts as a lost read.
    if ((options_.dspFlags & dsp_bit::kTailKernel) == 0 || slot.held != 0 || (slot.fading != 0) != fadingForm ||
        slot.alternativeKind != 0 || (fadingForm && slot.fadeFramesLeft < static_cast<std::int64_t>(n)))
        return false;
    std::array<Accepted, voice::kPerspectives> accepted{};
    int count = 0;
    for (std::size_t p = 0; p < voice::kPerspectives; ++p) {
        voice::Voice* v = players_.player(index, p);
        if (v == nullptr) continue;
        Accepted& a = accepted[static_cast<std::size_t>(count)];
        float* stageRow = &w.tailStage[static_cast<std::size_t>(count) * 2 * Worker::kTailStageFrames];
        const Fit fit = fitPlayer(*v, p, n, options_.dspFlags, stageRow, a);
        if (fit.accepted) {
            ++count;
            continue;
        }
        if (fit.counted && !fadingForm)
            counters_.kernelRefusals[static_cast<std::size_t>(fit.reason)].fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    if (count == 0) return false;
    const bool verify =
        options_.heldBlockVerify || (options_.profiling && (options_.dspFlags & dsp_bit::kNoKernelReasons) == 0);
    const std::span<Accepted> taken(accepted.data(), static_cast<std::size_t>(count));
    stageAccepted(taken, w, verify, counters_);
    kernels::FilterLane* lanes[voice::kPerspectives];
    float* lefts[voice::kPerspectives];
    float* rights[voice::kPerspectives];
    std::uint64_t sinc = 0;
    for (int i = 0; i < count; ++i) {
        const Accepted& a = accepted[static_cast<std::size_t>(i)];
        lefts[i] = w.left(a.perspective);
        rights[i] = w.right(a.perspective);
        if (renderTailPlayer(a, w, players_.tables(), n, lefts[i], rights[i])) ++sinc;
        lanes[i] = &a.voice->lane;
    }
    kernels::processFilterLanesA(lanes, lefts, rights, count, static_cast<int>(n), options_.lowpassLanes,
                                 players_.tables().avx2());
    std::array<bool, voice::kPerspectives> used{};
    for (const Accepted& a : taken) used[a.perspective] = true;
    if (fadingForm) {
        finishFadingBlock(w, slot, used, n);
    } else {
        finishBlock(w, slot, used, n);
    }
    for (const Accepted& a : taken) {
        voice::Voice& v = *a.voice;
        const std::uint64_t frames = loading::frameCount(*v.releaseLayer);
        if (v.releasePosition >= static_cast<double>(frames - v.releaseLayer->cue)) v.end();
    }
    if (fadingForm) {
        endFadeIfDone(index);
        counters_.fadingBlockSlots.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    ++w.tally.kernelSlots;
    w.tally.kernelPlayers += static_cast<std::uint64_t>(count);
    w.tally.kernelSincPlayers += sinc;
    return true;
}

}  // namespace sonnarius::engine::render
