#include "player/engine/render/sample_render_job.h"

#include <emmintrin.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "common/installed.h"
#include "common/realtime.h"
#include "player/engine/kernels/filter_lanes.h"
#include "player/engine/kernels/repitch_kernels.h"
#include "player/engine/living/enclosure_state.h"
#include "player/engine/render/mix_bus.h"
#include "player/engine/render/sub_blocks.h"
#include "player/pages/page_cache.h"
#include "player/samples/sample_reading.h"

namespace sonnarius::engine::render {

namespace {

// An empty swell state passes frames unchanged: skipping it changes no bit.
inline bool swellTransparent(const voice::SwellRamp& s) {
    return s.framesLeft == 0 && s.b0 == 1.0 && s.b1 == 0.0 && s.b2 == 0.0 && s.a1 == 0.0 && s.a2 == 0.0 &&
           s.gainForDsp == 1.0f && s.state[0] == 0.0 && s.state[1] == 0.0 && s.state[2] == 0.0 && s.state[3] == 0.0;
}

bool frameDiffers(float a, float b) { return std::memcmp(&a, &b, sizeof(float)) != 0; }

// Slots are rendered in shares of this many consecutive places of the active list.
constexpr std::uint64_t kShareSlots = 6;
// A worker's bus holds each perspective's frames apart: left and right of frame f of perspective
// p at (p × kBusStride + 2f), so a share's sums are read in one run per perspective.
constexpr std::uint64_t kBusStride = kBusChannels * kernels::kMaxSubBlockFrames;
static_assert(kBusChannels == 2, "a player's block is added to its run as left/right pairs");

// What becomes of a block's frame peaks max(|left|, |right|) as its rows are added to the bus:
// either stored in a row for the separate passes, or folded at once into the slot's decaying
// peak (the largest peak times its decay factor, the closed form of the frame-by-frame decay) and
// the row's largest peak. Folding visits each frame once, while it is in registers.
struct PeakFold {
    float* row = nullptr;           // stored here when not folding
    const double* decay = nullptr;  // frame a's decay factor, when folding
    __m128d best{}, bestHigh{};     // folded: the largest decayed peak, of frames 4k, 4k+1 and 4k+2, 4k+3
    double bestTail = 0.0;          // folded: the same over the frames past the last four
    __m128 largest{};               // folded: the largest frame peak, four lanes
    float largestTail = 0.0f;
};

// The four frame peaks at f: stored, or folded as the separate passes take them (maxpd(x, best)
// keeps best when x is NaN, as std::max(best, x) does; maxps(largest, x) as the largest-peak pass).
inline void takePeaks(PeakFold& fold, __m128 peaks, std::uint64_t f) {
    if (fold.decay == nullptr) {
        _mm_storeu_ps(fold.row + f, peaks);
        return;
    }
    fold.largest = _mm_max_ps(fold.largest, peaks);
    fold.best = _mm_max_pd(_mm_mul_pd(_mm_cvtps_pd(peaks), _mm_loadu_pd(fold.decay + f)), fold.best);
    fold.bestHigh = _mm_max_pd(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(peaks, peaks)), _mm_loadu_pd(fold.decay + f + 2)),
                               fold.bestHigh);
}

inline void takePeak(PeakFold& fold, float peak, std::uint64_t f) {
    if (fold.decay == nullptr) {
        fold.row[f] = peak;
        return;
    }
    fold.largestTail = std::max(fold.largestTail, peak);
    fold.bestTail = std::max(fold.bestTail, static_cast<double>(peak) * fold.decay[f]);
}

// A player's block added into its perspective's run of the bus (frame f at bus[2f]); with
// `fade`, each frame scaled by its gain in double precision and rounded to float, as the frame
// path scales it (the peaks leave the fade out). The frame peaks as the scalar loop takes them
// (std::max(a, b) is b > a ? b : a, which maxps(b, a) computes, NaN included).
void addToBus(const float* left, const float* right, const double* fade, float* bus, PeakFold& fold, std::uint64_t n) {
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    auto scaled = [&](__m128 v, std::uint64_t f) {
        const __m128 low = _mm_cvtpd_ps(_mm_mul_pd(_mm_cvtps_pd(v), _mm_loadu_pd(fade + f)));
        const __m128 high = _mm_cvtpd_ps(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(v, v)), _mm_loadu_pd(fade + f + 2)));
        return _mm_movelh_ps(low, high);
    };
    auto add = [](float* frames, __m128 v) { _mm_storeu_ps(frames, _mm_add_ps(_mm_loadu_ps(frames), v)); };
    std::uint64_t f = 0;
    for (; f + 4 <= n; f += 4) {
        __m128 l = _mm_loadu_ps(left + f), r = _mm_loadu_ps(right + f);
        takePeaks(fold, _mm_max_ps(_mm_and_ps(r, magnitude), _mm_and_ps(l, magnitude)), f);
        if (fade != nullptr) {
            l = scaled(l, f);
            r = scaled(r, f);
        }
        add(bus + 2 * f, _mm_unpacklo_ps(l, r));
        add(bus + 2 * f + 4, _mm_unpackhi_ps(l, r));
    }
    for (; f < n; ++f) {
        if (fade != nullptr) {
            bus[2 * f] += static_cast<float>(left[f] * fade[f]);
            bus[2 * f + 1] += static_cast<float>(right[f] * fade[f]);
        } else {
            bus[2 * f] += left[f];
            bus[2 * f + 1] += right[f];
        }
        takePeak(fold, std::max(std::fabs(left[f]), std::fabs(right[f])), f);
    }
}

