#pragma once
#include <memory>

#include "player/organ/organ.h"

// The organ the player plays. The player's entry makes
// one after the foundation's owner, installs it (sonnarius::Installed) and fills it through
// loadCurrentOrgan before any other thread starts; afterwards it is read-only.
namespace sonnarius::organ {

class LoadedOrgan {
public:
    LoadedOrgan() = default;
    LoadedOrgan(const LoadedOrgan&) = delete;
    LoadedOrgan& operator=(const LoadedOrgan&) = delete;

    std::unique_ptr<Organ> organ;  // null until an organ is loaded
};

}  // namespace sonnarius::organ
