/*
 * Renders the active sample slots of one pass, each worker adding into its own bus of six floats a
 * frame. A slot first gets its pending start and release, then goes to the first path that accepts
 * it: the tail kernel, the held block, the release block or, as the fallback, frame by frame.
 * Afterwards failed loops and quiet tails are ended and the players' states are mirrored for the
 * pool. Workers share the slot cursor, the finish count, the counters and the record of the first
 * loop error, all atomic.
 */
#include "player/engine/sample_render_job.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/realtime.h"
#include "player/engine/enclosure_state.h"
#include "player/engine/filter_lanes.h"
#include "player/engine/repitch_kernels.h"
#include "player/engine/sample_render_worker.h"
#include "player/engine/sub_blocks.h"

namespace sonnarius::engine {

namespace {

// An empty swell state passes frames unchanged: skipping it changes no bit.
inline bool swellTransparent(const SwellRamp& s) {
    // Unity coefficients alone are not enough: leftover filter state would still ring into the
    // output, and a running ramp is about to move the coefficients.
    return s.framesLeft == 0 && s.b0 == 1.0 && s.b1 == 0.0 && s.b2 == 0.0 && s.a1 == 0.0 && s.a2 == 0.0 &&
           s.gainForDsp == 1.0f && s.state[0] == 0.0 && s.state[1] == 0.0 && s.state[2] == 0.0 && s.state[3] == 0.0;
}

// Compares bits, not values: 0.0 and -0.0 count as different, while two NaNs with the same bits
// count as equal.
bool frameDiffers(float a, float b) { return std::memcmp(&a, &b, sizeof(float)) != 0; }

}  // namespace

const char* renderPathName(int path) {
    if (path == 1) return "borrow";
    if (path == 2) return "copy";
    return "direct";
}

SampleRenderJob::SampleRenderJob(SlotPlayers& players, const SampleJobOptions& options, std::uint32_t workers)
    : players_(players), options_(options), lastPath_(players.pool().slotCount(), RenderPathTaken::None) {
    workers = std::clamp<std::uint32_t>(workers, 1, kMaxRenderWorkers);
    for (std::uint32_t i = 0; i < workers; ++i) {
        // The minimum keeps the context index within what the players were set up with: for
        // players set up for 4 workers, worker 4 and any above it take context 4.
        auto w = std::make_unique<Worker>(players, std::min(i, players.engineThreadScratch()));
        w->index = i;
        // Raw room for one voice per perspective, with no constructor run. It is filled by
        // whole-voice assignment, and only when block verification is on.
        w->copyStore.reset(static_cast<Voice*>(::operator new(sizeof(Voice) * kPerspectives)));
        for (std::size_t p = 0; p < kPerspectives; ++p) w->copies[p] = w->copyStore.get() + p;
        workers_.push_back(std::move(w));
        busStore_.emplace_back(kMaxSubBlockFrames * 6, 0.0f);
        busPointers_.push_back(busStore_.back().data());
    }
}

SampleRenderJob::~SampleRenderJob() = default;

const char* SampleRenderJob::firstLoopError(std::int32_t& rank, std::int32_t& pipe) const {
    // The acquire pairs with the release exchange in afterSlot, so once a kind is seen, the rank
    // and pipe stored before it are visible too. Without an error the two outputs are left
    // untouched.
    const auto kind = static_cast<LoopError>(loopErrorKind_.load(std::memory_order_acquire));
    if (kind == LoopError::None) return nullptr;
    rank = loopErrorRank_.load(std::memory_order_relaxed);
    pipe = loopErrorPipe_.load(std::memory_order_relaxed);
    return loopErrorText(kind);
}

void SampleRenderJob::render(std::uint32_t worker, std::uint32_t workers, std::uint64_t frames) noexcept {
    SONNARIUS_REALTIME_FUNCTION();
    if (worker >= workers_.size()) return;
    Worker& w = *workers_[worker];
    snstream::RenderStatsScope stats(w.scope);
    w.bus = busStore_[worker].data();
    // The scratch rows hold kBlock frames, so a longer request is cut here; the caller must not
    // expect frames beyond that.
    const std::uint64_t n = std::min<std::uint64_t>(frames, kBlock);
    // Slots add to the bus instead of overwriting it, so it must start from silence, also when no
    // slot is active.
    std::fill(w.bus, w.bus + n * 6, 0.0f);
    const auto active = players_.pool().activeSlots();
    const std::uint64_t count = active.size();
    std::uint32_t rendered = 0;
    if ((options_.dspFlags & dsp_bit::kDynamicShares) != 0 && workers >= 2) {
        for (;;) {
            // Each claim takes six entries. With 14 active slots the claims start at 0, 6 and 12,
            // the last covering two slots, and a claim of 18 ends the loop. The cursor thus runs
            // past the count and has to be rewound before the next pass.
            const std::uint64_t k = cursor_.fetch_add(6, std::memory_order_relaxed);
            if (k >= count) break;
            for (std::uint64_t a = k; a < std::min(k + 6, count); ++a) {
                if (a + 1 < std::min(k + 6, count)) prefetchReleaseBytes(active[a + 1], n);
                renderSlot(w, active[a], n);
                if (gatherPass_)
                    gatherSlotBands(*gathering_, worker, a, active[a], players_.pool().slot(active[a]), *bands_);
                ++rendered;
            }
        }
        // The last worker of the pass rewinds the cursor; the next pass starts after the
        // coordinator has seen every worker finish.
        if (finished_.fetch_add(1, std::memory_order_acq_rel) + 1 == workers) {
            // This needs each of the `workers` callers to pass here once per pass; if one stayed
            // away, the cursor would remain past the end and the next pass would render nothing.
            // Relaxed stores are enough because the coordinator orders the passes.
            cursor_.store(0, std::memory_order_relaxed);
            finished_.store(0, std::memory_order_relaxed);
        }
    } else {
        // Contiguous shares that meet without gap or overlap: 10 slots over 3 workers give 0 to 3,
        // 3 to 6 and 6 to 10, each end exclusive.
        const std::uint64_t from = count * worker / workers, to = count * (worker + 1) / workers;
        for (std::uint64_t a = from; a < to; ++a) {
            if (a + 1 < to) prefetchReleaseBytes(active[a + 1], n);
            renderSlot(w, active[a], n);
            if (gatherPass_)
                gatherSlotBands(*gathering_, worker, a, active[a], players_.pool().slot(active[a]), *bands_);
            ++rendered;
        }
    }
    (void)rendered;
}

void SampleRenderJob::renderSlot(Worker& w, std::uint16_t index, std::uint64_t n) noexcept {
    VoiceSlot& slot = players_.pool().slot(index);
    // The start comes before the release so that a note pressed and let go between two passes has
    // players to release. Both run before the idle test, which would otherwise skip a slot that is
    // only about to sound.
    if (slot.pendingStart != 0) players_.startPlayers(index, w.context);
    if (slot.pendingRelease != 0) players_.release(index, w.context);
    lastPath_[index] = RenderPathTaken::None;
    if (players_.isIdle(index)) return;
    for (std::size_t p = 0; p < kPerspectives; ++p) {
        // Pages may have been unpinned since the last pass: no window survives into a new one.
        if (Voice* v = players_.player(index, p)) {
            v->releaseReader.window.clear();
            v->pairIndex = -1;
            if (v->loopReady != 0) v->loopReader.reader.window.clear();
            if (v->pendingReady != 0) v->pendingReader.reader.window.clear();
        }
    }
    // The level is the one left by the previous pass. The flag is set before a path is chosen, so
    // whichever path renders the slot sees it, and nothing in this file takes it back.
    if (options_.releaseLinear > 0.0 && slot.held == 0 && slot.alternativeKind == 0 &&
        slot.level < options_.releaseLinear) {
        for (std::size_t p = 0; p < kPerspectives; ++p)
            if (Voice* v = players_.player(index, p); v != nullptr && v->state == kReleasing) v->releaseLinear = 1;
    }
    const bool held = slot.held != 0;
    // The order matters: the held and release block attempts refuse before they render or change a
    // voice, so the next path starts from the same state. The frame path has no conditions and
    // must stay last.
    if (tryTailKernel(w, index, n)) {
        lastPath_[index] = RenderPathTaken::TailKernel;
    } else if (tryHeldBlock(w, index, n)) {
        lastPath_[index] = RenderPathTaken::HeldBlock;
        counters_.heldBlockSlots.fetch_add(1, std::memory_order_relaxed);
    } else if (tryReleaseBlock(w, index, n)) {
        lastPath_[index] = RenderPathTaken::ReleaseBlock;
        counters_.releaseBlockSlots.fetch_add(1, std::memory_order_relaxed);
    } else {
        renderFrames(w, index, n);
        lastPath_[index] = RenderPathTaken::Frames;
        counters_.frameSlots.fetch_add(1, std::memory_order_relaxed);
        if (held) counters_.heldFrameSlots.fetch_add(1, std::memory_order_relaxed);
    }
    afterSlot(w, index);
    // Listed after afterSlot, so the hints see the players as this pass leaves them, without those
    // just ended by a loop error.
    if (hintLists_ != nullptr && slot.held != 0)
        listForHints(*hintLists_, w.index, index, slot, *hintSetup_, *hintPrefetch_);
}

// Only reads the next slot of this worker's range, which another worker may be rendering under
// dynamic shares: it changes nothing.
void SampleRenderJob::prefetchReleaseBytes(std::uint16_t index, std::uint64_t n) noexcept {
    if ((options_.dspFlags & dsp_bit::kNoReleaseBytePrefetch) != 0) return;
    const VoiceSlot& slot = players_.pool().slot(index);
    // A held slot reads no release yet, and with a start pending the players still show the state
    // from before that start.
    if (slot.held != 0 || slot.pendingStart != 0) return;
    for (std::size_t p = 0; p < kPerspectives; ++p) {
        const Voice* v = players_.player(index, p);
        if (v == nullptr || v->state != kReleasing || v->releaseLayer == nullptr) continue;
        const SampleData& rel = *v->releaseLayer;
        if (rel.source || rel.channels != 2 || rel.frames.empty()) continue;  // resident frames only
        const auto first = static_cast<std::size_t>(v->releasePosition) + rel.cue;
        // Above pitch 1 a block consumes more source frames than it puts out, so twice as many are
        // asked for, plus four spare. With n = 256 and pitch 1.5 that is 516 frames, or 4128 bytes
        // of stereo floats. This is a hint only, so a wrong length costs time, not sound.
        const std::size_t frames = v->pitch > 1.0 ? 2 * n : n;
        constexpr std::size_t kFrameBytes = 2 * sizeof(float);
        prefetchSampleBytes(reinterpret_cast<const std::uint8_t*>(rel.frames.data()), rel.frames.size() * sizeof(float),
                            first * kFrameBytes, frames * kFrameBytes + 4 * kFrameBytes);
    }
}

void SampleRenderJob::afterSlot(Worker& /*w*/, std::uint16_t index) {
    VoiceSlot& slot = players_.pool().slot(index);
    for (std::size_t p = 0; p < kPerspectives; ++p) {
        Voice* v = players_.player(index, p);
        if (v == nullptr || !v->loopFailed() || v->state == kIdle) continue;
        // A layer whose loops cannot be played ends its player, not the process.
        const LoopError kind = v->loopReader.error;
        // The error kind was copied above, so the report does not depend on what end() leaves in
        // the reader.
        v->end();
        counters_.loopErrors.fetch_add(1, std::memory_order_relaxed);
        std::uint8_t none = 0;
        // Only the first error is kept for reporting; later ones just raise the counter. Rank and
        // pipe must be stored before the kind, because the kind is what tells the reader that they
        // are there.
        if (loopErrorKind_.load(std::memory_order_relaxed) == 0) {
            loopErrorRank_.store(slot.rank, std::memory_order_relaxed);
            loopErrorPipe_.store(slot.pipe, std::memory_order_relaxed);
            loopErrorKind_.compare_exchange_strong(none, static_cast<std::uint8_t>(kind), std::memory_order_release);
        }
    }
    // Quiet-tail culling.
    bool tail = false, allPast = true;
    for (std::size_t p = 0; p < kPerspectives; ++p) {
        Voice* v = players_.player(index, p);
        if (v == nullptr || v->state == kIdle) continue;
        tail = true;
        // One player still in its crossfade is enough to keep the whole slot from being culled.
        allPast = allPast && v->pastReleaseCrossfade();
    }
    if ((options_.dspFlags & dsp_bit::kQuietTail) != 0 && options_.quietTail > 0.0 && slot.held == 0 &&
        slot.alternativeKind == 0 && slot.fading == 0 && slot.level < options_.quietTail && tail && allPast) {
        // Three quiet blocks in a row are needed: the third ends the players, and any block that
        // misses a condition starts the count again, so a brief dip in level does not cut a tail.
        if (++slot.silentBlocks >= 3) {
            for (std::size_t p = 0; p < kPerspectives; ++p)
                if (Voice* v = players_.player(index, p)) v->end();
            slot.silentBlocks = 0;
            counters_.culled.fetch_add(1, std::memory_order_relaxed);
        }
    } else {
        slot.silentBlocks = 0;
    }
    // Comes last so that the record the pool rules read already shows the players ended above.
    players_.mirror(index);
}

// Takes the slot only when every sounding player qualifies; a single one that does not sends them
// all to another path. The checks finish before any rendering, since a refusal halfway would leave
// some voices advanced and others not.
bool SampleRenderJob::tryHeldBlock(Worker& w, std::uint16_t index, std::uint64_t n) noexcept {
    VoiceSlot& slot = players_.pool().slot(index);
    if (!options_.heldBlock || slot.held == 0 || slot.fading != 0 || slot.alternativeKind != 0) return false;
    std::array<bool, kPerspectives> used{};
    bool any = false;
    for (std::size_t p = 0; p < kPerspectives; ++p) {
        Voice* v = players_.player(index, p);
        if (v == nullptr || v->state == kIdle) continue;
        if (v->state != kHeld || v->oneShot != 0 || v->loopReady == 0 || v->modulation == 0 || v->lane.frozen != 0 ||
            v->main->channels != 2 || v->mainRingFill() >= 9 || v->loopFailed() || v->switchActive())
            return false;
        const double pitch = v->lane.params[FilterLane::kPitch];
        // Written as a negated range so that a NaN pitch is refused as well.
        if (!(pitch > 0.0 && pitch <= 4.0)) return false;
        if (v->lane.rampFrames > 0) {
            const double target = v->lane.targets[FilterLane::kPitch];
            if (!(target > 0.0 && target <= 4.0)) return false;
            // Both ends of the ramp must lie clearly on the same side of 1: 1.01 to 1.02 is
            // accepted, 0.999 to 1.001 is refused, and so is a ramp that starts at exactly 1.
            const bool up = pitch > 1.0001 && target > 1.0001, down = pitch < 0.9999 && target < 0.9999;
            if (!up && !down) return false;  // a ramp may not cross 1 inside a block
        }
        used[p] = true;
        any = true;
    }
    if (!any) return false;
    // The copies must be taken before the voices advance, because the check replays the same block
    // from the same starting state.
    if (options_.heldBlockVerify)
        for (std::size_t p = 0; p < kPerspectives; ++p)
            if (used[p]) *w.copies[p] = *players_.player(index, p);
    FilterLane* lanes[kPerspectives];
    float* lefts[kPerspectives];
    float* rights[kPerspectives];
    int laneCount = 0;
    for (std::size_t p = 0; p < kPerspectives; ++p) {
        if (!used[p]) continue;
        Voice* v = players_.player(index, p);
        // True means the frames have already been through the lane filter. On false they are still
        // unfiltered, and one of the two branches below must filter them exactly once.
        if (v->renderHeldBlock(w.context, w.left(p), w.right(p), n, options_.heldFuse, true)) {
            counters_.fusedPlayers.fetch_add(1, std::memory_order_relaxed);
            v->pitch = v->lane.params[FilterLane::kPitch];
        } else if (v->lane.rampFrames > 0) {
            // While the lane ramps, its parameters change with every frame, so it is stepped and
            // applied one frame at a time. Steady lanes are collected instead and filtered
            // together in one call after the loop.
            for (std::uint64_t f = 0; f < n; ++f) {
                v->lane.rampStep();
                float frame[2] = {w.left(p)[f], w.right(p)[f]};
                v->lane.processFrame(frame);
                w.left(p)[f] = frame[0];
                w.right(p)[f] = frame[1];
            }
            v->pitch = v->lane.params[FilterLane::kPitch];
        } else {
            lanes[laneCount] = &v->lane;
            lefts[laneCount] = w.left(p);
            rights[laneCount] = w.right(p);
            ++laneCount;
        }
    }
    if (laneCount > 0)
        processFilterLanesB(lanes, lefts, rights, laneCount, static_cast<int>(n), true, players_.tables().avx2());
    if (options_.heldBlockVerify) verifyBlock(w, index, used, n);
    finishBlock(w, slot, used, n);
    return true;
}

bool SampleRenderJob::tryReleaseBlock(Worker& w, std::uint16_t index, std::uint64_t n) noexcept {
    VoiceSlot& slot = players_.pool().slot(index);
    if (!options_.releaseBlock || slot.held != 0 || slot.fading != 0 || slot.alternativeKind != 0) return false;
    std::array<bool, kPerspectives> used{};
    bool crossfading = false;
    for (std::size_t p = 0; p < kPerspectives; ++p) {
        Voice* v = players_.player(index, p);
        if (v == nullptr || v->state == kIdle) continue;
        if (v->pastReleaseCrossfade()) {
            const SampleData& rel = *v->releaseLayer;
            const double frames = static_cast<double>(loading::frameCount(rel));
            const double x = static_cast<double>(rel.cue) + v->releasePosition;
            // Source frames the block will consume. At n = 256 and pitch 1.5 that is 384, so more
            // than 394 frames must remain after x; a tail closer to its end is refused here and
            // left to the frame path.
            const double span = static_cast<double>(n) * v->pitch;
            if (v->oneShot != 0 || v->modulation == 0 || v->lane.frozen == 0 || rel.channels != 2 ||
                !(v->pitch > 0.0 && v->pitch <= 2.0) || v->pairReads != 0 || !(span + 10.0 < frames - x) || x < 6.0 ||
                std::ceil(span) > 544.0)
                return false;
        } else if (v->canRenderReleaseBlock(n)) {
            crossfading = true;
        } else {
            return false;
        }
        used[p] = true;
    }
    // At least one player must still be crossfading. A slot with nothing but plain tails has
    // already been offered to the tail kernel and goes on to the frame path.
    if (!crossfading) return false;
    if (options_.heldBlockVerify)
        for (std::size_t p = 0; p < kPerspectives; ++p)
            if (used[p]) *w.copies[p] = *players_.player(index, p);
    FilterLane* lanes[kPerspectives];
    float* lefts[kPerspectives];
    float* rights[kPerspectives];
    int laneCount = 0;
    for (std::size_t p = 0; p < kPerspectives; ++p) {
        if (!used[p]) continue;
        Voice* v = players_.player(index, p);
        v->renderReleaseBlock(w.context, w.left(p), w.right(p), n);
        // Every used lane joins the shared filter call below, players past their crossfade
        // included, so renderReleaseBlock must hand over unfiltered frames.
        lanes[laneCount] = &v->lane;
        lefts[laneCount] = w.left(p);
        rights[laneCount] = w.right(p);
        ++laneCount;
    }
    processFilterLanesA(lanes, lefts, rights, laneCount, static_cast<int>(n), true, players_.tables().avx2());
    if (options_.heldBlockVerify) verifyBlock(w, index, used, n);
    finishBlock(w, slot, used, n);
    return true;
}

void SampleRenderJob::verifyBlock(Worker& w, std::uint16_t index, const std::array<bool, kPerspectives>& used,
                                  std::uint64_t n) {
    (void)index;
    // Replays the block on the copies through renderFrame and compares bit by bit, before any
    // swell is applied. A frame counts as one mismatch even if both channels differ, and the
    // block's own output is kept either way.
    for (std::size_t p = 0; p < kPerspectives; ++p) {
        if (!used[p]) continue;
        Voice& copy = *w.copies[p];
        copy.use = nullptr;  // the copy gives back nothing and moves no window
        std::uint64_t mismatches = 0;
        for (std::uint64_t f = 0; f < n; ++f) {
            float frame[2];
            copy.renderFrame(w.context, frame);
            if (frameDiffers(frame[0], w.left(p)[f]) || frameDiffers(frame[1], w.right(p)[f])) ++mismatches;
        }
        counters_.verifyFrames.fetch_add(n, std::memory_order_relaxed);
        counters_.verifyMismatches.fetch_add(mismatches, std::memory_order_relaxed);
    }
}

void SampleRenderJob::finishBlock(Worker& w, VoiceSlot& slot, const std::array<bool, kPerspectives>& used,
                                  std::uint64_t n) {
    int rows = 0;
    for (std::size_t p = 0; p < kPerspectives; ++p) {
        if (!used[p]) continue;
        float* left = w.left(p);
        float* right = w.right(p);
        // Peak rows are packed by count, not by perspective: with perspectives 0 and 2 in use they
        // are rows 0 and 1, so decayingPeak meets no stale row in between.
        float* peak = &w.peaks[static_cast<std::size_t>(rows) * kBlock];
        SwellRamp& swell = slot.swell[p];
        const bool transparent = swellTransparent(swell);
        for (std::uint64_t f = 0; f < n; ++f) {
            float l = left[f], r = right[f];
            if (!transparent) applySwellFrame(swell, l, r);
            // Frames are interleaved by perspective, then channel: frame 2 of perspective 1 goes
            // to floats 14 and 15. No tail fade is applied here because the held and release block
            // paths refuse a fading slot.
            w.bus[(f * 3 + p) * 2] += l;
            w.bus[(f * 3 + p) * 2 + 1] += r;
            peak[f] = std::max(std::fabs(l), std::fabs(r));
        }
        ++rows;
    }
    // Rows must lie 256 floats apart and be visited frame by frame: the decaying peak of the frame path.
    slot.level = decayingPeak(players_.tables(), slot.level, w.peaks.data(), rows, static_cast<int>(n));
}

// The path for whatever the block paths turn down, such as slots in a tail fade. It is also what
// verification measures them against, so a change in how a voice renders a frame has to be matched
// in the block kernels.
void SampleRenderJob::renderFrames(Worker& w, std::uint16_t index, std::uint64_t n) noexcept {
    VoiceSlot& slot = players_.pool().slot(index);
    std::array<Voice*, kPerspectives> voices{};
    for (std::size_t p = 0; p < kPerspectives; ++p) voices[p] = players_.player(index, p);
    for (std::uint64_t f = 0; f < n; ++f) {
        bool sounding = false;
        // Asked again for every frame because a voice can end inside the block; the rest of the
        // bus then keeps what other slots have added.
        for (Voice* v : voices) sounding = sounding || (v != nullptr && v->state != kIdle);
        if (slot.held == 0 && slot.pendingStart == 0 && !sounding) break;
        // With 64 of 256 frames left the factor is 0.25; a total of 0 is raised to 1 to avoid
        // dividing by zero.
        const double fade = slot.fading != 0 ? static_cast<double>(slot.fadeFramesLeft) /
                                                   static_cast<double>(std::max(slot.fadeFramesTotal, 1))
                                             : 1.0;
        for (std::size_t p = 0; p < kPerspectives; ++p) {
            Voice* v = voices[p];
            if (v == nullptr || v->state == kIdle) continue;
            float frame[2];
            v->renderFrame(w.context, frame);
            if (!swellTransparent(slot.swell[p])) applySwellFrame(slot.swell[p], frame[0], frame[1]);
            w.bus[(f * 3 + p) * 2] += static_cast<float>(frame[0] * fade);
            w.bus[(f * 3 + p) * 2 + 1] += static_cast<float>(frame[1] * fade);
            // The level decays once per sounding player, not once per frame: two silent players
            // take 0.5 to about 0.4995 in one frame. It is measured after the swell but before the
            // fade, so a fade alone does not make a slot look quiet.
            slot.level =
                std::max(slot.level * 0.9995, static_cast<double>(std::max(std::fabs(frame[0]), std::fabs(frame[1]))));
        }
        // Counted once per frame, after all perspectives have used the same factor. At zero the
        // voices are ended together and the flag is cleared, so a released slot with no start
        // pending leaves the loop at the next frame.
        if (slot.fading != 0 && slot.fadeFramesLeft > 0 && --slot.fadeFramesLeft == 0) {
            for (Voice* v : voices)
                if (v != nullptr) v->end();
            slot.fading = 0;
            counters_.tailFades.fetch_add(1, std::memory_order_relaxed);
        }
    }
}

}  // namespace sonnarius::engine
