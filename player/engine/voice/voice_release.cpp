// The release of a perspective player: the choice of release layer by held time, the phase and
// level match with the main layer, the 45 ms crossfade, and the release reads per frame and block.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "common/realtime.h"
#include "player/engine/kernels/repitch_kernels.h"
#include "player/engine/kernels/two_point.h"
#include "player/engine/voice/voice.h"
#include "player/pages/source.h"
#include "player/pages/stream_counters.h"

namespace sonnarius::engine::voice {

namespace {

// Root mean square over both channels together. `frames` is interleaved stereo, so `count` frames
// are 2 × count floats, and the mean is taken over that number.
double rms(const float* frames, std::uint64_t count) {
    if (count == 0) return 0.0;
    double sum = 0.0;
    for (std::uint64_t i = 0; i < 2 * count; ++i) sum += static_cast<double>(frames[i]) * frames[i];
    return std::sqrt(sum / static_cast<double>(2 * count));
}

}  // namespace

// Level of the newest `frames` frames in the history ring, over both channels. The ring is planar:
// the left channel fills the first historyLength entries, the right the next historyLength. The
// request is cut to historyFill so that entries not yet written don't pull the mean down.
double Voice::historyRms(std::uint64_t frames) const {
    frames = std::min<std::uint64_t>(frames, historyFill);
    if (frames == 0) return 0.0;
    double sum = 0.0;
    for (std::uint64_t i = 0; i < frames; ++i) {
        // historyWrite is the entry after the newest, so i = 0 reads the one before it; with
        // historyWrite at 0 that is historyLength - 1. The mask wraps correctly only while
        // historyLength is a power of two.
        const std::uint32_t at =
            (historyWrite + historyLength - 1 - static_cast<std::uint32_t>(i)) & (historyLength - 1);
        sum += static_cast<double>(history[at]) * history[at] +
               static_cast<double>(history[historyLength + at]) * history[historyLength + at];
    }
    return std::sqrt(sum / static_cast<double>(2 * frames));
}

// The release start of a held player, as named steps: the choice of layer by held time, the
// switch to that layer's reads, where the release starts (the phase markers, or the analysis of
// what the main layer plays next) and at what gain, and the release state.
int Voice::startRelease(const VoiceContext& context, int k) {
    SONNARIUS_REALTIME_FUNCTION();
    // -1 tells the caller that nothing was started: one-shot players and players already past the
    // held state are left as they are.
    if (oneShot != 0 || state != kHeld) return -1;
    // A layer switch still waiting for its pages is given up; one that is crossfading finishes
    // first and releases at its end, on the layer chosen now.
    if (switchWaiting != 0) cancelSwitch();
    const bool defer = switchCrossfading != 0;
    if (modulation != 0) {
        // Freeze the lane before its pitch is copied: from here the release advances by this one
        // pitch, and canRenderReleaseBlock accepts a modulated player only once its lane is
        // frozen.
        lane.freeze();
        pitch = lane.params[kernels::FilterLane::kPitch];
    }
    const double r = layerRate(*main, context.settings);
    const double heldMs = static_cast<double>(framesPlayed) * 1000.0 / r;
    // The layer is chosen before the deferral is tested, so a deferred release keeps the layer
    // that fits the hold time at key-up, not the longer one at the end of the crossfade. Until
    // then the state stays kHeld.
    k = chooseReleaseLayer(k, heldMs);
    if (defer) {
        deferredRelease = 1;
        deferredLayer = k;
        return k;
    }
    // On false the player has already been ended for want of a layer; the index is still returned.
    if (!enterReleaseLayer(context, k, r)) return k;
    // Fundamental in Hz from a MIDI note number: 69 gives 440, 57 gives 220. A recording without a
    // positive pitch counts as 69.
    const double f = 440.0 * std::pow(2.0, ((main->pitch > 0 ? main->pitch : 69.0) - 69.0) / 12.0);
    const ReleaseStart start = context.settings.releaseTableMode && phase.present
                                   ? markedReleaseStart(k, f, r)
                                   : measuredReleaseStart(context, k, f, r, heldMs);
    beginRelease(start);
    return k;
}

// A negative k asks for a choice by held time, any other is kept as given and must be a valid
// index into `releases`. Layer 1 is for short holds, 2 for medium ones, 0 for the rest. With both
// draws at 0.5 the limits are 150 and 250 ms, so a 200 ms hold gets layer 2.
int Voice::chooseReleaseLayer(int k, double heldMs) {
    // Two draws, in this order, whatever the layer ends up being.
    const double shortLimit = std::floor((0.9375 + 0.125 * uniformUnit(random)) * 150.0);
    const double mediumLimit = std::floor((0.9375 + 0.125 * uniformUnit(random)) * 250.0);
    if (k < 0) k = heldMs < shortLimit ? 1 : (heldMs < mediumLimit ? 2 : 0);
    releaseIndex = k;
    return k;
}

// Points the release reads at layer k and clears what an earlier release left in them. Returns
// false when the pipe has no such layer, after ending the player, so the caller must not go on to
// beginRelease.
bool Voice::enterReleaseLayer(const VoiceContext& context, int k, double r) {
    releaseLayer = releases[static_cast<std::size_t>(k)];
    releaseTwoPoint = allTwoPoint != 0 || (releaseLayer != nullptr && releaseLayer->twoPoint != 0) ? 1 : 0;
    if (releaseLayer == nullptr) {
        // A pipe without this release layer ends with its key.
        end();
        return false;
    }
    const SampleData& rel = *releaseLayer;
    const std::uint64_t cue = rel.cue;
    pairReads = (context.settings.releasePair && snstream::fullRamReady().load(std::memory_order_relaxed) &&
                 rel.source && rel.source->pcm24Pages() && rel.channels == 2)
                    ? 1
                    : 0;
    // No frame index matches -1, so the first read can't take a pair cached from another layer.
    // Emptying the ring and the reader's window below serves the same end.
    pairIndex = -1;
    releaseRing.count = 0;
    releaseReader.data = releaseLayer;
    releaseReader.window.clear();
    if (rel.source && use != nullptr) {
        use->moveReleaseWindow(rel.source.get(), static_cast<std::int64_t>(cue / snstream::kPageFrames));
        rel.source->releaseAhead();
    }
    // The release's own window and read-ahead hold its pages from here; the holds of the
    // releases asked for ahead are given back.
    if (use != nullptr) use->dropCueHolds();
    // 45 ms is 2160 frames at 48 kHz. A recording with only 1000 frames after its cue gets a
    // crossfade of 1000, and one with none gets 0, which releaseFrame treats as already finished.
    releaseCrossfade = std::min(nearestFrames(0.045 * r), releaseFramesAfterCue());
    return true;
}

// The comparison comes first because the subtraction is unsigned: a cue beyond the end would
// otherwise give a huge count.
std::uint64_t Voice::releaseFramesAfterCue() const {
    const std::uint64_t frames = loading::frameCount(*releaseLayer);
    return frames > releaseLayer->cue ? frames - releaseLayer->cue : 0;
}

// Start taken from the stored phase markers. Without a usable marker the release starts at once
// with the layer's stored gain; that holds for pipes above 500 Hz, notes held under 120 ms and a
// loop reader that isn't ready.
Voice::ReleaseStart Voice::markedReleaseStart(int k, double f, double r) const {
    ReleaseStart start{0, phase.gains[static_cast<std::size_t>(k)]};
    const auto markers = phase.markers[static_cast<std::size_t>(k)];
    if (f <= 500.0 && framesPlayed >= static_cast<std::uint64_t>(0.12 * r) && !markers.empty() && loopReady) {
        // The loop reader runs ahead of the sound by the frames still waiting in the ring. With
        // its position at 10000 and 8 frames unread, the search begins at 9992.
        const std::uint64_t inRing = mainRing.written - mainRing.read;
        const std::uint64_t q = loopReader.position > inRing ? loopReader.position - inRing : 0;
        MarkerFound found;
        if (loopReader.crossfadeLength != 0) {
            const std::uint64_t loopEnd = main->loops[loopReader.loopIndex].end + 1ull;
            found = findReleaseMarker(markers, q, loopEnd, 0, pitch);
            if (!found.found) {
                // No marker is left before the loop jump, so the search resumes at the loop start
                // and is given the frames still to play before the jump: q = 9000 and loopEnd =
                // 10000 make 1000.
                const std::uint64_t extra = q >= loopEnd ? 0 : loopEnd - q;
                found = findReleaseMarker(markers, main->loops[loopReader.loopIndex].start, loopEnd, extra, pitch);
            }
        } else {
            found = findReleaseMarker(markers, q, loading::frameCount(*main), 0, pitch);
        }
        if (found.found) {
            start.delay = found.delayFrames;
            start.gain = found.gain;
        }
    }
    return start;
}

// Start measured from what the main layer is about to play. The delay is found first, as the level
// match depends on where the release begins; when the conditions for a phase match fail the delay
// stays 0 and only the gain is fitted.
Voice::ReleaseStart Voice::measuredReleaseStart(const VoiceContext& context, int k, double f, double r, double heldMs) {
    const std::uint64_t period = std::max<std::uint64_t>(nearestFrames(r / f), 1);
    // One period is enough to meet every phase, and 90 ms caps it for very low pipes. At 48 kHz,
    // 440 Hz has a period of 109 frames.
    std::uint64_t J = std::min(nearestFrames(0.09 * r), period);
    if (pitch != 1.0) J = std::min(nearestFrames(0.09 * r), nearestFrames(static_cast<double>(J) / pitch));
    const ReleaseAnalysis* record = analysis != nullptr ? &analysis[k] : nullptr;
    const std::uint64_t window =
        record != nullptr ? std::min<std::uint64_t>(static_cast<std::uint64_t>(std::max(record->window, 0.0)), 16383)
                          : 0;
    // Enough frames for the analysis window moved by up to J, or for the crossfade if that is
    // longer, but never more than the scratch holds. The cap can leave fewer than J frames past
    // the window, hence the smaller search limit passed to phaseAlignedDelay.
    const std::uint64_t m =
        std::min<std::uint64_t>(std::max(window, releaseCrossfade) + J + 1, VoiceScratch::kReadAheadFrames);
    const float* ahead = readMainAhead(context, m);
    ReleaseStart start;
    if (record != nullptr && pitch == 1.0 && heldMs >= 120.0 && window > 63 && framesPlayed >= window &&
        record->tonality >= 0.035) {
        start.delay = phaseAlignedDelay(*record, ahead, window, std::min(m > window ? m - window : 0, J), f, r);
    }
    start.gain = levelMatchedGain(ahead, start.delay, r);
    return start;
}

// Returns m interleaved stereo frames in the context's scratch, so the result lasts only until
// that scratch is used again. m must not exceed kReadAheadFrames.
const float* Voice::readMainAhead(const VoiceContext& context, std::uint64_t m) {
    float* ahead = context.scratch.readAhead.data();
    // Read ahead on a copy: the player's own reader does not move.
    LoopReader& copy = context.scratch.aheadReader;
    copy = loopReader;
    for (std::uint64_t i = 0; i < m; ++i) copy.readFrame(ahead + 2 * i);
    return ahead;
}

// Finds the delay, 0 to `last` frames, at which the main layer's phase at f best meets the phase
// stored in the record. One Hann-weighted Fourier bin gives the main layer's phase (s, t); waiting
// j frames turns it by j × w0, so no further sample reads are needed per candidate.
std::uint64_t Voice::phaseAlignedDelay(const ReleaseAnalysis& record, const float* ahead, std::uint64_t window,
                                       std::uint64_t last, double f, double r) const {
    const double a = std::hypot(record.x, record.y);
    double s = 0.0, t = 0.0;
    const double w0 = 2.0 * std::numbers::pi * f / r;
    for (std::uint64_t i = 0; i < window; ++i) {
        const double v = (static_cast<double>(ahead[2 * i]) + ahead[2 * i + 1]) / 2.0;
        const double hann =
            0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (static_cast<double>(i) + 0.5) / static_cast<double>(window));
        s += hann * v * std::cos(w0 * static_cast<double>(i));
        t -= hann * v * std::sin(w0 * static_cast<double>(i));
    }
    const double R = std::hypot(s, t) * a;
    // Silence, or a record without a direction, has no phase to match, and the division by R below
    // would be meaningless.
    if (R < 1e-20) return 0;
    double best = -1e300;
    std::uint64_t bestJ = 0;
    for (std::uint64_t j = 0; j <= last; ++j) {
        const double c = std::cos(static_cast<double>(j) * w0), sn = std::sin(static_cast<double>(j) * w0);
        // Cosine of the angle between the turned phase and the record's, 1 being a perfect match.
        // With (s, t) = (1, 0), the record at (0, 1) and a 100-frame period, j = 0 gives 0 and j =
        // 25 gives 1. The strict comparison below keeps the shortest of equal delays.
        const double z = ((c * s - sn * t) * record.x + (sn * s + c * t) * record.y) / R;
        if (z > best) {
            best = z;
            bestJ = j;
        }
    }
    // Below 0.75, about 41 degrees apart, no candidate is good enough to be worth the wait.
    return best < 0.75 ? 0 : bestJ;
}