// The largest of a block's frame peaks (none below 0), eight at a time: max_element is one chain
// of dependent comparisons, a frame's latency each.
float largestPeak(const float* peak, std::uint64_t n) {
    __m128 a = _mm_setzero_ps(), b = _mm_setzero_ps();
    std::uint64_t f = 0;
    for (; f + 8 <= n; f += 8) {
        a = _mm_max_ps(a, _mm_loadu_ps(peak + f));
        b = _mm_max_ps(b, _mm_loadu_ps(peak + f + 4));
    }
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, _mm_max_ps(a, b));
    float largest = std::max(std::max(lanes[0], lanes[1]), std::max(lanes[2], lanes[3]));
    for (; f < n; ++f) largest = std::max(largest, peak[f]);
    return largest;
}

// Brings `bytes` from `at` towards the cache, a line at a time.
inline void prefetchLines(const void* at, std::size_t bytes) {
    const auto* p = static_cast<const char*>(at);
    for (std::size_t i = 0; i < bytes; i += 64) _mm_prefetch(p + i, _MM_HINT_T0);
}

// A worker's slots in render order, a few places ahead: one fixed range of whole shares of the
// active list, or shares claimed from a cursor the workers share as they are needed.
class SlotWalk {
public:
    SlotWalk(std::uint64_t count, std::atomic<std::uint64_t>* cursor, std::uint64_t from, std::uint64_t to)
        : count_(count), cursor_(cursor), next_(from), end_(to) {}
    // The active position `i` places after the current one (0: the current), or the count when
    // the worker has no more.
    std::uint64_t at(unsigned i) {
        while (size_ <= i) {
            if (next_ == end_ && !claim()) return count_;
            ahead_[(head_ + size_) % kAhead] = next_++;
            ++size_;
        }
        return ahead_[(head_ + i) % kAhead];
    }
    void pop() {
        head_ = (head_ + 1) % kAhead;
        --size_;
    }

private:
    static constexpr unsigned kAhead = 8;
    bool claim() {
        if (cursor_ == nullptr) return false;
        const std::uint64_t k = cursor_->fetch_add(kShareSlots, std::memory_order_relaxed);
        if (k >= count_) {
            cursor_ = nullptr;
            return false;
        }
        next_ = k;
        end_ = std::min<std::uint64_t>(k + kShareSlots, count_);
        return true;
    }
    std::uint64_t count_;
    std::atomic<std::uint64_t>* cursor_;
    std::uint64_t next_, end_;
    std::array<std::uint64_t, kAhead> ahead_{};
    unsigned head_ = 0, size_ = 0;
};

// A share's sum goes into the worker's total on the grid of multiples of 2^-40 (adding and taking
// away 1.5 × 2^12 rounds a value there, exactly while it is below 2^11): the rounding depends on
// the share's sum alone, and totals of such values are exact in double below 2^13, so they come
// out the same in any order. A share is six given places of the active list summed in their order,
// so the mix holds the same bits whichever worker rendered which share. The grid lies far below a
// float sample's own resolution at any audible level. The share's bus is cleared for the next.
void addShareExactly(float* share, double* total, std::uint8_t perspectives, std::uint64_t n) {
    const __m128d bias = _mm_set1_pd(6144.0);
    auto add = [&](double* to, __m128d values) {
        _mm_storeu_pd(to, _mm_add_pd(_mm_loadu_pd(to), _mm_sub_pd(_mm_add_pd(values, bias), bias)));
    };
    for (std::size_t p = 0; p < voice::kPerspectives; ++p) {
        if ((perspectives & (1u << p)) == 0) continue;
        float* from = share + p * kBusStride;
        double* to = total + p * kBusStride;
        std::uint64_t i = 0;
        for (; i + 4 <= 2 * n; i += 4) {
            const __m128 v = _mm_loadu_ps(from + i);
            add(to + i, _mm_cvtps_pd(v));
            add(to + i + 2, _mm_cvtps_pd(_mm_movehl_ps(v, v)));
            _mm_storeu_ps(from + i, _mm_setzero_ps());
        }
        for (; i < 2 * n; ++i) {
            to[i] += (static_cast<double>(from[i]) + 6144.0) - 6144.0;
            from[i] = 0.0f;
        }
    }
}

}  // namespace

// The lines a slot's pass reads first, requested while an earlier slot renders: a player is
// tens of kilobytes (its random generators and frame windows), and the fields a block touches
// lie on some thirty lines, each a cache miss when the slot comes up; most of them in one run
// after the loop reader's play position, so that a player's requests stay few and on few pages.
// The slot record two places ahead, its players one place ahead (their presence is read from
// the record fetched the round before).
void SampleRenderJob::prefetchSlot(std::uint16_t index) const {
    prefetchLines(&players_.pool().slot(index), sizeof(voice::VoiceSlot));
}

// A field added among them stays cheap only while the run stays short.
static_assert(offsetof(voice::Voice, historyOn) - offsetof(voice::Voice, loopReader) -
                      offsetof(voice::LoopReader, position) <=
                  32 * 64,
              "a held block's player fields must stay one short run of lines");

void SampleRenderJob::prefetchPlayers(std::uint16_t index) const {
    for (std::size_t p = 0; p < voice::kPerspectives; ++p) {
        const voice::Voice* v = players_.player(index, p);
        if (v == nullptr) continue;
        prefetchLines(v, offsetof(voice::Voice, oneShotPosition) + 8);
        prefetchLines(&v->loopReader.reader.window.window, 64);
        // The play position and the block's fields after it, one run of lines.
        prefetchLines(&v->loopReader.position, offsetof(voice::Voice, historyOn) + 1 -
                                                   offsetof(voice::Voice, loopReader) -
                                                   offsetof(voice::LoopReader, position));
        prefetchLines(&v->releaseReader.window.window, 64);
    }
}

std::size_t missLevelClass(double level) {
    if (level >= 0.01) return 0;
    if (level >= 0.001) return 1;
    if (level >= 0.0001) return 2;
    return 3;
}

const char* renderPathName(int path) {
    if (path == 1) return "borrow";
    if (path == 2) return "copy";
    return "direct";
}

