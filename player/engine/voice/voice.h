#pragma once
#include <array>
#include <cstdint>
#include <span>

#include "player/engine/kernels/filter_lane.h"
#include "player/engine/kernels/repitch_tables.h"
#include "player/engine/kernels/sub_block.h"
#include "player/engine/voice/loop_reader.h"
#include "player/engine/voice/sample_fetch.h"
#include "player/engine/voice/voice_rng.h"
#include "player/engine/voice/voice_source_use.h"
#include "player/samples/phase_record.h"
#include "player/settings/pipe_params.h"

// One perspective player of a sounding pipe: it reads the pipe's recording of one perspective,
// the main layer through its loops while the key is held and then one of three release layers.
// It repitches through small rings of frames, filters through its FilterLane and keeps a short
// history of its own output for the release level match. Players live in preallocated storage
// and are touched only by the render worker of their slot (and by the engine thread between
// passes); nothing here allocates, locks or throws.
namespace sonnarius::engine::voice {

// The release analysis of one release layer: its fundamental phasor, the analysis window and the
// tonality (how much of the release is its fundamental).
struct ReleaseAnalysis {
    double x = 0, y = 0, unused = 0, window = 0, tonality = 0;
};

// A phase marker, as the release analysis gives it: a release that starts when the main layer is
// at `frame` continues its phase, with gain `levelRatio`.
using ReleaseMarker = samples::ReleaseMatchPoint;

struct ReleasePhaseData {
    std::array<std::span<const ReleaseMarker>, 3> markers{};  // sorted by main frame
    std::array<float, 3> gains{1.0f, 1.0f, 1.0f};
    bool present = false;
};

struct MarkerFound {
    bool found = false;
    std::uint64_t delayFrames = 0;
    float gain = 1.0f;
};
// The first marker at or after `from`; not found when there is none or it lies at or past `limit`.
MarkerFound findReleaseMarker(std::span<const ReleaseMarker> list, std::uint64_t from, std::uint64_t limit,
                              std::uint64_t extra, double pitch);

// What every player start and release shares (built once by the engine's owner).
struct VoiceSettings {
    int dspMode = 0;         // 0 plain, 1 pitch test, 2 gain test, 3 full test
    bool modulation = true;  // players follow their pipe's PipeParams record
    double gainSmoothing = 1.0;
    kernels::BiquadSet simpleBiquad = kernels::kIdentitySet;  // the full test mode's low-pass
    bool releaseTableMode = true;           // phase markers where the phase data is present
    bool releasePair = true;
    bool twoPoint = false;  // every layer carries the two-point mark: no sinc repitch
    RenderPath mainPath = RenderPath::Direct;
    RenderPath releasePath = RenderPath::Direct;
    // The engine's rate, which its pool keeps (the slot players copy it from there): the rate of a
    // layer that carries none of its own.
    std::uint32_t sampleRate = 0;
};

// The rate of `layer`'s frames: its own, else the engine's.
inline double layerRate(const SampleData& layer, const VoiceSettings& settings) {
    return layer.rate > 0 ? layer.rate : settings.sampleRate;
}

// The largest pitch ratio a held block repitches (above it the frame path plays): the block's
// staged source frames are sized from it.
inline constexpr double kMaxHeldBlockPitch = 4.0;
// The largest pitch ratio a release block and the batched release-tail kernel play, and the source
// frames they stage for one sub-block: the sub-block at that pitch and the taps around it (the
// sinc's take 5 frames before and 9 after).
inline constexpr double kMaxReleaseBlockPitch = 2.0;
inline constexpr std::uint64_t kReleaseStageFrames =
    static_cast<std::uint64_t>(kMaxReleaseBlockPitch) * kernels::kMaxSubBlockFrames + 32;
static_assert(kReleaseStageFrames >= kMaxReleaseBlockPitch * kernels::kMaxSubBlockFrames + 14,
              "a release block's stage holds a sub-block at the largest release pitch with the sinc's taps");

// The per-render-thread scratch a player needs, allocated at set-up; a block is at most one
// sub-block (kernels::kMaxSubBlockFrames).
struct VoiceScratch {
    static constexpr std::uint64_t kReadAheadFrames = 16384;
    // A block's staged source frames: a sub-block at the largest held pitch and the taps around it.
    static constexpr std::uint64_t kStageFrames =
        static_cast<std::uint64_t>(kMaxHeldBlockPitch) * kernels::kMaxSubBlockFrames + 32;
    // A held block stages from 5 frames before its read frame to 7 after the last frame it reaches.
    static_assert(kStageFrames >= kMaxHeldBlockPitch * kernels::kMaxSubBlockFrames + 12,
                  "the stage holds a sub-block at the largest held pitch with the taps around it");
    std::array<float, 2 * kReadAheadFrames> readAhead{};
    std::array<float, 2 * kStageFrames> stage{};
    std::array<float, 2 * kernels::kMaxSubBlockFrames> block{};  // interleaved
    // The main layer under a release crossfade: the left channel, then the right.
    std::array<float, 2 * kernels::kMaxSubBlockFrames> mainBlock{};
    LoopReader aheadReader;
};

struct VoiceContext {
    const kernels::RepitchTables& tables;
    const VoiceSettings& settings;
    VoiceScratch& scratch;
};

// The layers of a looped player.
struct LoopedLayers {
    const SampleData* main = nullptr;
    std::array<const SampleData*, 3> releases{};  // R0 long hold, R1 short hold, R2 medium hold
    const ReleaseAnalysis* analysis = nullptr;    // three records, or null
    ReleasePhaseData phase;
};

// 16 stereo frames, each stored twice (index frame mod 16 and 16 places later), so that the
// 12 frames of a sinc window never wrap.
struct RepitchRing {
    std::array<float, 64> frames{};
    std::uint64_t written = 5;
    std::uint64_t read = 5;
    double fraction = 0;
    kernels::RepitchKernelCache cache{};

