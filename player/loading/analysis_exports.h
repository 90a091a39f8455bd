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
// The layer's window of the band analysis (Main: the loop or the middle; releases: from the cue).
std::pair<std::uint64_t, std::uint64_t> bandWindow(const SampleData& layer, bool isMain);

// The quality in dB of the two images that two-point interpolation leaves, or -200 without
// usable signal. kind 0: main-only set's Main, 1: Main with releases or tremulant main,
// 2: release.
float repitchQuality(const SampleData& layer, int kind);

struct ExportCounts {
    std::size_t records = 0, analysed = 0, unusable = 0, twoPoint = 0;
};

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