SampleRenderJob::SampleRenderJob(SlotPlayers& players, const SampleJobOptions& options, std::uint32_t workers)
    : players_(players), options_(options), lastPath_(players.pool().slotCount(), RenderPathTaken::None) {
    requireRenderWorkerCount(workers, "sample render job");
    for (std::uint32_t i = 0; i < workers; ++i) {
        auto w = std::make_unique<Worker>(players, std::min(i, players.engineThreadScratch()));
        w->index = i;
        w->copyStore.reset(static_cast<voice::Voice*>(::operator new(sizeof(voice::Voice) * voice::kPerspectives)));
        for (std::size_t p = 0; p < voice::kPerspectives; ++p) w->copies[p] = w->copyStore.get() + p;
        workers_.push_back(std::move(w));
        busStore_.emplace_back(voice::kPerspectives * kBusStride, 0.0f);
        totalStore_.emplace_back(voice::kPerspectives * kBusStride, 0.0);
    }
    mixStore_.assign(kMixBusFloats, 0.0f);
    mixBus_ = mixStore_.data();
}

SampleRenderJob::~SampleRenderJob() = default;

const char* SampleRenderJob::firstLoopError(std::int32_t& rank, std::int32_t& pipe) const {
    const auto kind = static_cast<loading::LoopError>(loopErrorKind_.load(std::memory_order_acquire));
    if (kind == loading::LoopError::None) return nullptr;
    rank = loopErrorRank_.load(std::memory_order_relaxed);
    pipe = loopErrorPipe_.load(std::memory_order_relaxed);
    return loading::loopErrorText(kind);
}

void SampleRenderJob::render(std::uint32_t worker, std::uint32_t workers, std::uint64_t frames) noexcept {
    SONNARIUS_REALTIME_FUNCTION();
    const std::uint64_t n = std::min<std::uint64_t>(frames, kernels::kMaxSubBlockFrames);
    const bool dynamic = (options_.dspFlags & dsp_bit::kDynamicShares) != 0 && workers >= 2;
    if (worker < workers_.size()) renderShares(*workers_[worker], worker, workers, dynamic, n);
    finishPass(workers, n);
}

bool SampleRenderJob::claimsShares() const noexcept { return (options_.dspFlags & dsp_bit::kDynamicShares) != 0; }

void SampleRenderJob::renderClaimed(std::uint32_t worker, std::uint64_t frames) noexcept {
    SONNARIUS_REALTIME_FUNCTION();
    if (worker < workers_.size())
        renderShares(*workers_[worker], worker, 1, true, std::min<std::uint64_t>(frames, kernels::kMaxSubBlockFrames));
}

void SampleRenderJob::finishClaimed(std::uint64_t joined, std::uint64_t frames) noexcept {
    SONNARIUS_REALTIME_FUNCTION();
    mixTotals(joined, std::min<std::uint64_t>(frames, kernels::kMaxSubBlockFrames));
}

void SampleRenderJob::renderShares(Worker& w, std::uint32_t worker, std::uint32_t workers, bool dynamic,
                                   std::uint64_t n) noexcept {
    snstream::RenderStatsScope stats(w.scope);
    w.bus = busStore_[worker].data();
    w.total = totalStore_[worker].data();
    w.record = &stats.record();
    w.missLevel = missLevelInForce();
    std::fill(w.bus, w.bus + voice::kPerspectives * kBusStride, 0.0f);
    std::fill(w.total, w.total + voice::kPerspectives * kBusStride, 0.0);
    w.busPerspectives = 0;
    const auto active = players_.pool().activeSlots();
    const std::uint64_t count = active.size();
    // Renders the worker's slots, fetching ahead in a chain whose every step reads only lines the
    // step before requested a slot earlier: the slot record four places ahead, its players three,
    // their held recordings' records two, and one place ahead the sample bytes those players
    // will read. With dynamic shares the next share is claimed while the one in hand still has
    // slots to go, so the chain runs on across shares instead of starting cold at each.
    const std::uint64_t shares = (count + kShareSlots - 1) / kShareSlots;
    SlotWalk walk(count, dynamic ? &cursor_ : nullptr,
                  dynamic ? 0 : std::min(count, shares * worker / workers * kShareSlots),
                  dynamic ? 0 : std::min(count, shares * (worker + 1) / workers * kShareSlots));
    for (unsigned i = 0; i < 4; ++i)
        if (const std::uint64_t a = walk.at(i); a < count) prefetchSlot(active[a]);
    for (unsigned i = 0; i < 3; ++i)
        if (const std::uint64_t a = walk.at(i); a < count) prefetchPlayers(active[a]);
    for (unsigned i = 0; i < 2; ++i)
        if (const std::uint64_t a = walk.at(i); a < count) prefetchHeldLayers(active[a]);
    for (std::uint64_t a = walk.at(0); a < count; a = walk.at(0)) {
        if (const std::uint64_t b = walk.at(4); b < count) prefetchSlot(active[b]);
        if (const std::uint64_t b = walk.at(3); b < count) prefetchPlayers(active[b]);
        if (const std::uint64_t b = walk.at(2); b < count) prefetchHeldLayers(active[b]);
        if (const std::uint64_t b = walk.at(1); b < count) {
            prefetchReleaseBytes(active[b], n);
            prefetchHeldBytes(active[b], n);
        }
        if (a % kShareSlots == 0) {
            addShareExactly(w.bus, w.total, w.busPerspectives, n);
            w.busPerspectives = 0;
        }
        renderSlot(w, a, active[a], n);
        walk.pop();
    }
    addShareExactly(w.bus, w.total, w.busPerspectives, n);
    addTally(w);
}

