#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "player/organ/perspective_limit.h"
#include "player/pages/source.h"
#include "player/samples/phase_record.h"
#include "player/samples/recording.h"
#include "player/samples/sample_tables.h"

// One recording as voices see it, and the records that group the recordings of one pipe
// (rank_loading.h fills them).
namespace sonnarius::loading {

// One recording as voices see it: resident float frames (source null), or a page-streamed Source
// (frames empty). Copied and moved as a value; the Source is shared.
struct SampleData : samples::WavRecording {
    SampleData() = default;
    SampleData(samples::WavRecording resident) : samples::WavRecording(std::move(resident)) {}
    std::shared_ptr<snstream::Source> source;
    // Set from the container's quality table: the voices may repitch this layer with two-point
    // (linear) interpolation.
    std::uint8_t twoPoint = 0;
    // Per loop (file order) of a main: the frames before the loop start its crossfade may use
    // (loopLeadIns); empty: all of them, up to the crossfade's length.
    std::vector<std::uint32_t> loopLeadIn;
};

// Frame count of a recording: the Source's when streamed, else floats / channels.
std::uint64_t frameCount(const SampleData& data);
// Contiguous interleaved stereo floats from `first`: (pointer, frames available there), or
// (null, 0) when they must be read frame by frame. Render threads.
std::pair<const float*, std::uint64_t> frameRange(const SampleData& data, std::uint64_t first, std::uint64_t count);

// A tremulant recording with its release; the pair has phase data of its own (release analysis).
struct TremulantSamplePair {
    SampleData main;
    SampleData release;
    std::filesystem::path mainFile;  // the tremulant main's file (resident recordings keep no path)
    std::array<samples::ReleasePhaseMeasurement, 3> phase;
    samples::ReleaseMatchData match;
};

// One pipe in one perspective. The phase data (gains 1.0, not analysed) is filled by the release
// analysis, from the container's phase table or from the startup cache.
struct PipeSampleSet {
    SampleData main, r0, r1, r2;
    std::array<samples::ReleasePhaseMeasurement, 3> phase;
    samples::ReleaseMatchData match;
    std::array<std::unique_ptr<TremulantSamplePair>, 2> tremulant;
    bool mainOnly = false;
    std::filesystem::path mainFile;  // the Main layer's file (resident recordings keep no path)

    // The main sample's profile in the mounted container's band table, looked up on the first call
    // and remembered (also when there is none); null when there is none. Loading thread.
    const samples::BandProfile* bandProfile();
    std::optional<samples::BandProfile> cachedBandProfile;
    bool bandProfileLookedUp = false;
};

// The main sample's profile in the mounted container's band table, without remembering it (the
// lookup `PipeSampleSet::bandProfile` makes); none when nothing is mounted or the table lacks it.
std::optional<samples::BandProfile> lookUpBandProfile(const PipeSampleSet& set);

struct NoteSampleSets {
    organ::PerPerspective<std::unique_ptr<PipeSampleSet>> sets;
    int count = 0;
    organ::PerPerspective<int> map = organ::eachPerspective(-1);  // perspective whose set this one shares
};

void mergeIdenticalPerspectiveSets(NoteSampleSets& note);
// Variant 0 ("Tr"/"RTr") or 1 ("Tr2"/"RTr2"); another variant throws std::out_of_range.
void attachTremulantSamples(PipeSampleSet& set, int variant, SampleData main, SampleData release,
                            std::filesystem::path mainFile = {});

}  // namespace sonnarius::loading