    void clear() {
        frames = {};
        written = read = 5;
        fraction = 0;
        cache = {};
    }
    const float* at(std::uint64_t frame) const { return &frames[2 * (frame % 16)]; }
    void put(const float* frame) {
        const std::uint64_t i = written % 16;
        frames[2 * i] = frames[2 * (i + 16)] = frame[0];
        frames[2 * i + 1] = frames[2 * (i + 16) + 1] = frame[1];
        ++written;
    }
};

// The release layer's sinc window: frames base .. base + count − 1 at index frame mod 16 (twice).
struct ReleaseRing {
    std::array<float, 64> frames{};
    std::int64_t base = 0;
    int count = 0;
    kernels::RepitchKernelCache cache{};

    // Holds frames k − 5 … k + 6 (read with `fetch(frame index, float[2])` as they come due) and
    // returns where the sinc kernel's window starts: twice-written, so the window never wraps.
    template <typename Fetch>
    const float* window(std::uint64_t k, Fetch&& fetch) {
        const std::int64_t first = static_cast<std::int64_t>(k) - 5;
        if (count == 0 || first < base || static_cast<std::int64_t>(k) >= base + count + 10) {
            base = first;
            count = 0;
        }
        while (base + count <= static_cast<std::int64_t>(k) + 6) {
            const std::int64_t f = base + count;
            float frame[2] = {0.0f, 0.0f};
            fetch(f, frame);
            const auto i = static_cast<std::size_t>(f & 15);
            frames[2 * i] = frames[2 * (i + 16)] = frame[0];
            frames[2 * i + 1] = frames[2 * (i + 16) + 1] = frame[1];
            if (count == 16) {
                ++base;
            } else {
                ++count;
            }
        }
        return &frames[2 * static_cast<std::size_t>(first & 15)];
    }
};

enum VoiceState : int { kIdle = 0, kHeld = 1, kReleaseDelay = 2, kReleasing = 3 };

class Voice {
public:
    // The looped form (a pipe with release layers) and the one-shot form (main layer only).
    Voice(const LoopedLayers& layers, const VoiceRng& random, const VoiceRng& loopRandom);
    Voice(const SampleData& main, const VoiceRng& random, const VoiceRng& loopRandom);
    Voice(const Voice&) = default;  // the verification modes render a copy
    Voice& operator=(const Voice&) = default;

    // The player start: settings, lane, pitch, counters, loop reader; state 1 ("Note On").
    // `record` null with modulation takes a neutral record. `dampingFactor` > 0 enables damping
    // of a one-shot player. `use` is the slot's record of held sources (null: a verification copy).
    void start(const VoiceSettings& settings, const settings::PipeParams* record, int perspective, VoiceSourceUse* use,
               float dampingFactor = 0.0f);