void SampleRenderJob::finishPass(std::uint32_t workers, std::uint64_t n) noexcept {
    // The last worker of the pass sees every other worker's total (the counter's release and
    // acquire order them); the coordinator reads the mix bus once it has seen every worker
    // finish, and starts the next pass only then.
    if (finished_.fetch_add(1, std::memory_order_acq_rel) + 1 != workers) return;
    const std::size_t parts = std::min<std::size_t>(workers, totalStore_.size());
    mixTotals(parts >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << parts) - 1, n);
    finished_.store(0, std::memory_order_relaxed);
}

// Adds the totals of the workers in `parts` (bit i: worker i; worker 0 always) into the mix bus
// and readies the next pass's share cursor. Exact sums: the order does not matter.
void SampleRenderJob::mixTotals(std::uint64_t parts, std::uint64_t n) noexcept {
    double* total = totalStore_[0].data();
    for (std::size_t part = 1; part < totalStore_.size(); ++part) {
        if (((parts >> part) & 1u) == 0) continue;
        const double* add = totalStore_[part].data();
        for (std::uint64_t i = 0; i < voice::kPerspectives * kBusStride; ++i) total[i] += add[i];
    }
    // The mix bus is frame-major (mix_bus.h).
    float* mix = mixStore_.data();
    for (std::uint64_t f = 0; f < n; ++f)
        for (std::size_t p = 0; p < voice::kPerspectives; ++p) {
            mix[mixBusIndex(f, p, 0)] = static_cast<float>(total[p * kBusStride + 2 * f]);
            mix[mixBusIndex(f, p, 1)] = static_cast<float>(total[p * kBusStride + 2 * f + 1]);
        }
    cursor_.store(0, std::memory_order_relaxed);
}

// Before the worker reports its share done, so the counts are complete once the pass is.
void SampleRenderJob::addTally(Worker& w) noexcept {
    auto add = [](std::atomic<std::uint64_t>& counter, std::uint64_t& count) {
        if (count != 0) counter.fetch_add(count, std::memory_order_relaxed);
        count = 0;
    };
    Worker::Tally& t = w.tally;
    add(counters_.heldBlockSlots, t.heldBlockSlots);
    add(counters_.heldFrameSlots, t.heldFrameSlots);
    add(counters_.fusedPlayers, t.fusedPlayers);
    add(counters_.releaseBlockSlots, t.releaseBlockSlots);
    add(counters_.frameSlots, t.frameSlots);
    add(counters_.kernelSlots, t.kernelSlots);
    add(counters_.kernelPlayers, t.kernelPlayers);
    add(counters_.kernelSincPlayers, t.kernelSincPlayers);
    add(counters_.toneStagePlayers, t.toneStagePlayers);
    add(counters_.bandStagePlayers, t.bandStagePlayers);
    add(counters_.biquadPlayers, t.biquadPlayers);
}

void SampleRenderJob::renderSlot(Worker& w, std::uint64_t position, std::uint16_t index, std::uint64_t n) noexcept {
    voice::VoiceSlot& slot = players_.pool().slot(index);
    KernelProfileScope profile(options_.profiling ? options_.kernelProfile : nullptr, w.index);
    profile.held = slot.held;
    profile.pendingCreate = slot.pendingStart;
    if (w.missLevel) {
        std::memcpy(w.lostBefore, w.record->lostReads, sizeof(w.lostBefore));
        w.blockPeak.fill(0.0f);
    }
    if (slot.pendingStart != 0) players_.startPlayers(index, w.context);
    if (slot.pendingRelease != 0) players_.release(index, w.context);
    // Written only when it changes: neighbouring slots' entries share a line, and other workers
    // render the neighbours.
    auto took = [this, index](RenderPathTaken path) {
        if (lastPath_[index] != path) lastPath_[index] = path;
    };
    if (players_.isIdle(index)) {
        took(RenderPathTaken::None);
        return;
    }
    for (std::size_t p = 0; p < voice::kPerspectives; ++p) {
        // Pages may have been unpinned since the last pass: no window survives into a new one.
        if (voice::Voice* v = players_.player(index, p)) {
            v->releaseReader.window.clear();
            v->pairIndex = -1;
            if (v->loopReady != 0) v->loopReader.reader.window.clear();
            if (v->pendingReady != 0) v->pendingReader.reader.window.clear();
        }
    }
    if (options_.releaseLinear > 0.0 && slot.held == 0 && slot.alternativeKind == 0 &&
        slot.level < options_.releaseLinear) {
        for (std::size_t p = 0; p < voice::kPerspectives; ++p)
            if (voice::Voice* v = players_.player(index, p); v != nullptr && v->state == voice::kReleasing)
                v->releaseLinear = 1;
    }
    if (options_.profiling && (options_.dspFlags & dsp_bit::kNoKernelReasons) == 0 && slot.held == 0 &&
        slot.fading == 0 && slot.alternativeKind == 0)
        countKernelReasons(index);
    const bool held = slot.held != 0;
    if (tryTailKernel(w, index, n)) {
        took(RenderPathTaken::TailKernel);
        profile.kernel = 1;
    } else if (tryHeldBlock(w, index, n)) {
        took(RenderPathTaken::HeldBlock);
        ++w.tally.heldBlockSlots;
    } else if (tryReleaseBlock(w, index, n)) {
        took(RenderPathTaken::ReleaseBlock);
        ++w.tally.releaseBlockSlots;
    } else {
        renderFrames(w, index, n);
        took(RenderPathTaken::Frames);
        ++w.tally.frameSlots;
        if (held) ++w.tally.heldFrameSlots;
    }
    static_assert(std::tuple_size_v<decltype(polyphony::PolyGathering::workers)> >= kMaxRenderWorkers,
                  "every render worker has its band summary");
    if (gatherPass_) polyphony::gatherSlotBands(*gathering_, w.index, position, index, slot, *bands_);
    afterSlot(w, index);
    if (hintLists_ != nullptr && slot.held != 0)
        voice::listForHints(*hintLists_, w.index, index, slot, *hintSetup_, *hintPrefetch_);
    if (options_.profiling) {
        counters_.slotBlocks.fetch_add(1, std::memory_order_relaxed);
        if (slot.held == 0) {
            counters_.releaseSlotBlocks.fetch_add(1, std::memory_order_relaxed);
            double bound = 1e-3;
            for (auto& quiet : counters_.quietSlotBlocks) {
                if (slot.level < bound) quiet.fetch_add(1, std::memory_order_relaxed);
                bound *= 0.1;
            }
        }
    }
    if (w.missLevel) countMissLevels(w, index);
}

