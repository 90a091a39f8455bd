/*
 * Turns an organ definition into tables addressed by rank row. One function numbers the ranks, and
 * the other two take such a numbering to build the routing table and to describe the notes and
 * samples behind each row. Both accept a numbering with gaps or negative rows.
 */
#include "player/logic/organ_routing.h"

#include <algorithm>

#include "player/organ/perspective_limit.h"

namespace sonnarius::logic {

DirectRoutingTable buildDirectRoutingTable(const organ::Organ& organ,
                                           const std::map<std::int32_t, std::int32_t>& rankRows) {
    DirectRoutingTable table;
    std::int32_t rows = 0;
    // Counts up to the highest row, not the number of ranks: rows 0 and 4 give 5, and an empty map
    // gives 0.
    for (const auto& [id, row] : rankRows) rows = std::max(rows, row + 1);
    table.rankRows = rows;
    for (const auto& [id, manual] : organ.manuals) {
        table.manuals.push_back({manual.id, manual.lowKey, manual.highKey});
    }
    for (const auto& [id, stop] : organ.stops) {
        // Stops and couplers share one switch numbering, stops first: after three stops the first
        // coupler gets 3. A stop keeps its switch even if all its mappings are skipped.
        const auto switchIndex = static_cast<std::int32_t>(table.switches.size());
        table.switches.push_back({stop.id, stop.name, false});
        for (const organ::OrganStopMapping& mapping : stop.mappings) {
            const auto row = rankRows.find(mapping.rankId);
            if (row == rankRows.end() || row->second < 0) continue;
            table.stopMappings.push_back(
                {switchIndex, stop.manualId, row->second, mapping.lowKey, mapping.highKey, mapping.offset});
        }
    }
    for (const auto& [id, coupler] : organ.couplers) {
        const auto switchIndex = static_cast<std::int32_t>(table.switches.size());
        table.switches.push_back({coupler.id, coupler.name, true});
        // The last value is true for a coupler that leads a key to itself, with the same manual on
        // both sides and offset 0.
        table.couplers.push_back({switchIndex, coupler.inputManualId, coupler.outputManualId, coupler.offset,
                                  coupler.inputManualId == coupler.outputManualId && coupler.offset == 0});
    }
    table.index();
    return table;
}

std::map<std::int32_t, std::int32_t> rankRowsOfOrgan(const organ::Organ& organ) {
    std::map<std::int32_t, std::int32_t> rows;
    // The size is read before the insertion, so rows run 0, 1, 2 without gaps.
    for (const auto& [id, rank] : organ.ranks) rows.emplace(id, static_cast<std::int32_t>(rows.size()));
    return rows;
}

std::vector<RankRowInfo> rankRowInfoFromOrgan(const organ::Organ& organ,
                                              const std::map<std::int32_t, std::int32_t>& rankRows) {
    std::int32_t count = 0;
    for (const auto& [id, row] : rankRows) count = std::max(count, row + 1);
    std::vector<RankRowInfo> rows(static_cast<std::size_t>(count));
    for (const auto& [id, row] : rankRows) {
        if (row < 0) continue;
        RankRowInfo& info = rows[static_cast<std::size_t>(row)];
        // Set before the rank is looked up, so a row whose rank the organ lacks still carries its
        // id but no note range.
        info.rankId = id;
        const auto rank = organ.ranks.find(id);
        if (rank == organ.ranks.end()) continue;
        info.hasNoteRange = true;
        info.lowNote = rank->second.lowNote;
        info.highNote = rank->second.highNote;
        for (const auto& [note, pipe] : rank->second.pipes) {
            const std::int32_t column = note - kFirstKeyNote;
            if (column < 0 || column >= kKeyColumns) continue;
            const auto main = pipe.layers.find("Main");
            if (main == pipe.layers.end()) continue;
            std::uint8_t bits = 0;
            // Perspective p sets bit p: samples in the first and third give 1 + 4 = 5.
            for (std::size_t p = 0; p < organ.perspectives.size() && p < organ::kMaxPerspectives; ++p) {
                if (main->second.count(organ.perspectives[p].id) != 0) bits |= static_cast<std::uint8_t>(1u << p);
            }
            info.samplePresence[static_cast<std::size_t>(column)] = bits;
        }
    }
    return rows;
}

}  // namespace sonnarius::logic
