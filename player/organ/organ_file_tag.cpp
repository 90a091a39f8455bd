/*
 * Keeps the low 32 bits of the 64-bit hash, written as hexadecimal digits.
 */
#include "player/organ/organ_file_tag.h"

#include "common/fnv1a.h"
#include "common/identifier.h"

namespace sonnarius::organ {

std::string organFileTag(std::string_view rawIdentity) {
    return hex8(static_cast<std::uint32_t>(fnv1a64(rawIdentity)));
}

}  // namespace sonnarius::organ
