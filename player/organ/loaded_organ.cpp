/*
 * Reads the organ pointer from the installed holder, which keeps ownership.
 */
#include "player/organ/loaded_organ.h"

#include "common/installed.h"

namespace sonnarius::organ {

const Organ* currentOrgan() { return Installed<LoadedOrgan>::get().organ.get(); }

}  // namespace sonnarius::organ