// Level match over at most 20 ms: what the main layer plays around the release point against what
// the release starts with; never louder than recorded.
double Voice::levelMatchedGain(const float* ahead, std::uint64_t delay, double r) const {
    const SampleData& rel = *releaseLayer;
    const std::uint64_t level = nearestFrames(0.02 * r);
    // Frames to compare: 20 ms, but no more than the note will have played by the release start or
    // the recording has after its cue, and at least 1 because Q divides below.
    const std::uint64_t Q =
        std::max<std::uint64_t>(std::min({level, delay + framesPlayed, releaseFramesAfterCue()}), 1);
    // The last w frames before the start are still to come and lie in `ahead`; the other Q - w
    // have sounded and come from the history. A delay of 300 with Q = 960 takes 300 and weighs the
    // history as 660. Squares are averaged, since levels themselves don't add.
    const std::uint64_t w = std::min(delay, Q);
    double h = w > 0 ? rms(ahead + 2 * (delay - w), w) : 0.0;
    if (w < Q) {
        const double g = historyRms(std::min<std::uint64_t>(level, historyFill));
        h = std::sqrt((g * g * static_cast<double>(Q - w) + h * h * static_cast<double>(w)) / static_cast<double>(Q));
    }
    const double e = sampleEnergy(rel, rel.cue, rel.cue + Q);
    // A nearly silent release start gives no usable ratio and keeps gain 1. Otherwise h = 0.1
    // against e = 0.2 gives 0.5, while h = 0.3 is held at 1.
    return e > 1e-10 ? std::clamp(h / e, 0.0, 1.0) : 1.0;
}

