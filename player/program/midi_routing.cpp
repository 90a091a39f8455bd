/*
 * Settles the run's channel map against the manuals the organ really has, then builds the note
 * routes from it. resolveMidiRouting changes the options in place and must run before
 * noteRoutesOf, which reads the map as it stands.
 */
#include "player/program/midi_routing.h"

#include <algorithm>

namespace sonnarius::program {

std::string resolveMidiRouting(const organ::Organ& organ, RunOptions& o) {
    // Needs an organ with at least one manual, as begin() is dereferenced when there is no manual
    // 2.
    const std::int32_t fallback = organ.manuals.count(2) != 0 ? 2 : organ.manuals.begin()->first;
    if (std::all_of(o.midiMap.begin(), o.midiMap.end(), [](std::int32_t m) { return m == 0; })) o.midiMap[0] = fallback;
    if (organ.manuals.count(o.midiManual) == 0) o.midiManual = fallback;
    for (std::size_t channel = 0; channel < o.midiMap.size(); ++channel) {
        const std::int32_t manual = o.midiMap[channel];
        // 0 marks an unmapped channel.
        if (manual == 0 || organ.manuals.count(manual) != 0) continue;
        std::string manuals;
        for (const auto& [id, m] : organ.manuals) manuals += (manuals.empty() ? "" : ", ") + std::to_string(id);
        // Channels count from 1 in the text: midiMap[2] = 5 reads "3:5".
        const std::string pair = std::to_string(channel + 1) + ":" + std::to_string(manual);
        return "midimap refers to unknown organ manual " + std::to_string(manual) + ": the pair " + pair +
               " maps MIDI channel " + std::to_string(channel + 1) + " to it; the organ's manuals are " + manuals;
    }
    return {};
}

notes::NoteRoutes noteRoutesOf(const organ::Organ& organ, const RunOptions& options) {
    return notes::NoteRoutes::ofChannelMap(notes::manualCompasses(organ), options.midiMap);
}

}  // namespace sonnarius::program
