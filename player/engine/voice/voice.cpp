#include "player/engine/voice/voice.h"

#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "common/realtime.h"
#include "player/engine/kernels/pipe_design.h"
#include "player/engine/kernels/repitch_kernels.h"
#include "player/engine/kernels/two_point.h"
#include "player/pages/page_state.h"
#include "player/pages/source.h"
#include "player/pages/stream_counters.h"

namespace sonnarius::engine::voice {

namespace {

std::uint64_t layerFrames(const SampleData* d) { return d != nullptr ? loading::frameCount(*d) : 0; }

constexpr std::uint64_t kStepUnit = std::uint64_t{1} << kernels::kStepFractionBits;  // one frame in steps of 2^-52
constexpr std::uint64_t kStepFractionMask = kStepUnit - 1;

// The held read advances its fraction d by the pitch p per frame (d += p; while d ≥ 1: d −= 1).
// When d and p lie on a grid of 2^-52 frames coarse enough that no sum d + p is rounded (below 2
// every multiple of 2^-52 is a double, below 4 every multiple of 2^-51, below 8 of 2^-50; the
// subtractions of 1 are exact), that is integer arithmetic: frame j lies at D + j × P steps from
// the read frame, bit for bit what the frame path reaches, without a chain of additions. The
// lane's pitch is a float, so held pitches always qualify. False when a sum could round.
static_assert(kMaxHeldBlockPitch <= 7.0, "the grids below hold d + p under 8 only");
bool exactSteps(double d, double p, std::uint64_t& D, std::uint64_t& P) {
    if (!(p > 0.0 && p <= kMaxHeldBlockPitch) || !(d >= 0.0 && d < 1.0)) return false;
    const double scaledP = p * static_cast<double>(kStepUnit), scaledD = d * static_cast<double>(kStepUnit);
    if (scaledP != std::floor(scaledP) || scaledD != std::floor(scaledD)) return false;
    P = static_cast<std::uint64_t>(scaledP);
    D = static_cast<std::uint64_t>(scaledD);
    const std::uint64_t grid = p <= 1.0 ? 1 : p <= 3.0 ? 2 : 4;  // d + p < 2, < 4, < 8
    return ((P | D) & (grid - 1)) == 0;
}

// The smallest power of two of frames that holds 20 ms of a layer at `rate` (at most 4096).
std::uint32_t historyLengthFor(double rate) {
    const std::uint64_t need = nearestFrames(0.02 * rate);
    std::uint32_t length = 1;
    while (length < need && length < Voice::kHistoryFrames) length *= 2;
    return length;
}

}  // namespace

settings::PipeParams neutralPipeParams() {
    namespace ix = kernels::pipe_index;
    settings::PipeParams p;
    p.values[ix::kPitchRatio] = 1.0f;
    for (std::size_t i = 0; i < ix::kPerspectives; ++i) p.values[ix::kGain + i] = 1.0f;
    for (std::size_t q = 0; q < ix::kPerspectives; ++q) {
        for (std::size_t base : {ix::kShelf, ix::kPresence, ix::kShelfNeutral, ix::kPresenceNeutral})
            p.values[base + 5 * q] = 1.0f;
    }
    return p;
}

MarkerFound findReleaseMarker(std::span<const ReleaseMarker> list, std::uint64_t from, std::uint64_t limit,
                              std::uint64_t extra, double pitch) {
    const auto it = std::lower_bound(list.begin(), list.end(), from,
                                     [](const ReleaseMarker& m, std::uint64_t f) { return m.frame < f; });
    if (it == list.end() || it->frame >= limit) return {};
    MarkerFound out;
    out.found = true;
    out.delayFrames = static_cast<std::uint64_t>(std::ceil(static_cast<double>(extra + it->frame - from) / pitch));
    out.gain = it->levelRatio;
    return out;
}

Voice::Voice(const LoopedLayers& layers, const VoiceRng& randomState, const VoiceRng& loopRandomState)
    : main(layers.main),
      releases(layers.releases),
      analysis(layers.analysis),
      phase(layers.phase),
      loopReader(loopRandomState),
      random(randomState),
      loopRandom(loopRandomState),
      pendingReader(loopRandomState) {}

Voice::Voice(const SampleData& mainLayer, const VoiceRng& randomState, const VoiceRng& loopRandomState)
    : main(&mainLayer),
      oneShot(1),
      loopReader(loopRandomState),
      random(randomState),
      loopRandom(loopRandomState),
      pendingReader(loopRandomState) {}

void Voice::start(const VoiceSettings& settings, const settings::PipeParams* record, int perspectiveIndex,
                  VoiceSourceUse* sourceUse, float rankDamping) {
    SONNARIUS_REALTIME_FUNCTION();
    dspMode = settings.dspMode;
    modulation = settings.modulation ? 1 : 0;
    perspective = perspectiveIndex;
    use = sourceUse;
    allTwoPoint = settings.twoPoint ? 1 : 0;
    twoPoint = allTwoPoint != 0 || (main != nullptr && main->twoPoint != 0) ? 1 : 0;
    releaseTwoPoint = allTwoPoint;
    if (modulation != 0) {
        if (record != nullptr) {
            lane.load(*record, perspectiveIndex);
        } else {
            const settings::PipeParams neutral = neutralPipeParams();
            lane.load(neutral, perspectiveIndex);
        }
        if (oneShot != 0) lane.freeze();
    }
    releaseReader.data = nullptr;
    releaseReader.window.clear();
    releaseReader.mode = settings.releasePath;
    if (modulation != 0) {
        pitch = lane.params[kernels::FilterLane::kPitch];
    } else {
        pitch = dspMode != 0 ? std::pow(2.0, 17.0 / 1200.0) : 1.0;
    }
    simpleGain = 1.0;
    simpleTarget = (dspMode == 2 || dspMode == 3) ? 0.7 : 1.0;
    simpleCoefficient = settings.gainSmoothing;
    simpleBiquad = settings.simpleBiquad;
    simpleState = {};
    releasePosition = 0;
    releaseLinear = 0;
    pairIndex = -1;
    pairReads = 0;
    if (use != nullptr) use->moveReleaseWindow(nullptr, -1);
    (void)random();  // one draw discarded at every start
    if (oneShot == 0) {
        loopReady = 0;
        loopReader.start(*main, loopRandom);
        loopReader.reader.mode = settings.mainPath;
        loopReady = 1;
    }
    if (use != nullptr && main != nullptr && main->source) use->acquireMain(main->source.get());
    framesPlayed = releaseDelayLeft = releaseFramesPlayed = 0;
    historyFill = historyWrite = 0;
    historyLength = main != nullptr ? historyLengthFor(layerRate(*main, settings)) : kHistoryFrames;
    storedPeak = 0;
    historyOn = (oneShot == 0 && !(settings.releaseTableMode && phase.present)) ? 1 : 0;
    mainRing.clear();
    releaseRing = {};
    releaseLayer = nullptr;
    releaseGain = 1.0;
    oneShotPosition = 0;
    state = kHeld;
    phaseLabel = "Note On";
    dampingEngaged = 0;
    dampingGain = 1.0f;
    if (oneShot != 0 && rankDamping > 0.0f) {
        dampingEnabled = 1;
        dampingFactor = rankDamping;
    } else {
        dampingEnabled = 0;
        dampingFactor = 1.0f;
    }
}

void Voice::end() {
    if (use != nullptr) {
        use->moveReleaseWindow(nullptr, -1);
        use->dropCueHolds();
    }
    state = kIdle;
    releaseLayer = nullptr;
}

void Voice::renderFrame(const VoiceContext& context, float* out) {
    SONNARIUS_REALTIME_FUNCTION();
    if (state == kIdle) {
        out[0] = out[1] = 0.0f;
        return;
    }
    if (modulation != 0 && state == kHeld && oneShot == 0) {
        lane.rampStep();
        pitch = lane.params[kernels::FilterLane::kPitch];
    }
    if (state == kHeld || state == kReleaseDelay) {
        if (oneShot != 0) {
            oneShotFrame(context, out);
            return;
        }
        heldFrame(context, out);
        filterFrame(out);
        return;
    }
    releaseFrame(context, out);
}

void Voice::oneShotFrame(const VoiceContext& context, float* out) {
    const std::uint64_t total = layerFrames(main);
    const double p = oneShotPosition;
    if (p >= static_cast<double>(total)) {
        state = kIdle;
        out[0] = out[1] = 0.0f;
        return;
    }
    const auto k = static_cast<std::uint64_t>(p);
    const double t = p - static_cast<double>(k);
    if (pitch == 1.0 || twoPoint != 0) {
        float a[2], b[2];
        readFramePair(*main, k, a, b);
        out[0] = kernels::twoPointValue(a[0], b[0], t);
        out[1] = kernels::twoPointValue(a[1], b[1], t);
    } else {
        const float* window = releaseRing.window(k, [&](std::int64_t f, float* frame) {
            if (f >= 0) readFrame(*main, static_cast<std::uint64_t>(f), frame);
        });
        const kernels::SincTable& table = kernels::selectRepitchKernel(releaseRing.cache, context.tables, pitch);
        kernels::sincInterpolate(context.tables, table, window, t, out);
    }
    oneShotPosition = p + pitch;
    if (dampingEnabled != 0 && dampingEngaged != 0) {
        dampingGain *= dampingFactor;
        if (dampingGain < 1e-4f) state = kIdle;
    }
    out[0] *= dampingGain;
    out[1] *= dampingGain;
    filterFrame(out);
}

void Voice::readLoopedFrame(const VoiceContext& context, LoopReader& reader, RepitchRing& ring, float* out) {
    const double p = pitch;
    if (p == 1.0 && ring.fraction == 0.0 && ring.written == ring.read) {
        reader.readFrame(out);
        ring.put(out);
        ++ring.read;
        return;
    }
    while (ring.written - ring.read <= 6) {
        float frame[2];
        reader.readFrame(frame);
        ring.put(frame);
    }
    const std::uint64_t r = ring.read;
    if (p == 1.0 && ring.fraction == 0.0) {
        out[0] = ring.at(r)[0];
        out[1] = ring.at(r)[1];
    } else if (twoPoint != 0) {
        const float* a = ring.at(r);
        const float* b = ring.at(r + 1);
        out[0] = kernels::twoPointValue(a[0], b[0], ring.fraction);
        out[1] = kernels::twoPointValue(a[1], b[1], ring.fraction);
    } else {
        const kernels::SincTable& table = kernels::selectRepitchKernel(ring.cache, context.tables, p);
        kernels::sincInterpolate(context.tables, table, ring.at(r - 5), ring.fraction, out);
    }
    ring.fraction += p;
    while (ring.fraction >= 1.0) {
        ring.fraction -= 1.0;
        ++ring.read;
    }
}

void Voice::readMainFrame(const VoiceContext& context, float* out) {
    loopReader.reader.setMode(context.settings.mainPath);
    readLoopedFrame(context, loopReader, mainRing, out);
}

void Voice::pushHistory(const float* frame) {
    history[historyWrite] = frame[0];
    history[historyLength + historyWrite] = frame[1];
    historyWrite = (historyWrite + 1) & (historyLength - 1);
    historyFill = std::min(historyFill + 1, historyLength);
}

namespace {

// Copies into the history ring with stores that bypass the cache where the ring is 16-byte
// aligned: the ring is read only when the voice is released, and thousands of voices' rings
// would otherwise each cost a read of the line before the write and push the samples out.
void streamFloats(float* to, const float* from, std::uint32_t count) {
    std::uint32_t i = 0;
    for (; i < count && (reinterpret_cast<std::uintptr_t>(to + i) & 15) != 0; ++i) to[i] = from[i];
    for (; i + 4 <= count; i += 4) _mm_stream_ps(to + i, _mm_loadu_ps(from + i));
    for (; i < count; ++i) to[i] = from[i];
}

}  // namespace

void Voice::appendHistory(const float* left, const float* right, std::uint64_t n) {
    // Only the last ring's worth of a long block survives.
    if (n > historyLength) {
        const std::uint64_t skip = n - historyLength;
        left += skip;
        right += skip;
        historyWrite = static_cast<std::uint32_t>((historyWrite + skip) & (historyLength - 1));
        n = historyLength;
    }
    const auto count = static_cast<std::uint32_t>(n);
    const std::uint32_t head = std::min(count, historyLength - historyWrite);
    float* ringLeft = history.data();
    float* ringRight = history.data() + historyLength;
    streamFloats(ringLeft + historyWrite, left, head);
    streamFloats(ringRight + historyWrite, right, head);
    streamFloats(ringLeft, left + head, count - head);
    streamFloats(ringRight, right + head, count - head);
    // The streaming stores are ordered before anything this thread writes later (the pass's end
    // that hands the voice to another worker among them).
    _mm_sfence();
    historyWrite = (historyWrite + count) & (historyLength - 1);
    historyFill = std::min(historyFill + count, historyLength);
}

bool Voice::pendingPagesPresent() const {
    // Pages, or the chunks of an snc2 Source's blocks: a coded layer never has resident pages.
    const std::uint64_t at = pendingReader.position;
    return pendingMain->source->framesReady(at, at + switchLength + 8 + 1);
}

void Voice::cancelSwitch() {
    if (use != nullptr) use->dropPending();
    pendingReady = 0;
    switchWaiting = 0;
    pendingMain = nullptr;
}

void Voice::completeSwitch(const VoiceContext& context) {
    pendingReady = 0;
    loopReader = pendingReader;
    main = pendingMain;
    twoPoint = allTwoPoint != 0 || main->twoPoint != 0 ? 1 : 0;
    releases[0] = pendingR0;
    analysis = pendingAnalysis;
    phase = pendingPhase;
    variant = pendingVariant;
    mainRing = pendingRing;
    if (use != nullptr) use->promotePending();
    pendingMain = pendingR0 = nullptr;
    pendingAnalysis = nullptr;
    pendingPhase = {};
    switchWaiting = switchCrossfading = 0;
    pendingRing.clear();
    if (deferredRelease != 0) {
        deferredRelease = 0;
        startRelease(context, deferredLayer);
    }
}

void Voice::heldFrame(const VoiceContext& context, float* out) {
    if (switchWaiting != 0 && --switchWait == 0) {
        if (pendingMain->source && pendingReady != 0 && !pendingPagesPresent()) {
            // The new layer's pages are not in memory yet: look again in 10 ms.
            switchWait = std::max<std::uint64_t>(main->rate / 100, 1);
        } else {
            switchWaiting = 0;
            switchCrossfading = 1;
            switchCount = 0;
        }
    }
    readMainFrame(context, out);
    ++framesPlayed;
    if (switchCrossfading != 0) {
        float next[2];
        pendingReader.reader.setMode(context.settings.mainPath);
        readLoopedFrame(context, pendingReader, pendingRing, next);
        const double h = static_cast<double>(switchCount + 1) / static_cast<double>(switchLength);
        out[0] = static_cast<float>((1.0 - h) * out[0] + h * next[0]);
        out[1] = static_cast<float>((1.0 - h) * out[1] + h * next[1]);
        ++switchCount;
        if (switchCount >= switchLength && pendingReady != 0) completeSwitch(context);
    }
    if (state == kReleaseDelay && releaseDelayLeft > 0 && --releaseDelayLeft == 0) state = kReleasing;
    if (historyOn != 0) pushHistory(out);
}

void Voice::filterFrame(float* frame) {
    if (modulation != 0) {
        if (lane.frozen != 0 && lane.laneMode <= kernels::FilterLane::kToneActive) {
            if (lane.laneMode == kernels::FilterLane::kToneActive) {
                for (int ch = 0; ch < 2; ++ch) {
                    float& s = lane.toneState[static_cast<std::size_t>(ch)];
                    float x = frame[ch];
                    s = s + (x - s) * lane.laneToneCoefficient;
                    frame[ch] = x + (s - x) * lane.laneToneMix;
                }
            }
            lane.processBiquads(frame[0], frame[1]);
            frame[0] *= lane.laneGain;
            frame[1] *= lane.laneGain;
        } else {
            lane.processFrame(frame);
        }
        return;
    }
    if (dspMode == 2 || dspMode == 3) {
        simpleGain += (simpleTarget - simpleGain) * simpleCoefficient;
        frame[0] = static_cast<float>(frame[0] * simpleGain);
        frame[1] = static_cast<float>(frame[1] * simpleGain);
    }
    if (dspMode == 3) {
        const kernels::BiquadSet& c = simpleBiquad;
        for (int ch = 0; ch < 2; ++ch) {
            float& s1 = simpleState[static_cast<std::size_t>(ch)];
            float& s2 = simpleState[static_cast<std::size_t>(2 + ch)];
            const float x = frame[ch];
            const float y = c[0] * x + s1;
            s1 = c[1] * x - c[3] * y + s2;
            s2 = c[2] * x - c[4] * y;
            frame[ch] = y;
        }
    }
}

bool Voice::renderHeldBlock(const VoiceContext& context, float* left, float* right, std::uint64_t n, bool fuse,
                            bool countHeld) {
    SONNARIUS_REALTIME_FUNCTION();
    if (n == 0) return false;
    loopReader.reader.setMode(context.settings.mainPath);
    RepitchRing& ring = mainRing;
    // A running ramp moves the pitch frame by frame (the lane itself is stepped by the render job
    // afterwards); otherwise it is the lane's pitch for the whole block.
    const bool ramp = modulation != 0 && lane.rampFrames > 0 && lane.frozen == 0;
    const double steady = modulation != 0 ? static_cast<double>(lane.params[kernels::FilterLane::kPitch]) : pitch;
    std::uint64_t D = 0, P = 0;
    const bool direct = !ramp && steady == 1.0 && ring.fraction == 0.0 && ring.written == ring.read;
    if (direct) {
        float* frames = context.scratch.block.data();
        loopReader.readBlock(frames, n);
        for (std::uint64_t j = 0; j < n; ++j) {
            left[j] = frames[2 * j];
            right[j] = frames[2 * j + 1];
        }
        const std::uint64_t keep = std::min<std::uint64_t>(n, 16);
        ring.written += n - keep;
        for (std::uint64_t j = n - keep; j < n; ++j) ring.put(&frames[2 * j]);
        ring.read = ring.written;
        pitch = steady;
    } else if (!ramp && exactSteps(ring.fraction, steady, D, P)) {
        heldSteps(context, left, right, n, D, P, steady);
        pitch = steady;
    } else {
        heldRamp(context, left, right, n, ramp, steady);
    }
    if (countHeld) {
        framesPlayed += n;
        if (historyOn != 0) appendHistory(left, right, n);
    }
    // heldfuse: an interpolated block runs the lane here, frame by frame (stepping a running
    // ramp), after the frames before the lane went to the history; the copy is never fused.
    if (!fuse || direct || modulation == 0) return false;
    for (std::uint64_t j = 0; j < n; ++j) {
        if (ramp) lane.rampStep();
        float frame[2] = {left[j], right[j]};
        lane.processFrame(frame);
        left[j] = frame[0];
        right[j] = frame[1];
    }
    return true;
}

// Stages the source frames [first, end) of a held block: those still in the main ring, the rest
// read on; the ring then keeps the last 16 of them.
const float* Voice::stageHeld(const VoiceContext& context, std::uint64_t first, std::uint64_t end) {
    RepitchRing& ring = mainRing;
    const std::uint64_t fromRing = ring.written - first;
    // Most blocks read on plainly inside the recording, and the frames still in the ring are its
    // own just before the reader: the recording itself is then the stage, and nothing is copied.
    // The ring's frames are compared bit for bit, so a ring filled otherwise (the silence before
    // the first frame, a crossfade, another layer) takes the copy below.
    if (end > ring.written && fromRing <= 16) {
        const float* run = loopReader.plainRun(fromRing, end - ring.written);
        if (run != nullptr && std::memcmp(ring.at(first), run, fromRing * 2 * sizeof(float)) == 0) {
            loopReader.skipPlain(end - ring.written);
            const std::uint64_t keep = std::min<std::uint64_t>(16, end - first);
            ring.written = end - keep;
            for (std::uint64_t f = end - keep; f < end; ++f) ring.put(run + 2 * (f - first));
            return run;
        }
    }
    float* stage = context.scratch.stage.data();
    for (std::uint64_t f = first; f < ring.written; ++f) {
        stage[2 * (f - first)] = ring.at(f)[0];
        stage[2 * (f - first) + 1] = ring.at(f)[1];
    }
    if (end > ring.written) loopReader.readBlock(stage + 2 * fromRing, end - ring.written);
    const std::uint64_t keep = std::min<std::uint64_t>(16, end - first);
    ring.written = end - keep;
    for (std::uint64_t f = end - keep; f < end; ++f) ring.put(stage + 2 * (f - first));
    return stage;
}

// A steady pitch on the exact grid: every frame's position from its index (see exactSteps).
void Voice::heldSteps(const VoiceContext& context, float* left, float* right, std::uint64_t n, std::uint64_t D,
                      std::uint64_t P, double steady) {
    RepitchRing& ring = mainRing;
    const std::uint64_t read = ring.read;
    const std::uint64_t first = read - 5;
    const std::uint64_t end = std::max(ring.written, read + ((D + (n - 1) * P) >> kernels::kStepFractionBits) + 7);
    const float* stage = stageHeld(context, first, end);
    // Positions relative to the staged frames: the read frame is staged frame 5.
    const std::uint64_t start = (std::uint64_t{5} << kernels::kStepFractionBits) + D;
    if (P == kStepUnit && D == 0) {
        // Pitch 1 with the ring not caught up: the frames as they are.
        for (std::uint64_t j = 0; j < n; ++j) {
            left[j] = stage[2 * (5 + j)];
            right[j] = stage[2 * (5 + j) + 1];
        }
    } else if (twoPoint != 0) {
        kernels::twoPointSteps(stage, start, P, static_cast<int>(n), left, right);
    } else {
        const kernels::SincTable& table = kernels::selectRepitchKernel(ring.cache, context.tables, steady);
        kernels::sincInterpolateSteps(context.tables, table, stage, start, P, static_cast<int>(n), left, right);
    }
    const std::uint64_t after = D + n * P;
    ring.read = read + (after >> kernels::kStepFractionBits);
    ring.fraction = static_cast<double>(after & kStepFractionMask) * kernels::kStepFraction;
}

// Any other held block (a pitch ramp, or a fraction off the grid): positions step frame by frame
// as the frame path's do.
void Voice::heldRamp(const VoiceContext& context, float* left, float* right, std::uint64_t n, bool ramp,
                     double steady) {
    RepitchRing& ring = mainRing;
    double pitches[kernels::kMaxSubBlockFrames];
    if (!ramp) {
        std::fill(pitches, pitches + n, steady);
    } else {
        // Accumulated as FilterLane::rampStep does, so the block and the frame path hear the same pitch.
        float p = lane.params[kernels::FilterLane::kPitch];
        std::int32_t remaining = lane.rampFrames;
        for (std::uint64_t j = 0; j < n; ++j) {
            if (remaining > 0) {
                p += lane.steps[kernels::FilterLane::kPitch];
                if (--remaining == 0) p = lane.targets[kernels::FilterLane::kPitch];
            }
            pitches[j] = p;
        }
    }
    std::uint64_t positions[kernels::kMaxSubBlockFrames];
    double fractions[kernels::kMaxSubBlockFrames];
    positions[0] = ring.read;  // n ≥ 1
    std::uint64_t J = ring.read;
    double d = ring.fraction;
    for (std::uint64_t j = 0; j < n; ++j) {
        positions[j] = J;
        fractions[j] = d;
        d += pitches[j];
        while (d >= 1.0) {
            d -= 1.0;
            ++J;
        }
    }
    const std::uint64_t first = positions[0] - 5;
    const std::uint64_t end = std::max(ring.written, positions[n - 1] + 7);
    const float* stage = stageHeld(context, first, end);
    for (std::uint64_t j = 0; j < n; ++j) {
        const float* at = stage + 2 * (positions[j] - first);
        float out[2];
        if (pitches[j] == 1.0 && fractions[j] == 0.0) {
            out[0] = at[0];
            out[1] = at[1];
        } else if (twoPoint != 0) {
            out[0] = kernels::twoPointValue(at[0], at[2], fractions[j]);
            out[1] = kernels::twoPointValue(at[1], at[3], fractions[j]);
        } else {
            const kernels::SincTable& table = kernels::selectRepitchKernel(ring.cache, context.tables, pitches[j]);
            kernels::sincInterpolate(context.tables, table, at - 10, fractions[j], out);
        }
        left[j] = out[0];
        right[j] = out[1];
    }
    ring.read = J;
    ring.fraction = d;
    pitch = pitches[n - 1];
}

}  // namespace sonnarius::engine::voice
