#include "player/samples/sample_key.h"

#include <stdexcept>

namespace sonnarius {

namespace {
int nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

SampleKeyBytes parseSampleKey(std::string_view text) {
    if (text.size() != 64) throw std::runtime_error("samplekey must contain exactly 64 hex digits");
    SampleKeyBytes key{};
    for (std::size_t i = 0; i < 32; ++i) {
        const int hi = nibble(text[2 * i]);
        const int lo = nibble(text[2 * i + 1]);
        if (hi < 0 || lo < 0) throw std::runtime_error("Invalid samplekey hex");
        key[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return key;
}

}  // namespace sonnarius
