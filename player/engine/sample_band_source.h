#pragma once
#include <utility>
#include <vector>

#include "player/engine/band_profile.h"
#include "player/engine/loaded_pipe_samples.h"

namespace sonnarius::engine {

// A slot's band input from the sample sets it plays (`VoiceSlot::sampleSet` read as the pipe's
// `loading::NoteSampleSets`): each perspective's recorded profile, the release layer its player
// plays, and the main layer's recorded pitch for the fallback. The recorded profiles are looked
// up once here, at set-up; the render workers and the manager's tick only read the table.
class SampleBandSource final : public VoiceBandSource {
public:
    // `rows` as `LoadedPipeSamples` takes them; the sets must outlive the source.
    explicit SampleBandSource(const std::vector<const LoadedPipeSamples::NoteSets*>& rows);

    VoiceBandInput bandInput(const VoiceSlot& slot) const noexcept override;

    // How many sample sets have a recorded profile.
    std::size_t profiledSets() const { return profiles_.size(); }

private:
    const BandProfileData* profileOf(const loading::PipeSampleSet* set) const noexcept;

    // Sorted by set address, searched by halving.
    std::vector<std::pair<const loading::PipeSampleSet*, BandProfileData>> profiles_;
};

// A recorded profile in the form the band computation reads: per variant the level byte (signed
// quarter decibels) and the 24 band attenuations.
BandProfileData bandProfileData(const samples::BandProfile& recorded);

}  // namespace sonnarius::engine
