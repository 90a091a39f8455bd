#pragma once
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "player/loading/rank_loading.h"
#include "player/organ/enclosures.h"
#include "player/organ/organ.h"

// What a load of an organ takes, what it leaves out and why it stops, decided in one place for
// every program that loads one: the player, sntool render, load-organ, export and stream-sim check
// and load through it, and sntool organ and tuning check through it what they would leave out and
// where they would stop. The ranks whose folder the load takes, the
// dampers that let a looped Main without releases play, and the pipe rules of loadRankSamples
// (incomplete releases, loops no crossfade can play, half a tremulant pair, ...), each said in one
// set of words where the program's user looks. A program that loaded an organ its own way played
// what the player drops ("sntool render" played a looped rank without a damper at -26 dBFS
// throughout).
namespace sonnarius::loading {

struct RankFolder {
    std::int32_t rankId = 0;
    std::filesystem::path folder;  // sample root joined with the rank's samplePath
};

// The player's fatal words when no rank folder is left.
inline constexpr const char* kNoRankFolders =
    "No playable rank folders referenced by organ JSON: check samplePath in ranks and the sample root directory";
// The player's fatal words when the ranks it took keep no pipe.
inline constexpr const char* kNoPlayableNotes = "No valid playable sample notes found in selected register folders";

// Why the rank's folder is not loaded, after "Rank <id> (<name>): not loaded: ": its samplePath is
// empty ("it names no samplePath, the folder of its recordings under the sample root"), absolute
// ("its samplePath "/x" is not a folder under the sample root"), leaves the root ("its samplePath
// "../x" leaves the sample root"), or, with a sample root, names no folder there ("its folder
// <root>/x is not there"); empty when it is loaded. `sampleRoot` null: the folder is not looked for.
std::string rankFolderRefusal(const organ::OrganRank& rank, const std::filesystem::path* sampleRoot);

// Ranks in ascending id whose samplePath is a usable relative folder ('\' read as a separator)
// that exists (container first, then disk); at most `maxStops` of them. Throws kNoRankFolders when
// none is left.
std::vector<RankFolder> selectRankFolders(const organ::Organ& organ, const std::filesystem::path& sampleRoot,
                                          std::uint32_t maxStops);

// The line on a rank's pipes dropped because their only recording (Main, without releases) is
// looped and the rank has no damper: "Rank <id> (<name>): <n> pipes dropped (MIDI <first>..<last>):
// a looped Main recording without releases R0, R1, R2 plays only on a rank with a damper, and this
// rank has none".
std::string loopedWithoutDamperLine(const organ::OrganRank& rank, const std::set<int>& notes);

// The line on a rank's pipes the document lists outside the notes the player loads: "Rank <id>
// (<name>): not loaded outside MIDI 36..96, the notes the player plays: MIDI 30, 31".
std::string outsideLoadedNotesLine(const organ::OrganRank& rank, const std::set<int>& notes);

// Why a load stopped, in the one wording every program says: a recording's failure as the sample
// error text that names its rank, perspective, note, layer and file (SampleLayerError::report), any
// other failure (mixed sample rates, a release of another rate, ...) as its own text.
std::string loadStopText(const std::exception& failure);

// What a program adds to the rules' request for one rank: how it loads, and what it follows.
struct RankLoadSettings {
    StreamingChoice choice;
    std::function<bool(const std::filesystem::path& mainFile)> deferReleasePages;
    const PhaseDataContext* phaseData = nullptr;
    PhaseDataCounts* phaseCounts = nullptr;
    std::function<void(int midiNote)> noteStarted;
    std::uint32_t organRate = 0;  // the rate the ranks loaded before fixed (0: none yet)
    // How many of the organ's perspectives load, in their order, and whether its tremulant pairs
    // do: a simulation plays the first perspective's mains and releases alone. The check judged
    // the whole organ all the same, as the player loads it.
    std::size_t perspectives = organ::kMaxPerspectives;
    bool tremulants = true;
};

// What the organ's check found before any sample is read (OrganLoadRules::check).
struct OrganLoadCheck {
    // Why the player's load would stop (loadStopText's words, or kNoRankFolders, kNoPlayableNotes);
    // empty when it would load.
    std::string stop;
    std::uint32_t rate = 0;    // the rate the first kept set fixes (0: none read)
    std::uint64_t pipes = 0;   // the pipes (a rank's notes with a set) the load would keep
    // Each rank the load takes, by id, as its recordings' headers show it (no audio); without a
    // sample root, empty sets: only the document's rules are judged.
    std::map<std::int32_t, RankSamples> ranks;
};

// What a program adds to the organ's check.
struct OrganCheckSettings {
    // Told before each rank; throws to stop the check (a termination signal), which passes as it is.
    std::function<void()> beforeEachRank;
    // A recording's header something read before (the startup cache's record of an unchanged file),
    // else nullopt; may be empty.
    std::function<std::optional<SampleData>(const std::filesystem::path& file)> knownHeader;
};

class OrganLoadRules {
public:
    // How the program says a line: its start log, standard error, or both.
    using Say = std::function<void(const std::string& line)>;
    struct Setup {
        const organ::Organ* organ = nullptr;
        const std::string* organDocument = nullptr;  // organ.json's text: its rank dampers
        // The folder the recordings lie under; null: none given (sntool organ without
        // --sample-root), so no folder is looked for and no recording read.
        const std::filesystem::path* sampleRoot = nullptr;
        std::uint32_t maxStops = std::numeric_limits<std::uint32_t>::max();  // maxstops=
        Say say;
    };

    // Reads the dampers (a section that cannot be read leaves the organ without them, said as
    // "Damper settings: <why>") and chooses the rank folders, saying each rank left out. Nothing
    // throws for an organ with no rank left: folders() is empty then.
    explicit OrganLoadRules(const Setup& setup);

    // The ranks the load takes, in ascending id.
    const std::vector<RankFolder>& folders() const { return folders_; }
    bool loads(std::int32_t rankId) const;
    const std::map<int, organ::DamperSettings>& dampers() const { return dampers_; }

    // Every reason the player's load stops, decided before any sample is read, and everything it
    // leaves out said, once: every rank of folders() judged in order from its recordings' headers
    // (with a sample root; else from the document alone), the organ's rate carried from rank to rank
    // as the load carries it. Every program that loads an organ, and every check of one (sntool
    // organ, tuning), runs it first and says its stop as it stands; loadRank loads only after it.
    OrganLoadCheck check(const OrganCheckSettings& settings = {}) const;

    // One rank of folders() loaded as `settings` asks, once check() has judged the organ (a load
    // without it is refused as the caller's fault: std::logic_error); what it leaves out was said
    // by the check. Throws as check() would stop, for a recording that changed since.
    RankSamples loadRank(std::int32_t rankId, const RankLoadSettings& settings) const;

private:
    RankSamples run(std::int32_t rankId, RankLoadRequest request, const Say& say) const;

    const organ::Organ& organ_;
    std::optional<std::filesystem::path> sampleRoot_;
    Say say_;
    std::map<int, organ::DamperSettings> dampers_;
    std::vector<RankFolder> folders_;
    // Set once check() has judged the organ and said what the load leaves out: the load follows it,
    // saying none of it again.
    mutable bool checked_ = false;
};

}  // namespace sonnarius::loading
