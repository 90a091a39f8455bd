/*
 * Stores property paths with their indexes; the first index given for a path stays, and looking up
 * an absent path yields nullopt.
 */
#include "player/logic/name_index.h"

namespace sonnarius::logic {

bool NameIndex::insert(std::string_view path, std::uint32_t index) {
    return map_.emplace(std::string(path), index).second;
}

std::optional<std::uint32_t> NameIndex::find(std::string_view path) const {
    auto it = map_.find(path);
    if (it == map_.end()) return std::nullopt;
    return it->second;
}

}  // namespace sonnarius::logic
