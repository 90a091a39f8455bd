#pragma once
#include <array>
#include <complex>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "player/loading/sample_data.h"

// The analysis exports of the loaded organ (band profiles SNBND001, repitch quality SNQLT001,
// phase records SNDRV001) and the marking of layers for two-point interpolation from a quality
// table.
namespace sonnarius::loading {

class StartupCache;

// Every loaded rank's notes, by rank id.
using LoadedRanks = std::map<int, std::map<int, NoteSampleSets>>;

// In-place forward radix-2 FFT (decimation in time, bit-reversed input order, twiddles
// e^(-2 pi i k / len), no scaling). The size is a power of two.
void forwardFft(std::vector<std::complex<double>>& data);

// One window's band analysis: the level byte then the 24 band codes; nullopt without usable
// signal (silence, or a window under 256 frames).
std::optional<std::array<std::uint8_t, 25>> analyseBands(const SampleData& layer, std::uint64_t start,
                                                         std::uint64_t length);

// The band analysis of many windows, keeping the Hann windows and transform tables of the sizes it
// met (an organ's windows come in a few sizes). One thread.
class BandAnalyser {
public:
    std::optional<std::array<std::uint8_t, 25>> analyse(const SampleData& layer, std::uint64_t start,
                                                        std::uint64_t length);

private:
    struct Window {
        std::vector<double> values;
        double sumOfSquares = 0;
    };
    const Window& window(std::uint64_t length);
    struct Twiddles {
        std::vector<double> re, im;  // per stage, the stages one after another
    };
    const Twiddles& twiddles(std::uint64_t size);
    std::map<std::uint64_t, Window> windows_;
    std::map<std::uint64_t, Twiddles> twiddles_;
    std::vector<double> re_, im_;
};
// The layer's window of the band analysis (Main: the loop or the middle; releases: from the cue).
std::pair<std::uint64_t, std::uint64_t> bandWindow(const SampleData& layer, bool isMain);

// The quality in dB of the two images that two-point interpolation leaves, or -200 without
// usable signal. kind 0: main-only set's Main, 1: Main with releases or tremulant main,
// 2: release.
float repitchQuality(const SampleData& layer, int kind);

struct ExportCounts {
    std::size_t records = 0, analysed = 0, unusable = 0, twoPoint = 0;
};

// The profile the band export records for a set: each layer (Main, R0, R1, R2) with at least 512
// frames analysed over its window; layers without usable signal are counted and left out of the
// mask.
// `mainFrames` (a power of two, 0: none) shortens the Main layer's window from its start.
samples::BandProfile analyseBandProfile(const PipeSampleSet& set, ExportCounts& counts, BandAnalyser& analyser,
                                        std::uint64_t mainFrames = 0);
samples::BandProfile analyseBandProfile(const PipeSampleSet& set, ExportCounts& counts);

// The Main window of the analysis at load: 16,384 frames from where the export's starts (a third
// of a second at 48 kHz, 3 Hz bins against bands at least 100 Hz wide). The export's windows of
// up to 65,536 frames cost four times the transform and made an organ's load seconds longer.
inline constexpr std::uint64_t kLoadBandMainFrames = 16384;

struct BandProfilingCounts {
    std::size_t recorded = 0;  // sets a mounted table profiles
    std::size_t analysed = 0;  // sets given a profile from their own recordings
    std::size_t silent = 0;    // sets with no layer of usable signal
    std::size_t failed = 0;    // sets whose windows could not be read
    std::size_t layers = 0;    // layers analysed
};
// Without a recorded profile (an organ of plain recordings, or a table that lacks the sample) the
// polyphony manager would judge a pipe by its fundamental alone: every set that no mounted table
// profiles gets the profile the band export records for it (the Main window shortened to
// kLoadBandMainFrames), remembered as the set's answer to `PipeSampleSet::bandProfile`. Loading
// thread; the analysis itself is shared out among short-lived helper threads.
void analyseUnrecordedBandProfiles(std::map<int, NoteSampleSets>& notes, BandProfilingCounts& counts);

// Each writes its table atomically to `path` (the previous file stays on failure) and returns
// the empty string on success, else the error. Keys: sampleKeyForPath of the Main sample (bands,
// quality), the normalised path relative to the sample root (phase records; the container's
// phase lookup uses the same key when the container's base is the sample root).
std::string exportBandProfiles(const LoadedRanks& ranks, const std::filesystem::path& path, ExportCounts& counts);
std::string exportRepitchQuality(const LoadedRanks& ranks, const std::filesystem::path& path, ExportCounts& counts);
std::string exportDerivedValues(const LoadedRanks& ranks, const std::filesystem::path& sampleRoot,
                                const std::filesystem::path& path, ExportCounts& counts);

// The start-log lines of the exports.
std::string bandExportLine(const ExportCounts& counts);
std::string qualityExportLine(const ExportCounts& counts);

// repitchlinear= threshold (clamped to -200..0) and releaselinear= amplitude.
struct TwoPointOptions {
    double thresholdDb = -66;
    double quietReleaseAmplitude = 0.001;
};
struct TwoPointCounts {
    std::size_t uses = 0, marked = 0;
};
// Sets every layer's two-point mark from the quality map (container keys).
void markTwoPointLayers(LoadedRanks& ranks, const std::map<std::string, float>& quality, const TwoPointOptions& options,
                        TwoPointCounts& counts);
// "repitch quality: <marked> of <uses> sample uses with two-point interpolation (threshold <t> dB,
// quiet releases <off|n dBFS>)".
std::string twoPointSummaryLine(const TwoPointCounts& counts, const TwoPointOptions& options);
// Marks and logs when a container with a quality table is mounted; false when it did nothing.
bool logRepitchQualitySummary(LoadedRanks& ranks, const TwoPointOptions& options);

}  // namespace sonnarius::loading
