#pragma once
#include <array>
#include <string>

#include "player/organ/perspective_limit.h"

namespace sonnarius::organ {

// The folder names by which sample loaders name a perspective in their messages.
struct PerspectiveNames {
    PerPerspective<std::string> names;
    int count = 0;

    // The name at `index`, or "(unknown)" past the count.
    std::string nameAt(int index) const;
};

// "Close", "Mid", "Rear"; count 3.
PerspectiveNames defaultPerspectiveNames();

// The table of the installed LoadedOrgan: the defaults until the player's entry loads an organ,
// then that organ's perspective folders. Written before other threads start, read-only
// afterwards. The object holds nothing itself; it keeps the name the sample loaders read through.
struct PerspectiveFolderNames {
    std::string nameAt(int index) const;
    const PerspectiveNames& names() const;
};
inline constexpr PerspectiveFolderNames perspectiveFolderNames{};

}  // namespace sonnarius::organ
