#pragma once
#include <cstdint>
#include <map>
#include <vector>

#include "player/engine/living/living_organ_setup.h"
#include "player/engine/voice/voice_pool.h"
#include "player/loading/sample_data.h"

namespace sonnarius::engine::render {

// The loader's sample sets of every rank, found by the engine's rank rows and key columns: what
// the sample players are handed at note-on. The sets stay owned by whoever loaded them (the
// player's audio worker, sntool render) and must outlive the lookup.
class LoadedPipeSamples final : public voice::PipeSampleLookup, public living::LoadedPipes {
public:
    using NoteSets = std::map<int, loading::NoteSampleSets>;  // keyed by MIDI note

    // `rows[r]`: the sets of the rank on engine row r, null when it has none.
    explicit LoadedPipeSamples(std::vector<const NoteSets*> rows) : rows_(std::move(rows)) {}

    // The rows of an engine whose rank rows are `engineRows` (rank id → row) from sets loaded in
    // another order: `loadedRows` (rank id → index into `loaded`). A rank that was not loaded has
    // no sets.
    static std::vector<const NoteSets*> rowsByRankId(const std::map<std::int32_t, std::int32_t>& engineRows,
                                                     const std::map<std::int32_t, std::int32_t>& loadedRows,
                                                     const std::vector<NoteSets>& loaded);

    voice::PipeSamples find(std::int32_t rank, std::int32_t pipe) const override;
    bool rankLoaded(std::int32_t row) const override;
    std::optional<double> recordedPitch(std::int32_t row, std::int32_t keyIndex) const override;
    // The recorded pitch of a pipe's sets, as recordedPitch reads it.
    static std::optional<double> recordedPitchOf(const loading::NoteSampleSets& sets);
    const std::vector<const NoteSets*>& rows() const { return rows_; }

private:
    std::vector<const NoteSets*> rows_;
};

}  // namespace sonnarius::engine::render
