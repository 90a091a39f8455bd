#include "player/base/reference_root.h"

#include <cstdlib>

namespace sonnarius::base {

bool isUsableReferenceRoot(std::string_view value) {
    if (value.empty()) return false;
    // UTF-16 units of UTF-8 text: one per sequence, two for a four-byte sequence. Counted without
    // allocating because the terminate handler uses this.
    std::size_t units = 0;
    for (char ch : value) {
        const auto b = static_cast<unsigned char>(ch);
        if ((b & 0xC0) != 0x80) ++units;
        if (b >= 0xF0) ++units;
    }
    return units <= kReferenceRootMaxUtf16;
}

std::optional<std::string> referenceRootVariable() {
    const char* value = std::getenv(kReferenceRootVariable);
    if (value == nullptr || !isUsableReferenceRoot(value)) return std::nullopt;
    return std::string(value);
}

}  // namespace sonnarius::base
