/*
 * Reduces the routing to one byte per channel and key, so that fate() is a single array read. Each
 * factory first settles the compasses of the whole instrument (every_) and of each channel
 * (played_), then calls fill(), which derives the fates and the channel mask from them. Changing
 * either set afterwards without another fill() would leave the table stale.
 */
#include "player/notes/note_routes.h"

#include <algorithm>

namespace sonnarius::notes {

// A manual with no key in 36..96 stays in the list with low above high (0..30 becomes 36..30): its
// channel counts as routed, but has() is false for every key.
std::vector<ManualCompass> manualCompasses(const organ::Organ& organ) {
    std::vector<ManualCompass> compasses;
    for (const auto& [id, manual] : organ.manuals)
        compasses.push_back({id, std::max(manual.lowKey, kLowestKey), std::min(manual.highKey, kHighestKey)});
    return compasses;
}

NoteRoutes NoteRoutes::ofChannelMap(const std::vector<ManualCompass>& organ,
                                    const std::array<std::int32_t, kChannels>& channelMap) {
    NoteRoutes routes;
    routes.every_ = organ;
    for (std::size_t c = 0; c < kChannels; ++c) {
        const auto found =
            std::find_if(organ.begin(), organ.end(), [&](const ManualCompass& m) { return m.manual == channelMap[c]; });
        // An id the organ lacks leaves the channel unrouted, just as 0 does.
        if (channelMap[c] != 0 && found != organ.end()) routes.played_[c].push_back(*found);
    }
    routes.fill();
    return routes;
}

NoteRoutes NoteRoutes::ofEveryChannel(const std::vector<ManualCompass>& organ,
                                      const std::vector<std::int32_t>& manuals) {
    NoteRoutes routes;
    routes.byChannel_ = false;
    std::vector<ManualCompass> played;
    for (const std::int32_t id : manuals) {
        const auto found =
            std::find_if(organ.begin(), organ.end(), [&](const ManualCompass& m) { return m.manual == id; });
        if (found != organ.end())
            played.push_back(*found);
        else if (organ.empty())
            played.push_back({id, kLowestKey, kHighestKey});
    }
    // Without an organ the played manuals are also the whole instrument, so a key they lack is
    // outsideEveryCompass and never outsideManualCompass.
    routes.every_ = organ.empty() ? played : organ;
    routes.played_.fill(played);
    routes.fill();
    return routes;
}

NoteRoutes NoteRoutes::ofKeyboard() {
    NoteRoutes routes = ofEveryChannel({}, {0});
    routes.keyboard_ = true;
    return routes;
}

// The first test that holds decides: key 20 on an unrouted channel is noManual, not
// outsideEveryCompass. noStop never enters the table, since it depends on the stops and not on the
// routing.
void NoteRoutes::fill() {
    routed_ = 0;
    for (std::size_t c = 0; c < kChannels; ++c) {
        if (!played_[c].empty()) routed_ = static_cast<std::uint16_t>(routed_ | (1u << c));
        for (std::int32_t key = 0; key < static_cast<std::int32_t>(kKeys); ++key) {
            const auto has = [key](const ManualCompass& m) { return m.has(key); };
            NoteFate fate = NoteFate::plays;
            if (played_[c].empty())
                fate = NoteFate::noManual;
            else if (std::none_of(every_.begin(), every_.end(), has))
                fate = NoteFate::outsideEveryCompass;
            else if (std::none_of(played_[c].begin(), played_[c].end(), has))
                fate = NoteFate::outsideManualCompass;
            fates_[c * kKeys + static_cast<std::size_t>(key)] = static_cast<std::uint8_t>(fate);
        }
    }
}

}  // namespace sonnarius::notes