bool SampleRenderJob::missLevelInForce() const {
    if (!options_.missLevel) return false;
    if ((options_.dspFlags & dsp_bit::kNoMissLevelInMemory) == 0) return true;
    // Nothing can miss once every sample is in memory: full RAM ready, or resident encrypted samples.
    const snstream::PageCache* pages = Installed<snstream::PageCache>::find();
    const samples::SampleReading* reading = Installed<samples::SampleReading>::find();
    const bool fullRam = pages != nullptr && pages->fullRamReady.load(std::memory_order_relaxed);
    const bool residentCtr = reading != nullptr && reading->readOptions.residentCtr;
    return !(fullRam || residentCtr);
}

// Silent reads are counted by the Source's class and perspective; a player is charged with those
// of its own perspective that happened while its slot rendered, at the level it was playing at.
void SampleRenderJob::countMissLevels(Worker& w, std::uint16_t index) {
    const auto& lost = w.record->lostReads;
    for (std::size_t p = 0; p < voice::kPerspectives; ++p) {
        voice::Voice* v = players_.player(index, p);
        if (v == nullptr) continue;
        const float before = v->storedPeak;
        const float block = w.blockPeak[p];
        v->storedPeak = std::max(block, before * 0.985f);
        const std::size_t k = missLevelClass(std::max(before, block));
        if (lost[0][p] != w.lostBefore[0][p]) counters_.mainMissLevels[k].fetch_add(1, std::memory_order_relaxed);
        if (lost[1][p] != w.lostBefore[1][p]) counters_.releaseMissLevels[k].fetch_add(1, std::memory_order_relaxed);
    }
}

void SampleRenderJob::countKernelReasons(std::uint16_t index) {
    for (std::size_t p = 0; p < voice::kPerspectives; ++p) {
        voice::Voice* v = players_.player(index, p);
        if (v == nullptr) continue;
        KernelReason reason = KernelReason::Ok;
        if (v->state != voice::kReleasing) {
            reason = KernelReason::NotReleasing;
        } else if (v->releaseFramesPlayed < v->releaseCrossfade) {
            reason = KernelReason::InCrossfade;
        } else if (v->pitch != 1.0) {
            reason = KernelReason::PitchNot1;
        } else if (v->pairReads == 0) {
            reason = KernelReason::NoPair;
        } else if (v->modulation == 0) {
            reason = KernelReason::NoMod;
        } else if (v->lane.frozen == 0) {
            reason = KernelReason::NotFrozen;
        } else if (v->lane.laneMode != 0) {
            reason = KernelReason::FilterMask;
        } else if (v->lane.shelfOn != 0 || v->lane.presenceOn != 0) {
            reason = KernelReason::EqActive;
        } else if (v->releaseLayer == nullptr || v->releaseLayer->channels != 2) {
            reason = KernelReason::Other;
        }
        counters_.kernelReasons[static_cast<std::size_t>(reason)].fetch_add(1, std::memory_order_relaxed);
    }
}

// Only reads the next slot of this worker's range, which another worker may be rendering under
// dynamic shares: it changes nothing.
void SampleRenderJob::prefetchReleaseBytes(std::uint16_t index, std::uint64_t n) noexcept {
    if ((options_.dspFlags & dsp_bit::kNoReleaseBytePrefetch) != 0) return;
    const voice::VoiceSlot& slot = players_.pool().slot(index);
    if (slot.held != 0 || slot.pendingStart != 0) return;
    for (std::size_t p = 0; p < voice::kPerspectives; ++p) {
        const voice::Voice* v = players_.player(index, p);
        if (v == nullptr || v->state != voice::kReleasing || v->releaseLayer == nullptr) continue;
        const loading::SampleData& rel = *v->releaseLayer;
        if (rel.source || rel.channels != 2 || rel.frames.empty()) continue;  // resident frames only
        const auto first = static_cast<std::size_t>(v->releasePosition) + rel.cue;
        const std::size_t frames = v->pitch > 1.0 ? 2 * n : n;
        constexpr std::size_t kFrameBytes = 2 * sizeof(float);
        voice::prefetchSampleBytes(reinterpret_cast<const std::uint8_t*>(rel.frames.data()),
                                   rel.frames.size() * sizeof(float), first * kFrameBytes,
                                   frames * kFrameBytes + 4 * kFrameBytes);
    }
}

// The records of the recordings held players read (where their frames lie), one per player.
void SampleRenderJob::prefetchHeldLayers(std::uint16_t index) const noexcept {
    for (std::size_t p = 0; p < voice::kPerspectives; ++p) {
        const voice::Voice* v = players_.player(index, p);
        if (v == nullptr || v->state != voice::kHeld) continue;
        if (const loading::SampleData* main = v->loopReader.layer()) prefetchLines(main, sizeof(loading::SampleData));
    }
}