// releasePosition counts from the layer's cue, not from its first frame. With a delay the main
// layer plays on alone first, and renderReleaseBlock moves to kReleasing once the delay has run
// out.
void Voice::beginRelease(ReleaseStart start) {
    releaseDelayLeft = start.delay;
    releaseFramesPlayed = 0;
    releasePosition = 0;
    releaseLinear = 0;
    state = start.delay > 0 ? kReleaseDelay : kReleasing;
    releaseGain = start.gain;
    phaseLabel = "Release";
}

void Voice::followReleasePage(std::uint64_t frame) {
    if (!releaseLayer->source || use == nullptr) return;
    const auto page = static_cast<std::int64_t>(frame / snstream::kPageFrames);
    if (page != use->releasePage) use->moveReleaseWindow(releaseLayer->source.get(), page);
}

// The interpolation window can reach before the recording's first frame; those frames are silence.
// The check must precede the cast, which would turn a negative index into a huge one.
void Voice::fetchReleaseFrame(std::int64_t frame, float* out) {
    if (frame < 0) {
        out[0] = out[1] = 0.0f;
        return;
    }
    releaseReader.fetchFrame(static_cast<std::uint64_t>(frame), out);
}

// Reads one frame at the current position, without gain, and advances by the pitch. Neither the
// crossfade count nor the end of the recording is handled here; the callers do that.
void Voice::readReleaseFrame(const VoiceContext& context, float* out) {
    const double x = static_cast<double>(releaseLayer->cue) + releasePosition;
    const auto k = static_cast<std::uint64_t>(x);
    followReleasePage(k);
    releaseReader.setMode(context.settings.releasePath);
    if (pitch == 1.0 || releaseTwoPoint != 0 || releaseLinear != 0) {
        const double t = x - static_cast<double>(k);
        float a[2], b[2];
        // The last pair read is kept, since slow pitches stay on it and steady ones move by one.
        // At pitch 0.5 the positions 0, 0.5 and 1 read a pair, reuse it, then take its second
        // frame and read just one more.
        if (pairReads != 0 && pairIndex == static_cast<std::int64_t>(k)) {
            a[0] = pair[0], a[1] = pair[1], b[0] = pair[2], b[1] = pair[3];
        } else if (pairReads != 0 && pairIndex == static_cast<std::int64_t>(k) - 1) {
            a[0] = pair[2], a[1] = pair[3];
            readFrame(*releaseLayer, k + 1, b);
        } else if (pairReads != 0) {
            readFramePair(*releaseLayer, k, a, b);
        } else {
            releaseReader.fetchFramePair(k, a, b);
        }
        if (pairReads != 0) {
            pair = {a[0], a[1], b[0], b[1]};
            pairIndex = static_cast<std::int64_t>(k);
        }
        out[0] = kernels::twoPointValue(a[0], b[0], t);
        out[1] = kernels::twoPointValue(a[1], b[1], t);
    } else {
        const float* window = releaseRing.window(k, [&](std::int64_t f, float* frame) { fetchReleaseFrame(f, frame); });
        const kernels::SincTable& table = kernels::selectRepitchKernel(releaseRing.cache, context.tables, pitch);
        kernels::sincInterpolate(context.tables, table, window, x - static_cast<double>(k), out);
    }
    releasePosition += pitch;
}

