#include "player/loading/organ_load_rules.h"

#include <algorithm>
#include <stdexcept>

#include "common/json_parser.h"
#include "common/shown_name.h"
#include "player/samples/container_registry.h"

namespace sonnarius::loading {

namespace {

// A samplePath written on another system may use '\'; read it as a separator first, so that
// "..\x" cannot pass as one component. Empty with `why` set when it is no folder under the root.
std::filesystem::path usableRelativeFolder(const std::string& samplePath, std::string* why = nullptr) {
    const auto refuse = [why](std::string text) {
        if (why != nullptr) *why = std::move(text);
        return std::filesystem::path();
    };
    if (samplePath.empty()) return refuse("it names no samplePath, the folder of its recordings under the sample root");
    std::string slashed = samplePath;
    for (char& c : slashed)
        if (c == '\\') c = '/';
    const std::filesystem::path path(slashed);
    if (path.is_absolute() || path.has_root_name() || slashed.front() == '/')
        return refuse("its samplePath \"" + samplePath + "\" is not a folder under the sample root");
    for (const auto& part : path)
        if (part == "..") return refuse("its samplePath \"" + samplePath + "\" leaves the sample root");
    return path;
}

std::string rankName(const organ::OrganRank& rank) {
    return "Rank " + std::to_string(rank.id) + " (" + rank.name + ")";
}

}  // namespace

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
    if (folders.empty()) throw std::runtime_error(kNoRankFolders);
    if (maxStops < folders.size()) folders.resize(maxStops);
    return folders;
}

std::string loopedWithoutDamperLine(const organ::OrganRank& rank, const std::set<int>& notes) {
    std::string line = rankName(rank) + ": " + std::to_string(notes.size()) + (notes.size() == 1 ? " pipe" : " pipes") +
                       " dropped (MIDI " + std::to_string(*notes.begin());
    if (notes.size() > 1) line += ".." + std::to_string(*notes.rbegin());
    line +=
        "): a looped Main recording without releases R0, R1, R2 plays only on a rank with a damper, and this rank "
        "has none";
    return line;
}

OrganLoadRules::OrganLoadRules(const Setup& setup) : organ_(*setup.organ), say_(setup.say) {
    if (setup.sampleRoot != nullptr) sampleRoot_ = *setup.sampleRoot;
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
    return run(rankId, std::move(request));
}

RankSamples OrganLoadRules::checkRank(std::int32_t rankId) const {
    RankLoadRequest request;
    request.reading = sampleRoot_ ? LayerReading::headers : LayerReading::none;
    return run(rankId, std::move(request));
}

RankSamples OrganLoadRules::run(std::int32_t rankId, RankLoadRequest request) const {
    // A rank the rules leave out is never loaded behind them.
    if (!loads(rankId))
        throw std::logic_error("rank " + std::to_string(rankId) + " is not among the ranks the load takes");
    const organ::OrganRank& rank = organ_.ranks.at(rankId);
    request.rank = &rank;
    request.sampleRoot = sampleRoot_.value_or(std::filesystem::path());
    request.perspectives = organ_.perspectives;
    request.dampers = &dampers_;
    std::set<int> loopedWithoutDamper;
    request.loopedWithoutDamper = [&loopedWithoutDamper](int note) { loopedWithoutDamper.insert(note); };
    std::vector<IncompleteReleases> incomplete;
    request.incompleteReleases = [&](int note, int perspective, const std::string& listed) {
        incomplete.push_back({note, organ_.perspectives[static_cast<std::size_t>(perspective)].id, listed});
    };
    // Recordings left out are said as the loader meets them.
    request.layerRefused = say_;
    RankSamples loaded = loadRankSamples(request);
    // Keys that stay silent are named where the user looks.
    if (!loopedWithoutDamper.empty()) say_(loopedWithoutDamperLine(rank, loopedWithoutDamper));
    if (!incomplete.empty()) say_(incompleteReleasesLine(rank, incomplete));
    return loaded;
}

}  // namespace sonnarius::loading