// A held player's next source frames in a resident recording, from where its reader stands: with
// a recording of its own per voice, as a real organ has, they are rarely in the cache. Reads only,
// as prefetchReleaseBytes.
void SampleRenderJob::prefetchHeldBytes(std::uint16_t index, std::uint64_t n) noexcept {
    const voice::VoiceSlot& slot = players_.pool().slot(index);
    if (slot.held == 0 || slot.pendingStart != 0) return;
    for (std::size_t p = 0; p < voice::kPerspectives; ++p) {
        const voice::Voice* v = players_.player(index, p);
        if (v == nullptr || v->state != voice::kHeld || v->loopReady == 0) continue;
        const loading::SampleData* main = v->loopReader.layer();
        if (main == nullptr || main->source || main->channels != 2 || main->frames.empty()) continue;
        const std::size_t frames =
            v->pitch > 1.0 ? static_cast<std::size_t>(std::min(v->pitch, voice::kMaxHeldBlockPitch) * n) : n;
        constexpr std::size_t kFrameBytes = 2 * sizeof(float);
        voice::prefetchSampleBytes(reinterpret_cast<const std::uint8_t*>(main->frames.data()),
                                   main->frames.size() * sizeof(float), v->loopReader.position * kFrameBytes,
                                   frames * kFrameBytes + 8 * kFrameBytes);
    }
}

void SampleRenderJob::afterSlot(Worker& /*w*/, std::uint16_t index) {
    voice::VoiceSlot& slot = players_.pool().slot(index);
    for (std::size_t p = 0; p < voice::kPerspectives; ++p) {
        voice::Voice* v = players_.player(index, p);
        if (v == nullptr || !v->loopFailed() || v->state == voice::kIdle) continue;
        // A layer whose loops cannot be played ends its player, not the process.
        const loading::LoopError kind = v->loopReader.error;
        v->end();
        counters_.loopErrors.fetch_add(1, std::memory_order_relaxed);
        std::uint8_t none = 0;
        if (loopErrorKind_.load(std::memory_order_relaxed) == 0) {
            loopErrorRank_.store(slot.rank, std::memory_order_relaxed);
            loopErrorPipe_.store(slot.pipe, std::memory_order_relaxed);
            loopErrorKind_.compare_exchange_strong(none, static_cast<std::uint8_t>(kind), std::memory_order_release);
        }
    }
    // Quiet-tail culling.
    bool tail = false, allPast = true;
    for (std::size_t p = 0; p < voice::kPerspectives; ++p) {
        voice::Voice* v = players_.player(index, p);
        if (v == nullptr || v->state == voice::kIdle) continue;
        tail = true;
        allPast = allPast && v->pastReleaseCrossfade();
    }
    if ((options_.dspFlags & dsp_bit::kQuietTail) != 0 && options_.quietTail > 0.0 && slot.held == 0 &&
        slot.alternativeKind == 0 && slot.fading == 0 && slot.level < options_.quietTail && tail && allPast) {
        if (++slot.silentBlocks >= 3) {
            for (std::size_t p = 0; p < voice::kPerspectives; ++p)
                if (voice::Voice* v = players_.player(index, p)) v->end();
            slot.silentBlocks = 0;
            counters_.culled.fetch_add(1, std::memory_order_relaxed);
        }
    } else {
        slot.silentBlocks = 0;
    }
    players_.mirror(index);
}

bool SampleRenderJob::tryHeldBlock(Worker& w, std::uint16_t index, std::uint64_t n) noexcept {
    voice::VoiceSlot& slot = players_.pool().slot(index);
    if (!options_.heldBlock || slot.held == 0 || slot.fading != 0 || slot.alternativeKind != 0) return false;
    std::array<bool, voice::kPerspectives> used{};
    bool any = false;
    for (std::size_t p = 0; p < voice::kPerspectives; ++p) {
        voice::Voice* v = players_.player(index, p);
        if (v == nullptr || v->state == voice::kIdle) continue;
        if (v->state != voice::kHeld || v->oneShot != 0 || v->loopReady == 0 || v->modulation == 0 ||
            v->lane.frozen != 0 || v->main->channels != 2 || v->mainRingFill() >= 9 || v->loopFailed() ||
            v->switchActive())
            return false;
        const double pitch = v->lane.params[kernels::FilterLane::kPitch];
        if (!(pitch > 0.0 && pitch <= voice::kMaxHeldBlockPitch)) return false;
        if (v->lane.rampFrames > 0) {
            const double target = v->lane.targets[kernels::FilterLane::kPitch];
            if (!(target > 0.0 && target <= voice::kMaxHeldBlockPitch)) return false;
            const bool up = pitch > 1.0001 && target > 1.0001, down = pitch < 0.9999 && target < 0.9999;
            if (!up && !down) return false;  // a ramp may not cross 1 inside a block
        }
        used[p] = true;
        any = true;
    }
    if (!any) return false;
    if (options_.heldBlockVerify)
        for (std::size_t p = 0; p < voice::kPerspectives; ++p)
            if (used[p]) *w.copies[p] = *players_.player(index, p);
    kernels::FilterLane* lanes[voice::kPerspectives];
    float* lefts[voice::kPerspectives];
    float* rights[voice::kPerspectives];
    int laneCount = 0;
    std::uint64_t tone = 0, band = 0, biquads = 0;
    for (std::size_t p = 0; p < voice::kPerspectives; ++p) {
        if (!used[p]) continue;
        voice::Voice* v = players_.player(index, p);
        tone += v->lane.params[kernels::FilterLane::kToneMix] != 0.0f ? 1 : 0;
        band += v->lane.params[kernels::FilterLane::kBandBlend] > 0.0f ? 1 : 0;
        biquads += v->lane.shelfOn != 0 || v->lane.presenceOn != 0 ? 1 : 0;
        if (v->renderHeldBlock(w.context, w.left(p), w.right(p), n, options_.heldFuse, true)) {
            ++w.tally.fusedPlayers;
            v->pitch = v->lane.params[kernels::FilterLane::kPitch];
        } else if (v->lane.rampFrames > 0) {
            for (std::uint64_t f = 0; f < n; ++f) {
                v->lane.rampStep();
                float frame[2] = {w.left(p)[f], w.right(p)[f]};
                v->lane.processFrame(frame);
                w.left(p)[f] = frame[0];
                w.right(p)[f] = frame[1];
            }
            v->pitch = v->lane.params[kernels::FilterLane::kPitch];
        } else {
            lanes[laneCount] = &v->lane;
            lefts[laneCount] = w.left(p);
            rights[laneCount] = w.right(p);
            ++laneCount;
        }
    }
    w.tally.toneStagePlayers += tone;
    w.tally.bandStagePlayers += band;
    w.tally.biquadPlayers += biquads;
    if (laneCount > 0)
        kernels::processFilterLanesB(lanes, lefts, rights, laneCount, static_cast<int>(n), options_.lowpassLanes,
                                     players_.tables().avx2());
    if (options_.heldBlockVerify) verifyBlock(w, index, used, n);
    finishBlock(w, slot, used, n);
    return true;
}