    // One output frame (zeros for an idle player).
    void renderFrame(const VoiceContext& context, float* out);
    // One repitched frame through `ring` fed by `reader`.
    void readLoopedFrame(const VoiceContext& context, LoopReader& reader, RepitchRing& ring, float* out);
    void readMainFrame(const VoiceContext& context, float* out);
    void filterFrame(float* frame);
    // n (≤ kernels::kMaxSubBlockFrames) held frames into `left`/`right`; with `fuse` an
    // interpolated block also runs the lane (returns true), else the frames are before the lane and
    // the render job runs the lanes of a batch together.
    bool renderHeldBlock(const VoiceContext& context, float* left, float* right, std::uint64_t n, bool fuse,
                         bool countHeld);

    // The release: `layer` < 0 chooses by held time; returns the layer played (−1 when none).
    int startRelease(const VoiceContext& context, int layer);
    void readReleaseFrame(const VoiceContext& context, float* out);
    void readReleaseBlock(const VoiceContext& context, float* left, float* right, std::uint64_t n);
    void renderReleaseBlock(const VoiceContext& context, float* left, float* right, std::uint64_t n);
    bool canRenderReleaseBlock(std::uint64_t n) const;

    // The tremulant layer switch: asks a held player to move to `variant`'s layers. It waits for a
    // phase-matched switch point and for the new layer's pages, then crossfades over 45 ms.
    // Engine thread between passes.
    void switchLayer(const VoiceSettings& settings, int variant, const SampleData* newMain, const SampleData* newR0,
                     const ReleaseAnalysis* newAnalysis, const ReleasePhaseData& newPhase);
    bool switchActive() const { return switchWaiting != 0 || switchCrossfading != 0; }

    // Whether the held player comes within `lead` of the end of its current loop on a streamed
    // main layer whose loop start it has not yet asked to be read ahead (`once`: ask again only for
    // another loop, or 2048 frames on). File sources lead by 150 ms, container sources by
    // `containerLeadMs`.
    bool needsLoopPrefetch(bool once, double containerLeadMs) const;
    // Asks for the pages around the current loop's start and records the request.
    void prefetchLoop();

    // Ends the player at once and gives its release window back.
    void end();
    bool pastReleaseCrossfade() const { return state == kReleasing && releaseFramesPlayed >= releaseCrossfade; }
    bool loopFailed() const { return !oneShot && loopReader.failed(); }
    std::uint64_t mainRingFill() const { return mainRing.written - mainRing.read; }

