#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "player/engine/render/loaded_pipe_samples.h"
#include "player/engine/voice/voice_pool.h"
#include "player/loading/analysis_exports.h"
#include "player/loading/organ_load_rules.h"
#include "player/loading/release_analysis.h"
#include "player/loading/sample_data.h"
#include "player/organ/organ.h"

namespace sonnarius::tool {

// An organ's pipe recordings loaded resident with the player's loader (layers, release analysis),
// found by the engine's rank rows and key columns. An offline render reads every sample from
// memory, so no block waits for a page and the file is the same on every run.
class OrganPipeSamples final : public engine::voice::PipeSampleLookup {
public:
    // The ranks `rules` take, loaded by their rules once their check has judged the organ (what
    // the player leaves out stays out, said by the check). `rankRows` maps organ rank ids to the engine's rows
    // (logic::rankRowsOfOrgan). With `analyseBands` every set without a recorded band profile is
    // analysed (only the polyphony manager's masking reads them, and the analysis is a good part
    // of the load time). `beforeEachRank` is told before a rank loads; it throws to stop the load (a
    // termination signal).
    OrganPipeSamples(const loading::OrganLoadRules& rules, const std::map<std::int32_t, std::int32_t>& rankRows,
                     bool analyseBands,
                     const std::function<void()>& beforeEachRank = {});

    engine::voice::PipeSamples find(std::int32_t rank, std::int32_t pipe) const override {
        return lookup_->find(rank, pipe);
    }

    std::uint32_t sampleRate() const { return rate_; }  // 0 when nothing was loaded
    std::size_t pipes() const { return pipes_; }
    // The sets' band profiles: recorded in a mounted table, or analysed from the recordings.
    const loading::BandProfilingCounts& bandProfiles() const { return bandProfiles_; }
    std::uint64_t bandProfileMicros() const { return bandProfileMicros_; }  // time the analysis took
    // The sets by engine row (what a band source reads).
    const std::vector<const engine::render::LoadedPipeSamples::NoteSets*>& rows() const { return lookup_->rows(); }
    // The loaded recordings as the engine assembly takes them: rank id → index into notes().
    const std::map<std::int32_t, std::int32_t>& rankRows() const { return rankRows_; }
    const std::vector<std::map<int, loading::NoteSampleSets>>& notes() const { return rows_; }

private:
    std::map<std::int32_t, std::int32_t> rankRows_;
    std::vector<std::map<int, loading::NoteSampleSets>> rows_;  // by row, keyed by MIDI note
    std::optional<engine::render::LoadedPipeSamples> lookup_;   // over rows_
    std::uint32_t rate_ = 0;
    std::size_t pipes_ = 0;
    loading::BandProfilingCounts bandProfiles_;
    std::uint64_t bandProfileMicros_ = 0;
};

}  // namespace sonnarius::tool