bool SampleRenderJob::tryReleaseBlock(Worker& w, std::uint16_t index, std::uint64_t n) noexcept {
    voice::VoiceSlot& slot = players_.pool().slot(index);
    if (!options_.releaseBlock || slot.held != 0 || slot.fading != 0 || slot.alternativeKind != 0) return false;
    std::array<bool, voice::kPerspectives> used{};
    bool crossfading = false;
    for (std::size_t p = 0; p < voice::kPerspectives; ++p) {
        voice::Voice* v = players_.player(index, p);
        if (v == nullptr || v->state == voice::kIdle) continue;
        if (v->pastReleaseCrossfade()) {
            const loading::SampleData& rel = *v->releaseLayer;
            const double frames = static_cast<double>(loading::frameCount(rel));
            const double x = static_cast<double>(rel.cue) + v->releasePosition;
            const double span = static_cast<double>(n) * v->pitch;
            if (v->oneShot != 0 || v->modulation == 0 || v->lane.frozen == 0 || rel.channels != 2 ||
                !(v->pitch > 0.0 && v->pitch <= voice::kMaxReleaseBlockPitch) || v->pairReads != 0 ||
                !(span + 10.0 < frames - x) || x < 6.0 ||
                std::ceil(span) > static_cast<double>(voice::kReleaseStageFrames))
                return false;
        } else if (v->canRenderReleaseBlock(n)) {
            crossfading = true;
        } else {
            return false;
        }
        used[p] = true;
    }
    if (!crossfading) return false;
    if (options_.heldBlockVerify)
        for (std::size_t p = 0; p < voice::kPerspectives; ++p)
            if (used[p]) *w.copies[p] = *players_.player(index, p);
    kernels::FilterLane* lanes[voice::kPerspectives];
    float* lefts[voice::kPerspectives];
    float* rights[voice::kPerspectives];
    int laneCount = 0;
    for (std::size_t p = 0; p < voice::kPerspectives; ++p) {
        if (!used[p]) continue;
        voice::Voice* v = players_.player(index, p);
        v->renderReleaseBlock(w.context, w.left(p), w.right(p), n);
        lanes[laneCount] = &v->lane;
        lefts[laneCount] = w.left(p);
        rights[laneCount] = w.right(p);
        ++laneCount;
    }
    kernels::processFilterLanesA(lanes, lefts, rights, laneCount, static_cast<int>(n), options_.lowpassLanes,
                                 players_.tables().avx2());
    if (options_.heldBlockVerify) verifyBlock(w, index, used, n);
    finishBlock(w, slot, used, n);
    return true;
}

