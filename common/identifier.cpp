/*
 * Makes identifier text from bytes and fixed-width hex from integers, by plain comparisons and
 * shifts that no locale affects.
 */
#include "common/identifier.h"

namespace sonnarius {

std::string sanitizeIdentifier(std::string_view bytes) {
    std::string out(bytes);
    for (char& c : out) {
        const bool keep = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
        // Judged per byte, so a two-byte UTF-8 character becomes "__".
        if (!keep) c = '_';
    }
    return out;
}

namespace {
std::string hexDigits(std::uint64_t value, int digits) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out(static_cast<std::size_t>(digits), '0');
    // Filled from the last digit back, so leading zeros stay: hex8(0x1F) is "0000001f".
    for (int i = digits - 1; i >= 0; --i) {
        out[static_cast<std::size_t>(i)] = kDigits[value & 0xF];
        value >>= 4;
    }
    return out;
}
}  // namespace

std::string hex16(std::uint64_t value) { return hexDigits(value, 16); }
std::string hex8(std::uint32_t value) { return hexDigits(value, 8); }

}  // namespace sonnarius
