#pragma once
#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "player/engine/living/enclosure_state.h"
#include "player/engine/living/noise_engine.h"
#include "player/engine/living/wind_model.h"
#include "player/engine/living/wind_voicing.h"
#include "player/engine/polyphony/poly_manager.h"
#include "player/engine/voice/pipe_record_refresh.h"

// The block's calls into the living organ (polyphony manager, wind, swell boxes, noise), gathered
// so that each step of the block coordinator makes one call. Every part is optional.
namespace sonnarius::engine::living {

// The swell pedals' current positions (the logic's analog values), one per box.
class EnclosurePedals {
public:
    virtual ~EnclosurePedals() = default;
    // Fills `out` (one per configured box); a value it cannot read stays 1 (open).
    virtual void readPedals(std::span<double> out) noexcept = 0;
};

struct PitchDrawing {
    PipeInteraction* interaction = nullptr;
    PipeVoicingTable* table = nullptr;
    PitchDrawingTarget* target = nullptr;
    double strengthPercent = 0;  // 0 switches the drawing off (stored pulls go to 0)
    double tauSeconds = 0.3;
};

struct LivingOrganParts {
    polyphony::PolyManager* poly = nullptr;
    Enclosures* enclosures = nullptr;
    EnclosurePedals* pedals = nullptr;
    WindModel* wind = nullptr;
    WindStatusSink* windStatus = nullptr;  // the designer link, while it exists
    NoiseEngine* noise = nullptr;
    NoiseMix* noiseMix = nullptr;
    PitchDrawing pitch;
    // Where the wind and the drawn pitch reach the sounding pipes' live records (null: they
    // reach no pipe).
    LivePipeVoicing* voicing = nullptr;
};

class LivingOrgan {
public:
    // At the pool's rate.
    LivingOrgan(const LivingOrganParts& parts, voice::VoicePool& pool);

    // Once per block before the sub-blocks: the autostart noises at the first block, the wind
    // tick (with the wind status for the designer link) and the pitch drawing every 20 ms of
    // output.
    void beforeSubBlocks(std::uint64_t frames) noexcept;
    // Asked after beforePass with the frames of the pass about to run: whether the render workers
    // should gather band levels in it, because a sub-block of the same length would bring the next
    // polyphony tick. (A tick whose pass did not gather gathers on the output thread itself.)
    bool bandGatheringDue(std::uint64_t frames) const noexcept;
    // Before each sub-block's pass: swell boxes towards their pedals and the slots' ramps, then
    // the polyphony tick.
    void beforePass(std::uint64_t frames, const polyphony::PolyTickInputs& inputs) noexcept;
    // While the workers render the last sub-block of a block of at most 2048 frames.
    void premixNoise(std::uint64_t blockFrames) noexcept;
    // After the last sub-block.
    void mixNoise(float* out, std::uint64_t frames, float masterGain) noexcept;

    // Starts the autostart noises, once; false when one of them found no free slot (the block
    // logs it; it is not retried). beforeSubBlocks calls it too.
    bool startNoiseOnce() noexcept;

    polyphony::PolyManager* poly() const { return parts_.poly; }
    const Enclosures* enclosures() const { return parts_.enclosures; }
    NoiseMix* noiseMix() const { return parts_.noiseMix; }

    // What retargets a slot's players after its pipe's live record changed (the render job's
    // players; null: the records change, the players keep what they took at their start).
    void connectRecordRefresh(voice::PipeRecordRefresh* refresh) noexcept { refresh_ = refresh; }

    // The drawing's strength and time constant as the tuning settings change them.
    void setPitchDrawing(double strengthPercent, double tauSeconds) noexcept;

    // Where the wind status goes after every wind tick (the designer link; null: nowhere). Set
    // before the engine plays.
    void setWindStatus(WindStatusSink* sink) noexcept { parts_.windStatus = sink; }
    // A wind edit of the designer link (engine thread, at most 128 a block): kind 0 the
    // reservoir, kind 1 the chest of the rank with that id, kind 2 that rank's wind response.
    // Ids of ranks the wind model does not know are ignored. False when nothing was changed.
    bool applyWindEdit(const WindEdit& edit) noexcept;
    // After the edits of a block, when one of them changed a rank's response.
    void recomputeWindDemand() noexcept;

private:
    // A held slot of a pipe that takes part in the tick.
    struct HeldPipe {
        std::uint16_t slot = 0;
        std::int32_t rank = 0;
        std::int32_t pipe = 0;
    };
    // One pass over the active slots for the whole tick: the held pipes, and those that draw wind.
    void gatherHeld() noexcept;
    void windTick(double seconds) noexcept;
    void pitchTick(double seconds) noexcept;
    void refreshLiveRecords() noexcept;
    // The pool's rate, at least 1: the tick's length and the ramps are counted in it.
    std::uint32_t rate() const noexcept { return std::max<std::uint32_t>(pool_.sampleRate(), 1); }

    LivingOrganParts parts_;
    voice::VoicePool& pool_;
    voice::PipeRecordRefresh* refresh_ = nullptr;
    bool autostarted_ = false;
    std::uint64_t tickFrames_ = 0;
    std::vector<HeldPipe> held_;
    std::vector<WindPipe> sounding_;
    std::vector<SoundingPitch> pitches_;
    std::array<double, organ::kMaxEnclosures> pedals_{};
    // The wind model's rank entries by rank id, sorted: the designer's wind ids.
    std::vector<std::pair<std::int32_t, std::int32_t>> windIds_;
};

}  // namespace sonnarius::engine::living
