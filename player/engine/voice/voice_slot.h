#pragma once
#include <array>
#include <cstdint>

#include "player/engine/voice/voice_source_use.h"
#include "player/organ/perspective_limit.h"

namespace sonnarius::engine::voice {

inline constexpr std::int32_t kPipesPerRank = 61;
inline constexpr std::size_t kPerspectives = organ::kMaxPerspectives;

// What the pool rules look at of one perspective player: whether it exists, its state and whether
// its release crossfade has finished. The player itself (voice.h's Voice, which the render job
// drives) holds the rest; the slot keeps only this much per perspective.
enum class PlayerState : std::uint8_t {
    Idle = 0,
    Held = 1,
    ReleaseCrossfade = 2,  // crossfading into the release
    Release = 3,           // playing the release, past its crossfade
};

struct SlotPlayer {
    bool present = false;
    PlayerState state = PlayerState::Idle;
    std::uint64_t framesPlayed = 0;  // since the player was built
    std::int8_t releaseLayer = -1;   // the release it plays: 0..2 for R0..R2, −1 none yet

    bool idle() const { return state == PlayerState::Idle; }
    bool pastReleaseCrossfade() const { return state == PlayerState::Release; }
};

// The swell-box shelf ramp of one perspective; the empty state passes the signal unchanged.
struct SwellRamp {
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    std::array<double, 4> state{};
    float gainForDsp = 1.0f;
    std::array<double, 5> coefficientStep{};
    double gainStep = 0.0;
    double gain = 1.0;
    std::int32_t framesLeft = 0;
    std::array<double, 9> targets{};  // target coefficients and the enclosure runtime's four values
    double targetGain = 1.0;
};

// What note-on needs to know of a pipe's samples. `sampleSet` is opaque to the pool.
struct PipeSamples {
    const void* sampleSet = nullptr;  // null: the pipe has no samples
    std::uint8_t perspectives = 0;    // perspectives that have a sample, 0..kPerspectives
    bool alternativeKind = false;     // main layer only, played one-shot: never faded or stolen
};

inline constexpr std::uint8_t kClassicFadeStage = 255;
inline constexpr std::uint8_t kNoBand = 255;

// One sounding pipe. Touched by the engine thread between passes and by one render worker
// inside a pass, through the pending start and pending release bytes.
struct VoiceSlot {
    std::array<SlotPlayer, kPerspectives> players{};
    std::array<SwellRamp, kPerspectives> swell{};
    const void* sampleSet = nullptr;
    std::uint8_t alternativeKind = 0;
    std::int32_t pipe = -1;
    std::int32_t rank = -1;
    std::uint8_t held = 0;
    std::uint8_t silentBlocks = 0;
    std::uint8_t r0HintSent = 0;
    std::uint8_t r2HintSent = 0;
    double level = 0.0;
    std::uint64_t releaseOrder = 0;
    std::int32_t fadeFramesLeft = 0;
    std::int32_t fadeFramesTotal = 0;
    std::uint8_t fading = 0;
    std::int32_t releaseTimeMs = 0;
    std::uint8_t fadeStage = kClassicFadeStage;
    std::uint8_t dominantBand = kNoBand;
    const void* parameters = nullptr;
    std::int32_t parameterGeneration = 0;
    std::uint8_t pendingStart = 0;
    std::uint8_t startPerspectives = 0;  // the start argument the worker builds players from
    std::uint8_t pendingRelease = 0;
    // What the perspective players hold of streamed sources; given back once by releasePlayers.
    std::array<VoiceSourceUse, kPerspectives> sources{};
    std::int32_t seenGeneration = -1;  // the parameter generation the players last took over

    // Back to the empty state in every field: reaping, stealing and a new start all go through
    // here, so a reused slot carries nothing of its previous pipe.
    void resetToEmpty();
    // Gives back the players' sources and drops the players without a release.
    void releasePlayers();
    // Builds the players of the pending start (the worker's side of a deferred start).
    void startPlayers();
    // Starts the release of every held player (the worker's side of a pending release).
    void release();

    std::uint32_t playerCount() const;
    bool anyPlayerSounding() const;
    // Released, not fading, not of the alternative kind, and every player that still sounds past
    // its release crossfade (at least one does).
    bool isFadeableTail() const;
    // Every existing player idle or past its release crossfade.
    bool playersStealable() const;
    void startFade(std::int32_t frames, std::uint8_t stage);
    // What the overload guard may fade when the output falls behind: a released voice that still
    // sounds, a fadeable tail or a one-shot pipe ringing on after its key went up (which no
    // polyphony rule takes otherwise). Never a held one.
    bool isSheddable() const;
    void startShedFade(std::int32_t frames);
};

}  // namespace sonnarius::engine::voice
