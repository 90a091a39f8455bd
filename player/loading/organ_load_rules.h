#pragma once
#include <cstdint>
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

// What a load of an organ takes and what it leaves out, decided in one place for every program
// that loads one: the player, sntool render, load-organ and export load through it, and sntool
// organ says through it what they would leave out. The ranks whose folder the load takes, the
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

// What a program adds to the rules' request for one rank: how it loads, and what it follows.
struct RankLoadSettings {
    StreamingChoice choice;
    std::function<bool(const std::filesystem::path& mainFile)> deferReleasePages;
    const PhaseDataContext* phaseData = nullptr;
    PhaseDataCounts* phaseCounts = nullptr;
    std::function<void(int midiNote)> noteStarted;
    std::uint32_t organRate = 0;  // the rate the ranks loaded before fixed (0: none yet)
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

    // One rank of folders() loaded as `settings` asks, every pipe left out said.
    RankSamples loadRank(std::int32_t rankId, const RankLoadSettings& settings) const;
    // The same rank judged without loading: from its recordings' headers with a sample root, else
    // from the document alone; every pipe the load would leave out said. Throws as the load does
    // (a SampleLayerError for a recording the player cannot read, mixed rates, ...).
    RankSamples checkRank(std::int32_t rankId) const;

private:
    RankSamples run(std::int32_t rankId, RankLoadRequest request) const;

    const organ::Organ& organ_;
    std::optional<std::filesystem::path> sampleRoot_;
    Say say_;
    std::map<int, organ::DamperSettings> dampers_;
    std::vector<RankFolder> folders_;
};

}  // namespace sonnarius::loading
