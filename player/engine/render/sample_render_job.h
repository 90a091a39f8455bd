#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "player/engine/kernels/repitch_kernels.h"
#include "player/engine/polyphony/poly_manager.h"
#include "player/engine/render/kernel_profile.h"
#include "player/engine/render/render_coordinator.h"
#include "player/engine/render/sample_render_worker.h"
#include "player/engine/render/slot_players.h"
#include "player/pages/render_scope.h"

// The render job of the voice engine: every worker renders its shares of the active slots (six
// places of the active list each, in their order) into its own bus and adds each share's sum
// exactly into its own total; the last worker of a pass adds the totals into one mix bus
// (frame-major, index (frame × 3 + perspective) × 2 + channel, one sub-block). So the mix holds the
// same bits whichever worker rendered which share and however many workers there were. Per slot
// it builds pending players, begins a pending release, picks a path (the batched release-tail
// kernel, the held block, the release block or frame by frame), runs the slot's swell-box filter,
// keeps the slot's decaying peak level and ends fades and quiet tails. It touches only its own
// slots and bus, allocates nothing, takes no lock and lets nothing escape.
namespace sonnarius::engine::render {

// The DSP flag word bits the job reads.
namespace dsp_bit {
inline constexpr std::uint32_t kQuietTail = 1u << 1;
inline constexpr std::uint32_t kTailKernel = 1u << 2;
// With all samples in memory (full RAM ready or resident encrypted samples) no miss-level accounting.
inline constexpr std::uint32_t kNoMissLevelInMemory = 1u << 4;
inline constexpr std::uint32_t kNoKernelReasons = 1u << 5;
inline constexpr std::uint32_t kDynamicShares = 1u << 6;
inline constexpr std::uint32_t kTailKernelStaging = 1u << 7;  // the kernel may stage encrypted or coded tails
inline constexpr std::uint32_t kNoReleaseBytePrefetch = 1u << 13;
}  // namespace dsp_bit
inline constexpr std::uint32_t kDefaultDspFlags = 0x12D5;

struct SampleJobOptions {
    std::uint32_t dspFlags = kDefaultDspFlags;
    bool heldBlock = true;
    bool releaseBlock = true;
    bool heldBlockVerify = false;  // compare the block paths with the frame path on copies
    bool heldFuse = false;         // heldfuse=1: held blocks run their lane inside the interpolation
    bool lowpassLanes = true;      // lowpasslanes=0: the tone stage lane by lane instead of gathered
    bool blockPeak = true;         // blockpeak=0: a slot's decaying peak by the sequential loop
    bool blockPeakCheck = false;   // blockpeakcheck=1: the closed form checked against the loop
    double releaseLinear = 0.001;  // below this level a tail repitches with two points; 0 off
    double quietTail = 0.0;        // a tail below this level for three passes is cut; 0 off
    // misslevel=: how loud the players were whose reads went silent for want of a page or a
    // coded chunk, per perspective and class (SampleJobCounters::mainMissLevels ...).
    bool missLevel = true;
    // Note-start profiling: the kernel reasons, the slot and quiet counters, and the time of
    // each slot per worker and kind into `kernelProfile` (when not null).
    bool profiling = false;
    KernelProfile* kernelProfile = nullptr;
};

// Why a released slot's player could (ok) or could not go to the batched tail kernel, one count
// per player per pass while profiling.
enum class KernelReason : std::uint8_t {
    NotReleasing = 0,
    InCrossfade,
    PitchNot1,
    NoPair,
    NoMod,
    NotFrozen,
    FilterMask,
    EqActive,
    Other,
    Ok,
    Count
};
inline constexpr const char* kKernelReasonNames[static_cast<std::size_t>(KernelReason::Count)] = {
    "notReleasing", "inCrossfade", "pitchNot1", "noPair", "noMod",
    "notFrozen",    "filterMask",  "eqActive",  "other",  "ok"};

// Which path rendered a slot (for the counters and the tests).
enum class RenderPathTaken : std::uint8_t { None = 0, TailKernel, HeldBlock, ReleaseBlock, Frames };

// Why the batched kernel refused a slot.
enum class TailRefusal : std::uint8_t { None = 0, NotReady, RangeCompact, Remaining, Count };

// How the batched kernel took a player's frames: in place, or staged from counter-mode encrypted
// bytes or from coded (snc2) blocks.
enum class TailStaging : std::uint8_t { InPlace = 0, Ctr, Snc2 };

inline constexpr std::size_t kMissLevelClasses = 4;
// The class of a level for the miss-level counters.
std::size_t missLevelClass(double level);

struct SampleJobCounters {
    kernels::PeakCheckCounters peakCheck;  // blockpeakcheck=1
    std::atomic<std::uint64_t> heldBlockSlots{0};
    std::atomic<std::uint64_t> heldFrameSlots{0};
    std::atomic<std::uint64_t> fusedPlayers{0};
    std::atomic<std::uint64_t> releaseBlockSlots{0};
    std::atomic<std::uint64_t> frameSlots{0};
    std::atomic<std::uint64_t> kernelSlots{0};
    std::atomic<std::uint64_t> kernelPlayers{0};
    std::atomic<std::uint64_t> kernelSincPlayers{0};
    std::array<std::atomic<std::uint64_t>, static_cast<std::size_t>(TailRefusal::Count)> kernelRefusals{};
    std::atomic<std::uint64_t> tailFades{0};
    std::atomic<std::uint64_t> fadingBlockSlots{0};  // fading tails the frame path rendered a block at a time
    std::atomic<std::uint64_t> culled{0};
    std::atomic<std::uint64_t> loopErrors{0};
    std::atomic<std::uint64_t> verifyFrames{0};
    std::atomic<std::uint64_t> verifyMismatches{0};
    // The tail kernel's players staged from counter-mode bytes and from coded blocks; with
    // verification on, staged frames compared with the frame path's reads and the players whose
    // staging differed (one per player at its first difference).
    std::atomic<std::uint64_t> kernelCtrPlayers{0};
    std::atomic<std::uint64_t> kernelSnc2Players{0};
    std::atomic<std::uint64_t> decodeVerifyFrames{0};
    std::atomic<std::uint64_t> decodeVerifyMismatches{0};
    // Always: players of held blocks with an active tone stage, band stage, shelf or presence.
    std::atomic<std::uint64_t> toneStagePlayers{0};
    std::atomic<std::uint64_t> bandStagePlayers{0};
    std::atomic<std::uint64_t> biquadPlayers{0};
    // While profiling: kernel reasons; rendered slot-blocks, those not held, and those of them
    // below 1e-3, 1e-4, 1e-5 and 1e-6.
    std::array<std::atomic<std::uint64_t>, static_cast<std::size_t>(KernelReason::Count)> kernelReasons{};
    std::atomic<std::uint64_t> slotBlocks{0};
    std::atomic<std::uint64_t> releaseSlotBlocks{0};
    std::array<std::atomic<std::uint64_t>, 4> quietSlotBlocks{};
    // Miss-level accounting: players whose main or release reads lost frames in a pass, by the
    // level they were playing at (the larger of their decaying stored peak and the block's peak):
    // class 0 at or above 0.01, 1 at or above 0.001, 2 at or above 0.0001, 3 below.
    std::array<std::atomic<std::uint64_t>, kMissLevelClasses> mainMissLevels{};
    std::array<std::atomic<std::uint64_t>, kMissLevelClasses> releaseMissLevels{};
};

// 1 "borrow", 2 "copy", anything else "direct".
const char* renderPathName(int path);

class SampleRenderJob final : public RenderJob {
public:
    SampleRenderJob(SlotPlayers& players, const SampleJobOptions& options, std::uint32_t workers);
    ~SampleRenderJob() override;

