/*
 * Does all its loading in the constructor: each mapped rank is loaded into its engine row,
 * analysed if asked, and counted. The lookup is built last from pointers into the finished rows,
 * so the row table must keep its size and place from then on.
 */
#include "tools/organ_samples.h"

#include <algorithm>
#include <chrono>
#include "player/loading/rank_loading.h"

namespace sonnarius::tool {

OrganPipeSamples::OrganPipeSamples(const loading::OrganLoadRules& rules,
                                   const std::map<std::int32_t, std::int32_t>& rankRows, bool analyseBands,
                                   const std::function<void()>& beforeEachRank)
    : rankRows_(rankRows) {
    std::int32_t rowCount = 0;
    // The highest row decides the size: rows 0 and 2 give three entries, with row 1 left empty.
    // Negative rows add nothing.
    for (const auto& [id, row] : rankRows) rowCount = std::max(rowCount, row + 1);
    rows_.resize(static_cast<std::size_t>(rowCount));
    loading::PhaseDataContext phaseContext;
    loading::ReleaseAnalysisScratch analysisScratch;
    phaseContext.scratch = &analysisScratch;
    loading::PhaseDataCounts counts;
    std::uint32_t rate = 0;
    for (const loading::RankFolder& folder : rules.folders()) {
        const auto row = rankRows.find(folder.rankId);
        // Ranks without an engine row are passed over before the callback, which hears only of
        // ranks about to load.
        if (row == rankRows.end() || row->second < 0) continue;
        if (beforeEachRank) beforeEachRank();
        loading::RankLoadSettings settings;
        settings.choice = loading::streamingChoiceFor("allram");
        settings.phaseData = &phaseContext;
        settings.phaseCounts = &counts;
        // Zero until a rank has reported its rate; that first rate is then handed to the ranks
        // that follow and becomes `sampleRate()`.
        settings.organRate = rate;
        auto& notes = rows_[static_cast<std::size_t>(row->second)];
        loading::RankSamples loaded = rules.loadRank(folder.rankId, settings);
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
