#pragma once
#include <utility>
#include <vector>

#include "player/engine/polyphony/band_profile.h"
#include "player/engine/render/loaded_pipe_samples.h"

namespace sonnarius::engine::render {

// A slot's band input from the sample sets it plays (`VoiceSlot::sampleSet` read as the pipe's
// `loading::NoteSampleSets`): each perspective's recorded profile, the release layer its player
// plays, and the main layer's recorded pitch for the fallback. The recorded profiles are looked
// up once here, at set-up; the render workers and the manager's tick only read the table.
class SampleBandSource final : public polyphony::VoiceBandSource {
public:
    // `rows` as `LoadedPipeSamples` takes them; the sets must outlive the source.
    explicit SampleBandSource(const std::vector<const LoadedPipeSamples::NoteSets*>& rows);

    polyphony::VoiceBandInput bandInput(const voice::VoiceSlot& slot) const noexcept override;

    // How many sample sets have a recorded profile.
    std::size_t profiledSets() const { return profiles_.size(); }

private:
    const polyphony::BandProfileData* profileOf(const loading::PipeSampleSet* set) const noexcept;

    // Sorted by set address, searched by halving.
    std::vector<std::pair<const loading::PipeSampleSet*, polyphony::BandProfileData>> profiles_;
};

// A recorded profile in the form the band computation reads: per variant the level byte (signed
// quarter decibels) and the 24 band attenuations.
polyphony::BandProfileData bandProfileData(const samples::BandProfile& recorded);

}  // namespace sonnarius::engine::render