void SampleRenderJob::verifyBlock(Worker& w, std::uint16_t index, const std::array<bool, voice::kPerspectives>& used,
                                  std::uint64_t n) {
    (void)index;
    for (std::size_t p = 0; p < voice::kPerspectives; ++p) {
        if (!used[p]) continue;
        voice::Voice& copy = *w.copies[p];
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

void SampleRenderJob::finishBlock(Worker& w, voice::VoiceSlot& slot, const std::array<bool, voice::kPerspectives>& used,
                                  std::uint64_t n) {
    finishRows(w, slot, used, n, nullptr);
}

// Swell-box filter, bus add and the slot's level, one pass over each player's block where the
// level takes the closed form unchecked; otherwise the frame peaks go through rows 256 floats
// apart, visited frame by frame, as the decaying peak of the frame path reads them.
void SampleRenderJob::finishRows(Worker& w, voice::VoiceSlot& slot, const std::array<bool, voice::kPerspectives>& used,
                                 std::uint64_t n, const double* fade) {
    static_assert(voice::kPerspectives <= static_cast<std::size_t>(kernels::RepitchTables::kDecayRowCounts) &&
                  kernels::kMaxSubBlockFrames <= static_cast<std::uint64_t>(kernels::RepitchTables::kDecayFrames));
    int rowCount = 0;
    for (bool u : used) rowCount += u ? 1 : 0;
    const bool folding = options_.blockPeak && !options_.blockPeakCheck && rowCount > 0 && n > 0;
    PeakFold fold;
    const double start = slot.level * players_.tables().decayTable()[static_cast<std::uint64_t>(rowCount) * n];
    fold.best = _mm_set1_pd(start);
    fold.bestHigh = fold.best;
    fold.bestTail = start;
    int rows = 0;
    for (std::size_t p = 0; p < voice::kPerspectives; ++p) {
        if (!used[p]) continue;
        const float* left = w.left(p);
        const float* right = w.right(p);
        if (folding) {
            fold.decay = players_.tables().decayByFrame(rowCount, rows, static_cast<int>(n));
            fold.largest = _mm_setzero_ps();
            fold.largestTail = 0.0f;
        } else {
            fold.row = &w.peaks[static_cast<std::size_t>(rows) * kernels::kPeakRowStride];
        }
        voice::SwellRamp& swell = slot.swell[p];
        w.busPerspectives |= static_cast<std::uint8_t>(1u << p);
        if (swellTransparent(swell)) {
            addToBus(left, right, fade, w.bus + p * kBusStride, fold, n);
        } else {
            for (std::uint64_t f = 0; f < n; ++f) {
                float l = left[f], r = right[f];
                living::applySwellFrame(swell, l, r);
                w.bus[p * kBusStride + 2 * f] += fade != nullptr ? static_cast<float>(l * fade[f]) : l;
                w.bus[p * kBusStride + 2 * f + 1] += fade != nullptr ? static_cast<float>(r * fade[f]) : r;
                takePeak(fold, std::max(std::fabs(l), std::fabs(r)), f);
            }
        }
        if (w.missLevel) {
            if (folding) {
                alignas(16) float lanes[4];
                _mm_store_ps(lanes, fold.largest);
                w.blockPeak[p] =
                    std::max(std::max(std::max(lanes[0], lanes[1]), std::max(lanes[2], lanes[3])), fold.largestTail);
            } else {
                w.blockPeak[p] = largestPeak(fold.row, n);
            }
        }
        ++rows;
    }
    if (folding) {
        alignas(16) double lanes[4];
        _mm_store_pd(lanes, fold.best);
        _mm_store_pd(lanes + 2, fold.bestHigh);
        slot.level = std::max(std::max(std::max(fold.bestTail, lanes[0]), lanes[1]), std::max(lanes[2], lanes[3]));
    } else {
        slot.level = kernels::decayingPeak(players_.tables(), slot.level, w.peaks.data(), rows, static_cast<int>(n),
                                           peakOptions());
    }
}

// The frame path's fade over a block: each frame is scaled by frames left / total as it is
// counted down, after the swell-box filter; the level and peaks leave the fade out.
void SampleRenderJob::finishFadingBlock(Worker& w, voice::VoiceSlot& slot,
                                        const std::array<bool, voice::kPerspectives>& used, std::uint64_t n) {
    const double total = static_cast<double>(std::max(slot.fadeFramesTotal, 1));
    const auto left0 = static_cast<std::uint64_t>(slot.fadeFramesLeft);  // at least n here
    // The gains once for every perspective, two divisions at a time: frames left (exact in
    // double) over the total, the same quotients as frame by frame.
    double* fade = w.fade.data();
    {
        const __m128d step = _mm_set1_pd(2.0), divisor = _mm_set1_pd(total);
        __m128d framesLeft = _mm_set_pd(static_cast<double>(left0) - 1.0, static_cast<double>(left0));
        std::uint64_t f = 0;
        for (; f + 2 <= n; f += 2) {
            _mm_storeu_pd(fade + f, _mm_div_pd(framesLeft, divisor));
            framesLeft = _mm_sub_pd(framesLeft, step);
        }
        for (; f < n; ++f) fade[f] = static_cast<double>(left0 - f) / total;
    }
    finishRows(w, slot, used, n, fade);
    slot.fadeFramesLeft = static_cast<std::int32_t>(left0 - n);
}

void SampleRenderJob::endFadeIfDone(std::uint16_t index) noexcept {
    voice::VoiceSlot& slot = players_.pool().slot(index);
    if (slot.fading == 0 || slot.fadeFramesLeft != 0) return;
    for (std::size_t p = 0; p < voice::kPerspectives; ++p)
        if (voice::Voice* v = players_.player(index, p)) v->end();
    slot.fading = 0;
    counters_.tailFades.fetch_add(1, std::memory_order_relaxed);
}

void SampleRenderJob::renderFrames(Worker& w, std::uint16_t index, std::uint64_t n) noexcept {
    voice::VoiceSlot& slot = players_.pool().slot(index);
    // A fading tail whose block lies inside its fade takes the batched block form with the same
    // per-frame fade: the frame-by-frame form costs more than the tail the fade is cutting.
    if (slot.fading != 0 && tryTailKernel(w, index, n, true)) return;
    std::array<voice::Voice*, voice::kPerspectives> voices{};
    for (std::size_t p = 0; p < voice::kPerspectives; ++p) voices[p] = players_.player(index, p);
    for (std::uint64_t f = 0; f < n; ++f) {
        bool sounding = false;
        for (voice::Voice* v : voices) sounding = sounding || (v != nullptr && v->state != voice::kIdle);
        if (slot.held == 0 && slot.pendingStart == 0 && !sounding) break;
        const double fade = slot.fading != 0 ? static_cast<double>(slot.fadeFramesLeft) /
                                                   static_cast<double>(std::max(slot.fadeFramesTotal, 1))
                                             : 1.0;
        for (std::size_t p = 0; p < voice::kPerspectives; ++p) {
            voice::Voice* v = voices[p];
            if (v == nullptr || v->state == voice::kIdle) continue;
            float frame[2];
            v->renderFrame(w.context, frame);
            w.busPerspectives |= static_cast<std::uint8_t>(1u << p);
            if (!swellTransparent(slot.swell[p])) living::applySwellFrame(slot.swell[p], frame[0], frame[1]);
            w.bus[p * kBusStride + 2 * f] += static_cast<float>(frame[0] * fade);
            w.bus[p * kBusStride + 2 * f + 1] += static_cast<float>(frame[1] * fade);
            const float peak = std::max(std::fabs(frame[0]), std::fabs(frame[1]));
            slot.level = std::max(slot.level * 0.9995, static_cast<double>(peak));
            w.blockPeak[p] = std::max(w.blockPeak[p], peak);
        }
        if (slot.fading != 0 && slot.fadeFramesLeft > 0 && --slot.fadeFramesLeft == 0) {
            for (voice::Voice* v : voices)
                if (v != nullptr) v->end();
            slot.fading = 0;
            counters_.tailFades.fetch_add(1, std::memory_order_relaxed);
        }
    }
}

}  // namespace sonnarius::engine::render
