#include "tools/organ_samples.h"

#include <algorithm>
#include <chrono>
#include <iostream>

#include "player/loading/rank_loading.h"

namespace sonnarius::tool {

OrganPipeSamples::OrganPipeSamples(const organ::Organ& organ, const std::filesystem::path& sampleRoot,
                                   const std::map<std::int32_t, std::int32_t>& rankRows, bool analyseBands,
                                   const std::function<void()>& beforeEachRank)
    : rankRows_(rankRows) {
    std::int32_t rowCount = 0;
    for (const auto& [id, row] : rankRows) rowCount = std::max(rowCount, row + 1);
    rows_.resize(static_cast<std::size_t>(rowCount));
    loading::PhaseDataContext phaseContext;
    loading::ReleaseAnalysisScratch analysisScratch;
    phaseContext.scratch = &analysisScratch;
    loading::PhaseDataCounts counts;
    std::uint32_t rate = 0;
    for (const auto& [id, rank] : organ.ranks) {
        const auto row = rankRows.find(id);
        if (row == rankRows.end() || row->second < 0) continue;
        if (beforeEachRank) beforeEachRank();
        loading::RankLoadRequest request;
        request.rank = &rank;
        request.sampleRoot = sampleRoot;
        request.perspectives = organ.perspectives;
        request.hasDamper = true;
        request.choice = loading::streamingChoiceFor("allram");
        request.phaseData = &phaseContext;
        request.phaseCounts = &counts;
        request.organRate = rate;
        request.layerRefused = [](const std::string& line) { std::cerr << line << '\n'; };
        std::vector<loading::IncompleteReleases> incomplete;
        request.incompleteReleases = [&](int note, int perspective, const std::string& listed) {
            incomplete.push_back({note, organ.perspectives[static_cast<std::size_t>(perspective)].id, listed});
        };
        auto& notes = rows_[static_cast<std::size_t>(row->second)];
        loading::RankSamples loaded = loading::loadRankSamples(request);
        // The player's words for the pipes it leaves out, so that no key is silent without one.
        if (!incomplete.empty()) std::cerr << loading::incompleteReleasesLine(rank, incomplete) << '\n';
        notes = std::move(loaded.notes);
        if (rate == 0) rate = loaded.rate;
        pipes_ += notes.size();
        if (!analyseBands) continue;
        // The polyphony manager's masking reads these; a plain-file organ has no table of them.
        const auto started = std::chrono::steady_clock::now();
        loading::analyseUnrecordedBandProfiles(notes, bandProfiles_);
        bandProfileMicros_ += static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count());
    }
    rate_ = rate;
    std::vector<const engine::render::LoadedPipeSamples::NoteSets*> rows;
    for (const auto& notes : rows_) rows.push_back(&notes);
    lookup_.emplace(std::move(rows));
}

}  // namespace sonnarius::tool