// One output frame of the release: crossfade, filter, then the end test. The main layer is read
// only while the crossfade lasts.
void Voice::releaseFrame(const VoiceContext& context, float* out) {
    const std::uint64_t n = releaseFramesPlayed;
    float rel[2];
    readReleaseFrame(context, rel);
    if (n >= releaseCrossfade) {
        out[0] = static_cast<float>(rel[0] * releaseGain);
        out[1] = static_cast<float>(rel[1] * releaseGain);
    } else {
        float held[2];
        readMainFrame(context, held);
        // Counting from n + 1 makes the last crossfade frame pure release: with 2160 frames d runs
        // from 1/2160 to 1, so dropping the main layer afterwards makes no step.
        const double d = std::min(static_cast<double>(n + 1) / static_cast<double>(releaseCrossfade), 1.0);
        out[0] = static_cast<float>(rel[0] * releaseGain * d + held[0] * (1.0 - d));
        out[1] = static_cast<float>(rel[1] * releaseGain * d + held[1] * (1.0 - d));
    }
    ++releaseFramesPlayed;
    filterFrame(out);
    const std::uint64_t frames = loading::frameCount(*releaseLayer);
    // The position has already moved on, so the player ends right after the last frame it can
    // read. The inner minimum keeps a cue beyond the end from wrapping; the remainder is then 0.
    if (releasePosition >= static_cast<double>(frames - std::min<std::uint64_t>(frames, releaseLayer->cue))) end();
}

