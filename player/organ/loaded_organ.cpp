#include "player/organ/loaded_organ.h"

#include "common/installed.h"

namespace sonnarius::organ {

const Organ* currentOrgan() { return Installed<LoadedOrgan>::get().organ.get(); }

std::string PerspectiveFolderNames::nameAt(int index) const { return names().nameAt(index); }

const PerspectiveNames& PerspectiveFolderNames::names() const {
    return Installed<LoadedOrgan>::get().perspectiveFolderNames;
}

}  // namespace sonnarius::organ
