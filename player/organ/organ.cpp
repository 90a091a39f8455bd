/*
 * Moves an organ into heap storage owned by the returned pointer.
 */
#include "player/organ/organ.h"

namespace sonnarius::organ {

std::unique_ptr<Organ> makeOrgan(Organ&& organ) { return std::make_unique<Organ>(std::move(organ)); }

}  // namespace sonnarius::organ