void Voice::readReleaseBlock(const VoiceContext& context, float* left, float* right, std::uint64_t n) {
    SONNARIUS_REALTIME_FUNCTION();
    for (std::uint64_t j = 0; j < n; ++j) {
        float frame[2];
        readReleaseFrame(context, frame);
        left[j] = frame[0];
        right[j] = frame[1];
    }
}

// Renders n frames in up to three stretches: the rest of the delay, the rest of the crossfade,
// then the release alone. With 20 frames of delay left, a block of 64 is 20 held and 44
// crossfaded. Unlike releaseFrame it calls neither filterFrame nor end, so it relies on
// canRenderReleaseBlock having found enough recording left.
void Voice::renderReleaseBlock(const VoiceContext& context, float* left, float* right, std::uint64_t n) {
    SONNARIUS_REALTIME_FUNCTION();
    std::uint64_t done = 0;
    if (state == kReleaseDelay) {
        const std::uint64_t e = std::min(releaseDelayLeft, n);
        renderHeldBlock(context, left, right, e, false, true);
        releaseDelayLeft -= e;
        if (releaseDelayLeft == 0) state = kReleasing;
        done = e;
    }
    if (done < n && releaseFramesPlayed < releaseCrossfade) {
        const std::uint64_t m = std::min(releaseCrossfade - releaseFramesPlayed, n - done);
        float* mainLeft = context.scratch.mainBlock.data();
        static_assert(std::tuple_size_v<decltype(VoiceScratch::mainBlock)> == 2 * kernels::kMaxSubBlockFrames);
        // The scratch holds the two channels in halves of kMaxSubBlockFrames, so a longer stretch
        // would run the left channel into the right.
        float* mainRight = mainLeft + kernels::kMaxSubBlockFrames;
        // The main layer's frames first: both reads share nothing, so the order does not change them.
        renderHeldBlock(context, mainLeft, mainRight, m, false, false);
        readReleaseBlock(context, left + done, right + done, m);
        for (std::uint64_t j = 0; j < m; ++j) {
            const double d =
                std::min(static_cast<double>(releaseFramesPlayed + 1) / static_cast<double>(releaseCrossfade), 1.0);
            left[done + j] = static_cast<float>(left[done + j] * releaseGain * d + mainLeft[j] * (1.0 - d));
            right[done + j] = static_cast<float>(right[done + j] * releaseGain * d + mainRight[j] * (1.0 - d));
            ++releaseFramesPlayed;
        }
        done += m;
    }
    if (done < n) {
        readReleaseBlock(context, left + done, right + done, n - done);
        for (std::uint64_t j = done; j < n; ++j) {
            left[j] = static_cast<float>(left[j] * releaseGain);
            right[j] = static_cast<float>(right[j] * releaseGain);
            ++releaseFramesPlayed;
        }
    }
}

