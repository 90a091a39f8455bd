#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "player/loading/load_config.h"
#include "player/organ/organ.h"
#include "player/pages/source.h"
#include "player/samples/phase_record.h"
#include "player/samples/recording.h"
#include "player/samples/sample_tables.h"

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

}  // namespace sonnarius::loading

// The records that group the recordings of one pipe, and the loading of a rank's layers.
namespace sonnarius::loading {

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
    std::array<std::unique_ptr<PipeSampleSet>, 3> sets;
    int count = 0;
    std::array<int, 3> map{-1, -1, -1};  // perspective whose set this one shares
};

struct SampleLayerContext {
    bool streamMain = false;
    bool streamRelease = false;
    int perspective = 0;
    std::filesystem::path rankFolder;
    int midiNote = 0;
};

// The two streaming flags from the seventh positional argument: "mainram" streams releases
// only, "allram" nothing, any other word both.
struct StreamingChoice {
    bool streamMain = true;
    bool streamRelease = true;
};
StreamingChoice streamingChoiceFor(const std::string& word);

// Loads one layer file; on failure logs the sample error line and rethrows.
SampleData loadSampleLayer(const SampleLayerContext& context, const std::filesystem::path& path,
                           const std::string& layerName, bool isMain, bool deferReleasePages);
SampleData openStreamedMain(const std::filesystem::path& path, bool keepEntryResident);
SampleData openStreamedRelease(const std::filesystem::path& path, bool deferReleasePages, bool keepEntryResident);

void mergeIdenticalPerspectiveSets(NoteSampleSets& note);
// Variant 0 ("Tr"/"RTr") or 1 ("Tr2"/"RTr2"); another variant throws std::out_of_range.
void attachTremulantSamples(PipeSampleSet& set, int variant, SampleData main, SampleData release,
                            std::filesystem::path mainFile = {});

// The MIDI note's name as the sample error text shows it: "C4 (MIDI 60)".
std::wstring midiNoteName(int note);

struct PhaseDataContext;
struct PhaseDataCounts;

// What the loader needs to know of one rank.
struct RankLoadRequest {
    const organ::OrganRank* rank = nullptr;
    std::filesystem::path sampleRoot;
    std::vector<std::string> perspectiveIds;  // organ perspectives in index order (at most 3)
    bool hasDamper = false;
    StreamingChoice choice;
    // Whether a release may defer its initial pages (the startup cache holds its phase record).
    std::function<bool(const std::filesystem::path& mainFile)> deferReleasePages;
    // When set, each kept set's phase data (and its tremulant pairs') is prepared as it loads.
    const PhaseDataContext* phaseData = nullptr;
    PhaseDataCounts* phaseCounts = nullptr;
    // Told each twelfth note (36, 48, ..., 96) as its metadata is read; may be empty.
    std::function<void(int midiNote)> noteStarted;
    // Told of each note whose Main-only recording of some perspective is dropped because it is
    // looped (loops or a cue marker) and the rank has no damper to end it; may be empty.
    std::function<void(int midiNote)> loopedWithoutDamper;
};

// Notes 36..96 of one rank; `organRate` is fixed by the first kept set (0 until then).
std::map<int, NoteSampleSets> loadRankSamples(const RankLoadRequest& request, std::uint32_t& organRate);

}  // namespace sonnarius::loading
