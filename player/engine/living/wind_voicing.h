#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "player/engine/kernels/pipe_design.h"
#include "player/engine/living/wind_model.h"
#include "player/engine/living/wind_shelf.h"
#include "player/organ/perspective_limit.h"

// Carries the wind and the pitch drawing into the live pipe records the players read: a sounding
// pipe's live record is its designed record with its rank's wind effect (pitch, level and
// brightness: on the shelves by default, on the tone low-pass in that form) and its drawn pitch.
// The designed records stay wind-free; this is the one place the wind joins a pipe's sound.
// Everything here runs on the engine thread between passes and allocates nothing after
// construction.
namespace sonnarius::engine::living {

class LivePipeVoicing final : public PitchDrawingTarget {
public:
    // `restartCents`: a pitch change smaller than this does not rewrite the record.
    LivePipeVoicing(kernels::PipeParamTables& tables, const WindModel& wind, const WindVoicingOptions& options,
                    float sampleRate, double restartCents = 0.01);

    // A shelf is designed again only when the wind moved its gain by more than this, and only on
    // every kShelfTicks-th tick of its pipe (100 ms at the 20 ms wind tick), the pipes spread over
    // those ticks: the wind changes slowly and a redesign costs more than the other live values.
    static constexpr float kShelfStepDb = 0.05f;
    static constexpr std::uint32_t kShelfTicks = 5;

    // Takes every rank's wind effect at the current pressure, once per tick before the drawing and
    // the refreshes.
    void beginTick() noexcept;
    // The pipe's designed pitch with its rank's wind, in cents (the drawing's starting point).
    float pitchCents(std::int32_t rank, std::int32_t keyIndex) const noexcept override;
    // Keeps the pipe's drawn pitch for the next refresh.
    void applyPull(std::int32_t rank, std::int32_t keyIndex, float pullCents) noexcept override;
    // Moves the pipe's live record to its designed values with the wind and the drawn pitch; true
    // when the record was rewritten (its generation rose). A pipe outside the tables: false.
    bool refresh(std::int32_t rank, std::int32_t keyIndex) noexcept;
    // Whether refreshing can change anything: the wind is on or some pipe was drawn.
    bool engaged() const noexcept { return options_.windPercent > 0 || drawn_; }

    const WindVoicingOptions& options() const { return options_; }

private:
    // What the live shelves of one pipe carry and when they may move next.
    struct ShelfFollow {
        std::uint32_t designedGeneration = 0;
        bool read = false;     // corners read from the designed record of that generation
        bool applied = false;  // the live shelves were written once (the pipe has sounded)
        float windDb = 0;      // the wind's gain in the live shelves (0: the designed shelves)
        organ::PerPerspective<ShelfCorner> corners{};
    };
    // The last shelf designed per rank and perspective: the pipes of a rank mostly share their
    // designed shelf and always their wind, so most redesigns are a copy.
    struct ShelfMemo {
        float hz = -1;
        float gainDb = 0;
        bool matched = false;
        std::array<float, 5> coefficients{};
    };

    // The last tone low-pass the wind moved per rank, in the tone low-pass form.
    struct ToneMemo {
        bool valid = false;
        float coefficient = 0, mix = 0, brightnessDb = 0;  // designed tone and the wind
        float movedCoefficient = 0, movedMix = 0;
    };

    std::size_t indexOf(std::int32_t rank, std::int32_t keyIndex) const noexcept;
    // Moves the live shelves of pipe `i` with the wind when due; true when it wrote them.
    bool followShelves(std::size_t i, std::size_t rank, const settings::PipeParams& designed,
                       settings::PipeParams& live) noexcept;
    void readCorners(ShelfFollow& s, const settings::PipeParams& designed) const noexcept;

    kernels::PipeParamTables& tables_;
    const WindModel& wind_;
    WindVoicingOptions options_;
    const float sampleRate_;  // the engine's: the live shelves are designed at it
    double restartFraction_;
    bool drawn_ = false;
    std::vector<float> pulls_;        // cents, by rank × 61 + key
    std::vector<double> pullRatios_;  // 2^(pull / 1200), by rank × 61 + key
    // The designed pitch ratio last seen and its cents, by rank × 61 + key: log2 only when it changed.
    mutable std::vector<float> designedRatios_;
    mutable std::vector<float> designedCents_;
    std::vector<WindEffect> effects_;  // by rank, as of beginTick
    std::vector<double> windRatios_;   // 2^(wind pitch / 1200), by rank, as of beginTick
    std::uint32_t ticks_ = 0;
    std::vector<ShelfFollow> shelves_;  // by rank × 61 + key
    std::vector<ShelfMemo> shelfMemo_;  // by rank × 3 + perspective
    std::vector<ToneMemo> toneMemo_;    // by rank
};

}  // namespace sonnarius::engine::living