// Whether the next n frames can go through renderReleaseBlock. The pitch must be constant over the
// block, hence a frozen lane with no ramp running, and no layer switch or deferred release may be
// pending.
bool Voice::canRenderReleaseBlock(std::uint64_t n) const {
    if (oneShot != 0 || modulation == 0 || lane.frozen == 0 || lane.rampFrames != 0 || deferredRelease != 0 ||
        switchActive())
        return false;
    if ((state != kReleaseDelay && state != kReleasing) || loopReady == 0 || releaseLayer == nullptr) return false;
    if (main->channels != 2 || releaseLayer->channels != 2) return false;
    // A block may finish the crossfade but not start after it.
    if (state == kReleasing && releaseFramesPlayed >= releaseCrossfade) return false;
    if (mainRingFill() > 8) return false;
    const double lanePitch = lane.params[kernels::FilterLane::kPitch];
    // Written as a negation so that a NaN pitch is refused too.
    if (!(lanePitch > 0.0 && lanePitch <= kMaxReleaseBlockPitch && pitch > 0.0 && pitch <= kMaxReleaseBlockPitch))
        return false;
    if (pairReads != 0) return false;
    const double frames = static_cast<double>(loading::frameCount(*releaseLayer));
    const double x = static_cast<double>(releaseLayer->cue) + releasePosition;
    const double span = static_cast<double>(n) * pitch;
    // Keeps the reads inside the recording at both ends and within the stage buffer. For n = 64 at
    // pitch 1.5 the span is 96, so more than 106 frames must remain; at least 6 must lie before
    // the position.
    return span + 10.0 < frames - x && x >= 6.0 && std::ceil(span) <= static_cast<double>(kReleaseStageFrames);
}

}  // namespace sonnarius::engine::voice
