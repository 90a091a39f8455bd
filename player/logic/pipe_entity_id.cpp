/*
 * Checks a pipe's text id and splits it into rank id and note, refusing on the first mismatch.
 */
#include "player/logic/pipe_entity_id.h"

namespace sonnarius::logic {

bool parsePipeEntityId(std::string_view id, std::string& rankId, std::int32_t& note) {
    constexpr std::string_view kPrefix = "pipe_";
    if (id.size() < 5 || id.substr(0, kPrefix.size()) != kPrefix) return false;
    const std::size_t last = id.rfind('_');
    // The prefix's own '_' sits at index 4, so "pipe__60" (last is 5) has no rank id.
    if (last == std::string_view::npos || last < 6 || last + 1 >= id.size()) return false;
    std::int32_t value = 0;
    for (std::size_t i = last + 1; i < id.size(); ++i) {
        const char c = id[i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
        // Checked after each digit, so a long number cannot overflow.
        if (value > 127) return false;
    }
    rankId.assign(id.substr(kPrefix.size(), last - kPrefix.size()));
    note = value;
    return true;
}

}  // namespace sonnarius::logic
