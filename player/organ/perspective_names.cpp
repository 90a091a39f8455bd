/*
 * Looks up perspective names by index, answering a bad index with a fixed text.
 */
#include "player/organ/perspective_names.h"

namespace sonnarius::organ {

std::string PerspectiveNames::nameAt(int index) const {
    // count is set apart from the array, so the array's size bounds the index too.
    if (index < 0 || index >= count || index >= static_cast<int>(names.size())) return "(unknown)";
    return names[static_cast<std::size_t>(index)];
}

PerspectiveNames defaultPerspectiveNames() { return PerspectiveNames{{"Close", "Mid", "Rear"}, 3}; }

}  // namespace sonnarius::organ
