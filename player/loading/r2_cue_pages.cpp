/*
 * Collects the distinct R2 sources of loaded notes, then settles their cue pages and counts those
 * in memory.
 */
#include "player/loading/r2_cue_pages.h"

#include <algorithm>
#include <set>

namespace sonnarius::loading {

std::vector<snstream::Source*> r2Sources(const std::map<int, NoteSampleSets>& notes) {
    std::vector<snstream::Source*> sources;
    std::set<const snstream::Source*> seen;
    for (const auto& [note, sets] : notes)
        for (const auto& set : sets.sets)
            if (set && set->r2.source && seen.insert(set->r2.source.get()).second)
                sources.push_back(set->r2.source.get());
    return sources;
}

std::size_t settleR2CuePages(const std::vector<snstream::Source*>& sources, snstream::R2Prefetch mode) {
    std::size_t resident = 0;
    for (snstream::Source* s : sources) {
        // Skipping sources without pages also keeps pageCount() - 1 below from wrapping around.
        if (s->isMain() || s->pageCount() == 0) continue;
        s->loadCuePage(mode == snstream::R2Prefetch::Resident);
        // A cue past the end counts as the last page: with 5 pages, a cue in page 7 gives q = 4.
        const std::uint64_t q = std::min<std::uint64_t>(s->pageCount() - 1, s->cue() / snstream::kPageFrames);
        if (s->pageData(q) != nullptr) ++resident;
    }
    return resident;
}

}  // namespace sonnarius::loading
