/*
 * Resolves an engine rank row and key index to the loader's sample sets. The row table is built
 * once by matching rank ids, and the lookups then index it and search the row's map by MIDI note.
 * A missing rank or note yields an empty result.
 */
#include "player/engine/render/loaded_pipe_samples.h"

#include <algorithm>
#include <cmath>

#include "player/logic/pipe_request_matrix.h"

namespace sonnarius::engine::render {

// The pointers returned point into `loaded`, so that vector must neither be resized nor destroyed
// while they are in use.
std::vector<const LoadedPipeSamples::NoteSets*> LoadedPipeSamples::rowsByRankId(
    const std::map<std::int32_t, std::int32_t>& engineRows, const std::map<std::int32_t, std::int32_t>& loadedRows,
    const std::vector<NoteSets>& loaded) {
    // Sized by the highest row, not the number of ranks: rows 0 and 3 give four entries, with 1
    // and 2 left null.
    std::int32_t rowCount = 0;
    for (const auto& [id, row] : engineRows) rowCount = std::max(rowCount, row + 1);
    std::vector<const NoteSets*> rows(static_cast<std::size_t>(rowCount), nullptr);
    for (const auto& [id, row] : engineRows) {
        const auto found = loadedRows.find(id);
        if (row < 0 || found == loadedRows.end() || found->second < 0) continue;
        const auto index = static_cast<std::size_t>(found->second);
        if (index < loaded.size()) rows[static_cast<std::size_t>(row)] = &loaded[index];
    }
    return rows;
}

voice::PipeSamples LoadedPipeSamples::find(std::int32_t rank, std::int32_t pipe) const {
    if (rank < 0 || static_cast<std::size_t>(rank) >= rows_.size()) return {};
    const NoteSets* notes = rows_[static_cast<std::size_t>(rank)];
    if (notes == nullptr) return {};
    const auto it = notes->find(pipe + logic::kFirstKeyNote);
    if (it == notes->end()) return {};
    const loading::NoteSampleSets& n = it->second;
    bool mainOnly = false;
    // One main-only set marks the whole pipe; empty entries are skipped.
    for (const auto& s : n.sets) mainOnly = mainOnly || (s && s->mainOnly);
    return {&n, static_cast<std::uint8_t>(n.count), mainOnly};
}

bool LoadedPipeSamples::rankLoaded(std::int32_t row) const {
    return row >= 0 && static_cast<std::size_t>(row) < rows_.size() && rows_[static_cast<std::size_t>(row)] != nullptr &&
           !rows_[static_cast<std::size_t>(row)]->empty();
}

// Takes the first set that is not main-only and has a finite pitch from 1 to 127, so a set with
// pitch 0 is passed over for the next.
std::optional<double> LoadedPipeSamples::recordedPitchOf(const loading::NoteSampleSets& sets) {
    for (const auto& set : sets.sets) {
        if (!set || set->mainOnly) continue;
        const double pitch = set->main.pitch;
        if (std::isfinite(pitch) && pitch >= 1.0 && pitch <= 127.0) return pitch;
    }
    return std::nullopt;
}

std::optional<double> LoadedPipeSamples::recordedPitch(std::int32_t row, std::int32_t keyIndex) const {
    // This check also covers the range and null tests that the dereference below relies on.
    if (!rankLoaded(row)) return std::nullopt;
    const NoteSets& notes = *rows_[static_cast<std::size_t>(row)];
    const auto it = notes.find(keyIndex + logic::kFirstKeyNote);
    return it == notes.end() ? std::nullopt : recordedPitchOf(it->second);
}

}  // namespace sonnarius::engine::render
