#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "player/loading/sample_data.h"
#include "player/pages/stream_options.h"
#include "player/samples/phase_record.h"

// The release analysis: per release a phase measurement at its cue marker at the pipe's
// frequency, the overall level ratio against the main recording, and the frames of the main
// recording where the phases line up. The voice engine crossfades into a release there.
namespace sonnarius::loading {

class StartupCache;

// The buffers of the analysis, reused from one recording to the next so that a load neither
// allocates nor clears megabytes per pipe. They grow to the longest recording analysed and never
// shrink. One per loading thread: a function given it may be called by that thread only.
struct ReleaseAnalysisScratch {
    std::vector<float> table;   // the main recording's frames
    std::vector<float> frames;  // a release's frames
    std::vector<std::uint8_t> pcm;
    std::vector<double> means, prefix, cosine, sine;
};

// The Hann-windowed correlation of a recording's channel mean with the cosine and the negative
// sine at `frequency`, over [first, first + count) (frames past the end read as 0).
struct FrequencyCorrelation {
    double re = 0, im = 0, energy = 0;
};
FrequencyCorrelation measureFrequency(const SampleData& sample, std::uint64_t first, std::uint64_t count,
                                      double frequency, ReleaseAnalysisScratch& scratch);

// Root mean square over all channels of [first, first + count); 0 for an empty range.
double sampleEnergy(const SampleData& sample, std::uint64_t first, std::uint64_t count,
                    ReleaseAnalysisScratch& scratch);

// Interleaved float frames [first, first + count) clipped to the recording: the resident frames,
// or the PCM24 audio read through the Source's reader or from its file (never through the page
// tables, so a deferred page reads as what it holds, not as silence). Throws "Phase table size
// overflow", "Cannot open phase table source" or "Cannot read phase table PCM".
std::vector<float> readSampleFrames(const SampleData& sample, std::uint64_t first, std::uint64_t count);
// The same in the scratch's release buffer (or the resident frames themselves): valid until the
// scratch is used again.
std::span<const float> readSampleFrames(const SampleData& sample, std::uint64_t first, std::uint64_t count,
                                        ReleaseAnalysisScratch& scratch);

using ReleaseMeasurements = std::array<samples::ReleasePhaseMeasurement, 3>;
// The releases of a set or pair; null where there is none (a tremulant pair has one).
using ReleaseRefs = std::array<const SampleData*, 3>;

// Loading thread. The forms without a scratch use buffers of their own.
ReleaseMeasurements measureReleases(const SampleData& main, const ReleaseRefs& releases);
ReleaseMeasurements measureReleases(const SampleData& main, const ReleaseRefs& releases,
                                    ReleaseAnalysisScratch& scratch);
samples::ReleaseMatchData analyseReleaseMatch(const SampleData& main, const ReleaseMeasurements& measurements,
                                              const ReleaseRefs& releases);
samples::ReleaseMatchData analyseReleaseMatch(const SampleData& main, const ReleaseMeasurements& measurements,
                                              const ReleaseRefs& releases, ReleaseAnalysisScratch& scratch);

// Where a set's phase data came from.
enum class PhaseDataOrigin { Container, StartupCache, Analysed };

struct PhaseDataContext {
    const StartupCache* startupCache = nullptr;  // a loaded cache, or null
    snstream::R2Prefetch r2Prefetch = snstream::R2Prefetch::NoteOn;
    // The loading thread's analysis buffers; null: each analysis allocates its own.
    ReleaseAnalysisScratch* scratch = nullptr;
};

// Fills the measurements and match data of one set or pair from the mounted container's phase
// table, the startup cache or the analysis, then has the releases' Sources load their cue pages.
// `releaseFiles` name the releases' files for the cache's validity check.
PhaseDataOrigin preparePhaseData(SampleData& main, const std::filesystem::path& mainFile,
                                 const std::array<SampleData*, 3>& releases,
                                 const std::array<std::filesystem::path, 3>& releaseFiles,
                                 ReleaseMeasurements& measurements, samples::ReleaseMatchData& match,
                                 const PhaseDataContext& context);

// The set's own phase data and that of its tremulant pairs; counts the analysed ones.
struct PhaseDataCounts {
    unsigned container = 0, startupCache = 0, analysed = 0;
};
void preparePipePhaseData(PipeSampleSet& set, const std::array<std::filesystem::path, 3>& releaseFiles,
                          const std::array<std::filesystem::path, 2>& tremulantMainFiles,
                          const std::array<std::filesystem::path, 2>& tremulantReleaseFiles,
                          const PhaseDataContext& context, PhaseDataCounts& counts);

}  // namespace sonnarius::loading
