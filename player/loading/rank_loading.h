#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "player/loading/sample_data.h"
#include "player/organ/organ.h"

// The loading of a rank's layers into the records of sample_data.h, with the loop checks and the
// release analysis as each pipe loads. Loading threads.
namespace sonnarius::loading {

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
    // The rate the ranks loaded before fixed (0: none yet); every kept set must have it.
    std::uint32_t organRate = 0;
};

// One rank's notes and the rate of its kept sets: the request's organ rate, or without one the
// first kept set's (0 when no set was kept).
struct RankSamples {
    std::map<int, NoteSampleSets> notes;
    std::uint32_t rate = 0;
};

// Notes 36..96 of one rank. Throws "Mixed sample rates are not supported" on a kept set of
// another rate.
RankSamples loadRankSamples(const RankLoadRequest& request);

}  // namespace sonnarius::loading