    void render(std::uint32_t worker, std::uint32_t workers, std::uint64_t frames) noexcept override;
    // With dynamic shares (the default) any worker renders any share and the mix comes out the
    // same, so a pass goes on without a worker that wakes late.
    bool claimsShares() const noexcept override;
    void renderClaimed(std::uint32_t worker, std::uint64_t frames) noexcept override;
    void finishClaimed(std::uint64_t joined, std::uint64_t frames) noexcept override;
    // The pass's mix bus, one whatever the worker count: frames × (3 perspectives × left/right).
    std::span<const float* const> buses(std::uint32_t /*workers*/) const { return {&mixBus_, 1}; }

    const SampleJobCounters& counters() const { return counters_; }
    // Where the workers list held slots for the block's prefetch hints; set between passes.
    void connectHints(voice::NewSlotLists* lists, const voice::PrefetchSetup* setup,
                      const voice::VoicePrefetch* prefetch) {
        hintLists_ = lists;
        hintSetup_ = setup;
        hintPrefetch_ = prefetch;
    }
    // The first loop error of a player ("main has no loops" ...), with its rank and pipe, for one
    // log line off the render threads; null while none happened.
    const char* firstLoopError(std::int32_t& rank, std::int32_t& pipe) const;
    RenderPathTaken lastPath(std::uint16_t slot) const { return lastPath_[slot]; }
    SampleJobOptions& options() { return options_; }
    // Band gathering for the polyphony manager: where a gathering pass leaves its levels, and
    // whether the next pass gathers (set between passes).
    void setGathering(polyphony::PolyGathering* gathering, const polyphony::VoiceBandSource* bands) {
        gathering_ = gathering;
        bands_ = bands;
    }
    void setBandGatheringPass(bool on) { gatherPass_ = on && gathering_ != nullptr && bands_ != nullptr; }

private:
    using Worker = SampleRenderWorker;
    kernels::DecayingPeakOptions peakOptions() noexcept {
        return {options_.blockPeak, options_.blockPeakCheck ? &counters_.peakCheck : nullptr};
    }
    void renderSlot(Worker& w, std::uint64_t position, std::uint16_t index, std::uint64_t n) noexcept;
    void countKernelReasons(std::uint16_t index);
    // fadingForm: the block form of a fading tail for the frame path (no refusal counts).
    bool tryTailKernel(Worker& w, std::uint16_t index, std::uint64_t n, bool fadingForm = false) noexcept;
    bool tryHeldBlock(Worker& w, std::uint16_t index, std::uint64_t n) noexcept;
    bool tryReleaseBlock(Worker& w, std::uint16_t index, std::uint64_t n) noexcept;
    void renderFrames(Worker& w, std::uint16_t index, std::uint64_t n) noexcept;
    // Swell-box filter, bus add and level over the player outputs of a block path.
    void finishBlock(Worker& w, voice::VoiceSlot& slot, const std::array<bool, voice::kPerspectives>& used,
                     std::uint64_t n);
    void finishFadingBlock(Worker& w, voice::VoiceSlot& slot, const std::array<bool, voice::kPerspectives>& used,
                           std::uint64_t n);
    // Both of the above: `fade` null, or the gain of each frame.
    void finishRows(Worker& w, voice::VoiceSlot& slot, const std::array<bool, voice::kPerspectives>& used,
                    std::uint64_t n, const double* fade);
    void endFadeIfDone(std::uint16_t index) noexcept;
    void verifyBlock(Worker& w, std::uint16_t index, const std::array<bool, voice::kPerspectives>& used,
                     std::uint64_t n);
    void afterSlot(Worker& w, std::uint16_t index);
    // One worker's shares of a pass.
    void renderShares(Worker& w, std::uint32_t worker, std::uint32_t workers, bool dynamic, std::uint64_t n) noexcept;
    void mixTotals(std::uint64_t parts, std::uint64_t n) noexcept;
    // Adds the worker's per-slot counts of the pass to the shared counters.
    void addTally(Worker& w) noexcept;
    // The last worker of a pass adds the workers' totals into the mix bus and readies the next
    // pass (the share cursor).
    void finishPass(std::uint32_t workers, std::uint64_t n) noexcept;
    // Whether this pass keeps miss-level accounting (misslevel= and where the samples are).
    bool missLevelInForce() const;
    void countMissLevels(Worker& w, std::uint16_t index);
    void prefetchReleaseBytes(std::uint16_t index, std::uint64_t n) noexcept;
    void prefetchHeldBytes(std::uint16_t index, std::uint64_t n) noexcept;
    void prefetchHeldLayers(std::uint16_t index) const noexcept;
    void prefetchSlot(std::uint16_t index) const;
    void prefetchPlayers(std::uint16_t index) const;

    SlotPlayers& players_;
    SampleJobOptions options_;
    SampleJobCounters counters_;
    std::vector<std::unique_ptr<Worker>> workers_;
    std::vector<std::vector<float>> busStore_;
    // Per worker, the exact total of its shares' sums (see addShareExactly); the mix bus.
    std::vector<std::vector<double>> totalStore_;
    std::vector<float> mixStore_;
    const float* mixBus_ = nullptr;
    std::vector<RenderPathTaken> lastPath_;
    std::atomic<std::uint64_t> cursor_{0};
    std::atomic<std::uint32_t> finished_{0};
    std::atomic<std::uint8_t> loopErrorKind_{0};
    std::atomic<std::int32_t> loopErrorRank_{-1};
    std::atomic<std::int32_t> loopErrorPipe_{-1};
    polyphony::PolyGathering* gathering_ = nullptr;
    const polyphony::VoiceBandSource* bands_ = nullptr;
    bool gatherPass_ = false;  // published to the workers with the pass
    voice::NewSlotLists* hintLists_ = nullptr;
    const voice::PrefetchSetup* hintSetup_ = nullptr;
    const voice::VoicePrefetch* hintPrefetch_ = nullptr;
};

}  // namespace sonnarius::engine::render
