#pragma once
#include <cstdint>
#include <vector>

#include "player/engine/living_organ.h"
#include "player/engine/pipe_design.h"
#include "player/engine/wind_model.h"

// Carries the wind and the pitch drawing into the live pipe records the players read: a sounding
// pipe's live record is its designed record with its rank's wind effect (pitch, level and, with
// the tone low-pass form, brightness) and its drawn pitch. Everything here runs on the engine
// thread between passes and allocates nothing after construction.
namespace sonnarius::engine {

class LivePipeVoicing final : public PitchDrawingTarget {
public:
    // `restartCents`: a pitch change smaller than this does not rewrite the record.
    LivePipeVoicing(PipeParamTables& tables, const WindModel& wind, const WindVoicingOptions& options, float sampleRate,
                    double restartCents = 0.01);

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
    std::size_t indexOf(std::int32_t rank, std::int32_t keyIndex) const noexcept;

    PipeParamTables& tables_;
    const WindModel& wind_;
    WindVoicingOptions options_;
    float sampleRate_;
    double restartFraction_;
    bool drawn_ = false;
    std::vector<float> pulls_;        // cents, by rank × 61 + key
    std::vector<double> pullRatios_;  // 2^(pull / 1200), by rank × 61 + key
    // The designed pitch ratio last seen and its cents, by rank × 61 + key: log2 only when it changed.
    mutable std::vector<float> designedRatios_;
    mutable std::vector<float> designedCents_;
    std::vector<WindEffect> effects_;  // by rank, as of beginTick
    std::vector<double> windRatios_;   // 2^(wind pitch / 1200), by rank, as of beginTick
};

}  // namespace sonnarius::engine
