#pragma once
#include <memory>

#include "player/organ/organ.h"
#include "player/organ/perspective_names.h"

// The organ the player plays and the folder names of its perspectives. The player's entry makes
// one after the foundation's owner, installs it (sonnarius::Installed) and fills it through
// loadCurrentOrgan before any other thread starts; afterwards it is read-only.
namespace sonnarius::organ {

class LoadedOrgan {
public:
    LoadedOrgan() = default;
    LoadedOrgan(const LoadedOrgan&) = delete;
    LoadedOrgan& operator=(const LoadedOrgan&) = delete;

    std::unique_ptr<Organ> organ;  // null until an organ is loaded
    PerspectiveNames perspectiveFolderNames = defaultPerspectiveNames();
};

}  // namespace sonnarius::organ
