/*
 * Decides which ranks of an organ are loaded and where the load would stop, then loads single
 * ranks under those same rules. The constructor filters the ranks into folders_ and reports the
 * ones left out. check() takes these folders in order through run() and sets checked_, without
 * which loadRank() throws. Both paths share run(), which fills in the request, gathers what the
 * loader reports through callbacks and turns it into lines for the user.
 */
#include "player/loading/organ_load_rules.h"

#include <algorithm>
#include <stdexcept>

#include "common/json_parser.h"
#include "common/shown_name.h"
#include "platform/text.h"
#include "player/base/memory_ran_out.h"
#include "player/base/start_log.h"
#include "player/samples/container_registry.h"

namespace sonnarius::loading {

namespace {

// A samplePath written on another system may use '\'; read it as a separator first, so that
// "..\x" cannot pass as one component. Empty with `why` set when it is no folder under the root.
std::filesystem::path usableRelativeFolder(const std::string& samplePath, std::string* why = nullptr) {
    // The empty path is the refusal signal, so callers test empty() and need the reason only if
    // they want to show it.
    const auto refuse = [why](std::string text) {
        if (why != nullptr) *why = std::move(text);
        return std::filesystem::path();
    };
    if (samplePath.empty()) return refuse("it names no samplePath, the folder of its recordings under the sample root");
    std::string slashed = samplePath;
    for (char& c : slashed)
        if (c == '\\') c = '/';
    const std::filesystem::path path(slashed);
    // Three tests, because on Windows "C:x" has a root name without being absolute, and "/x" is
    // not absolute either. Joined to the sample root with operator/, such a path would replace
    // part or all of the root.
    if (path.is_absolute() || path.has_root_name() || slashed.front() == '/')
        return refuse("its samplePath \"" + samplePath + "\" is not a folder under the sample root");
    // Whole components are compared, so "a..b" passes, while "a/../b" is refused even though it
    // would end up under the root.
    for (const auto& part : path)
        if (part == "..") return refuse("its samplePath \"" + samplePath + "\" leaves the sample root");
    return path;
}

std::string rankName(const organ::OrganRank& rank) {
    return "Rank " + std::to_string(rank.id) + " (" + rank.name + ")";
}

}  // namespace

// An empty result means the rank can be used. With a null sampleRoot only the text of the path is
// judged and the disk or container is not asked.
std::string rankFolderRefusal(const organ::OrganRank& rank, const std::filesystem::path* sampleRoot) {
    std::string why;
    const std::filesystem::path relative = usableRelativeFolder(rank.samplePath, &why);
    if (relative.empty()) return why;
    if (sampleRoot == nullptr) return {};
    const std::filesystem::path folder = *sampleRoot / relative;
    if (!samples::mountedIsDirectory(folder)) return "its folder " + shownName(folder) + " is not there";
    return {};
}

std::vector<RankFolder> selectRankFolders(const organ::Organ& organ, const std::filesystem::path& sampleRoot,
                                          std::uint32_t maxStops) {
    std::vector<RankFolder> folders;
    for (const auto& [id, rank] : organ.ranks) {
        if (!rankFolderRefusal(rank, &sampleRoot).empty()) continue;
        folders.push_back({id, sampleRoot / usableRelativeFolder(rank.samplePath)});
    }
    // Tested before the cut to maxStops, so a maxStops of 0 returns an empty list rather than
    // throwing.
    if (folders.empty()) throw std::runtime_error(kNoRankFolders);
    if (maxStops < folders.size()) folders.resize(maxStops);
    return folders;
}

// The notes must not be empty, since the first one is dereferenced. For 36, 38 and 40 the line
// says "3 pipes dropped (MIDI 36..40)": the range gives the lowest and highest note, the count
// tells how many are really meant.
std::string loopedWithoutDamperLine(const organ::OrganRank& rank, const std::set<int>& notes) {
    std::string line = rankName(rank) + ": " + std::to_string(notes.size()) + (notes.size() == 1 ? " pipe" : " pipes") +
                       " dropped (MIDI " + std::to_string(*notes.begin());
    if (notes.size() > 1) line += ".." + std::to_string(*notes.rbegin());
    line +=
        "): a looped Main recording without releases R0, R1, R2 plays only on a rank with a damper, and this rank "
        "has none";
    return line;
}

std::string outsideLoadedNotesLine(const organ::OrganRank& rank, const std::set<int>& notes) {
    std::string line = rankName(rank) + ": not loaded outside MIDI " + std::to_string(kLowestLoadedNote) + ".." +
                       std::to_string(kHighestLoadedNote) + ", the notes the player plays:";
    // The first note gets the word MIDI and later ones a comma, so 20 and 21 give " MIDI 20, 21".
    const char* separator = " MIDI ";
    for (const int note : notes) {
        line += separator + std::to_string(note);
        separator = ", ";
    }
    return line;
}

std::string loadStopText(const std::exception& failure) {
    if (const auto* sample = dynamic_cast<const SampleLayerError*>(&failure)) return sample->report();
    return failure.what();
}

OrganLoadRules::OrganLoadRules(const Setup& setup) : organ_(*setup.organ), say_(setup.say) {
    if (setup.sampleRoot != nullptr) sampleRoot_ = *setup.sampleRoot;
    // An empty function would throw when called, so a silent one takes its place and later code
    // can call say_ without testing it.
    if (!say_) say_ = [](const std::string&) {};
    // Dampers are optional: a damaged section leaves the organ without them.
    if (setup.organDocument != nullptr) {
        try {
            dampers_ = organ::loadDamperSettings(parseJson(*setup.organDocument));
        } catch (const std::exception& e) {
            say_(std::string("Damper settings: ") + e.what());
        }
    }
    const std::filesystem::path* root = sampleRoot_ ? &*sampleRoot_ : nullptr;
    std::vector<std::int32_t> beyond;
    for (const auto& [id, rank] : organ_.ranks) {
        // Refusal is tested before the limit, so a refused rank uses up no stop: with maxStops 2
        // and ranks 1 to 4, of which 1 is refused, 2 and 3 are taken and 4 goes to beyond.
        if (const std::string why = rankFolderRefusal(rank, root); !why.empty()) {
            say_(rankName(rank) + ": not loaded: " + why);
            continue;
        }
        if (folders_.size() >= setup.maxStops) {
            beyond.push_back(id);
            continue;
        }
        folders_.push_back({id, (root != nullptr ? *root : std::filesystem::path()) / usableRelativeFolder(rank.samplePath)});
    }
    if (!beyond.empty()) {
        std::string ids;
        for (const std::int32_t id : beyond) ids += (ids.empty() ? "" : ", ") + std::to_string(id);
        say_("maxstops=" + std::to_string(setup.maxStops) + " loads the first " + std::to_string(setup.maxStops) +
             " rank folders: " + (beyond.size() == 1 ? "rank " : "ranks ") + ids + " not loaded");
    }
}

bool OrganLoadRules::loads(std::int32_t rankId) const {
    return std::any_of(folders_.begin(), folders_.end(), [rankId](const RankFolder& f) { return f.rankId == rankId; });
}

RankSamples OrganLoadRules::loadRank(std::int32_t rankId, const RankLoadSettings& settings) const {
    RankLoadRequest request;
    request.choice = settings.choice;
    request.deferReleasePages = settings.deferReleasePages;
    request.phaseData = settings.phaseData;
    request.phaseCounts = settings.phaseCounts;
    request.noteStarted = settings.noteStarted;
    request.organRate = settings.organRate;
    request.perspectiveCount = settings.perspectives;
    request.tremulants = settings.tremulants;
    // Every program decides where the load stops before a sample is read, and says it as the
    // others do: a load behind the check's back is the program's fault.
    if (!checked_) throw std::logic_error("the organ's load is checked (OrganLoadRules::check) before a rank loads");
    // What the check said is not said again.
    static const Say quiet = [](const std::string&) {};
    return run(rankId, std::move(request), quiet);
}

// Judges the ranks in load order and stops at the first failure, whose text ends up in
// result.stop. Callers must look at that text, because checked_ is set even when a stop was found;
// an exception that leaves this method does not set it.
OrganLoadCheck OrganLoadRules::check(const OrganCheckSettings& settings) const {
    OrganLoadCheck result;
    if (folders_.empty()) result.stop = kNoRankFolders;
    for (const RankFolder& folder : folders_) {
        if (settings.beforeEachRank) settings.beforeEachRank();
        RankLoadRequest request;
        // Without a sample root there are no recordings to open, so the rules are applied with no
        // reading at all.
        request.reading = sampleRoot_ ? LayerReading::headers : LayerReading::none;
        request.knownHeader = settings.knownHeader;
        // The first rank with a nonzero rate fixes the organ's rate, and later ranks are handed
        // it: after a rank at 48000 the next request carries 48000 instead of 0.
        request.organRate = result.rate;
        try {
            RankSamples rank = run(folder.rankId, std::move(request), say_);
            if (result.rate == 0) result.rate = rank.rate;
            // The notes are counted before the rank is moved into the result, since a moved-from
            // container may be empty.
            result.pipes += rank.notes.size();
            result.ranks.emplace(folder.rankId, std::move(rank));
        } catch (const base::MemoryRanOut&) {
            throw;  // the machine's failure, not the organ's
        } catch (const SampleLayerError& e) {
            // Logged as the load logs a recording it cannot take: the start log's sample error.
            base::startLogSampleError(utf8ToWide(e.report()));
            result.stop = e.report();
            break;
        } catch (const std::runtime_error& e) {
            // The load would stop here: nothing after it is judged, as nothing after it would load.
            result.stop = loadStopText(e);
            break;
        }
    }
    // Only the recordings tell whether a pipe is left to play.
    if (result.stop.empty() && sampleRoot_ && result.pipes == 0) result.stop = kNoPlayableNotes;
    checked_ = true;
    return result;
}

RankSamples OrganLoadRules::run(std::int32_t rankId, RankLoadRequest request, const Say& say) const {
    // A rank the rules leave out is never loaded behind them.
    if (!loads(rankId))
        throw std::logic_error("rank " + std::to_string(rankId) + " is not among the ranks the load takes");
    const organ::OrganRank& rank = organ_.ranks.at(rankId);
    // The request borrows the rank and dampers by pointer, and the callbacks below capture locals
    // by reference, so it must not be kept beyond this call.
    request.rank = &rank;
    request.sampleRoot = sampleRoot_.value_or(std::filesystem::path());
    request.perspectives = organ_.perspectives;
    request.dampers = &dampers_;
    std::set<int> outside;
    for (const auto& [note, pipe] : rank.pipes)
        if (note < kLowestLoadedNote || note > kHighestLoadedNote) outside.insert(note);
    if (!outside.empty()) say(outsideLoadedNotesLine(rank, outside));
    std::set<int> loopedWithoutDamper;
    // A set, so a note reported more than once is counted and named once.
    request.loopedWithoutDamper = [&loopedWithoutDamper](int note) { loopedWithoutDamper.insert(note); };
    const auto perspectiveOf = [this](int perspective) {
        // The loader reports a position in organ_.perspectives, which this turns into the id shown
        // to the user. The index is not range-checked, so it must come from the same list the
        // request was given.
        return organ_.perspectives[static_cast<std::size_t>(perspective)].id;
    };
    std::vector<IncompleteReleases> incomplete, withoutMain;
    request.incompleteReleases = [&](int note, int perspective, const std::string& listed) {
        incomplete.push_back({note, perspectiveOf(perspective), listed});
    };
    request.missingMain = [&](int note, int perspective, const std::string& listed) {
        withoutMain.push_back({note, perspectiveOf(perspective), listed});
    };
    // Recordings left out are said as the loader meets them.
    request.layerRefused = say;
    // The lists above are filled during this call, so their lines can be said only afterwards. If
    // it throws, those summary lines are skipped, while refused layers and notes outside the range
    // have already been said.
    RankSamples loaded = loadRankSamples(request);
    // Keys that stay silent are named where the user looks.
    if (!withoutMain.empty()) say(missingMainLine(rank, withoutMain));
    if (!loopedWithoutDamper.empty()) say(loopedWithoutDamperLine(rank, loopedWithoutDamper));
    if (!incomplete.empty()) say(incompleteReleasesLine(rank, incomplete));
    return loaded;
}

}  // namespace sonnarius::loading
