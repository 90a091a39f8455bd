#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "player/loading/sample_data.h"
#include "player/organ/enclosures.h"
#include "player/organ/organ.h"

// The loading of a rank's layers into the records of sample_data.h, with the loop checks and the
// release analysis as each pipe loads. Loading threads.
namespace sonnarius::loading {

struct SampleLayerContext {
    bool streamMain = false;
    bool streamRelease = false;
    std::string perspective;  // the recording's perspective as messages name it: its folder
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

// A layer that failed to load: what() is the failure's own text, report() the sample error text
// that the start log holds ("Sample error: <text>\nRegister: ... | Layer: <layer>\nFile: <path>"),
// for a program that tells its user without the start log (sntool render).
class SampleLayerError : public std::runtime_error {
public:
    SampleLayerError(const std::string& what, std::string report)
        : std::runtime_error(what), report_(std::move(report)) {}
    const std::string& report() const { return report_; }

private:
    std::string report_;
};

// Loads one layer file; on failure logs the sample error line and throws SampleLayerError (the
// machine's memory running out passes as it is). Every layer of a pipe is a stereo PCM24 recording,
// resident or streamed alike: another one fails "Expected PCM24 stereo WAV: <file> holds <what>".
SampleData loadSampleLayer(const SampleLayerContext& context, const std::filesystem::path& path,
                           const std::string& layerName, bool isMain, bool deferReleasePages);
SampleData openStreamedMain(const std::filesystem::path& path, bool keepEntryResident);
SampleData openStreamedRelease(const std::filesystem::path& path, bool deferReleasePages, bool keepEntryResident);

// The MIDI note's name as the sample error text shows it: "C4 (MIDI 60)".
std::wstring midiNoteName(int note);

struct PhaseDataContext;
struct PhaseDataCounts;

// How much of each recording the loader reads: all of it, to play it; its header alone, to decide
// what it would leave out without loading (sntool organ); or nothing, deciding only what the
// organ's document decides (a pipe's incomplete releases).
enum class LayerReading : std::uint8_t { load, headers, none };

// What the loader needs to know of one rank. Programs make it through their organ's load rules
// (organ_load_rules.h), which take the dampers from the organ's document.
struct RankLoadRequest {
    const organ::OrganRank* rank = nullptr;
    std::filesystem::path sampleRoot;
    // The organ's perspectives in index order (at most 3 are loaded): their ids find a pipe's
    // recordings, their folders name a recording's perspective in every message.
    std::vector<organ::OrganPerspective> perspectives;
    // The organ's rank dampers by rank id (organ::loadDamperSettings): a looped Main without
    // releases plays only on a rank that has one. Null: the organ has none.
    const std::map<int, organ::DamperSettings>* dampers = nullptr;
    LayerReading reading = LayerReading::load;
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
    // Told of each note and perspective (index) left out because its pipe lists one or two of the
    // releases R0, R1, R2, with the releases it lists ("R0", "R0, R2"); may be empty.
    std::function<void(int midiNote, int perspective, const std::string& listed)> incompleteReleases;
    // Told of each note and perspective (index) left out because its pipe lists recordings there
    // but no "Main", which every set sounds from, with the layers it lists ("R0, R1, R2"); a pipe
    // of the document that lists no recording in any perspective is told for each with "none".
    // May be empty.
    std::function<void(int midiNote, int perspective, const std::string& listed)> missingMain;
    // With LayerReading::headers: a recording's header that something read before holds (the
    // startup cache's record of an unchanged file), so that its file is not opened; nullopt, or
    // empty: the header is read from the recording.
    std::function<std::optional<SampleData>(const std::filesystem::path& file)> knownHeader;
    // Told of each recording loaded but left out, with why: one line "Sample refused: <why> |
    // Register: … | Perspective: … | Note: … | Layer: … | File: <path>" (loops no crossfade can
    // play, a Main with releases but no loop, a tremulant pair that does not match its Main). The
    // caller says it where the user looks; empty: the start log only.
    std::function<void(const std::string& line)> layerRefused;
    // The rate the ranks loaded before fixed (0: none yet); every kept set must have it.
    std::uint32_t organRate = 0;
    // How many of the organ's perspectives load, in their order, and whether the tremulant pairs
    // do (a simulation plays the first perspective's mains and releases alone).
    std::size_t perspectiveCount = organ::kMaxPerspectives;
    bool tremulants = true;
};

// One rank's notes and the rate of its kept sets: the request's organ rate, or without one the
// first kept set's (0 when no set was kept).
struct RankSamples {
    std::map<int, NoteSampleSets> notes;
    std::uint32_t rate = 0;
};

// The notes a rank's pipes load at: the player's keyboard range. A pipe of the document outside it
// is left out, said by the organ's load rules.
inline constexpr int kLowestLoadedNote = 36;
inline constexpr int kHighestLoadedNote = 96;

// Notes 36..96 of one rank. Throws "Mixed sample rates are not supported: <file> ..." on a kept set
// of another rate, "Release stereo/rate mismatch: <file> ..." on a release of another rate, and a
// SampleLayerError naming the pipe for a sample reference that is not relative to the sample root.
// With LayerReading::headers the sets hold each layer's format, loops and cue but no audio; with
// LayerReading::none no set is kept.
RankSamples loadRankSamples(const RankLoadRequest& request);

// A layer's format, loops and cue from its header alone (the mounted container's entry, the file,
// or the WAX file beside it), judged by the streamed reader's rules; fails as loadSampleLayer does,
// a SampleLayerError with the sample error text, without logging it.
SampleData readLayerHeader(const SampleLayerContext& context, const std::filesystem::path& path,
                           const std::string& layerName);

// A pipe plays the release its key's hold chose (R0 short, R1 middle, R2 long), and the release
// analysis matches R1 and R2 to its Main: it has all three releases or none. A pipe that lists only
// some is not loaded; this says why, after its listed releases: "lists R0 but not R1, R2 (a pipe
// has all three releases R0, R1, R2 or none)".
std::string incompleteReleasesText(bool r0, bool r1, bool r2);

// The start log's line on a rank's pipes left out for incomplete releases, one entry per note and
// perspective: "Rank <id> (<name>): not loaded for incomplete releases (a pipe has all three
// releases R0, R1, R2 or none): MIDI 60 in <perspective> (lists R0), MIDI 62 in ... (lists R0, R1)".
struct IncompleteReleases {
    int midiNote = 0;
    std::string perspective;
    std::string listed;
};
std::string incompleteReleasesLine(const organ::OrganRank& rank, const std::vector<IncompleteReleases>& pipes);
// The same of the pipes that list no Main: "Rank <id> (<name>): not loaded without a Main
// recording (a pipe sounds from its Main, with all three releases or none): MIDI 40 in <perspective>
// (lists R0, R1, R2), ...".
std::string missingMainLine(const organ::OrganRank& rank, const std::vector<IncompleteReleases>& pipes);

}  // namespace sonnarius::loading