    // Layers.
    const SampleData* main = nullptr;
    std::array<const SampleData*, 3> releases{};
    const ReleaseAnalysis* analysis = nullptr;
    ReleasePhaseData phase;
    std::uint8_t oneShot = 0;
    double oneShotPosition = 0;
    std::uint8_t dampingEnabled = 0;
    std::uint8_t dampingEngaged = 0;
    float dampingGain = 1.0f;
    float dampingFactor = 1.0f;
    // Loops.
    LoopReader loopReader;
    std::uint8_t loopReady = 0;
    // From here to `historyOn` lie the fields a block reads and writes, on some twenty lines next
    // to the loop reader's play position; the large fields a block does not touch (the random
    // generators, the pending layer's reader and ring, the release reader) come after them.
    std::uint8_t deferredRelease = 0;
    int deferredLayer = -1;
    // The tremulant variant the layers belong to (0 the base layers) and a layer switch.
    int variant = 0;
    const SampleData* pendingMain = nullptr;
    const SampleData* pendingR0 = nullptr;
    const ReleaseAnalysis* pendingAnalysis = nullptr;
    int pendingVariant = 0;
    std::uint8_t pendingReady = 0;
    std::uint64_t switchPoint = 0;
    std::uint64_t switchWait = 0;
    std::uint64_t switchCount = 0;
    std::uint64_t switchLength = 0;
    std::uint8_t switchWaiting = 0;
    std::uint8_t switchCrossfading = 0;
    // The last loop read-ahead request: loop end, loop index, play position (none: all ones).
    static constexpr std::uint64_t kNoMark = ~std::uint64_t{0};
    std::uint64_t loopPrefetchEnd = kNoMark;
    std::uint64_t loopPrefetchIndex = kNoMark;
    std::uint64_t loopPrefetchPosition = kNoMark;
    // State and release.
    int state = kIdle;
    const SampleData* releaseLayer = nullptr;
    int releaseIndex = 0;
    std::uint64_t framesPlayed = 0;
    std::uint64_t releaseDelayLeft = 0;
    std::uint64_t releaseFramesPlayed = 0;
    std::uint64_t releaseCrossfade = 0;
    double releaseGain = 1.0;
    int dspMode = 0;
    double pitch = 1.0;
    // The simple gain chain (modulation off).
    double simpleGain = 1.0, simpleTarget = 1.0, simpleCoefficient = 1.0;
    kernels::BiquadSet simpleBiquad = kernels::kIdentitySet;
    std::array<float, 4> simpleState{};
    std::uint8_t modulation = 0;
    kernels::FilterLane lane;
    int perspective = 0;
    RepitchRing mainRing;
    ReleaseRing releaseRing;
    // Two-point interpolation in place of sinc: for every layer (the settings' switch), for the
    // main layer and for the release layer playing, each from its layer's mark made at load.
    std::uint8_t allTwoPoint = 0;
    std::uint8_t twoPoint = 0;
    std::uint8_t releaseTwoPoint = 0;
    std::uint8_t releaseLinear = 0;
    double releasePosition = 0;
    std::uint8_t pairReads = 0;
    std::int64_t pairIndex = -1;
    std::array<float, 4> pair{};
    float storedPeak = 0;
    VoiceSourceUse* use = nullptr;
    const char* phaseLabel = "Ready";
    // Output history (before the lane), for the level match of a release without phase markers,
    // which reads the last 20 ms. The ring is the smallest power of two of frames that holds
    // 20 ms of the main layer (1024 at 48 kHz; 4096 holds them up to 204.8 kHz), planar: left
    // at [0, length), right at [length, 2 × length). Only that part of the array is touched, and
    // the held block writes it a block at a time.
    static constexpr std::uint32_t kHistoryFrames = 4096;
    std::uint32_t historyWrite = 0;
    std::uint32_t historyFill = 0;
    std::uint32_t historyLength = kHistoryFrames;
    std::uint8_t historyOn = 1;
    // Read at a release, a loop wrap or a layer switch, not in every block.
    VoiceRng random;
    VoiceRng loopRandom;
    ReleasePhaseData pendingPhase;
    LoopReader pendingReader;
    RepitchRing pendingRing;
    WindowedSampleReader releaseReader;
    alignas(64) std::array<float, 2 * kHistoryFrames> history;  // only the filled part is ever read

private:
    void oneShotFrame(const VoiceContext& context, float* out);
    void heldFrame(const VoiceContext& context, float* out);
    bool pendingPagesPresent() const;
    void cancelSwitch();
    void completeSwitch(const VoiceContext& context);
    void releaseFrame(const VoiceContext& context, float* out);
    void pushHistory(const float* frame);
    void appendHistory(const float* left, const float* right, std::uint64_t n);
    const float* stageHeld(const VoiceContext& context, std::uint64_t first, std::uint64_t end);
    void heldSteps(const VoiceContext& context, float* left, float* right, std::uint64_t n, std::uint64_t D,
                   std::uint64_t P, double steady);
    void heldRamp(const VoiceContext& context, float* left, float* right, std::uint64_t n, bool ramp, double steady);
    // The steps of startRelease, in order.
    struct ReleaseStart {
        std::uint64_t delay = 0;  // frames the main layer plays on before the crossfade
        double gain = 1.0;
    };
    int chooseReleaseLayer(int layer, double heldMs);
    bool enterReleaseLayer(const VoiceContext& context, int layer, double rate);  // false: no such layer, ended
    ReleaseStart markedReleaseStart(int layer, double fundamental, double rate) const;
    ReleaseStart measuredReleaseStart(const VoiceContext& context, int layer, double fundamental, double rate,
                                      double heldMs);
    const float* readMainAhead(const VoiceContext& context, std::uint64_t frames);
    std::uint64_t phaseAlignedDelay(const ReleaseAnalysis& record, const float* ahead, std::uint64_t window,
                                    std::uint64_t last, double fundamental, double rate) const;
    double levelMatchedGain(const float* ahead, std::uint64_t delay, double rate) const;
    void beginRelease(ReleaseStart start);
    std::uint64_t releaseFramesAfterCue() const;
    void fetchReleaseFrame(std::int64_t frame, float* out);
    void followReleasePage(std::uint64_t frame);
    double historyRms(std::uint64_t frames) const;
};

// A record that leaves the sound as it is: pitch 1, gains 1, no tone or band stage, identity biquads.
settings::PipeParams neutralPipeParams();

}  // namespace sonnarius::engine::voice
